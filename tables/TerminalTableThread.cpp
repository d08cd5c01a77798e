#include "tables/TerminalTableThread.h"

#include <new>
#include <system_error>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Posix.h"
#include "platform/StringTable.h"

namespace {

// As long as TTabellen waits for its lock (the mutex waits in real time too).
constexpr std::chrono::milliseconds kTurnWait{2000};

// A copy of a failure that fails a whole group, of the kinds the tables raise, for one caller.
std::exception_ptr OwnCopy(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ETableAccess& e) {
        return std::make_exception_ptr(e);
    } catch (const platform::EMemTableError& e) {
        return std::make_exception_ptr(e);
    } catch (const EWin32Error& e) {
        return std::make_exception_ptr(e);
    } catch (const EConvertError& e) {
        return std::make_exception_ptr(e);
    } catch (const Exception& e) {
        return std::make_exception_ptr(e);
    } catch (const std::bad_alloc& e) {
        return std::make_exception_ptr(e);
    } catch (...) {
        return failure;
    }
}

}  // namespace

TerminalTableThread::TerminalTableThread(TMutexSem* lock) : lock_(lock) {}

TerminalTableThread::~TerminalTableThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    asked_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void TerminalTableThread::Open(TTabellen& user) {
    Ask(Kind::Open, user, nullptr);
}

void TerminalTableThread::Load(TTabellen& user) {
    Ask(Kind::Load, user, nullptr);
}

void TerminalTableThread::Reload(TTabellen& user) {
    Ask(Kind::Reload, user, nullptr);
}

void TerminalTableThread::ChangeRecord(TTabellen& user,
                                       const std::function<void(platform::MemTable&)>& change) {
    Ask(Kind::Change, user, &change);
}

size_t TerminalTableThread::Pending() {
    std::lock_guard lock(mutex_);
    return pending_;
}

void TerminalTableThread::Ask(Kind kind, TTabellen& user,
                              const std::function<void(platform::MemTable&)>* change) {
    Request request{kind, &user, change, std::chrono::steady_clock::now() + kTurnWait, false, {}};
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { Serve(); });
            } catch (const std::system_error& e) {
                RaiseErrno(e.code().value());
            }
        }
        requests_.push_back(&request);
        ++pending_;
    }
    asked_.notify_one();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return request.finished; });
    lock.unlock();
    if (request.failure) std::rethrow_exception(request.failure);
}

void TerminalTableThread::Finish(Request& request, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    request.failure = std::move(failure);
    request.finished = true;
    --pending_;
}

void TerminalTableThread::Serve() {
    for (;;) {
        std::deque<Request*> group;
        {
            std::unique_lock lock(mutex_);
            asked_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            if (requests_.empty()) return;
            group.swap(requests_);
        }
        // A request that waited too long is refused; the others are served together.
        const auto now = std::chrono::steady_clock::now();
        std::deque<Request*> due;
        for (Request* r : group) {
            if (now > r->latest)
                Finish(*r, std::make_exception_ptr(ETableAccess(LoadStr(50084))));
            else
                due.push_back(r);
        }
        if (!due.empty()) ServeGroup(due);
        finished_.notify_all();
    }
}

void TerminalTableThread::ServeGroup(std::deque<Request*>& group) {
    std::vector<TTabellen::TGroupChange> changes;
    std::vector<TTabellen::TGroupChange*> changeOf(group.size(), nullptr);
    changes.reserve(group.size());
    for (size_t i = 0; i < group.size(); ++i) {
        if (group[i]->kind != Kind::Change) continue;
        TTabellen& user = *group[i]->user;
        changes.push_back({user.TaldoTerminals.IsEmpty() ? AnsiString() : user.CurrentMacAddress(),
                           group[i]->change,
                           {}});
        changeOf[i] = &changes.back();
    }
    std::exception_ptr all;
    try {
        if (!whole_) whole_ = std::make_unique<TTabellen>(lock_);
        if (!whole_->TablesOpen()) whole_->OpenTables(true);
        // Without changes only the load: the file is read when it changed.
        whole_->ChangeTogether(changes);
    } catch (...) {
        all = std::current_exception();
    }
    // Every caller gets an exception object that this thread no longer holds: the callers read
    // and free theirs on their own threads.
    for (size_t i = 0; i < group.size(); ++i) {
        Request& r = *group[i];
        std::exception_ptr failure = changeOf[i] ? std::move(changeOf[i]->failure) : nullptr;
        if (all && !failure) {
            failure = OwnCopy(all);
        } else if (!all) {
            try {
                const bool found = r.user->TakeRecordsFrom(*whole_);
                // "Datensatz nach Reload nicht gefunden"
                if (!failure && r.kind == Kind::Reload && !found) throw Exception(LoadStr(60705));
            } catch (...) {
                failure = std::current_exception();
            }
        }
        Finish(r, std::move(failure));
    }
}
