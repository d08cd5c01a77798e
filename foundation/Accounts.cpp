#include "foundation/Accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Posix.h"
#include "platform/RegistryStore.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

constexpr const char* kRightsKey = "SECURITY\\Policy\\Accounts\\";
// The group of the programs' accounts, which "Power Users" stands for.
constexpr const char* kProgramsGroup = "taldo";

// ---- the system's user database and tool runner ----

// getpwnam_r and getgrnam_r report "not found" as 0 with no result or as one of these.
bool IsNotFound(int err) {
    return err == 0 || err == ENOENT || err == ESRCH || err == EBADF || err == EPERM;
}

// Calls a get...nam_r function with a growing buffer; false when there is no such entry.
template <class Entry, class Call>
bool LookUp(Entry& entry, std::vector<char>& buffer, Call call) {
    for (;;) {
        Entry* found = nullptr;
        int err = call(&entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (found) return true;
        if (IsNotFound(err)) return false;
        RaiseErrno(err);
    }
}

class SystemUserDatabase : public TUserDatabase {
  public:
    bool FindUser(const AnsiString& name, TUserAccount& account) override {
        std::vector<char> buffer(4096);
        passwd pw{};
        if (!LookUp(pw, buffer, [&](passwd* e, char* b, size_t n, passwd** f) {
                return ::getpwnam_r(name.c_str(), e, b, n, f);
            }))
            return false;
        account = TUserAccount{pw.pw_name, pw.pw_uid, pw.pw_gid};
        return true;
    }
    bool FindGroup(const AnsiString& name, unsigned& gid) override {
        std::vector<char> buffer(4096);
        group gr{};
        if (!LookUp(gr, buffer, [&](group* e, char* b, size_t n, group** f) {
                return ::getgrnam_r(name.c_str(), e, b, n, f);
            }))
            return false;
        gid = gr.gr_gid;
        return true;
    }
    unsigned EffectiveUserId() override { return ::geteuid(); }
};

class SystemToolRunner : public TToolRunner {
  public:
    int Run(const std::vector<AnsiString>& argv, const AnsiString& input) override {
        if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
            throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
        // Everything the child needs is made before the fork.
        std::vector<char*> args;
        for (const AnsiString& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        static const char* const kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C",
                                                   nullptr};
        int in[2], report[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) RaiseErrno(errno);
        if (::pipe2(report, O_CLOEXEC) != 0) {
            int err = errno;
            ::close(in[0]);
            ::close(in[1]);
            RaiseErrno(err);
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::dup2(in[1], 0) == 0) {
#ifdef SYS_close_range
                ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
                ::execve(args[0], args.data(), const_cast<char* const*>(kEnvironment));
            }
            int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        int forkError = errno;
        ::close(in[1]);
        ::close(report[1]);
        if (pid < 0) {
            ::close(in[0]);
            ::close(report[0]);
            RaiseErrno(forkError);
        }
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = ::send(in[0], input.data() + done, input.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the program does not read (any more)
            done += static_cast<size_t>(n);
        }
        ::close(in[0]);
        int execError = 0;
        ssize_t got;
        do got = ::read(report[0], &execError, sizeof execError);
        while (got < 0 && errno == EINTR);
        ::close(report[0]);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR) RaiseErrno(errno);
        if (got == sizeof execError) RaiseErrno(execError);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

}  // namespace

void TToolRunner::Start(const std::vector<AnsiString>& argv) {
    if (argv.empty() || argv[0].empty()) throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
    std::vector<char*> args;
    for (const AnsiString& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ))
        RaiseErrno(rc);
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

namespace {

SystemUserDatabase gSystemDatabase;
SystemToolRunner gSystemRunner;
std::atomic<TUserDatabase*> gDatabase{&gSystemDatabase};
std::atomic<TToolRunner*> gRunner{&gSystemRunner};

// ---- names ----

bool IsValidLinuxUserName(const AnsiString& name) {
    if (name.empty() || name.size() > 32 || name == "." || name == ".." || name[0] == '-')
        return false;
    bool allDigits = true;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(c >= '0' && c <= '9')) allDigits = false;
        if (letterOrDigit || c == '_' || c == '.' || c == '-') continue;
        if (c == '$' && i + 1 == name.size() && i > 0) continue;
        return false;
    }
    return !allDigits;
}

AnsiString WithoutLocalPrefix(const AnsiString& account) {
    return account.compare(0, 2, ".\\") == 0 ? account.substr(2) : account;
}

// The local-name check: ".\" is dropped; any other backslash, or a name that Linux does not
// accept, raises 22019.
AnsiString LocalAccountName(const AnsiString& user) {
    AnsiString name = WithoutLocalPrefix(user);
    if (name.find('\\') != AnsiString::npos || !IsValidLinuxUserName(name))
        throw Exception(LoadStr(22019));
    return name;
}

// The group that a Windows group name stands for: "Users" is the system's users group,
// "Power Users" the programs' group (both also with "BUILTIN\" in front); others stay.
AnsiString LocalGroupName(const AnsiString& group) {
    const AnsiString builtin = "BUILTIN\\";
    AnsiString name = group;
    if (SameText(name.substr(0, builtin.size()), builtin)) name.erase(0, builtin.size());
    if (SameText(name, "Users")) return "users";
    if (SameText(name, "Power Users")) return kProgramsGroup;
    return group;
}

void CheckPassword(const AnsiString& password) {
    // chpasswd reads one "user:password" line.
    if (password.find_first_of(AnsiString("\n\r\0", 3)) != AnsiString::npos)
        throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
}

// A tool's exit code as the Windows error of the account functions (0: none).
void CheckToolCode(int code, bool forGroup) {
    switch (code) {
        case 0:
            return;
        case 1:
            throw EWin32ErrorEx(ERROR_ACCESS_DENIED);
        case 6:
            throw EWin32ErrorEx(forGroup ? NERR_GroupNotFound : NERR_UserNotFound);
        case 9:
            throw EWin32ErrorEx(NERR_UserExists);
        default:
            throw EWin32ErrorEx(ERROR_GEN_FAILURE);
    }
}

// Runs a tool; its failure becomes the Windows error of the account functions.
void RunTool(const std::vector<AnsiString>& argv, const AnsiString& input, bool forGroup) {
    CheckToolCode(ToolRunner().Run(argv, input), forGroup);
}

// The programs' group, made on first use: a system group (exit code 9: another process made it
// meanwhile).
void MakeProgramsGroup() {
    const int code = ToolRunner().Run({"/usr/sbin/groupadd", "--system", kProgramsGroup}, "");
    CheckToolCode(code == 9 ? 0 : code, true);
}

void SetPassword(const AnsiString& name, const AnsiString& password) {
    RunTool({"/usr/sbin/chpasswd"}, name + ":" + password + "\n", false);
}

// ---- SIDs ----

unsigned char* NewSid(uint64_t authority, std::initializer_list<uint32_t> subAuthorities) {
    auto* sid = new unsigned char[8 + 4 * subAuthorities.size()];
    sid[0] = 1;
    sid[1] = static_cast<unsigned char>(subAuthorities.size());
    for (int i = 0; i < 6; ++i) sid[2 + i] = static_cast<unsigned char>(authority >> (8 * (5 - i)));
    size_t at = 8;
    for (uint32_t s : subAuthorities)
        for (int i = 0; i < 4; ++i) sid[at++] = static_cast<unsigned char>(s >> (8 * i));
    return sid;
}

AnsiString SidText(const void* sid) {
    const auto* b = static_cast<const unsigned char*>(sid);
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = authority << 8 | b[2 + i];
    AnsiString text = "S-" + IntToStr(b[0]) + "-" + IntToStr(static_cast<long long>(authority));
    for (int k = 0; k < b[1]; ++k) {
        const unsigned char* s = b + 8 + 4 * k;
        text += "-" + IntToStr(static_cast<long long>(uint32_t{s[0]} | uint32_t{s[1]} << 8 |
                                                      uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24));
    }
    return text;
}

AnsiString RightsKeyOf(const AnsiString& account, bool local) {
    std::unique_ptr<unsigned char[]> sid(static_cast<unsigned char*>(
        local ? AllocSidForLocalAccount(account) : AllocSidOfAccount(account)));
    return kRightsKey + SidText(sid.get());
}

void AddRight(const AnsiString& account, const AnsiString& right, bool local) {
    if (!RunningAsAdministrator()) throw EWin32ErrorEx(ERROR_ACCESS_DENIED);
    AnsiString key = RightsKeyOf(account, local);
    if (right.size() > 32766) throw Exception("String zu lang");
    platform::ScopedKey handle;
    uint32_t one = 1;
    long e = RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, handle.out());
    if (e == 0) e = RegSetValueEx(handle.get(), right, REG_DWORD, &one, sizeof one);
    if (e) throw EWin32ErrorEx(static_cast<unsigned long>(e));
}

}  // namespace

TUserDatabase& UserDatabase() {
    return *gDatabase.load();
}

void SetUserDatabase(TUserDatabase* database) {
    gDatabase.store(database ? database : &gSystemDatabase);
    if (database)
        platform::SetRegistryAdministratorTest([] { return RunningAsAdministrator() != 0; });
    else
        platform::SetRegistryAdministratorTest(nullptr);
}

TToolRunner& ToolRunner() {
    return *gRunner.load();
}

void SetToolRunner(TToolRunner* runner) {
    gRunner.store(runner ? runner : &gSystemRunner);
}

int EnablePrivilege(const AnsiString& privilege) {
    const AnsiString suffix = "Privilege";
    if (privilege.size() <= 2 + suffix.size() || privilege.compare(0, 2, "Se") != 0 ||
        privilege.compare(privilege.size() - suffix.size(), suffix.size(), suffix) != 0) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        RaiseLastWin32Error();
    }
    return UserDatabase().EffectiveUserId() == 0 ? 1 : 0;
}

void* AllocSidOfAccount(const AnsiString& account) {
    TUserAccount user;
    if (!UserDatabase().FindUser(WithoutLocalPrefix(account), user))
        throw Exception(LoadStr(22016));
    return NewSid(22, {1, user.Uid});
}

void* AllocSidForLocalAccount(const AnsiString& account) {
    LocalAccountName(account);
    return AllocSidOfAccount(account);
}

int AccountExists(const AnsiString& account) {
    TUserAccount user;
    return UserDatabase().FindUser(WithoutLocalPrefix(account), user) ? 1 : 0;
}

AnsiString CreateFullAccountName(const AnsiString& account, const AnsiString& domain) {
    if (domain.find('\\') != AnsiString::npos) throw Exception(Format(LoadStr(22021), domain));
    if (!domain.empty() && account.find('\\') != AnsiString::npos)
        throw Exception(Format(LoadStr(22022), account, domain));
    if (!domain.empty()) return domain + "\\" + account;
    return account.find('\\') == AnsiString::npos ? ".\\" + account : account;
}

void CreateLocalAccount(const AnsiString& user, const AnsiString& password,
                        const AnsiString& windowsGroup) {
    AnsiString name = LocalAccountName(user);
    CheckPassword(password);
    const AnsiString group = LocalGroupName(windowsGroup);
    unsigned gid = 0;
    if (!group.empty() && (!IsValidLinuxUserName(group) || !UserDatabase().FindGroup(group, gid))) {
        if (group != kProgramsGroup) throw EWin32ErrorEx(NERR_GroupNotFound);
        MakeProgramsGroup();
    }
    RunTool({"/usr/sbin/useradd", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
             "/usr/sbin/nologin", "--comment", LoadStr(22020), "--", name},
            "", false);
    SetPassword(name, password);
    if (!group.empty()) RunTool({"/usr/sbin/usermod", "-a", "-G", group, "--", name}, "", true);
}

void SetLocalAccountPassword(const AnsiString& user, const AnsiString& password) {
    AnsiString name = LocalAccountName(user);
    CheckPassword(password);
    TUserAccount account;
    if (!UserDatabase().FindUser(name, account)) throw EWin32ErrorEx(NERR_UserNotFound);
    SetPassword(name, password);
}

int ExistsLocalAccount(const AnsiString& user) {
    TUserAccount account;
    return UserDatabase().FindUser(LocalAccountName(user), account) ? 1 : 0;
}

void AddPrivilegeToLocalAccount(const AnsiString& account, const AnsiString& right) {
    AddRight(account, right, true);
}

void AddPrivilegeToAccount(const AnsiString& account, const AnsiString& right) {
    AddRight(account, right, false);
}

int AccountHasRight(const AnsiString& account, const AnsiString& right) {
    if (!AccountExists(account)) return 0;
    platform::ScopedKey handle;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, RightsKeyOf(account, false), KEY_READ, handle.out()) != 0)
        return 0;
    uint32_t value = 0;
    unsigned long size = sizeof value, type = 0;
    long e = RegQueryValueEx(handle.get(), right, &type, &value, &size);
    return e == 0 && type == REG_DWORD && size == sizeof value && value != 0 ? 1 : 0;
}

int InAdministratorRole() {
    return UserDatabase().EffectiveUserId() == 0 ? 1 : 0;
}

int RunningAsAdministrator() {
    return InAdministratorRole();
}

unsigned long SidLength(const void* sid) {
    return 8 + 4 * static_cast<const unsigned char*>(sid)[1];
}

bool SidToUserId(const void* sid, unsigned& uid) {
    const auto* b = static_cast<const unsigned char*>(sid);
    auto sub = [&](int k) {
        const unsigned char* s = b + 8 + 4 * k;
        return uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24;
    };
    uint64_t authority = 0;
    for (int i = 0; i < 6; ++i) authority = authority << 8 | b[2 + i];
    if (b[0] != 1) return false;
    if (authority == 5 && b[1] == 1 && sub(0) == 18) {
        uid = 0;
        return true;
    }
    if (authority == 22 && b[1] == 2 && sub(0) == 1) {
        uid = sub(1);
        return true;
    }
    return false;
}
