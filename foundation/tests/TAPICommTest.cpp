#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "foundation/TAPIComm.h"
#include "foundation/TThreadEx.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "testing/Raised.h"

namespace {

using testing_support::RaisedMessage;

// The line's worker thread: waits for messages until it is terminated.
class LineThread : public TThreadEx {
  public:
    LineThread() : TThreadEx(nullptr, "TAPI-Thread", 0) {}
    std::atomic<bool> running{false};

  protected:
    void ExecuteEx() override {
        running = true;
        Sleep(100);
    }
};

TEST(TAPILine, DeletingTheLineEndsItsWorkerThread) {
    platform::SetMainThread();
    TThreadEx::Initialize();
    auto thread = TThreadEx::Create<LineThread>();
    thread->Resume();
    while (!thread->running) platform::WaitAndProcessMessages(10);
    auto line = std::make_unique<TAPILine>();
    line->LineHandle = 1;
    line->CallHandle = 1;
    line->Thread = thread;
    line.reset();
    EXPECT_TRUE(thread->Terminated());
    EXPECT_EQ(thread->State(), 2);

    // A worker thread that never ran is left as it is.
    auto idle = TThreadEx::Create<LineThread>();
    line = std::make_unique<TAPILine>();
    line->Thread = idle;
    line.reset();
    EXPECT_FALSE(idle->Terminated());
    idle.reset();
    TThreadEx::Finalize();
}

TEST(TAPILine, WaitForLineReplyDropsOtherRepliesAndTimesOut) {
    platform::TestClock clock;
    TAPILine line;
    auto waited = std::async(std::launch::async, [&] { line.WaitForLineReply(7, 30); });
    clock.WaitForSleepers(1);
    line.ReplyId = 5;  // the completion of another request
    clock.Advance(100);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.ReplyId != 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_EQ(line.ReplyId, 0u);
    line.ReplyId = 7;
    clock.WaitForSleepers(1);
    clock.Advance(100);
    waited.get();

    line.ReplyId = 0;
    auto timedOut = std::async(
        std::launch::async, [&] { return RaisedMessage([&] { line.WaitForLineReply(8, 30); }); });
    clock.WaitForSleepers(1);
    clock.Advance(30100);
    EXPECT_EQ(timedOut.get(), "WaitForLineReply -Timeout");
}

}  // namespace
