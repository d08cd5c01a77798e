// The service host: the stand-in for the service framework and the service control manager.
//
// A service program makes one TService (its handlers are the framework's events) and returns
// RunServiceProgram's result from main. Without arguments the service runs in the foreground;
// "/DETACH" runs it in a session of its own without a terminal and returns as soon as it runs
// (or with its exit status when the start failed; start errors still reach the caller's
// standard error). "/INSTALL" and "/UNINSTALL" write and remove its systemd unit; "/SILENT"
// keeps them from printing their success. Switches begin with "/" or "-" and are compared
// without regard to case.
//
// A running service holds a lock on RunFolder()/<name>.lock for its whole life (one instance per
// TALDO_ROOT) and keeps its state and process id in RunFolder()/<name>.state, replaced whole at
// every change ("State=running" and "Pid=1234", one a line); once stopped the file keeps the exit
// status of that end and no process id ("State=stopped" and "Status=10"). A state file without a
// live holder of the lock (its process was killed) reads as stopped.
//
// Controls arrive as signals: SIGTERM and SIGINT stop the service (a shut-down when the system
// is going down), SIGUSR1 pauses it, SIGUSR2 continues it. The service thread takes them as
// requests in TServiceThread::ProcessRequests and runs the handlers there.
//
// Threads: the main thread runs the dispatcher (platform/Dispatcher.h) until the service thread
// has ended; the service thread runs OnStart, OnExecute and the control handlers. The query,
// control and unit functions may be called from any thread of any process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Text.h"

namespace platform {

// Service states, numbered as the service control manager numbers them.
enum : int {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,
};

// Exit statuses of a service program that the host gives itself; a service adds its own.
enum : int {
    ServiceExitOk = 0,              // a requested stop (or shut-down) that completed
    ServiceExitFailure = 1,         // the start failed, or a switch could not be carried out
    ServiceExitUsage = 2,           // an unknown argument
    ServiceExitAlreadyRunning = 3,  // another instance runs below this TALDO_ROOT
};

// ---- Any process --------------------------------------------------------------------------

struct ServiceStatus {
    int State = SERVICE_STOPPED;
    int Pid = 0;  // 0 when stopped
};

AnsiString ServiceStatePath(const AnsiString& name);  // RunFolder()/<name>.state
AnsiString ServiceLockPath(const AnsiString& name);   // RunFolder()/<name>.lock
// The text of a state in the state file ("running", "pause pending", ...).
AnsiString ServiceStateText(int state);

// The state of the service and its process id. Stopped when no process holds its lock.
ServiceStatus QueryServiceStatus(const AnsiString& name);

enum class ServiceControl { Stop, Pause, Continue };
// Sends the control's signal to the running service. false with the last error set when it
// does not run (1062) or may not be signalled (5).
bool ControlService(const AnsiString& name, ServiceControl control);

// The systemd unit of a service.
struct ServiceUnit {
    AnsiString Name;         // the unit is <Name>.service
    AnsiString Description;  // its display name
    AnsiString Program;      // absolute path of the program file
    AnsiString Parameters;   // further arguments for ExecStart (may be empty)
    AnsiString User;         // the account it runs as; empty: root
};
// The unit text: the shipped template (resources/TaldoDownloadService.service.in) filled in.
// Texts with control characters, a program path that is not absolute and a user name that is
// no valid account name raise EWin32Error 123 (invalid name).
AnsiString ServiceUnitText(const ServiceUnit& unit);
// $TALDO_ROOT/etc/systemd/system/<name>.service
AnsiString ServiceUnitPath(const AnsiString& name);
// Whether systemd manages the system below TALDO_ROOT ($TALDO_ROOT/run/systemd/system exists).
bool SystemdRuns();
// Writes the unit atomically (mode 0644), creating its folder; raises EWin32Error.
void WriteServiceUnit(const ServiceUnit& unit);
// The program file that the unit's ExecStart runs; empty when there is no unit of that name (or
// it runs none).
AnsiString ServiceUnitProgram(const AnsiString& name);
// Removes the unit file; false when there was none. Raises EWin32Error when it cannot.
bool RemoveServiceUnit(const AnsiString& name);

// ---- The service program --------------------------------------------------------------------

// The switches of a service program's arguments. Unknown: the first argument that is none of
// them, or one that excludes another given; empty when all are known.
struct ServiceSwitches {
    bool Install = false;
    bool Uninstall = false;
    bool Silent = false;
    bool Detach = false;
    AnsiString Unknown;
};
ServiceSwitches ParseServiceSwitches(const std::vector<AnsiString>& arguments);
// Writes the refusal of the unknown switch with the usage line to standard error; returns
// ServiceExitUsage. It makes nothing.
int RefuseServiceSwitch(const AnsiString& serviceName, const AnsiString& unknown);

class TService;

class TServiceThread {
  public:
    // Service thread: takes the requests that are pending or arrive within waitMs (real time;
    // 0: only those pending) and runs their handlers. Returns once waitMs has passed, or at once
    // when the thread has been terminated.
    void ProcessRequests(int waitMs);
    // Any thread: the service thread ends (OnExecute returns when it sees Terminated()); a wait
    // in ProcessRequests returns at once.
    void Terminate();
    bool Terminated() const { return terminated_; }

  private:
    friend class TService;
    friend class ServiceRun;
    explicit TServiceThread(TService& service) : service_(service) {}

    TService& service_;
    std::atomic<bool> terminated_{false};
    int signalFd_ = -1;
    int wakeFd_ = -1;
};

class TService {
  public:
    TService(const AnsiString& name, const AnsiString& displayName);
    virtual ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    const AnsiString& Name() const { return name_; }
    const AnsiString& DisplayName() const { return displayName_; }

    // The framework's events; each runs on the service thread, the flags come preset to true.
    // An exception of a handler goes to LogMessage; after OnStart the service then does not
    // start, after OnStop or OnShutdown it stops all the same; either way the exit status is
    // ServiceExitFailure unless a handler set another.
    std::function<void(TService* sender, bool& started)> OnStart;
    // The body of the service thread; none: requests are taken until the thread is terminated.
    std::function<void(TService* sender)> OnExecute;
    std::function<void(TService* sender, bool& paused)> OnPause;
    std::function<void(TService* sender, bool& continued)> OnContinue;
    std::function<void(TService* sender, bool& stopped)> OnStop;
    std::function<void(TService* sender)> OnShutdown;

    TServiceThread* ServiceThread() { return &thread_; }
    int Status() const { return status_; }
    // Whether the service runs in the foreground (a report line may go to standard output too).
    bool Foreground() const { return foreground_; }

    // The exit status of the program (ServiceExitOk until set). Any thread.
    void SetExitCode(int code) { exitCode_ = code; }
    int ExitCode() const { return exitCode_; }

    // What the host has to report (a handler's exception, a failed start): standard error.
    virtual void LogMessage(const AnsiString& text);

  private:
    friend class TServiceThread;
    friend class ServiceRun;
    void SetStatus(int state);
    void Control(ServiceControl control);
    // Pause and continue: from one state through its pending state to the other; back to
    // from when the handler refused or raised.
    void Switch(int from, int pending, int to,
                const std::function<void(TService*, bool&)>& handler);
    template <class F>
    bool Guarded(F&& handler);

    AnsiString name_;
    AnsiString displayName_;
    TServiceThread thread_;
    std::atomic<int> status_{SERVICE_STOPPED};
    std::atomic<int> exitCode_{ServiceExitOk};
    bool foreground_ = true;
    bool hosted_ = false;  // the state file follows the status
    std::function<bool()> goingDown_;
};

struct ServiceProgramOptions {
    // Runs a system tool (systemctl, by absolute path) and gives its exit code; none: the unit
    // is written or removed, systemd is not told.
    std::function<int(const std::vector<AnsiString>& argv)> RunTool;
    // Whether the system is going down; none: systemd says "stopping".
    std::function<bool()> SystemGoingDown;
};

// Runs the service program with its arguments (without the program's name) and returns the
// exit status for main; an unknown switch is refused as RefuseServiceSwitch does. Call it on the
// main thread before any other thread was started.
int RunServiceProgram(TService& service, const std::vector<AnsiString>& arguments,
                      const ServiceProgramOptions& options = {});

}  // namespace platform
