#include "loader/internal/TableThread.h"

#include <system_error>

#include "platform/Posix.h"
#include "platform/StringTable.h"
#include "tables/TaldoLoaderTabellenUnit.h"

namespace loader_internal {

namespace {

// As long as TTabellen waits for its lock (the mutex waits in real time too).
constexpr std::chrono::milliseconds kTurnWait{2000};

}  // namespace

TableThread::~TableThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void TableThread::Run(const std::function<void()>& span) {
    Job job{&span, std::chrono::steady_clock::now() + kTurnWait, {}, {}};
    std::future<void> done = job.done.get_future();
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Serve(); });
            } catch (const std::system_error& e) {
                RaiseErrno(e.code().value());
            }
        }
        jobs_.push_back(&job);
    }
    queued_.notify_one();
    done.get();
    if (job.failure) std::rethrow_exception(job.failure);
}

void TableThread::Serve() {
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = jobs_.front();
            jobs_.pop_front();
        }
        try {
            if (std::chrono::steady_clock::now() > job->latest)
                throw ETableAccess(LoadStr(50084));  // "Tabelle in Benutzung"
            (*job->span)();
        } catch (...) {
            job->failure = std::current_exception();
        }
        // Its handler has ended and job->failure is the caller's: this thread lets go of the raised
        // object before the caller may change it, so the caller is the one to free it.
        job->done.set_value();
    }
}

}  // namespace loader_internal
