#include "foundation/Processes.h"

#include <dirent.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/FileCopy.h"
#include "foundation/SystemQueries.h"
#include "foundation/internal/CommandLine.h"
#include "foundation/internal/ProcessStart.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Posix.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

namespace {

// A process that a search reported: its program file and its start time.
struct FoundProcess {
    pid_t pid;
    unsigned long long start;
    AnsiString program;
};

constexpr size_t kFoundKept = 64;
std::mutex gFoundMutex;
std::deque<FoundProcess> gFound;

AnsiString ProcPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The process's program file (its full path); false when it cannot be read (gone, another
// user's, a kernel thread).
bool ProgramFile(pid_t pid, AnsiString& path) {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t n = ::readlink(ProcPath(pid, "exe").c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) == buffer.size()) return false;
    path.assign(buffer.data(), static_cast<size_t>(n));
    const AnsiString deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.erase(path.size() - deleted.size());
    return true;
}

AnsiString NameOf(const AnsiString& path) {
    return path.substr(path.rfind('/') + 1);
}

// The path under which the kernel names a program file: its links resolved (of its folder alone
// when the file is gone); empty for a path that is not absolute.
AnsiString KernelPath(const AnsiString& file) {
    if (file.empty() || file[0] != '/') return "";
    std::vector<char> buffer(PATH_MAX + 1);
    if (::realpath(file.c_str(), buffer.data())) return buffer.data();
    const size_t slash = file.rfind('/');
    const AnsiString folder = slash == 0 ? AnsiString("/") : file.substr(0, slash);
    if (!::realpath(folder.c_str(), buffer.data())) return file;
    AnsiString resolved = buffer.data();
    return (resolved == "/" ? "" : resolved) + "/" + file.substr(slash + 1);
}

// The process's start time in clock ticks since boot; with the id it names one process.
bool StartTime(pid_t pid, unsigned long long& start) {
    std::string text;
    if (!platform::ReadWholeFile(ProcPath(pid, "stat"), text)) return false;
    size_t close = text.rfind(')');  // the name in brackets may hold anything
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    return static_cast<bool>(fields >> start);
}

// Whether pid still is the process that ProcessExists reported (no record: nothing to check).
bool StillTheOneFound(pid_t pid) {
    FoundProcess found{};
    {
        std::lock_guard lock(gFoundMutex);
        auto it = std::find_if(gFound.begin(), gFound.end(),
                               [&](const FoundProcess& f) { return f.pid == pid; });
        if (it == gFound.end()) return true;
        found = *it;
    }
    unsigned long long start = 0;
    AnsiString program;
    return StartTime(pid, start) && start == found.start && ProgramFile(pid, program) &&
           program == found.program;
}

void Remember(const FoundProcess& found) {
    std::lock_guard lock(gFoundMutex);
    std::erase_if(gFound, [&](const FoundProcess& f) { return f.pid == found.pid; });
    gFound.push_back(found);
    if (gFound.size() > kFoundKept) gFound.pop_front();
}

[[noreturn]] void RaiseCode(unsigned long code) {
    SetLastError(code);
    RaiseLastWin32Error();
}

// Steps shared by both terminations: the privilege, the pin, the check, the signal. Returns the
// pinned process.
platform::UniqueFd KillPinned(unsigned long processId) {
    if (!EnablePrivilege("SeDebugPrivilege")) RaiseCode(ERROR_NOT_ALL_ASSIGNED);
    if (processId == 0 || processId > static_cast<unsigned long>(INT_MAX))
        RaiseCode(ERROR_INVALID_PARAMETER);
    const auto pid = static_cast<pid_t>(processId);
    platform::UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
    if (!process) {
        if (errno == ESRCH || errno == EINVAL) RaiseCode(ERROR_INVALID_PARAMETER);
        RaiseErrno();
    }
    // Pinned: the checks below either see this process or find it gone.
    if (!StillTheOneFound(pid)) RaiseCode(ERROR_INVALID_PARAMETER);
    if (::syscall(SYS_pidfd_send_signal, process.Get(), SIGKILL, nullptr, 0u) != 0 &&
        errno != ESRCH)
        RaiseErrno();
    return process;
}

bool IsGone(const platform::UniqueFd& process) {
    pollfd p{process.Get(), POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    return r != 0;  // readable once it ended; a failing look ends the wait too
}

// The first process whose program file (full path) matches; remembered for the termination.
template <class Match>
int FindProcess(Match matches, unsigned long* processId) {
    DIR* dir = ::opendir("/proc");
    if (!dir) RaiseErrno();
    int result = 0;
    FoundProcess found{};
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9') continue;
        char* end = nullptr;
        long pid = std::strtol(name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid > INT_MAX) continue;
        found.pid = static_cast<pid_t>(pid);
        // The start time before and after the link tells that both belong to one process.
        unsigned long long again = 0;
        if (!StartTime(found.pid, found.start) || !ProgramFile(found.pid, found.program) ||
            !matches(found.program) || !StartTime(found.pid, again) || again != found.start)
            continue;
        result = 1;
        break;
    }
    ::closedir(dir);
    if (result) {
        Remember(found);
        if (processId) *processId = static_cast<unsigned long>(found.pid);
    }
    return result;
}

}  // namespace

bool ProcessStartTicks(int pid, unsigned long long& ticks) {
    return StartTime(pid, ticks);
}

int ProcessExists(const AnsiString& exeName, unsigned long* processId) {
    if (exeName.find_first_of("/\\") != AnsiString::npos)
        throw Exception("Nur Dateinamen ohne Verzeichnisangabe erlaubt");
    return FindProcess(
        [&](const AnsiString& program) { return SameText(NameOf(program), exeName); }, processId);
}

int ProgramFileProcessExists(const AnsiString& programFile, unsigned long* processId) {
    const AnsiString wanted = KernelPath(programFile);
    if (wanted.empty()) return 0;
    return FindProcess([&](const AnsiString& program) { return program == wanted; }, processId);
}

int ProcessRunsProgramFile(unsigned long processId, const AnsiString& programFile) {
    const AnsiString wanted = KernelPath(programFile);
    AnsiString program;
    return !wanted.empty() && processId > 0 && processId <= static_cast<unsigned long>(INT_MAX) &&
           ProgramFile(static_cast<pid_t>(processId), program) && program == wanted;
}

void TerminateProcess(unsigned long processId, unsigned long) {
    KillPinned(processId);
}

void TerminateProcessAndWait(unsigned long processId, unsigned short seconds, unsigned long) {
    platform::UniqueFd process = KillPinned(processId);
    for (unsigned counter = 2u * seconds; !IsGone(process) && counter > 0; --counter)
        platform::SleepMs(500);
}

unsigned long TerminateProcessesAndWait(const AnsiString& programFile, unsigned short seconds,
                                        unsigned long exitCode) {
    std::set<unsigned long> tried;
    unsigned long pid = 0;
    while (ProgramFileProcessExists(programFile, &pid)) {
        if (!tried.insert(pid).second) return pid;
        try {
            TerminateProcessAndWait(pid, seconds, exitCode);
        } catch (const EWin32Error& e) {
            // Gone, or no longer this program, since it was found: look again.
            if (e.ErrorCode != ERROR_INVALID_PARAMETER) throw;
        }
    }
    return 0;
}

int ExecuteProgram(const AnsiString& program, const AnsiString& parameters,
                   std::atomic<int>* abortFlag, unsigned short) {
    if (!FileExistsEx(program))
        throw Exception(Format("Programmdatei '%s' nicht gefunden", program));
    return RunCommandLine(program, Trim(ProcessCommandLine(program, nullptr, 0) + " " + parameters),
                          abortFlag);
}

AnsiString SearchProgramInPath(const AnsiString& name) {
    const AnsiString path = WinEnviroment("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == AnsiString::npos) end = path.size();
        AnsiString folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;  // never the current folder
        AnsiString file = folder + (folder.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0)
            return file;
    }
    return "";
}

void ShowRepairUtility(const AnsiString& alias) {
    AnsiString program = SearchProgramInPath("DBRepairUtility");
    if (program.empty()) throw Exception("Programm nicht gefunden");
    std::vector<AnsiString> parameters{Format("/ALIAS=%s", alias)};
    std::atomic<int> never{0};
    ProcessExecuteSync(program, &parameters, &never, 10, 0);
}

void LockWindows() {
    std::vector<AnsiString> parameters{"lock-session"};
    std::atomic<int> never{0};
    ProcessExecuteSync(SearchProgramInPath("loginctl"), &parameters, &never, 10, 0);
}
