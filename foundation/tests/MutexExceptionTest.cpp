#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "foundation/ExceptionEx.h"
#include "foundation/MessageBoxes.h"
#include "foundation/MutexSem.h"
#include "foundation/TThreadEx.h"
#include "foundation/internal/SlicedWait.h"
#include "platform/Dispatcher.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds the mutex on another thread until released.
class Holder {
  public:
    explicit Holder(TMutexSem& mutex) {
        std::promise<void> held;
        auto heldFuture = held.get_future();
        thread_ = std::thread([&mutex, &held, this] {
            mutex.Access(1000);
            held.set_value();
            release_.get_future().wait();
            mutex.Release();
        });
        heldFuture.wait();
    }
    ~Holder() { Release(); }
    void Release() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

  private:
    std::promise<void> release_;
    std::thread thread_;
};

}  // namespace

TEST(SlicedWait, SlicesOfOneWait) {
    struct Case {
        unsigned long ms;
        std::vector<unsigned long> slices;
    } cases[] = {{250, {100, 100, 50}}, {200, {100, 100}}, {50, {50}}, {0, {0}}, {100, {100}}};
    for (const auto& c : cases) {
        std::vector<unsigned long> got;
        EXPECT_FALSE(SlicedWait(c.ms, [&](unsigned long s) {
            got.push_back(s);
            return false;
        }));
        EXPECT_EQ(got, c.slices) << c.ms;
    }
    int waits = 0;
    EXPECT_TRUE(SlicedWait(1000, [&](unsigned long) { return ++waits == 2; }));
    EXPECT_EQ(waits, 2);
}

TEST(TMutexSem, TimeOutsOnAMutexHeldElsewhere) {
    TMutexSem mutex;
    Holder holder(mutex);
    auto start = Clock::now();
    try {
        mutex.Access(100);
        FAIL() << "no time-out";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Mutex - Timeout");
    }
    EXPECT_GE(MsSince(start), 100);
    start = Clock::now();
    EXPECT_FALSE(mutex.Access2(250));
    EXPECT_GE(MsSince(start), 250);
    EXPECT_FALSE(mutex.Access2(0));
    holder.Release();
    EXPECT_TRUE(mutex.Access2(0));
    mutex.Release();
}

TEST(TMutexSem, ReentrantForItsOwnerAndOwnedOnlyByIt) {
    TMutexSem mutex;
    mutex.Access(0);
    mutex.Access(0);
    auto tryElsewhere = [&] {
        return std::async(std::launch::async,
                          [&] {
                              bool got = mutex.Access2(0);
                              if (got) mutex.Release();
                              return got;
                          })
            .get();
    };
    mutex.Release();
    EXPECT_FALSE(tryElsewhere());
    // Another thread cannot release it.
    auto foreign = std::async(std::launch::async, [&]() -> unsigned long {
        try {
            mutex.Release();
        } catch (const EWin32Error& e) {
            return e.ErrorCode;
        }
        return 0;
    });
    EXPECT_EQ(foreign.get(), ERROR_NOT_OWNER);
    mutex.Release();
    EXPECT_TRUE(tryElsewhere());
    try {
        mutex.Release();  // no longer owned
        FAIL() << "released twice";
    } catch (const EWin32Error& e) {
        EXPECT_EQ(e.ErrorCode, ERROR_NOT_OWNER);
    }
}

TEST(TMutexSem, AbandonedMutexCountsAsAcquired) {
    TMutexSem mutex;
    std::thread([&] { mutex.Access(0); }).join();  // ends without Release
    EXPECT_NO_THROW(mutex.Access(100));
    mutex.Release();
}

class WatchedThread : public TThreadEx {
  public:
    WatchedThread() : TThreadEx(nullptr, "W", 0) {}
};

TEST(TMutexSem, WatchedThreadTerminatedRaisesUserAbort) {
    platform::SetMainThread();
    TThreadEx::Initialize();
    {
        auto watched = TThreadEx::Create<WatchedThread>();
        TMutexSem mutex;
        mutex.Access(watched.get(), 1000);  // free and not terminated: acquired
        mutex.Release();
        {
            Holder holder(mutex);
            // Terminated while the wait runs: an abort after the current slice, not the
            // time-out of the whole wait.
            std::thread terminator([&] { watched->Terminate(); });
            EXPECT_THROW(mutex.Access(watched.get(), 10000), EUserAbort);
            terminator.join();
        }
        // Already terminated: raises without waiting, even on a free mutex.
        try {
            mutex.Access(watched.get(), 10000);
            FAIL() << "no abort";
        } catch (const EUserAbort& e) {
            EXPECT_EQ(e.Message, "Abbruch durch Benutzer");
        }
        EXPECT_TRUE(mutex.Access2(0));
        mutex.Release();
    }
    TThreadEx::Finalize();
}

TEST(Exceptions, TextsAndCodes) {
    ExceptionEx a("A");
    EXPECT_EQ(a.Message, "A");
    EXPECT_EQ(a.ExtendedText, "");
    ExceptionEx b("B", "Detail");
    ExceptionEx copy(b);
    EXPECT_EQ(copy.Message, "B");
    EXPECT_EQ(copy.ExtendedText, "Detail");

    EWin32ErrorEx two(2);
    EXPECT_EQ(two.ErrorCode, 2u);
    EXPECT_EQ(two.Message, SystemMessage(2));

    ASSERT_EQ(::open("/no/such/folder/file", O_RDONLY), -1);
    unsigned long code = SetLastErrorFromErrno();
    EWin32ErrorEx last;
    EXPECT_EQ(last.ErrorCode, code);
    EXPECT_EQ(last.Message, SystemMessage(static_cast<long>(code)));

    EXPECT_EQ(EProgrammAlreadyRunning().Message, "Das Programm läuft bereits !");
    // Texts follow the language chosen at run time.
    platform::SetCurrentStrings(
        std::make_shared<platform::StringMap>(platform::StringMap{{22006, "Aborted by user"}}));
    EXPECT_EQ(EUserAbort().Message, "Aborted by user");
    platform::SetCurrentStrings(nullptr);
    EXPECT_EQ(EUserAbort().Message, "Abbruch durch Benutzer");
}
