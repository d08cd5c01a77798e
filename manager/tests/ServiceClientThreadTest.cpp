// The service's message client thread against a real client end of the pipe, as the service
// opens it: what each message becomes at the owner form, a client that goes or is refused, the
// account the pipe admits and its reset, the pause after a failed pass on the driven clock, and
// the thread's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/ExceptionEx.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tnamedpipe.h"
#include "manager/LiveMessages.h"
#include "manager/ServiceClientThreadUnit.h"
#include "manager/testing/RecordingOwner.h"
#include "manager/testing/ServicePipeClient.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/WinError.h"
#include "testing/Raised.h"
#include "testing/TestRoot.h"

namespace {

using manager_testing::OpenServicePipe;
using manager_testing::PumpUntil;
using manager_testing::TRecordingOwner;
using Lines = std::vector<std::string>;

// "me" is the account this test runs as, "other" one of another user id.
class Accounts : public TUserDatabase {
  public:
    bool FindUser(const AnsiString& name, TUserAccount& account) override {
        auto it = users.find(name);
        if (it == users.end()) return false;
        account = TUserAccount{name, it->second, 100};
        return true;
    }
    bool FindGroup(const AnsiString&, unsigned&) override { return false; }
    unsigned EffectiveUserId() override { return ::geteuid(); }

    std::map<AnsiString, unsigned> users{{"me", ::geteuid()}, {"other", ::geteuid() + 4242}};
};

class ServiceClientThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetMainThread();
        SetUserDatabase(&accounts);
        IniFileEx = new TIniFileEx(root / "TaldoDownload.INI");
        TThreadEx::Initialize();
    }
    void TearDown() override {
        if (thread) thread->Delete(10);
        TThreadEx::Finalize();
        platform::ProcessMessages();
        delete IniFileEx;
        IniFileEx = nullptr;
        SetUserDatabase(nullptr);
    }
    // The service runs as this test's account.
    void NameAccount(const char* name) {
        IniFileEx->Write("Service\\SystemAccount", false);
        IniFileEx->Write("Service\\AccountName", name);
    }
    void Start() {
        thread = TThreadEx::Create<TServiceClientThread>(&owner);
        Made().push_back(thread);
    }
    // Every thread the tests made. Before a test installs a test clock, the threads of former
    // tests have ended their final pause, so that none of them sleeps on its clock.
    static std::vector<std::weak_ptr<TThreadEx>>& Made() {
        static std::vector<std::weak_ptr<TThreadEx>> made;
        return made;
    }
    static bool FormerThreadsGone() {
        return PumpUntil([] {
            for (const auto& t : Made())
                if (!t.expired()) return false;
            return true;
        });
    }
    // Writes one message and waits for the reports it gives; the new ones.
    Lines Served(TNamedPipe& client, const std::string& message, size_t reports = 1) {
        const size_t before = owner.Reports.size();
        client.Write(message);
        EXPECT_TRUE(owner.WaitForReports(before + reports)) << message.substr(0, 20);
        return Since(before);
    }
    // The reports that arrived after the first `from`.
    Lines Since(size_t from) const {
        Lines lines = owner.Lines();
        return Lines(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
    }

    testing_support::TestRoot root;
    Accounts accounts;
    TRecordingOwner owner;
    std::shared_ptr<TServiceClientThread> thread;
};

TEST_F(ServiceClientThreadTest, EachMessageReachesTheOwnerAsItsKindSays) {
    NameAccount("me");
    Start();
    auto client = OpenServicePipe();
    ASSERT_TRUE(client);
    const std::string readError =
        "Error:#ServiceClient - PipeRead " + EWin32ErrorEx(ERROR_MORE_DATA).Message;
    const struct {
        std::string sent;
        Lines expected;
    } cases[] = {
        {"A#live", {"NoErrors"}},
        {"B#", {"Message:#"}},
        {"B~", {"Message:~"}},
        {"D#t", {"Detail:#t"}},
        {"M#t", {"Message:#t"}},
        {"Q#t", {"Message:#t"}},
        {"M~t", {"Message:~t"}},
        {"E#00:50:C2:5C:30:00 - t", {"Error:#00:50:C2:5C:30:00 - t"}},
        {"E#00:50:C2:5C:30:00", {"Error:#00:50:C2:5C:30:00"}},
        // After an error the next "A" gives no "Ok !" line.
        {"A#live", {"NoErrors"}},
        {"R#efresh", {"Refresh"}},
        {"X#t", {"MaxErrors:#t"}},
        // The kind letter alone: an empty message, also as detail.
        {"M", {"Message:", "Detail:"}},
        {"M#" + std::string(998, 'y'), {"Message:#" + std::string(998, 'y')}},
        // Longer than 1000 bytes: the read fails; the connection stays.
        {"M#" + std::string(999, 'z'), {readError}},
        {"M#after", {"Message:#after"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Served(*client, c.sent, c.expected.size()), c.expected) << c.sent.substr(0, 20);
    for (const auto& report : owner.Reports) {
        if (report.line == "Refresh") continue;  // Refresh names no thread
        EXPECT_EQ(SenderOf(report.thread, thread.get()), TReportSender::ServiceClient);
    }
}

TEST_F(ServiceClientThreadTest, AClientGoneDuringTheReadShowsNothingAndTheNextIsServed) {
    NameAccount("me");
    Start();
    OpenServicePipe().reset();  // admitted, then gone while the thread waits for its message
    auto next = OpenServicePipe();
    ASSERT_TRUE(next);
    EXPECT_EQ(Served(*next, "M#next"), Lines{"Message:#next"});
    EXPECT_EQ(owner.Reports.size(), 1u);
}

// A peer of another user id is refused and nothing is shown; the pipe keeps its account until
// ResetPipe: one pass deletes it, the next makes it with the account the ini names then.
TEST_F(ServiceClientThreadTest, APeerOfAnotherAccountIsRefusedUntilResetTakesTheIniAccount) {
    NameAccount("other");
    Start();
    unsigned long refused = 0;
    EXPECT_FALSE(OpenServicePipe(&refused));
    EXPECT_EQ(refused, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    NameAccount("me");
    EXPECT_FALSE(OpenServicePipe(&refused));
    EXPECT_EQ(refused, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(owner.Reports.empty());

    // The pipe as it was may still refuse a client until the thread's next pass.
    thread->ResetPipe();
    auto client = OpenServicePipe(&refused, true);
    ASSERT_TRUE(client) << refused;
    EXPECT_EQ(Served(*client, "M#t"), Lines{"Message:#t"});
    EXPECT_EQ(owner.Reports.size(), 1u);
}

TEST_F(ServiceClientThreadTest, NoStartOrEndLinesAndTheEndDeletesThePipe) {
    NameAccount("me");
    Start();
    ASSERT_TRUE(OpenServicePipe());
    thread->Delete(10);
    EXPECT_EQ(owner.Lines(), (Lines{"Refresh", "ThreadEnds"}));
    // The server end is gone: a client finds no pipe.
    EXPECT_EQ(testing_support::RaisedCode(
                  [] { TNamedPipe gone(TServiceClientThread::PipeName, 0, nullptr); }),
              static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ServiceClientThreadTest, TheIniNamesWhoMayWrite) {
    auto uids = [] { return ServicePipeSecurity().AllowedUids; };
    const std::vector<uid_t> root{0}, me{::geteuid()};
    EXPECT_EQ(uids(), root);  // no account named: LocalSystem
    IniFileEx->Write("Service\\AccountName", "me");
    IniFileEx->Delete("Service\\SystemAccount");
    EXPECT_EQ(uids(), me);  // an account named: not LocalSystem by default
    IniFileEx->Write("Service\\SystemAccount", true);
    EXPECT_EQ(uids(), root);
    IniFileEx->Write("Service\\SystemAccount", false);
    IniFileEx->Write("Service\\AccountName", "ghost");
    IniFileEx->Write("Service\\DomainName", "EXAMPLE");
    EXPECT_EQ(testing_support::RaisedMessage([&] { uids(); }),
              "Benutzername 'ghost' in Domäne 'EXAMPLE' nicht gefunden");
    IniFileEx->Delete("Service\\AccountName");
    IniFileEx->Delete("Service\\DomainName");
    EXPECT_EQ(testing_support::RaisedMessage([&] { uids(); }),
              "Benutzername 'TerminalService' in Domäne '' nicht gefunden");
}

// An account that does not exist: every pass reports it, but the next pass comes only after a
// second of the platform's clock.
TEST_F(ServiceClientThreadTest, AMissingAccountIsReportedOncePerSecond) {
    NameAccount("ghost");
    ASSERT_TRUE(FormerThreadsGone());
    platform::TestClock clock;
    Start();
    const std::string report =
        "Error:#ServiceClient - Benutzername 'ghost' in Domäne '' nicht gefunden";
    for (size_t reports = 1; reports <= 3; ++reports) {
        ASSERT_TRUE(PumpUntil([&] { return clock.Sleepers() == 1; }));
        ASSERT_EQ(owner.Reports.size(), reports);
        // A second in slices of 100 ms: no further report before its end.
        for (int slice = 0; slice < 9; ++slice) {
            clock.Advance(100);
            ASSERT_TRUE(PumpUntil([&] { return clock.Sleepers() == 1; }));
            EXPECT_EQ(owner.Reports.size(), reports);
        }
        clock.Advance(100);
        ASSERT_TRUE(owner.WaitForReports(reports + 1));
    }
    EXPECT_EQ(owner.Lines(), Lines(4, report));
    // Terminate ends the pause at the end of the slice.
    ASSERT_TRUE(PumpUntil([&] { return clock.Sleepers() == 1; }));
    thread->Terminate();
    clock.Advance(100);
    thread->Delete(10);
    EXPECT_EQ(Since(4), (Lines{"Refresh", "ThreadEnds"}));
}

// A form whose reports fail: the thread reports too many errors and ends.
class FailingOwner : public TRecordingOwner {
  public:
    void Message(TThreadEx* t, const AnsiString& text) override {
        TRecordingOwner::Message(t, text);
        throw Exception("kaputt");
    }
    void ExceptionMessage(TThreadEx* t, const AnsiString& text) override {
        TRecordingOwner::ExceptionMessage(t, text);
        throw Exception("kaputt");
    }
};

TEST_F(ServiceClientThreadTest, AFailingReportEndsTheThreadWithTooManyErrors) {
    NameAccount("me");
    FailingOwner failing;
    thread = TThreadEx::Create<TServiceClientThread>(&failing);
    Made().push_back(thread);
    auto client = OpenServicePipe();
    ASSERT_TRUE(client);
    client->Write("M#t");
    ASSERT_TRUE(PumpUntil([&] { return thread->State() == 2; }));
    EXPECT_EQ(failing.Lines(),
              (Lines{"Message:#t", "Error:#ServiceClient - kaputt",
                     "MaxErrors:#*** Abbruch durch zu viele Fehler ***", "Refresh", "ThreadEnds"}));
}

}  // namespace
