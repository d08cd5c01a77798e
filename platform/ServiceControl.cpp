// The service host seen from any process: the state file, the controls and the systemd unit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/ServiceHost.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"
#include "platform/internal/ServiceFiles.h"

namespace platform {
namespace {

const struct {
    int state;
    const char* text;
} kStateTexts[] = {
    {SERVICE_STOPPED, "stopped"},
    {SERVICE_START_PENDING, "start pending"},
    {SERVICE_STOP_PENDING, "stop pending"},
    {SERVICE_RUNNING, "running"},
    {SERVICE_CONTINUE_PENDING, "continue pending"},
    {SERVICE_PAUSE_PENDING, "pause pending"},
    {SERVICE_PAUSED, "paused"},
};

int StateOfText(const AnsiString& text) {
    for (const auto& s : kStateTexts)
        if (text == s.text) return s.state;
    return 0;
}

// Whether a process holds the service's lock.
bool LockHeld(const AnsiString& name) {
    UniqueFd fd(::open(ServiceLockPath(name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd.Get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

[[noreturn]] void InvalidName() {
    SetLastError(ERROR_INVALID_NAME);
    RaiseLastWin32Error();
}

bool HasControlCharacter(const AnsiString& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A valid Linux account name: 1 to 32 of A-Z a-z 0-9 _ . -, not beginning with "-", an optional
// "$" at the end, not all digits.
bool ValidUserName(const AnsiString& user) {
    if (user.empty() || user.size() > 32 || user[0] == '-') return false;
    bool digitsOnly = true;
    for (size_t i = 0; i < user.size(); ++i) {
        const char c = user[i];
        if (c == '$' && i + 1 == user.size() && i > 0) continue;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
            return false;
        if (!std::isdigit(static_cast<unsigned char>(c))) digitsOnly = false;
    }
    return !digitsOnly && user != "." && user != "..";
}

// A text in a unit line: "%" is systemd's specifier mark, "$" its variable mark.
AnsiString UnitText(const AnsiString& text) {
    if (HasControlCharacter(text)) InvalidName();
    return StringReplaceAll(StringReplaceAll(text, "%", "%%"), "$", "$$");
}

// The program path as the first word of ExecStart, in double quotes.
AnsiString QuotedProgram(const AnsiString& program) {
    if (program.empty() || program[0] != '/') InvalidName();
    AnsiString quoted = "\"";
    for (char c : UnitText(program)) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

AnsiString ServiceStatePath(const AnsiString& name) {
    return JoinPath(RunFolder(), name + ".state");
}

AnsiString ServiceLockPath(const AnsiString& name) {
    return JoinPath(RunFolder(), name + ".lock");
}

AnsiString ServiceStateText(int state) {
    for (const auto& s : kStateTexts)
        if (s.state == state) return s.text;
    return "unknown";
}

void internal::WriteServiceState(const AnsiString& name, int state, int exitStatus) {
    const AnsiString text = "State=" + ServiceStateText(state) + "\n" +
                            (state == SERVICE_STOPPED ? "Status=" + IntToStr(exitStatus)
                                                      : "Pid=" + IntToStr(::getpid())) +
                            "\n";
    WriteFileAtomically(ServiceStatePath(name), text, 0644);
}

ServiceStatus QueryServiceStatus(const AnsiString& name) {
    ServiceStatus status;
    if (!LockHeld(name)) return status;
    // Held: a process runs; until its state file names it, it is starting.
    status.State = SERVICE_START_PENDING;
    std::string text;
    if (!ReadWholeFile(ServiceStatePath(name), text)) return status;
    int state = 0, pid = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("State=", 0) == 0) state = StateOfText(line.substr(6));
        if (line.rfind("Pid=", 0) == 0) pid = StrToIntDef(line.substr(4), 0);
    }
    // Stopped: the process is ending and gave up its id.
    if (state == SERVICE_STOPPED) return ServiceStatus{};
    if (state == 0 || pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) return status;
    status.State = state;
    status.Pid = pid;
    return status;
}

bool ControlService(const AnsiString& name, ServiceControl control) {
    const ServiceStatus status = QueryServiceStatus(name);
    if (status.Pid == 0) {
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return false;
    }
    const int signal = control == ServiceControl::Stop    ? SIGTERM
                       : control == ServiceControl::Pause ? SIGUSR1
                                                          : SIGUSR2;
    if (::kill(status.Pid, signal) == 0) return true;
    SetLastError(errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : WinErrorFromErrno(errno));
    return false;
}

AnsiString ServiceUnitText(const ServiceUnit& unit) {
    if (unit.Name.empty() || HasControlCharacter(unit.Name) ||
        unit.Name.find('/') != AnsiString::npos)
        InvalidName();
    if (!unit.User.empty() && !ValidUserName(unit.User)) InvalidName();
    AnsiString exec = QuotedProgram(unit.Program);
    if (!unit.Parameters.empty()) exec += " " + UnitText(unit.Parameters);
    AnsiString text = internal::kServiceUnitTemplate;
    text = StringReplaceAll(text, "@SERVICE_DESCRIPTION@", UnitText(unit.Description));
    text = StringReplaceAll(text, "@SERVICE_EXEC@", exec);
    text = StringReplaceAll(text, "@SERVICE_USER@", unit.User.empty() ? "" : "User=" + unit.User);
    return text;
}

AnsiString ServiceUnitPath(const AnsiString& name) {
    return RootPath() + "/etc/systemd/system/" + name + ".service";
}

AnsiString ServiceUnitProgram(const AnsiString& name) {
    AnsiString text;
    if (!ReadWholeFile(ServiceUnitPath(name), text)) return "";
    const size_t at = text.find("\nExecStart=\"");
    if (at == AnsiString::npos) return "";
    AnsiString program;
    for (size_t i = at + 12; i < text.size() && text[i] != '"' && text[i] != '\n'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        program += text[i];
    }
    return program;
}

bool SystemdRuns() {
    return FolderExists(RootPath() + "/run/systemd/system");
}

void WriteServiceUnit(const ServiceUnit& unit) {
    const AnsiString text = ServiceUnitText(unit);
    const AnsiString path = ServiceUnitPath(unit.Name);
    if (!CreateFolders(FolderOfPath(path))) RaiseLastWin32Error();
    WriteFileAtomically(path, text, 0644);
}

bool RemoveServiceUnit(const AnsiString& name) {
    if (HasControlCharacter(name) || name.find('/') != AnsiString::npos) InvalidName();
    if (::unlink(ServiceUnitPath(name).c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    RaiseErrno(errno);
}

}  // namespace platform
