#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "testing/FakeUsers.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

using testing_support::RaisedCode;
using testing_support::RaisedMessage;

using testing_support::FakeUsers;

class FakeTools : public TToolRunner {
  public:
    struct Call {
        std::vector<AnsiString> argv;
        AnsiString input;
    };
    int Run(const std::vector<AnsiString>& argv, const AnsiString& input) override {
        calls.push_back({argv, input});
        return exitCode;
    }
    std::vector<Call> calls;
    int exitCode = 0;
};

class AccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetUserDatabase(&users_);
        SetToolRunner(&tools_);
    }
    void TearDown() override {
        SetUserDatabase(nullptr);
        SetToolRunner(nullptr);
    }
    testing_support::TestRoot root_;
    FakeUsers users_;
    FakeTools tools_;
};

TEST_F(AccountsTest, FullAccountNames) {
    EXPECT_EQ(CreateFullAccountName("svc", ""), ".\\svc");
    EXPECT_EQ(CreateFullAccountName("dom\\svc", ""), "dom\\svc");
    EXPECT_EQ(CreateFullAccountName("svc", "DOM"), "DOM\\svc");
    EXPECT_EQ(RaisedMessage([] { CreateFullAccountName("dom\\svc", "DOM"); }),
              "Ungültiger Benutzername 'dom\\svc' für Domäne 'DOM'");
    EXPECT_EQ(RaisedMessage([] { CreateFullAccountName("svc", "a\\b"); }),
              "Ungültiger Domänenname 'a\\b'");
}

TEST_F(AccountsTest, LocalNamesAreCheckedBeforeUse) {
    EXPECT_EQ(ExistsLocalAccount(".\\svc"), 1);
    EXPECT_EQ(users_.lookedUp.back(), "svc");
    EXPECT_EQ(ExistsLocalAccount("TerminalService"), 0);
    for (const char* bad : {"dom\\svc", ".\\a\\b", "bad name", "-x", "1234", "a:b", "x;rm", "", ".",
                            "..", "$", "a$b", "abcdefghijklmnopqrstuvwxyz0123456"}) {
        EXPECT_EQ(RaisedMessage([&] { ExistsLocalAccount(bad); }), "Ungültiger Benutzername")
            << bad;
        EXPECT_EQ(RaisedMessage([&] { CreateLocalAccount(bad, "pw", ""); }),
                  "Ungültiger Benutzername")
            << bad;
    }
    EXPECT_EQ(ExistsLocalAccount("ok.name_1-2$"), 0);
    EXPECT_TRUE(tools_.calls.empty());
}

TEST_F(AccountsTest, AccountsAndTheirSids) {
    EXPECT_EQ(AccountExists(".\\svc"), 1);
    EXPECT_EQ(AccountExists("nobody-here"), 0);
    EXPECT_EQ(RaisedMessage([] { AllocSidOfAccount("nobody-here"); }), "Kontoname nicht gefunden");
    std::unique_ptr<unsigned char[]> sid(static_cast<unsigned char*>(AllocSidOfAccount(".\\svc")));
    unsigned uid = 0;
    ASSERT_TRUE(SidToUserId(sid.get(), uid));
    EXPECT_EQ(uid, 1001u);
    EXPECT_EQ(SidLength(sid.get()), 16u);
    const unsigned char localSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    ASSERT_TRUE(SidToUserId(localSystem, uid));
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(RaisedMessage([] { AllocSidForLocalAccount("dom\\svc"); }),
              "Ungültiger Benutzername");
}

TEST_F(AccountsTest, CreatingAnAccountRunsTheToolsWithoutAShell) {
    users_.users.erase("svc");
    CreateLocalAccount(".\\svc", "geheim: $(x) \"'", "taldo");
    ASSERT_EQ(tools_.calls.size(), 3u);
    const auto& add = tools_.calls[0].argv;
    EXPECT_EQ(add.front(), "/usr/sbin/useradd");
    EXPECT_EQ(add[add.size() - 2], "--");
    EXPECT_EQ(add.back(), "svc");
    EXPECT_NE(std::find(add.begin(), add.end(), "Konto für Service"), add.end());
    EXPECT_EQ(tools_.calls[1].argv, std::vector<AnsiString>{"/usr/sbin/chpasswd"});
    EXPECT_EQ(tools_.calls[1].input, "svc:geheim: $(x) \"'\n");
    EXPECT_EQ(tools_.calls[2].argv,
              (std::vector<AnsiString>{"/usr/sbin/usermod", "-a", "-G", "taldo", "--", "svc"}));
    for (const auto& call : tools_.calls)
        for (const AnsiString& arg : call.argv) EXPECT_EQ(arg.find("geheim"), AnsiString::npos);

    tools_.calls.clear();
    EXPECT_EQ(RaisedCode([] { CreateLocalAccount("svc", "pw", "Gäste"); }), 2220u);
    EXPECT_EQ(RaisedCode([] { CreateLocalAccount("svc", "two\nlines", ""); }), 87u);
    EXPECT_TRUE(tools_.calls.empty());
    tools_.exitCode = 9;
    EXPECT_EQ(RaisedCode([] { CreateLocalAccount("svc", "pw", ""); }), 2224u);
    tools_.exitCode = 1;
    EXPECT_EQ(RaisedCode([] { CreateLocalAccount("svc", "pw", ""); }), 5u);
}

TEST_F(AccountsTest, TheCallersWindowsGroupsStandForGroupsOfThisSystem) {
    users_.users.erase("svc");
    users_.groups["users"] = 100;
    struct Case {
        const char* windowsGroup;
        const char* group;
    } cases[] = {
        {"Power Users", "taldo"}, {"BUILTIN\\Power Users", "taldo"},
        {"Users", "users"},       {"builtin\\users", "users"},
        {"taldo", "taldo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.windowsGroup);
        tools_.calls.clear();
        CreateLocalAccount("svc", "pw", c.windowsGroup);
        ASSERT_EQ(tools_.calls.size(), 3u);
        EXPECT_EQ(tools_.calls[2].argv,
                  (std::vector<AnsiString>{"/usr/sbin/usermod", "-a", "-G", c.group, "--", "svc"}));
    }

    // The programs' group is made when it is missing, before the account; another group that
    // is missing stops it before anything is made.
    users_.groups.erase("taldo");
    tools_.calls.clear();
    CreateLocalAccount("svc", "pw", "Power Users");
    ASSERT_EQ(tools_.calls.size(), 4u);
    EXPECT_EQ(tools_.calls[0].argv,
              (std::vector<AnsiString>{"/usr/sbin/groupadd", "--system", "taldo"}));
    EXPECT_EQ(tools_.calls[1].argv.front(), "/usr/sbin/useradd");
    EXPECT_EQ(tools_.calls[3].argv,
              (std::vector<AnsiString>{"/usr/sbin/usermod", "-a", "-G", "taldo", "--", "svc"}));
    users_.groups.erase("users");
    tools_.calls.clear();
    EXPECT_EQ(RaisedCode([] { CreateLocalAccount("svc", "pw", "Users"); }), 2220u);
    EXPECT_TRUE(tools_.calls.empty());

    // Made by another process meanwhile (9) is no failure; a groupadd that fails stops it.
    tools_.exitCode = 9;
    EXPECT_EQ(RaisedCode([] { CreateLocalAccount("svc", "pw", "Power Users"); }), 2224u);
    EXPECT_EQ(tools_.calls.size(), 2u);  // groupadd, then useradd (which the 9 fails)
    tools_.calls.clear();
    tools_.exitCode = 10;
    EXPECT_EQ(RaisedCode([] { CreateLocalAccount("svc", "pw", "Power Users"); }), 31u);
    ASSERT_EQ(tools_.calls.size(), 1u);
    EXPECT_EQ(tools_.calls[0].argv.front(), "/usr/sbin/groupadd");
}

TEST_F(AccountsTest, SettingAPassword) {
    SetLocalAccountPassword(".\\svc", "neu");
    ASSERT_EQ(tools_.calls.size(), 1u);
    EXPECT_EQ(tools_.calls[0].input, "svc:neu\n");
    EXPECT_EQ(RaisedCode([] { SetLocalAccountPassword("ghost", "x"); }), 2221u);
}

TEST_F(AccountsTest, RightsAreRecordsOfTheMachineStore) {
    EXPECT_EQ(AccountHasRight("svc", "SeServiceLogonRight"), 0);
    AddPrivilegeToAccount(".\\svc", "SeServiceLogonRight");
    EXPECT_EQ(AccountHasRight("svc", "SeServiceLogonRight"), 1);
    EXPECT_EQ(AccountHasRight("svc", "SeBatchLogonRight"), 0);
    EXPECT_EQ(AccountHasRight("root", "SeServiceLogonRight"), 0);
    AddPrivilegeToLocalAccount("root", "SeBatchLogonRight");
    EXPECT_EQ(AccountHasRight(".\\root", "SeBatchLogonRight"), 1);

    EXPECT_EQ(RaisedMessage([] { AddPrivilegeToAccount("svc", AnsiString(32767, 'x')); }),
              "String zu lang");
    EXPECT_EQ(AccountHasRight("svc", AnsiString(32767, 'x')), 0);
    EXPECT_EQ(RaisedMessage([] { AddPrivilegeToAccount("ghost", "SeServiceLogonRight"); }),
              "Kontoname nicht gefunden");
    users_.euid = 1000;
    EXPECT_EQ(RaisedCode([] { AddPrivilegeToAccount("svc", "SeBatchLogonRight"); }), 5u);
    EXPECT_EQ(AccountHasRight("svc", "SeBatchLogonRight"), 0);
}

TEST_F(AccountsTest, AdministratorIsEffectiveUserIdZero) {
    EXPECT_EQ(RunningAsAdministrator(), 1);
    EXPECT_EQ(EnablePrivilege("SeDebugPrivilege"), 1);
    users_.euid = 1000;
    EXPECT_EQ(RunningAsAdministrator(), 0);
    EXPECT_EQ(InAdministratorRole(), 0);
    EXPECT_EQ(EnablePrivilege("SeDebugPrivilege"), 0);
    EXPECT_EQ(RaisedCode([] { EnablePrivilege("Debugging"); }), 1313u);
}

TEST(SystemTools, RunWithoutAShellAndFeedStandardInput) {
    testing_support::TestRoot root;
    std::string file = testing_support::WriteTextFile(root / "expected", "user:pa ss\n");
    TToolRunner& tools = ToolRunner();
    EXPECT_EQ(tools.Run({"/usr/bin/cmp", "-s", "-", file}, "user:pa ss\n"), 0);
    EXPECT_EQ(tools.Run({"/usr/bin/cmp", "-s", "-", file}, "user:other\n"), 1);
    EXPECT_EQ(tools.Run({"/usr/bin/test", "$(id);x", "=", "$(id);x"}, ""), 0);
    EXPECT_EQ(tools.Run({"/usr/bin/test", "-e", root / "x"}, std::string(1 << 20, 'y')), 1);
    EXPECT_EQ(RaisedCode([&] { tools.Run({root / "no-such-tool"}, ""); }), 2u);
    EXPECT_EQ(RaisedCode([&] { tools.Run({"cmp"}, ""); }), 87u);
    TUserAccount account;
    ASSERT_TRUE(UserDatabase().FindUser("root", account));
    EXPECT_EQ(account.Uid, 0u);
    EXPECT_FALSE(UserDatabase().FindUser("no-such-user-here", account));
}

}  // namespace
