#include "tables/TerminalTableThread.h"

#include <system_error>
#include <vector>

#include "platform/Posix.h"
#include "platform/StringTable.h"

namespace {

// As long as TTabellen waits for its lock (the mutex waits in real time too).
constexpr std::chrono::milliseconds kTurnWait{2000};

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

size_t TerminalTableThread::Waiting() {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void TerminalTableThread::Ask(Kind kind, TTabellen& user,
                              const std::function<void(platform::MemTable&)>* change) {
    Request request{kind, &user, change, std::chrono::steady_clock::now() + kTurnWait, {}};
    std::future<void> done = request.done.get_future();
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
    }
    asked_.notify_one();
    done.get();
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
                r->done.set_exception(std::make_exception_ptr(ETableAccess(LoadStr(50084))));
            else
                due.push_back(r);
        }
        if (!due.empty()) ServeGroup(due);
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
    try {
        if (!whole_) whole_ = std::make_unique<TTabellen>(lock_);
        if (!whole_->TablesOpen()) whole_->OpenTables(true);
        // Without changes only the load: the file is read when it changed.
        whole_->ChangeTogether(changes);
    } catch (...) {
        const std::exception_ptr all = std::current_exception();
        for (size_t i = 0; i < group.size(); ++i)
            group[i]->done.set_exception(changeOf[i] && changeOf[i]->failure ? changeOf[i]->failure
                                                                             : all);
        return;
    }
    for (size_t i = 0; i < group.size(); ++i) {
        Request& r = *group[i];
        try {
            const bool found = r.user->TakeRecordsFrom(*whole_);
            if (changeOf[i] && changeOf[i]->failure) std::rethrow_exception(changeOf[i]->failure);
            // "Datensatz nach Reload nicht gefunden"
            if (r.kind == Kind::Reload && !found) throw Exception(LoadStr(60705));
            r.done.set_value();
        } catch (...) {
            r.done.set_exception(std::current_exception());
        }
    }
}
