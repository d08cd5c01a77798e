// Accounts, rights and privileges. Administrator means effective user id 0. Accounts are the
// system's users; a local account (and the programs' group) is made and given its password by
// the system's tools (useradd, chpasswd, usermod, groupadd), started without a shell, the
// password on standard input.
//
// Names: "domain\user" names an account of a domain, ".\user" or "user" a local one. Local
// names must also be valid Linux user names (1 to 32 of A-Z a-z 0-9 _ . -, not beginning with
// "-", an optional "$" at the end, not all digits, not "." or "..").
//
// A SID here is the Windows binary form of S-1-22-1-<user id> (LocalSystem S-1-5-18 stands for
// user id 0). Rights of accounts (SeServiceLogonRight) are records in HKEY_LOCAL_MACHINE
// "SECURITY\Policy\Accounts\<SID>", one REG_DWORD 1 a right.
#pragma once

#include <vector>

#include "platform/Text.h"

struct TUserAccount {
    AnsiString Name;
    unsigned Uid = 0;
    unsigned Gid = 0;
};

// The system's user database (tests put a fake in its place).
class TUserDatabase {
  public:
    virtual ~TUserDatabase() = default;
    // False when there is no such user; a failing lookup raises.
    virtual bool FindUser(const AnsiString& name, TUserAccount& account) = 0;
    virtual bool FindGroup(const AnsiString& name, unsigned& gid) = 0;
    virtual unsigned EffectiveUserId() = 0;
};

// Runs a program by its absolute path with an argument vector (argv[0] is the path), without a
// shell; input goes to its standard input. Returns the exit code (128 + signal when killed); a
// program that cannot be started raises the Win32 error.
class TToolRunner {
  public:
    virtual ~TToolRunner() = default;
    virtual int Run(const std::vector<AnsiString>& argv, const AnsiString& input) = 0;
    // Starts a program of the desktop (argv[0]: a name looked up in PATH, or a path) with the
    // process's environment, without a shell, and does not wait for it. A program that cannot
    // be started raises the Win32 error.
    virtual void Start(const std::vector<AnsiString>& argv);
};

TUserDatabase& UserDatabase();
// Null restores the system's. Also decides who counts as administrator in the registry.
void SetUserDatabase(TUserDatabase* database);
TToolRunner& ToolRunner();
void SetToolRunner(TToolRunner* runner);

// 1 when the process holds the privilege (root holds all), else 0; an unknown name raises 1313.
int EnablePrivilege(const AnsiString& privilege);
// The SID in a new array that the caller frees with delete[]. Unknown: Exception 22016.
void* AllocSidOfAccount(const AnsiString& account);
void* AllocSidForLocalAccount(const AnsiString& account);
int AccountExists(const AnsiString& account);
AnsiString CreateFullAccountName(const AnsiString& account, const AnsiString& domain);
// Comment 22020, no home folder, no login shell; then, with a group, a member of that group.
// The Windows groups that the callers name stand for groups of this system: "Users" for the
// system's group "users", "Power Users" for the programs' group "taldo" (also written
// "BUILTIN\Users", "BUILTIN\Power Users"). The programs' group is made when it is missing
// ("groupadd --system taldo" through the tool runner); any other group that does not exist
// raises 2220 before the account is made.
void CreateLocalAccount(const AnsiString& user, const AnsiString& password,
                        const AnsiString& group);
void SetLocalAccountPassword(const AnsiString& user, const AnsiString& password);
int ExistsLocalAccount(const AnsiString& user);
void AddPrivilegeToLocalAccount(const AnsiString& account, const AnsiString& right);
void AddPrivilegeToAccount(const AnsiString& account, const AnsiString& right);
// Whether a right was granted to the account (what the service host asks).
int AccountHasRight(const AnsiString& account, const AnsiString& right);
int InAdministratorRole();
int RunningAsAdministrator();

// Size in bytes of a SID of this unit; the user id it stands for (false: not a user's SID).
unsigned long SidLength(const void* sid);
bool SidToUserId(const void* sid, unsigned& uid);
