/*
 * Runs worker threads whose reports reach owner forms on the main thread, and keeps a process-wide
 * list of those threads. TThreadEx::Create builds the object, registers it in the list and starts
 * it once it is shared; Resume detaches a std::thread that runs Execute. Execute runs
 * ExecuteBegin, the ExecuteEx passes and ExecuteEnd, then removes the thread from the list and
 * signals its end. Delete and TThreadExList::EndThreads wait for that signal in short steps that
 * keep the main thread dispatching. Root forms and threads both carry alive stamps, checked by the
 * same window test.
 */
#include "foundation/TThreadEx.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <system_error>

#include "foundation/ExceptionEx.h"
#include "foundation/MessageBoxes.h"
#include "foundation/internal/SlicedWait.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Format.h"
#include "platform/HelpRouter.h"
#include "platform/Posix.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

// TDateTime counts days, so 5/(24*60) of a day is five minutes.
constexpr TDateTime kFiveMinutes = 5.0 / (24 * 60);
constexpr int64_t kFinalPauseMs = 1000;
constexpr int kWaitStepMs = 10;
constexpr unsigned long kListMutexMs = 10000;

std::mutex gListMutex;
std::shared_ptr<TThreadExList> gList;

// The root forms; never destroyed, so it outlives every static form.
struct RootFormList {
    std::mutex mutex;
    std::vector<TFormEx*> forms;
};
RootFormList& RootFormRegistry() {
    static auto* list = new RootFormList;
    return *list;
}

// Signalled whenever a thread has finished, for waiters that are not the main thread. Never
// destroyed: a detached thread may still signal while the process ends.
struct EndSignal {
    std::mutex mutex;
    std::condition_variable ended;
};
EndSignal& Ends() {
    static EndSignal* ends = new EndSignal;
    return *ends;
}

// The alive test of threads and forms (see TThreadEx::IsAlive).
bool AliveTest(std::atomic<TDateTime>& alive, std::atomic<TDateTime>& check, TDateTime timeout,
               TDateTime defaultTimeout) {
    // Worked example with a 5-minute timeout: check 10:00, now 10:03, alive 9:59. Now lies inside
    // 9:55–10:05, and 9:59 + 5 min = 10:04 > 10:03, so the result is true and check becomes 9:59.
    // A check outside the window, as after a long pause, is reset to now and counts as alive.
    if (timeout == 0) timeout = defaultTimeout;
    TDateTime now = Now();
    TDateTime reference = check;
    if (reference - timeout < now && now < reference + timeout) {
        TDateTime stamp = alive;
        check = stamp;
        return stamp + timeout > now;
    }
    check = now;
    return true;
}

// One step of a wait for threads to end: the main thread runs the pending synchronised calls
// (waiting up to 10 ms for one), another thread waits up to 10 ms for a thread's end. The
// steps are real-time condition waits; the time-outs around them read the platform's clock.
void WaitStep() {
    // The main thread must keep running synchronised calls here, or a worker blocked in
    // platform::Synchronize (for example in ExecuteEnd) never reaches state 2.
    if (platform::IsMainThread()) {
        platform::WaitAndProcessMessages(kWaitStepMs);
        return;
    }
    std::unique_lock lock(Ends().mutex);
    Ends().ended.wait_for(lock, std::chrono::milliseconds(kWaitStepMs));
}

// The text a frame reports for an exception; false for one that is no exception of ours.
bool ReportText(const std::exception_ptr& error, AnsiString& text) {
    try {
        std::rethrow_exception(error);
    } catch (const ExceptionEx& e) {
        text = e.Message + "\n" + e.ExtendedText;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        // An unknown exception is only logged; returning false suppresses the error box.
        std::fprintf(stderr, "TThreadEx: unbekannte Ausnahme\n");
        return false;
    }
    return true;
}

}  // namespace

// ---- TFormEx ----

TFormEx::TFormEx() : TFormEx(nullptr) {}

// A child links itself into its parent and gets no alive stamps; only a root form gets the
// 5-minute timeout, initial stamps and a registry entry.
TFormEx::TFormEx(TFormEx* parent) : parent_(parent) {
    if (HelpRouter) savedHelpFile_ = HelpRouter->HelpFile;
    if (parent_) {
        parent_->children_.push_back(this);
        return;
    }
    aliveTimeout_ = kFiveMinutes;
    lastAliveTime_ = Now();
    lastCheckTime_ = lastAliveTime_.load();
    std::lock_guard lock(RootFormRegistry().mutex);
    RootFormRegistry().forms.push_back(this);
}

TFormEx::~TFormEx() {
    {
        std::lock_guard lock(RootFormRegistry().mutex);
        std::erase(RootFormRegistry().forms, this);
    }
    // Orphaning the children keeps their destructors from touching this form's children_ after it
    // is gone.
    for (TFormEx* child : children_) child->parent_ = nullptr;
    if (HelpRouter) HelpRouter->HelpFile = savedHelpFile_;
    if (parent_) std::erase(parent_->children_, this);
}

std::vector<TFormEx*> TFormEx::RootForms() {
    std::lock_guard lock(RootFormRegistry().mutex);
    return RootFormRegistry().forms;
}

TFormEx* TFormEx::GetParentForm() const {
    if (!parent_) throw Exception("Eltern-Formular ist nicht von Typ 'TFormEx'");
    return parent_;
}

void TFormEx::OnTimer() {
    lastAliveTime_ = Now();
}

bool TFormEx::IsAlive(TDateTime timeout) {
    return AliveTest(lastAliveTime_, lastCheckTime_, timeout, aliveTimeout_);
}

AnsiString TFormEx::BoxCaption(TThreadEx* thread) const {
    return platform::ApplicationTitle() + " - " + " " +
           (thread ? thread->Name() : AnsiString("'UNBEKANNT' (Thread)"));
}

void TFormEx::Refresh() {
    // Iterates a copy, so a child that adds or destroys forms while refreshing does not invalidate
    // the loop.
    for (TFormEx* child : std::vector<TFormEx*>(children_)) child->Refresh();
}

void TFormEx::Message(TThreadEx* thread, const AnsiString& text) {
    InfoMessageBox(Handle(), BoxCaption(thread), text);
}

void TFormEx::MessageDetail(TThreadEx* thread, const AnsiString& text) {
    InfoMessageBox(Handle(), BoxCaption(thread), text);
}

void TFormEx::MessageBreak(TThreadEx*) {}
void TFormEx::AusweisEmpfangen(TAusweisLeser*) {}
void TFormEx::AusweisProgrammiert(TAusweisLeser*) {}
void TFormEx::AusweisEvent(TAusweisLeser*, AusweisEventArt) {}
void TFormEx::SMSEmpfangen(const AnsiString&) {}
void TFormEx::AuswertungBeendet(DataProcess*) {}

void TFormEx::ErrorBoxAndTerminate(TThreadEx* thread, const AnsiString& text) {
    ErrorMessageBox(Handle(), BoxCaption(thread), text);
    // Terminate only sets the flag; the worker ends after its current ExecuteEx pass.
    if (thread) thread->Terminate();
}

void TFormEx::ExceptionMessage(TThreadEx* thread, const AnsiString& text) {
    ErrorBoxAndTerminate(thread, text);
}

// Not through ExceptionMessage: a form that overrides that one still gets the default here.
void TFormEx::ExceptionMessageMaxErrors(TThreadEx* thread, const AnsiString& text) {
    ErrorBoxAndTerminate(thread, text);
}

void TFormEx::NoErrors(TThreadEx*) {}
void TFormEx::DataProgress(int, int, int) {}
void TFormEx::ThreadStarts(TThreadEx*) {}
void TFormEx::ThreadEnds(TThreadEx*) {}
void TFormEx::TransparentData(TThreadEx*, const AnsiString&, const AnsiString&, unsigned short) {}
void TFormEx::TransparentDataResponse(TThreadEx*, const AnsiString&, const AnsiString&,
                                      unsigned short) {}
void TFormEx::SchedularExecutionStarts(TThreadEx*) {}
void TFormEx::SchedularExecutionEnds(TThreadEx*) {}
void TFormEx::LockDataBase(TThreadEx*, TDatabase*) {}
void TFormEx::UnlockDataBase(TThreadEx*, TDatabase*) {}
void TFormEx::Character(TThreadEx*, char) {}

void TFormEx::EvaluateMessage(TThreadEx* thread, unsigned char, unsigned char, char*,
                              unsigned char) {
    InfoMessageBox(Handle(), BoxCaption(thread), "Keine Implementation für EvaluateMessage");
}

void TFormEx::EvaluateMessage2(TThreadEx* thread, unsigned char, unsigned char, char*,
                               unsigned char, char*, unsigned char*) {
    InfoMessageBox(Handle(), BoxCaption(thread), "Keine Implementation für EvaluateMessage2");
}

void TFormEx::AliveMessage(TThreadEx*, unsigned char, int) {}
void TFormEx::ConnectMessage(TThreadEx*, int) {}

// ---- TThreadEx ----

TThreadEx::TThreadEx(TFormEx* owner, const AnsiString& name, int modal)
    : modal_(modal), owner_(owner), name_(name), aliveTimeout_(kFiveMinutes) {
    // Reads and clears the thread-local flag, so a later TThreadEx built on this thread without
    // Create does not inherit it.
    viaCreate_ = std::exchange(Creating(), false);
    std::lock_guard lock(gListMutex);
    if (!gList) throw Exception("TThreadEx Enviroment nicht initialisiert");
    // Each thread shares the list, so the list outlives Finalize's reset for as long as threads
    // refer to it.
    list_ = gList;
}

TThreadEx::~TThreadEx() {
    // Only a thread that was registered but never resumed removes itself here; one that ran was
    // removed at the end of Execute.
    if (!registered_ || state_ != 0) return;  // a thread that ran removed itself
    try {
        // Removal is by raw pointer, because the weak reference can no longer be locked inside the
        // destructor.
        list_->Remove(this);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TThreadEx %s: %s\n", name_.c_str(), e.what());
    }
}

bool& TThreadEx::Creating() {
    // Thread-local, so Create calls on different threads do not see each other's flag.
    thread_local bool creating = false;
    return creating;
}

void TThreadEx::Registered() {
    list_->Add(this);
    registered_ = true;
    // A Resume called from inside the constructor was deferred; it runs now that the object is
    // shared and registered.
    if (resumePending_) Resume();
}

void TThreadEx::Resume() {
    // During construction no shared_ptr owns the object yet, so lock fails; only an unregistered
    // object made by Create may defer the start.
    auto self = weak_from_this().lock();
    if (!self) {
        if (!viaCreate_ || registered_) throw Exception("TThreadEx ohne TThreadEx::Create erzeugt");
        resumePending_ = true;
        return;
    }
    // Running from here on, so a Delete right after Resume waits for the end.
    int expected = 0;
    // The compare-exchange from 0 to 1 lets only the first Resume start a thread.
    if (!state_.compare_exchange_strong(expected, 1)) return;
    try {
        // The lambda's shared_ptr keeps the object alive until Execute, including its final pause,
        // has returned.
        std::thread worker([self]() mutable {
            self->Execute();
            self.reset();
        });
        threadId_ = worker.get_id();
        worker.detach();
    } catch (const std::system_error& e) {
        // On a failed thread start the state goes back to 0, so Resume can be tried again.
        state_ = 0;
        RaiseErrno(e.code().value());
    }
}

void TThreadEx::Execute() {
    threadId_ = std::this_thread::get_id();
    {
        // Under priorityMutex_, a Priority call either stores a pending value before this point or
        // sets the nice value once the kernel id is known.
        std::lock_guard lock(priorityMutex_);
        kernelThreadId_ = static_cast<int>(gettid());
        if (hasPriority_ && setpriority(PRIO_PROCESS, kernelThreadId_, priority_) != 0)
            std::fprintf(stderr, "TThreadEx %s: Priorität nicht gesetzt\n", name_.c_str());
    }
    state_ = 1;
    try {
        try {
            TriggerAlive();
            platform::Synchronize([this] { ExecuteBegin(); });
            while (!Terminated()) {
                TriggerAlive();
                ExecuteEx();
            }
        } catch (...) {
            AnsiString text;
            // Errors from the loop are reported with message breaks, and ExecuteEnd still runs
            // after them.
            if (ReportText(std::current_exception(), text)) {
                try {
                    SyncMessageBreak();
                    SyncExceptionMessage(text);
                    SyncMessageBreak();
                } catch (...) {
                }
            }
        }
        TriggerAlive();
        platform::Synchronize([this] { ExecuteEnd(); });
    } catch (...) {
        AnsiString text;
        if (ReportText(std::current_exception(), text)) {
            try {
                SyncExceptionMessage(text);
            } catch (...) {
            }
        }
    }
    {
        std::lock_guard lock(priorityMutex_);
        kernelThreadId_ = 0;
    }
    try {
        list_->Remove(this);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TThreadEx %s: %s\n", name_.c_str(), e.what());
    }
    {
        std::lock_guard lock(Ends().mutex);
        // State 2 is stored under the signal's mutex before all waiters are woken, so Delete and
        // EndThreads notice the end in their next step.
        state_ = 2;
    }
    Ends().ended.notify_all();
    platform::SleepMs(kFinalPauseMs);
}

void TThreadEx::Delete(unsigned long seconds) {
    // A thread waiting for its own end would never see state 2.
    if (threadId_.load() == std::this_thread::get_id())
        throw Exception("Ein Thread kann sich nicht selbst löschen");
    // Returns at once for state 0 (never started) and state 2 (finished).
    if (state_ != 1) return;
    // The strong reference keeps the object alive while waiting, even after the worker drops its
    // own reference.
    auto keep = weak_from_this().lock();
    // For example, 10 seconds gives a deadline 10000 ms after now.
    const int64_t deadline = platform::MonotonicMs() + static_cast<int64_t>(seconds) * 1000;
    const AnsiString name = name_;
    Terminate();
    while (state_ != 2) {
        if (platform::MonotonicMs() > deadline)
            throw Exception(Format("Timeout beim Löschen von Thread '%s'", name));
        WaitStep();
    }
}

void TThreadEx::Terminate() {
    terminated_ = true;
}

void TThreadEx::Priority(int priority) {
    // Maps priority to a nice value: 2 becomes -10, 15 becomes -75 and is clamped to -20, -15
    // becomes 75 and is clamped to 19.
    const int nice = std::clamp(-5 * priority, -20, 19);
    std::lock_guard lock(priorityMutex_);
    if (kernelThreadId_ == 0) {
        // A finished thread has no kernel id anymore, so nothing is stored.
        if (state_ == 2) return;  // ended: nothing to set
        hasPriority_ = true;      // applied when the body starts
        priority_ = nice;
        return;
    }
    if (setpriority(PRIO_PROCESS, kernelThreadId_, nice) != 0) RaiseErrno();
}

bool TThreadEx::IsAlive(TDateTime timeout) {
    return AliveTest(lastAliveTime_, lastCheckTime_, timeout, aliveTimeout_);
}

void TThreadEx::TriggerAlive() {
    lastAliveTime_ = Now();
}

void TThreadEx::Initialize() {
    // The list is built outside the lock; a second Initialize replaces the list that is
    // registered.
    auto list = std::make_shared<TThreadExList>();
    std::lock_guard lock(gListMutex);
    gList = std::move(list);
}

void TThreadEx::Finalize() {
    std::shared_ptr<TThreadExList> list;
    {
        std::lock_guard lock(gListMutex);
        list = gList;
    }
    if (!list) return;
    // A Delete time-out propagates from here, so the reset below is skipped.
    list->EndThreads();  // a time-out leaves the list in place
    std::lock_guard lock(gListMutex);
    // Reset only if the list is unchanged, so a list installed by Initialize during the wait
    // survives.
    if (gList == list) gList.reset();
}

TThreadExList* TThreadEx::ThreadExList() {
    std::lock_guard lock(gListMutex);
    if (!gList) throw Exception("TThreadEx Enviroment nicht initialisiert");
    // The pointer stays valid only as long as gList owns the list.
    return gList.get();
}

// Main-thread halves.

void TThreadEx::Message() {
    ToOwner([this](TFormEx& owner) {
        owner.Message(this, messageText_);
        if (messageText_.empty()) owner.MessageDetail(this, messageText_);
    });
}

void TThreadEx::ExceptionMessage() {
    // The flag lets the next NoErrors report recovery once.
    errorFlag_ = 1;
    ToOwner([this](TFormEx& owner) { owner.ExceptionMessage(this, exceptionText_); });
}

void TThreadEx::ExceptionMessageMaxErrors() {
    errorFlag_ = 1;
    ToOwner([this](TFormEx& owner) { owner.ExceptionMessageMaxErrors(this, exceptionText_); });
}

void TThreadEx::NoErrors() {
    ToOwner([this](TFormEx& owner) {
        if (errorFlag_) {
            errorFlag_ = 0;
            // After an error, "Ok !" is appended to the message text and shown once.
            if (!messageText_.empty()) owner.Message(this, messageText_ + "Ok !");
        }
        owner.NoErrors(this);
    });
}

void TThreadEx::Character() {
    ToOwner([this](TFormEx& owner) { owner.Character(this, character_); });
}

void TThreadEx::ExecuteBegin() {
    ToOwner([this](TFormEx& owner) {
        // A modal thread disables its owner until ExecuteEnd enables it again.
        if (modal_) owner.SetEnabled(false);
        owner.ThreadStarts(this);
        if (!modal_ && startEndMessages_) {
            owner.MessageBreak(this);
            owner.Message(this, name_ + LoadStr(22012));
            owner.MessageBreak(this);
        }
    });
    TriggerAlive();
    // Aligns the check stamp with the start, so the first IsAlive measures from here.
    lastCheckTime_ = lastAliveTime_.load();
}

void TThreadEx::ExecuteEnd() {
    ToOwner([this](TFormEx& owner) {
        if (modal_) {
            owner.SetEnabled(true);
            if (owner.Visible()) owner.SetFocus();
        }
        owner.Refresh();
        if (!modal_ && startEndMessages_) {
            owner.MessageBreak(this);
            owner.Message(this, name_ + LoadStr(22013));
            owner.MessageBreak(this);
        }
        owner.ThreadEnds(this);
    });
}

// Worker-thread calls.

void TThreadEx::Sleep(unsigned long ms) {
    // Returning true from the slice callback stops the wait early once the thread is terminated.
    SlicedWait(ms, [this](unsigned long slice) {
        if (Terminated()) return true;
        platform::SleepMs(slice);
        return false;
    });
}

void TThreadEx::Delay(unsigned long ms) {
    if (modal_) Sleep(ms);
}

void TThreadEx::SyncMessage(const AnsiString& text) {
    // The member hands the text to the main-thread half, which runs while this worker waits in
    // Synchronize.
    messageText_ = text;
    platform::Synchronize([this] { Message(); });
}

void TThreadEx::SyncMessageDetail(const AnsiString& text) {
    detailText_ = text;
    SyncToOwner([this](TFormEx& owner) { owner.MessageDetail(this, detailText_); });
}

void TThreadEx::SyncMessageBreak() {
    SyncToOwner([this](TFormEx& owner) { owner.MessageBreak(this); });
}

void TThreadEx::SyncExceptionMessage(const AnsiString& text) {
    exceptionText_ = text;
    platform::Synchronize([this] { ExceptionMessage(); });
}

void TThreadEx::SyncExceptionMessageMaxErrors(const AnsiString& text) {
    exceptionText_ = text;
    platform::Synchronize([this] { ExceptionMessageMaxErrors(); });
}

void TThreadEx::SyncNoErrors(const AnsiString& text) {
    messageText_ = text;
    platform::Synchronize([this] { NoErrors(); });
}

void TThreadEx::SyncRefresh() {
    SyncToOwner([](TFormEx& owner) { owner.Refresh(); });
}

void TThreadEx::SyncDataProgress(int current, int minimum, int maximum) {
    // Worked example: current 30, minimum 10, maximum 110 gives span 100/50 = 2, offset 20 and
    // position int(10 + 0.5) = 10. Equal bounds give position 50.
    progressSteps_ = 50;
    progressBase_ = 0;
    const double span = (static_cast<double>(maximum) - minimum) / progressSteps_;
    const double offset = std::max(0.0, static_cast<double>(current) - minimum);
    progressPosition_ = span != 0 ? static_cast<int>(offset / span + 0.5) : progressSteps_;
    // Sends only forward steps, except that an offset of 0 (current at or below minimum) always
    // goes out and starts the count anew.
    if (lastProgressSent_ < progressPosition_ || offset == 0) {
        SyncToOwner([this](TFormEx& owner) {
            owner.DataProgress(progressPosition_, progressBase_, progressSteps_);
        });
        lastProgressSent_ = progressPosition_;
    }
}

void TThreadEx::SyncCharacter(char c) {
    character_ = c;
    platform::Synchronize([this] { Character(); });
}

void TThreadEx::SyncLockDataBase(TDatabase* database) {
    database_ = database;
    SyncToOwner([this](TFormEx& owner) { owner.LockDataBase(this, database_); });
}

void TThreadEx::SyncUnlockDataBase(TDatabase* database) {
    database_ = database;
    SyncToOwner([this](TFormEx& owner) { owner.UnlockDataBase(this, database_); });
}

void TThreadEx::SyncSchedularExecutionStarts() {
    SyncToOwner([this](TFormEx& owner) { owner.SchedularExecutionStarts(this); });
}

void TThreadEx::SyncSchedularExecutionEnds() {
    SyncToOwner([this](TFormEx& owner) { owner.SchedularExecutionEnds(this); });
}

// ---- TThreadExList ----

std::atomic<unsigned long> TThreadExList::ShutdownWaitMs{20000};
std::atomic<unsigned long> TThreadExList::ShutdownDeleteSeconds{10};

template <class F>
auto TThreadExList::Locked(F&& f) {
    // TMutexSem waits up to 10 s; every path below releases it, and the exception path releases
    // before rethrowing.
    mutex_.Access(kListMutexMs);
    try {
        // Separate branches because a void result cannot be stored.
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            mutex_.Release();
        } else {
            auto result = f();
            mutex_.Release();
            return result;
        }
    } catch (...) {
        mutex_.Release();
        throw;
    }
}

void TThreadExList::Add(TThreadEx* thread) {
    // Keeps the raw pointer for Remove and a weak reference for callers that need the live object.
    Locked([&] { entries_.push_back({thread, thread->weak_from_this()}); });
}

void TThreadExList::Remove(TThreadEx* thread) {
    Locked([&] { std::erase_if(entries_, [&](const Entry& e) { return e.thread == thread; }); });
}

int TThreadExList::Count() {
    return Locked([&] { return static_cast<int>(entries_.size()); });
}

std::shared_ptr<TThreadEx> TThreadExList::First() {
    // Null for an empty list, or when the first entry's object is already gone.
    return Locked([&] { return entries_.empty() ? nullptr : entries_.front().ref.lock(); });
}

void TThreadExList::AllAliveCheck() {
    Locked([&] {
        for (const Entry& e : entries_) {
            auto thread = e.ref.lock();
            // Only started threads are tested; the EAbort leaves through Locked, which releases
            // the mutex.
            if (thread && thread->Resumed() && !thread->IsAlive(0))
                throw EAbort(Format("%s inaktiv (Timeout)", thread->Name()));
        }
    });
}

void TThreadExList::EndThreads() {
    const int64_t deadline = platform::MonotonicMs() + ShutdownWaitMs.load();
    // Worked example: with ShutdownWaitMs 20000, a first entry that is registered but never
    // started makes the loop step until 20 s have passed.
    while (Count() > 0 && platform::MonotonicMs() <= deadline) {
        auto first = First();
        if (first && first->State() == 1)
            first->Delete(ShutdownDeleteSeconds);
        else
            WaitStep();
    }
}
