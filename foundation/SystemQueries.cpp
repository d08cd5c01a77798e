#include "foundation/SystemQueries.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "foundation/FileCopy.h"
#include "foundation/internal/CommandLine.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Posix.h"
#include "platform/WinError.h"

extern char** environ;

std::vector<std::string> SplitCommandLine(const AnsiString& line) {
    std::vector<std::string> args;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) args.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) args.push_back(current);
    return args;
}

namespace {

void Reap(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

AnsiString UserName() {
    passwd pw{}, *found = nullptr;
    char buf[4096];
    int rc = ::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found);
    if (rc == 0 && found) return found->pw_name;
    if (rc == 0 || rc == ENOENT) return "UNBEKANNT";
    RaiseErrno(rc);
}

AnsiString ComputerName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) {
        RaiseErrno();
    }
    return buf;
}

int IsAdministratorsMember() {
    return ::geteuid() == 0 ? 1 : 0;
}

AnsiString WinEnviroment(const AnsiString& name) {
    const char* v = std::getenv(name.c_str());
    if (!v)
        throw EWin32Error(ERROR_ENVVAR_NOT_FOUND,
                          Format("Umgebungsvariabel '%s' nicht gefunden", name));
    return v;
}

int IsWinEnviroment(const AnsiString& name) {
    const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
    return v ? static_cast<int>(AnsiString(v).size()) + 1 : 0;
}

void WinEnviroment(const AnsiString& name, const AnsiString& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : WinErrorFromErrno(errno));
        RaiseLastWin32Error();
    }
}

AnsiString ProcessCommandLine(const AnsiString& program, const std::vector<AnsiString>* parameters,
                              int quoteParameters) {
    AnsiString line = "\"" + program + "\" ";
    if (parameters)
        for (const auto& p : *parameters) line += (quoteParameters ? "\"" + p + "\"" : p) + " ";
    return Trim(line);
}

int ProcessExecuteSync(const AnsiString& program, const std::vector<AnsiString>* parameters,
                       std::atomic<int>* abortFlag, unsigned short, int quoteParameters) {
    if (!FileExistsEx(program))
        throw Exception(Format("Programmdatei '%s' nicht gefunden", program));
    if (parameters && parameters->size() > 9)
        throw Exception(
            Format("Zuviele Parameter '%u' (max. 9)", static_cast<unsigned>(parameters->size())));
    return RunCommandLine(program, ProcessCommandLine(program, parameters, quoteParameters),
                          abortFlag);
}

int RunCommandLine(const AnsiString& program, const AnsiString& commandLine,
                   std::atomic<int>* abortFlag) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        rc != 0) {
        RaiseErrno(rc);
    }
    if (!abortFlag) {
        Reap(pid);
        return 259;  // still active: nothing was read
    }
    int status = 0;
    bool ended = false;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            RaiseErrno();
        }
        if (*abortFlag) break;
        platform::SleepMs(100);
    }
    if (*abortFlag) {
        if (!ended) Reap(pid);
        throw EUserAbort();
    }
    return ExitCodeOf(status);
}

void FilterDecKeyPress(char& key) {
    if (!((key >= '0' && key <= '9') || key == '*' || key == 8)) key = 0;
}

void FilterHexKeyPress(char& key) {
    if (key >= 'a' && key <= 'f') key = static_cast<char>(key - 'a' + 'A');
    if (!((key >= '0' && key <= '9') || (key >= 'A' && key <= 'F') || key == '*' || key == 8))
        key = 0;
}

int IsCDromDrive(char drive) {
    char d = drive >= 'a' && drive <= 'z' ? static_cast<char>(drive - 'a' + 'A') : drive;
    if (d < 'A' || d > 'Z') throw Exception("Laufwerk-Buchstabe ungültig");
    throw Exception("Laufwerk-Buchstabe nicht verfügbar");
}

int BeepEx(unsigned int, int) {
    return 1;
}

AnsiString StringOfChar(char c, unsigned long count) {
    return AnsiString(count, c);
}
