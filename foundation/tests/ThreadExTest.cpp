#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "foundation/StringFunctions.h"
#include "foundation/TThreadEx.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/HelpRouter.h"
#include "platform/MessageBox.h"

namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;
constexpr TDateTime kMinute = 1.0 / (24 * 60);

// Runs the main thread's queue until pred holds; false only when it never does (a guard
// against a hanging test, not a measure of speed).
bool PumpUntil(const std::function<bool()>& pred) {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (Clock::now() > giveUp) return false;
        platform::WaitAndProcessMessages(10);
    }
    return true;
}

// Every thread the tests made. A test that installs a test clock first lets the threads of
// former tests through their final pause, so that none of them sleeps on its clock.
std::vector<std::weak_ptr<TThreadEx>>& Made() {
    static std::vector<std::weak_ptr<TThreadEx>> made;
    return made;
}

bool FormerThreadsGone() {
    return PumpUntil([] {
        return std::all_of(Made().begin(), Made().end(),
                           [](const auto& thread) { return thread.expired(); });
    });
}

// Records every callback it gets, as a line.
class RecordingForm : public TFormEx {
  public:
    using TFormEx::TFormEx;
    Lines lines;
    std::function<void()> onRefresh;

    void Refresh() override {
        lines.push_back("Refresh");
        if (onRefresh) onRefresh();
    }
    void Message(TThreadEx*, const AnsiString& t) override { lines.push_back("Message:" + t); }
    void MessageDetail(TThreadEx*, const AnsiString& t) override { lines.push_back("Detail:" + t); }
    void MessageBreak(TThreadEx*) override { lines.push_back("Break"); }
    void ExceptionMessage(TThreadEx*, const AnsiString& t) override {
        lines.push_back("Error:" + t);
    }
    void ExceptionMessageMaxErrors(TThreadEx*, const AnsiString& t) override {
        lines.push_back("MaxErrors:" + t);
    }
    void NoErrors(TThreadEx*) override { lines.push_back("NoErrors"); }
    void DataProgress(int p, int min, int max) override {
        lines.push_back("Progress:" + std::to_string(p) + "," + std::to_string(min) + "," +
                        std::to_string(max));
    }
    void ThreadStarts(TThreadEx*) override {
        lines.push_back(Enabled() ? "Starts" : "Starts(disabled)");
    }
    void ThreadEnds(TThreadEx*) override { lines.push_back(Enabled() ? "Ends" : "Ends(disabled)"); }
};

class TestThread : public TThreadEx {
  public:
    using Pass = std::function<void(TestThread&)>;
    TestThread(TFormEx* owner, const AnsiString& name, Pass pass, int modal = 0)
        : TThreadEx(owner, name, modal), pass_(std::move(pass)) {}

    using TThreadEx::Delay;
    using TThreadEx::Sleep;
    using TThreadEx::SyncDataProgress;
    using TThreadEx::SyncExceptionMessage;
    using TThreadEx::SyncExceptionMessageMaxErrors;
    using TThreadEx::SyncMessage;
    using TThreadEx::SyncMessageBreak;
    using TThreadEx::SyncMessageDetail;
    using TThreadEx::SyncNoErrors;
    using TThreadEx::SyncRefresh;
    void SetStamps(TDateTime alive, TDateTime check) {
        lastAliveTime_ = alive;
        lastCheckTime_ = check;
    }

    std::atomic<int> passes{0};

  protected:
    void ExecuteEx() override {
        ++passes;
        pass_(*this);
    }

  private:
    Pass pass_;
};

// A thread that starts itself in its constructor.
class SelfStartingThread : public TThreadEx {
  public:
    explicit SelfStartingThread(TFormEx* owner) : TThreadEx(owner, "S", 0) { Resume(); }

  protected:
    void ExecuteEx() override { Terminate(); }
};

Lines Framed(const std::string& name, const Lines& inner) {
    Lines all{"Starts", "Break", "Message:" + name + " gestartet ...", "Break"};
    all.insert(all.end(), inner.begin(), inner.end());
    all.insert(all.end(), {"Refresh", "Break", "Message:" + name + " beendet.", "Break", "Ends"});
    return all;
}

class ThreadExTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetMainThread();
        TThreadEx::Initialize();
    }
    void TearDown() override {
        TThreadEx::Finalize();
        platform::ProcessMessages();
    }

    std::shared_ptr<TestThread> Make(TestThread::Pass pass, int modal = 0) {
        auto thread = TThreadEx::Create<TestThread>(&form, "T", std::move(pass), modal);
        Made().push_back(thread);
        return thread;
    }
    // Resumes the thread and dispatches until it has finished.
    void Run(const std::shared_ptr<TestThread>& thread) {
        thread->Resume();
        ASSERT_TRUE(PumpUntil([&] { return thread->State() == 2; }));
    }

    RecordingForm form;
};

}  // namespace

TEST_F(ThreadExTest, FrameOfOneThread) {
    auto thread = Make([](TestThread& t) {
        t.SyncMessage("pass");
        t.Terminate();
    });
    EXPECT_FALSE(thread->Resumed());
    EXPECT_EQ(TThreadEx::ThreadExList()->Count(), 1);
    Run(thread);
    EXPECT_EQ(form.lines, Framed("T", {"Message:pass"}));
    EXPECT_EQ(TThreadEx::ThreadExList()->Count(), 0);
}

TEST_F(ThreadExTest, ExceptionEndsTheLoop) {
    struct Case {
        std::function<void()> raise;
        std::string text;
    } cases[] = {
        {[] { throw ExceptionEx("Fehler", "Detail"); }, "Fehler\nDetail"},
        {[] { throw Exception("Fehler"); }, "Fehler"},
        {[] { throw std::runtime_error("std"); }, "std"},
    };
    for (const auto& c : cases) {
        form.lines.clear();
        auto thread = Make([&](TestThread&) { c.raise(); });
        Run(thread);
        EXPECT_EQ(thread->passes, 1);
        EXPECT_EQ(form.lines, Framed("T", {"Break", "Error:" + c.text, "Break"}));
    }
    // An exception of ExecuteEnd is reported without separators.
    form.lines.clear();
    form.onRefresh = [] { throw Exception("Ende"); };
    auto thread = Make([](TestThread& t) { t.Terminate(); });
    Run(thread);
    EXPECT_EQ(form.lines, (Lines{"Starts", "Break", "Message:T gestartet ...", "Break", "Refresh",
                                 "Error:Ende"}));
}

TEST_F(ThreadExTest, TerminatedBeforeResumeRunsNoPass) {
    auto thread = Make([](TestThread&) {});
    thread->Terminate();
    Run(thread);
    EXPECT_EQ(thread->passes, 0);
    EXPECT_EQ(form.lines, Framed("T", {}));
}

TEST_F(ThreadExTest, ModalThreadDisablesItsOwnerAndReportsNoLines) {
    auto thread = Make([](TestThread& t) { t.Terminate(); }, 1);
    Run(thread);
    EXPECT_EQ(form.lines, (Lines{"Starts(disabled)", "Refresh", "Ends"}));
    EXPECT_TRUE(form.Enabled());
}

TEST_F(ThreadExTest, SynchronisedReports) {
    using Step = std::function<void(TestThread&)>;
    struct Case {
        std::vector<Step> steps;
        Lines lines;
    } cases[] = {
        {{[](TestThread& t) { t.SyncMessage(""); }}, {"Message:", "Detail:"}},
        {{[](TestThread& t) { t.SyncMessageDetail("d"); }, [](TestThread& t) { t.SyncRefresh(); }},
         {"Detail:d", "Refresh"}},
        {{[](TestThread& t) { t.SyncNoErrors("Verbindung "); },
          [](TestThread& t) { t.SyncExceptionMessageMaxErrors("E"); },
          [](TestThread& t) { t.SyncNoErrors("Verbindung "); },
          [](TestThread& t) { t.SyncNoErrors("Verbindung "); },
          [](TestThread& t) { t.SyncExceptionMessage("E"); },
          [](TestThread& t) { t.SyncNoErrors(""); }, [](TestThread& t) { t.SyncNoErrors("x"); }},
         {"NoErrors", "MaxErrors:E", "Message:Verbindung Ok !", "NoErrors", "NoErrors", "Error:E",
          "NoErrors", "NoErrors"}},
        {{[](TestThread& t) { t.SyncDataProgress(0, 0, 100); },
          [](TestThread& t) { t.SyncDataProgress(50, 0, 100); },
          [](TestThread& t) { t.SyncDataProgress(50, 0, 100); },
          [](TestThread& t) { t.SyncDataProgress(51, 0, 100); },
          [](TestThread& t) { t.SyncDataProgress(5, 5, 5); },
          [](TestThread& t) { t.SyncDataProgress(9, 5, 5); },
          [](TestThread& t) { t.SyncDataProgress(-3, 0, 10); }},
         {"Progress:0,0,50", "Progress:25,0,50", "Progress:26,0,50", "Progress:50,0,50",
          "Progress:0,0,50"}},
    };
    for (const auto& c : cases) {
        form.lines.clear();
        auto thread = Make([&](TestThread& t) {
            for (const auto& step : c.steps) step(t);
            t.Terminate();
        });
        Run(thread);
        EXPECT_EQ(form.lines, Framed("T", c.lines));
    }
}

TEST_F(ThreadExTest, SleepWaitsInSlicesAndEndsAfterTheSliceOfATermination) {
    ASSERT_TRUE(FormerThreadsGone());
    platform::TestClock clock;
    std::atomic<int64_t> slept{-1}, interrupted{-1}, afterEnd{-1};
    auto thread = Make([&](TestThread& t) {
        int64_t start = platform::MonotonicMs();
        t.Sleep(250);
        slept = platform::MonotonicMs() - start;
        start = platform::MonotonicMs();
        t.Sleep(10000);
        interrupted = platform::MonotonicMs() - start;
        start = platform::MonotonicMs();
        t.Sleep(200);  // already terminated: no wait at all
        afterEnd = platform::MonotonicMs() - start;
    });
    thread->Resume();
    for (int64_t slice : {100, 100, 50}) {
        ASSERT_TRUE(PumpUntil([&] { return clock.Sleepers() == 1; }));
        clock.Advance(slice - 1);
        EXPECT_EQ(clock.Sleepers(), 1);
        clock.Advance(1);
    }
    ASSERT_TRUE(PumpUntil([&] { return slept >= 0; }));
    EXPECT_EQ(slept, 250);

    ASSERT_TRUE(PumpUntil([&] { return clock.Sleepers() == 1; }));
    clock.Advance(30);
    thread->Terminate();
    clock.Advance(70);  // the end of the current slice
    ASSERT_TRUE(PumpUntil([&] { return thread->State() == 2; }));
    EXPECT_EQ(interrupted, 100);
    EXPECT_EQ(afterEnd, 0);
    EXPECT_EQ(thread->passes, 1);

    // Finished, the thread still pauses 1000 ms before it lets go of itself.
    ASSERT_TRUE(PumpUntil([&] { return clock.Sleepers() == 1; }));
    clock.Advance(999);
    EXPECT_EQ(clock.Sleepers(), 1);
    clock.Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return thread.use_count() == 1; }));
}

TEST_F(ThreadExTest, DelaySleepsOnlyForAModalThread) {
    ASSERT_TRUE(FormerThreadsGone());
    platform::TestClock clock;
    std::atomic<int64_t> modalDelay{-1};
    auto modal = Make(
        [&](TestThread& t) {
            const int64_t start = platform::MonotonicMs();
            t.Delay(150);
            modalDelay = platform::MonotonicMs() - start;
            t.Terminate();
        },
        1);
    modal->Resume();
    for (int64_t slice : {100, 50}) {
        ASSERT_TRUE(PumpUntil([&] { return clock.Sleepers() == 1; }));
        clock.Advance(slice);
    }
    ASSERT_TRUE(PumpUntil([&] { return modal->State() == 2; }));
    EXPECT_EQ(modalDelay, 150);

    // Not modal: returns without the clock moving.
    const int64_t before = clock.MonotonicMs();
    auto plain = Make([](TestThread& t) {
        t.Delay(5000);
        t.Terminate();
    });
    Run(plain);
    EXPECT_EQ(clock.MonotonicMs(), before);
}

TEST_F(ThreadExTest, DeleteCases) {
    // Never started: returns at once and terminates nothing.
    auto idle = Make([](TestThread&) {});
    idle->Delete(10);
    EXPECT_FALSE(idle->Terminated());
    EXPECT_EQ(idle->State(), 0);

    // On the thread itself.
    auto self = Make([](TestThread& t) {
        try {
            t.Delete(10);
        } catch (const Exception& e) {
            t.SyncMessage(e.Message);
        }
        t.Terminate();
    });
    Run(self);
    EXPECT_EQ(form.lines, Framed("T", {"Message:Ein Thread kann sich nicht selbst löschen"}));

    // Time-out: the thread keeps running and stays registered.
    std::atomic<bool> release{false}, busy{false};
    auto stubborn = Make([&](TestThread&) {
        busy = true;
        release.wait(false);
    });
    stubborn->Resume();
    ASSERT_TRUE(PumpUntil([&] { return busy.load(); }));
    try {
        stubborn->Delete(0);
        FAIL() << "no time-out";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Timeout beim Löschen von Thread 'T'");
    }
    EXPECT_EQ(stubborn->State(), 1);
    EXPECT_EQ(TThreadEx::ThreadExList()->Count(), 2);  // stubborn and idle
    release = true;
    release.notify_all();
    stubborn->Delete(10);
    EXPECT_EQ(stubborn->State(), 2);
}

TEST_F(ThreadExTest, DeleteOnTheMainThreadRunsPendingSynchronisedCalls) {
    std::atomic<bool> reporting{false};
    auto thread = Make([&](TestThread& t) {
        reporting = true;
        t.SyncMessage("waiting");  // blocks until the main thread dispatches
    });
    thread->Resume();
    ASSERT_TRUE(PumpUntil([&] { return reporting.load(); }));
    // No dispatching from here: the worker's report and its end wait for Delete to run them.
    thread->Delete(5);
    EXPECT_EQ(thread->State(), 2);
    ASSERT_FALSE(form.lines.empty());
    EXPECT_EQ(form.lines.back(), "Ends");
}

TEST_F(ThreadExTest, DeleteRightAfterResumeWaitsForTheEnd) {
    auto thread = Make([](TestThread& t) { t.Sleep(100); });
    thread->Resume();
    thread->Delete(5);
    EXPECT_EQ(thread->State(), 2);
    EXPECT_EQ(form.lines.back(), "Ends");
}

TEST_F(ThreadExTest, IsAliveAndAllAliveCheck) {
    std::atomic<bool> running{false};
    auto thread = Make([&](TestThread& t) {
        running = true;
        t.Sleep(10000);
    });
    auto idle = Make([](TestThread&) {});
    TDateTime stale = Now() - 10 * kMinute;
    idle->SetStamps(stale, stale);
    thread->Resume();
    ASSERT_TRUE(PumpUntil([&] { return running.load(); }));
    TThreadEx::ThreadExList()->AllAliveCheck();  // fresh stamps

    // A stamp older than the time-out: the first check re-arms, the next one fails.
    thread->SetStamps(stale, stale);
    EXPECT_NO_THROW(TThreadEx::ThreadExList()->AllAliveCheck());
    try {
        TThreadEx::ThreadExList()->AllAliveCheck();
        FAIL() << "no time-out";
    } catch (const EAbort& e) {
        EXPECT_EQ(e.Message, "T inaktiv (Timeout)");
    }
    thread->TriggerAlive();
    EXPECT_TRUE(thread->IsAlive(0));
    thread->SetStamps(stale, stale);
    EXPECT_TRUE(thread->IsAlive(kMinute));
    EXPECT_FALSE(thread->IsAlive(kMinute));
    EXPECT_TRUE(thread->IsAlive(20 * kMinute));  // within the longer time-out
    thread->Delete(10);
}

TEST_F(ThreadExTest, FormIsAliveWhileItsTimerRuns) {
    struct Form : TFormEx {
        void Stamps(TDateTime t) {
            lastAliveTime_ = t;
            lastCheckTime_ = t;
        }
    } root;
    EXPECT_TRUE(root.IsAlive(0));
    root.Stamps(Now() - 10 * kMinute);
    EXPECT_TRUE(root.IsAlive(0));
    EXPECT_FALSE(root.IsAlive(0));
    root.OnTimer();
    EXPECT_TRUE(root.IsAlive(0));
}

TEST_F(ThreadExTest, RootFormsAreListedWhileTheyLive) {
    auto listed = [](TFormEx* f) {
        auto roots = TFormEx::RootForms();
        return std::count(roots.begin(), roots.end(), f);
    };
    auto root = std::make_unique<TFormEx>();
    TFormEx child(root.get());
    EXPECT_EQ(listed(root.get()), 1);
    EXPECT_EQ(listed(&child), 0);
    TFormEx* gone = root.get();
    root.reset();
    EXPECT_EQ(listed(gone), 0);
    EXPECT_EQ(listed(&child), 0);
}

TEST_F(ThreadExTest, FinalizeEndsRunningThreadsAndWaitsForIdleOnes) {
    auto running = Make([](TestThread& t) { t.Sleep(100); });
    running->Resume();
    TThreadEx::Finalize();
    EXPECT_EQ(running->State(), 2);
    EXPECT_EQ(form.lines.back(), "Ends");
    try {
        TThreadEx::ThreadExList();
        FAIL() << "list still there";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "TThreadEx Enviroment nicht initialisiert");
    }
    EXPECT_THROW(Make([](TestThread&) {}), Exception);

    // A thread that was never resumed holds the shut-down for the whole 20 s.
    TThreadEx::Initialize();
    auto idle = Make([](TestThread&) {});
    platform::TestClock clock;
    std::atomic<bool> finalized{false};
    std::thread advancer([&] {
        while (!finalized) {
            clock.Advance(10);
            std::this_thread::yield();
        }
    });
    TThreadEx::Finalize();
    finalized = true;
    advancer.join();
    EXPECT_GT(clock.MonotonicMs(), 20000);
    EXPECT_EQ(idle->State(), 0);
    EXPECT_THROW(TThreadEx::ThreadExList(), Exception);
    idle.reset();  // its list is gone from the program but not from memory
}

TEST_F(ThreadExTest, ResumeFromTheConstructorAndOnlyForSharedThreads) {
    auto thread = TThreadEx::Create<SelfStartingThread>(&form);
    ASSERT_TRUE(PumpUntil([&] { return thread->State() == 2; }));
    EXPECT_EQ(form.lines.back(), "Ends");
    TestThread unshared(&form, "U", [](TestThread&) {});
    EXPECT_THROW(unshared.Resume(), Exception);
}

TEST_F(ThreadExTest, PriorityBecomesTheNiceValue) {
    std::atomic<int> atStart{-100}, later{-100};
    std::atomic<bool> started{false}, changed{false};
    auto thread = Make([&](TestThread& t) {
        atStart = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        started = true;
        changed.wait(false);
        later = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        t.Terminate();
    });
    thread->Priority(-2);  // before the start: applied when it starts
    thread->Resume();
    ASSERT_TRUE(PumpUntil([&] { return started.load(); }));
    thread->Priority(-1);
    changed = true;
    changed.notify_all();
    ASSERT_TRUE(PumpUntil([&] { return thread->State() == 2; }));
    EXPECT_EQ(atStart, 10);
    EXPECT_EQ(later, 5);
    EXPECT_NO_THROW(thread->Priority(0));  // ended: nothing to set
}

TEST_F(ThreadExTest, DefaultCallbacksShowBoxes) {
    platform::SetApplicationTitle("Zentrale");
    platform::ScriptedMessageBoxes boxes;
    TFormEx plain;
    auto thread = TThreadEx::Create<TestThread>(&plain, "Loader", [](TestThread& t) {
        t.SyncMessage("Hallo");
        t.SyncExceptionMessage("Fehler");  // the default handler terminates the thread
    });
    thread->Resume();
    ASSERT_TRUE(PumpUntil([&] { return thread->State() == 2; }));
    EXPECT_EQ(thread->passes, 1);
    plain.Message(nullptr, "ohne");
    plain.EvaluateMessage(thread.get(), 0, 0, nullptr, 0);
    auto shown = boxes.Boxes();
    struct Want {
        std::string caption, text;
        unsigned style;
    } want[] = {
        {"Zentrale -  Loader", "Loader gestartet ...", 0x40},
        {"Zentrale -  Loader", "Hallo", 0x40},
        {"Zentrale -  Loader", "Fehler", 0x10},
        {"Zentrale -  Loader", "Loader beendet.", 0x40},
        {"Zentrale -  'UNBEKANNT' (Thread)", "ohne", 0x40},
        {"Zentrale -  Loader", "Keine Implementation für EvaluateMessage", 0x40},
    };
    ASSERT_EQ(shown.size(), std::size(want));
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].caption, want[i].caption) << i;
        EXPECT_EQ(shown[i].text, want[i].text) << i;
        EXPECT_EQ(shown[i].style, want[i].style) << i;
    }
}

TEST_F(ThreadExTest, DefaultMaxErrorsShowsItsBoxEvenWhenExceptionMessageIsOverridden) {
    platform::SetApplicationTitle("Zentrale");
    platform::ScriptedMessageBoxes boxes;
    struct OwnErrors : TFormEx {
        Lines errors;
        void ExceptionMessage(TThreadEx*, const AnsiString& t) override { errors.push_back(t); }
    } form;
    auto thread = TThreadEx::Create<TestThread>(&form, "Loader", [](TestThread& t) {
        t.SyncExceptionMessageMaxErrors("Zu viele Fehler");  // the default terminates the thread
    });
    thread->Resume();
    ASSERT_TRUE(PumpUntil([&] { return thread->State() == 2; }));
    EXPECT_EQ(thread->passes, 1);
    EXPECT_TRUE(form.errors.empty());
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 3u);  // start line, the error, end line
    EXPECT_EQ(shown[1].caption, "Zentrale -  Loader");
    EXPECT_EQ(shown[1].text, "Zu viele Fehler");
    EXPECT_EQ(shown[1].style, 0x10u);
}

TEST(TFormEx, FormsGiveTheHelpFileBackWhenTheyEnd) {
    {
        TFormEx withoutRouter;  // no router: nothing to keep
    }
    THelpRouter router;
    router.HelpFile = "Taldo.hlp";
    HelpRouter = &router;
    {
        TFormEx root;
        router.HelpFile = "Export.hlp";  // a form shows help of its own
        {
            TFormEx child(&root);
            router.HelpFile = "Protokoll.hlp";
        }
        EXPECT_EQ(router.HelpFile, "Export.hlp");
    }
    EXPECT_EQ(router.HelpFile, "Taldo.hlp");
    HelpRouter = nullptr;
}

TEST(TFormEx, ParentsAndChildren) {
    auto root = std::make_unique<RecordingForm>();
    EXPECT_THROW(root->GetParentForm(), Exception);
    auto first = std::make_unique<RecordingForm>(root.get());
    {
        RecordingForm second(root.get());
        EXPECT_EQ(second.GetParentForm(), root.get());
        EXPECT_EQ(root->Children().size(), 2u);
        root->TFormEx::Refresh();  // the default refreshes every child
        EXPECT_EQ(first->lines, Lines{"Refresh"});
        EXPECT_EQ(second.lines, Lines{"Refresh"});
    }
    EXPECT_EQ(root->Children(), std::vector<TFormEx*>{first.get()});
    root.reset();  // the child outlives its parent
    try {
        first->GetParentForm();
        FAIL() << "parent still known";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Eltern-Formular ist nicht von Typ 'TFormEx'");
    }
}

// A program that ends the framework late, in a static object's destructor: by then the main
// thread's thread-local objects are gone (they go when main returns), and the framework's mutexes
// and string functions must still work on the main thread, with a thread running to be ended.
TEST(TThreadExAtExit, TheFrameworkEndsInAStaticObjectsDestructor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::SetMainThread();
            static RecordingForm form;
            static struct Late {
                std::shared_ptr<TestThread> thread;
                ~Late() {
                    TThreadEx::Finalize();
                    AnsiString text = "beendet ok";
                    FirstToken(text, " ");
                    std::fprintf(stderr, "%d %s\n", thread->State(), NextToken(text, " ").c_str());
                }
            } late;
            TThreadEx::Initialize();
            late.thread = TThreadEx::Create<TestThread>(&form, "T", [](TestThread& t) {
                t.SyncMessage("pass");
                t.Sleep(20);
            });
            late.thread->Resume();
            AnsiString text = "a b";
            FirstToken(text, " ");  // the main thread's split, made before main's end
            PumpUntil([&] { return late.thread->passes > 1; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "2 ok");
}
