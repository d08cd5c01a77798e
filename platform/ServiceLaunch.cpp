// Starting a service program detached, as its account.
#include "platform/ServiceLaunch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

extern char** environ;

namespace platform {

namespace {

// The run folder and what lies in it (the services' state and lock files) go to the account, so
// that a service that ran as root before still takes its lock and writes its state. Their group
// stays: the folder's is the programs' group (MakeRunFolder), whose members keep their files
// there.
void HandRunFolderTo(const ServiceAccount& account) {
    MakeRunFolder();
    const AnsiString folder = RunFolder();
    if (::chown(folder.c_str(), account.Uid, static_cast<gid_t>(-1)) != 0) RaiseErrno(errno);
    if (::chmod(folder.c_str(), 02775) != 0) RaiseErrno(errno);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (::lchown(entry.path().c_str(), account.Uid, static_cast<gid_t>(-1)) != 0 &&
            errno != ENOENT)
            RaiseErrno(errno);
    if (error) RaiseErrno(error.value());
}

}  // namespace

int StartServiceProgram(const AnsiString& program, const std::vector<AnsiString>& arguments,
                        const ServiceAccount& account) {
    const bool switchUser = !account.Name.empty();
    if (switchUser && ::geteuid() != 0 && account.Uid != ::geteuid()) RaiseErrno(EPERM);
    // Everything the child needs is made before the fork.
    std::vector<gid_t> groups(64);
    if (switchUser) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(account.Name.c_str(), account.Gid, groups.data(), &count) < 0) {
            groups.resize(static_cast<size_t>(count));
            if (::getgrouplist(account.Name.c_str(), account.Gid, groups.data(), &count) < 0)
                count = 1, groups[0] = account.Gid;
        }
        groups.resize(static_cast<size_t>(count));
        if (::geteuid() == 0) HandRunFolderTo(account);
    }
    std::vector<AnsiString> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back("/DETACH");
    std::vector<char*> argv;
    for (AnsiString& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) RaiseErrno(errno);
    UniqueFd reading(report[0]), writing(report[1]);
    const pid_t pid = ::fork();
    if (pid < 0) RaiseErrno(errno);
    if (pid == 0) {
        bool ok = true;
        if (switchUser && ::geteuid() == 0)
            ok = ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(account.Gid) == 0 &&
                 ::setuid(account.Uid) == 0;
        if (ok) {
#ifdef SYS_close_range
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
            ::execve(argv[0], argv.data(), environ);
        }
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    writing = UniqueFd();
    int err = 0;
    ssize_t n;
    while ((n = ::read(reading.Get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof err)) RaiseErrno(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace platform
