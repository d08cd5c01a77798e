// Worker threads and the forms that receive their reports.
//
// A TThreadEx runs a fixed frame: ExecuteBegin on the main thread, one ExecuteEx pass after
// another until it is terminated, ExecuteEnd on the main thread; then it unregisters itself.
// Every report of a worker is handed to a callback of its owner TFormEx on the main thread
// (platform::Synchronize) while the worker waits.
//
// Lifetime is shared: a thread object is made with TThreadEx::Create and held by shared_ptr;
// the running thread keeps a reference to itself until its body has returned, the thread list
// holds weak references. So Delete, the list and any creator may poll a thread that has ended.
//
// Sleeps, the final pause and the time-outs of Delete and the shut-down read the platform's
// clock (platform/Clock.h), so a test can drive them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/MutexSem.h"
#include "platform/DateTime.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

class TThreadEx;
class TThreadExList;
// Types named only in callback signatures.
class TDatabase;
class TAusweisLeser;
class DataProcess;
enum class AusweisEventArt : int {};

// A form that owns worker threads or wants their reports. A plain base class: the program's
// windows derive from it (or adapt it) and override the callbacks they need.
class TFormEx {
  public:
    // A root form. Its sign of life is OnTimer, which the owner's event loop calls every
    // 100 ms while it dispatches messages. Every form keeps the help router's file (HelpRouter)
    // and gives it back to the router when it is destroyed.
    TFormEx();
    // A child form of parent (a root form when parent is null).
    explicit TFormEx(TFormEx* parent);
    virtual ~TFormEx();
    TFormEx(const TFormEx&) = delete;
    TFormEx& operator=(const TFormEx&) = delete;

    // Raises "Eltern-Formular ist nicht von Typ 'TFormEx'" for a root form.
    TFormEx* GetParentForm() const;
    const std::vector<TFormEx*>& Children() const { return children_; }

    // Stamps the last alive time (the alive timer of a root form, every 100 ms).
    void OnTimer();
    // The root forms that exist, in the order they were made: the event loop's alive timer
    // calls their OnTimer. Main thread only, like the forms.
    static std::vector<TFormEx*> RootForms();
    // The progress test of TThreadEx::IsAlive on the form's stamps; 0 = 5 minutes.
    virtual bool IsAlive(TDateTime timeout);

    // The window handle that owns the form's boxes.
    virtual void* Handle() { return this; }
    virtual void SetEnabled(bool enabled) { enabled_ = enabled; }
    bool Enabled() const { return enabled_; }
    virtual bool Visible() const { return false; }
    virtual void SetFocus() {}

    // Callbacks, run on the main thread.
    virtual void Refresh();
    virtual void Message(TThreadEx* thread, const AnsiString& text);
    virtual void MessageDetail(TThreadEx* thread, const AnsiString& text);
    virtual void MessageBreak(TThreadEx* thread);
    virtual void AusweisEmpfangen(TAusweisLeser* leser);
    virtual void AusweisProgrammiert(TAusweisLeser* leser);
    virtual void AusweisEvent(TAusweisLeser* leser, AusweisEventArt art);
    virtual void SMSEmpfangen(const AnsiString& text);
    virtual void AuswertungBeendet(DataProcess* process);
    virtual void ExceptionMessage(TThreadEx* thread, const AnsiString& text);
    virtual void ExceptionMessageMaxErrors(TThreadEx* thread, const AnsiString& text);
    virtual void NoErrors(TThreadEx* thread);
    virtual void DataProgress(int position, int minimum, int maximum);
    virtual void ThreadStarts(TThreadEx* thread);
    virtual void ThreadEnds(TThreadEx* thread);
    virtual void TransparentData(TThreadEx* thread, const AnsiString& a, const AnsiString& b,
                                 unsigned short n);
    virtual void TransparentDataResponse(TThreadEx* thread, const AnsiString& a,
                                         const AnsiString& b, unsigned short n);
    virtual void SchedularExecutionStarts(TThreadEx* thread);
    virtual void SchedularExecutionEnds(TThreadEx* thread);
    virtual void LockDataBase(TThreadEx* thread, TDatabase* database);
    virtual void UnlockDataBase(TThreadEx* thread, TDatabase* database);
    virtual void Character(TThreadEx* thread, char c);
    virtual void EvaluateMessage(TThreadEx* thread, unsigned char a, unsigned char b, char* data,
                                 unsigned char length);
    virtual void EvaluateMessage2(TThreadEx* thread, unsigned char a, unsigned char b, char* data,
                                  unsigned char length, char* answer, unsigned char* answerLength);
    virtual void AliveMessage(TThreadEx* thread, unsigned char kind, int value);
    virtual void ConnectMessage(TThreadEx* thread, int value);

  protected:
    // Application title + " - " + " " + the thread's name ("'UNBEKANNT' (Thread)" for none).
    AnsiString BoxCaption(TThreadEx* thread) const;

    std::vector<TFormEx*> children_;
    TFormEx* parent_ = nullptr;
    std::atomic<TDateTime> lastCheckTime_{0};
    std::atomic<TDateTime> lastAliveTime_{0};
    AnsiString savedHelpFile_;  // the help router's file when the form was made
    TDateTime aliveTimeout_ = 0;

  private:
    // The error box with the text, then the thread is terminated.
    void ErrorBoxAndTerminate(TThreadEx* thread, const AnsiString& text);

    bool enabled_ = true;
};

class TThreadEx : public std::enable_shared_from_this<TThreadEx> {
  public:
    // Constructs a thread (suspended) and registers it in the thread list. A constructor that
    // calls Resume starts the thread here, once the object is shared.
    template <class T, class... A>
    static std::shared_ptr<T> Create(A&&... args) {
        static_assert(std::is_base_of_v<TThreadEx, T>);
        Creating() = true;
        std::shared_ptr<T> thread;
        try {
            thread.reset(new T(std::forward<A>(args)...));
        } catch (...) {
            Creating() = false;
            throw;
        }
        static_cast<TThreadEx*>(thread.get())->Registered();
        return thread;
    }

    // Raises "TThreadEx Enviroment nicht initialisiert" before Initialize.
    TThreadEx(TFormEx* owner, const AnsiString& name, int modal);
    virtual ~TThreadEx();
    TThreadEx(const TThreadEx&) = delete;
    TThreadEx& operator=(const TThreadEx&) = delete;

    // Starts the thread (once).
    void Resume();
    bool Resumed() const { return state_ != 0; }
    // Terminates the thread and waits up to seconds for its end; the main thread keeps
    // dispatching meanwhile. Returns at once for a thread that is not running.
    void Delete(unsigned long seconds);
    virtual void Terminate();
    bool Terminated() const { return terminated_; }
    // Windows thread priority (-15 .. 15) as the nice value of the thread.
    void Priority(int priority);
    virtual bool IsAlive(TDateTime timeout);
    void TriggerAlive();

    int State() const { return state_; }  // 0 created, 1 running, 2 finished
    const AnsiString& Name() const { return name_; }
    TFormEx* Owner() const { return owner_; }
    int Modal() const { return modal_; }

    static void Initialize();
    // Ends the running threads (see TThreadExList::EndThreads) and frees the list.
    static void Finalize();
    static TThreadExList* ThreadExList();

  protected:
    // Main-thread halves of the synchronised reports.
    virtual void Message();
    virtual void ExceptionMessage();
    virtual void ExceptionMessageMaxErrors();
    virtual void NoErrors();
    virtual void Character();
    virtual void ExecuteBegin();
    virtual void ExecuteEnd();
    // One work pass.
    virtual void ExecuteEx() {}

    // Waits in slices of 100 ms of the platform's clock while not terminated.
    void Sleep(unsigned long ms);
    // Sleep for a modal thread, nothing for another.
    void Delay(unsigned long ms);

    void SyncMessage(const AnsiString& text);
    void SyncMessageDetail(const AnsiString& text);
    void SyncMessageBreak();
    void SyncExceptionMessage(const AnsiString& text);
    void SyncExceptionMessageMaxErrors(const AnsiString& text);
    void SyncNoErrors(const AnsiString& text);
    void SyncRefresh();
    void SyncDataProgress(int current, int minimum, int maximum);
    void SyncCharacter(char c);
    void SyncLockDataBase(TDatabase* database);
    void SyncUnlockDataBase(TDatabase* database);
    void SyncSchedularExecutionStarts();
    void SyncSchedularExecutionEnds();

    int progressPosition_ = 0;
    int progressBase_ = 0;
    int progressSteps_ = 50;
    int lastProgressSent_ = 0;
    std::atomic<TDateTime> lastCheckTime_{0};
    std::atomic<TDateTime> lastAliveTime_{0};
    AnsiString detailText_;
    TDatabase* database_ = nullptr;
    AnsiString messageText_;
    AnsiString exceptionText_;
    int modal_;
    int startEndMessages_ = 1;
    char character_ = 0;
    TFormEx* owner_;
    AnsiString name_;
    int errorFlag_ = 0;
    TDateTime aliveTimeout_;

  private:
    static bool& Creating();  // set while Create constructs a thread on this thread
    void Registered();
    void Execute();
    template <class F>
    void ToOwner(F&& f) {
        if (owner_) f(*owner_);
    }
    // Runs f(owner) on the main thread and waits for it.
    template <class F>
    void SyncToOwner(F&& f) {
        platform::Synchronize([&] { ToOwner(f); });
    }

    std::shared_ptr<TThreadExList> list_;
    std::atomic<int> state_{0};
    std::atomic<bool> terminated_{false};
    std::atomic<std::thread::id> threadId_{};
    bool viaCreate_ = false;
    bool registered_ = false;
    bool resumePending_ = false;
    std::mutex priorityMutex_;
    int kernelThreadId_ = 0;  // while the body runs
    bool hasPriority_ = false;
    int priority_ = 0;
};

// The process-wide list of registered threads.
class TThreadExList {
  public:
    TThreadExList() = default;
    TThreadExList(const TThreadExList&) = delete;
    TThreadExList& operator=(const TThreadExList&) = delete;

    // Under the list's mutex (10 s, "Mutex - Timeout").
    void Add(TThreadEx* thread);
    void Remove(TThreadEx* thread);
    int Count();
    // Raises EAbort "<name> inaktiv (Timeout)" for the first started thread that is not alive.
    void AllAliveCheck();
    // The shut-down wait: while threads are registered, and for at most ShutdownWaitMs, a
    // running first thread is deleted (ShutdownDeleteSeconds); one that is not running is left
    // alone, so the wait then lasts the whole time. A Delete time-out passes on.
    void EndThreads();

    static std::atomic<unsigned long> ShutdownWaitMs;         // 20000
    static std::atomic<unsigned long> ShutdownDeleteSeconds;  // 10

  private:
    struct Entry {
        TThreadEx* thread;
        std::weak_ptr<TThreadEx> ref;
    };
    template <class F>
    auto Locked(F&& f);
    std::shared_ptr<TThreadEx> First();

    TMutexSem mutex_;
    std::vector<Entry> entries_;
};
