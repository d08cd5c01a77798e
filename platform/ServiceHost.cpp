// The service host's running side: switches, detaching, the instance lock, the control
// signals, the service thread and the main thread's dispatcher loop.
#include "platform/ServiceHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/internal/ServiceFiles.h"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr int kIdleWaitMs = 1000;

// The signals of the controls: blocked in every thread, read from a signalfd.
sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    return set;
}

// What a program prints on its standard output, at most the first 4 kB; empty when it cannot be
// started.
AnsiString ToolOutput(const std::vector<const char*>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    AnsiString text;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while (text.size() < sizeof buffer &&
               ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
            if (n > 0) text.append(buffer, static_cast<size_t>(n));
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(out[0]);
    return text;
}

bool SystemdStopping() {
    return SystemdRuns() && Trim(ToolOutput({kSystemctl, "is-system-running"})) == "stopping";
}

void Tool(const ServiceProgramOptions& options, const std::vector<AnsiString>& arguments) {
    std::vector<AnsiString> argv{kSystemctl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (const int code = options.RunTool(argv); code != 0) {
        AnsiString line = "systemctl";
        for (const AnsiString& a : arguments) line += " " + a;
        throw Exception(Format("%s: Status %d", line, code));
    }
}

// "/INSTALL" and "/UNINSTALL".
int Register(TService& service, const ServiceSwitches& s, const ServiceProgramOptions& options) {
    const AnsiString unit = service.Name() + ".service";
    const bool tellSystemd = SystemdRuns() && options.RunTool;
    try {
        if (s.Install) {
            WriteServiceUnit({service.Name(), service.DisplayName(), ProgramPath(), "", ""});
            if (tellSystemd) {
                Tool(options, {"daemon-reload"});
                Tool(options, {"enable", unit});
            }
            if (!s.Silent)
                std::printf("Dienst %s installiert: %s\n", service.Name().c_str(),
                            ServiceUnitPath(service.Name()).c_str());
        } else {
            if (tellSystemd) Tool(options, {"disable", unit});
            const bool removed = RemoveServiceUnit(service.Name());
            if (tellSystemd) Tool(options, {"daemon-reload"});
            if (!s.Silent)
                std::printf(
                    removed ? "Dienst %s deinstalliert\n" : "Dienst %s war nicht installiert\n",
                    service.Name().c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", service.Name().c_str(), e.what());
        return ServiceExitFailure;
    }
    return ServiceExitOk;
}

// Reads one byte in the parent of a detached service: it runs, or its start ended the process.
int WaitForDetachedStart(pid_t child, int reportFd) {
    char byte = 0;
    ssize_t n;
    do n = ::read(reportFd, &byte, 1);
    while (n < 0 && errno == EINTR);
    ::close(reportFd);
    if (n == 1) return ServiceExitOk;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return ServiceExitFailure;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// ---- TServiceThread ----------------------------------------------------------------------------

void TServiceThread::ProcessRequests(int waitMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        signalfd_siginfo info;
        while (signalFd_ >= 0 && !terminated_ &&
               ::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGUSR1)
                service_.Control(ServiceControl::Pause);
            else if (info.ssi_signo == SIGUSR2)
                service_.Control(ServiceControl::Continue);
            else
                service_.Control(ServiceControl::Stop);
        }
        uint64_t count;
        if (wakeFd_ >= 0) (void)!::read(wakeFd_, &count, sizeof count);
        if (terminated_) return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
    }
}

void TServiceThread::Terminate() {
    terminated_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
}

// ---- TService ----------------------------------------------------------------------------------

TService::TService(const AnsiString& name, const AnsiString& displayName)
    : name_(name), displayName_(displayName), thread_(*this) {}

TService::~TService() = default;

void TService::LogMessage(const AnsiString& text) {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), text.c_str());
    std::fflush(stderr);
}

void TService::SetStatus(int state) {
    status_ = state;
    if (!hosted_) return;
    try {
        internal::WriteServiceState(name_, state, exitCode_);
    } catch (const std::exception& e) {
        LogMessage(e.what());
    }
}

// Runs a handler; its exception goes to LogMessage. false when it raised.
template <class F>
bool TService::Guarded(F&& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        LogMessage(e.what());
    } catch (...) {
        LogMessage("unbekannte Ausnahme");
    }
    return false;
}

void TService::Control(ServiceControl control) {
    const int before = status_;
    switch (control) {
        case ServiceControl::Stop: {
            if (before == SERVICE_STOP_PENDING || before == SERVICE_STOPPED) return;
            const bool shutdown = goingDown_ ? goingDown_() : SystemdStopping();
            SetStatus(SERVICE_STOP_PENDING);
            bool stopped = true;
            // A handler that raised did not complete the stop: the service stops all the same,
            // with a failure status.
            const bool completed = shutdown ? !OnShutdown || Guarded([&] { OnShutdown(this); })
                                            : !OnStop || Guarded([&] { OnStop(this, stopped); });
            if (!completed) {
                stopped = true;
                if (exitCode_ == ServiceExitOk) exitCode_ = ServiceExitFailure;
            }
            if (stopped)
                thread_.Terminate();
            else
                SetStatus(before);
            return;
        }
        case ServiceControl::Pause:
            Switch(SERVICE_RUNNING, SERVICE_PAUSE_PENDING, SERVICE_PAUSED, OnPause);
            return;
        case ServiceControl::Continue:
            Switch(SERVICE_PAUSED, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING, OnContinue);
            return;
    }
}

void TService::Switch(int from, int pending, int to,
                      const std::function<void(TService*, bool&)>& handler) {
    if (status_ != from) return;
    SetStatus(pending);
    bool done = true;
    if (handler && !Guarded([&] { handler(this, done); })) done = false;
    SetStatus(done ? to : from);
}

// ---- Running -----------------------------------------------------------------------------------

class ServiceRun {
  public:
    ServiceRun(TService& service, const ServiceProgramOptions& options, bool detach)
        : service_(service), options_(options), detach_(detach) {}

    int Run() {
        int reportFd = -1;
        if (detach_) {
            std::fflush(nullptr);
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC) != 0) RaiseErrno(errno);
            const pid_t child = ::fork();
            if (child < 0) RaiseErrno(errno);
            if (child > 0) {
                ::close(fds[1]);
                return WaitForDetachedStart(child, fds[0]);
            }
            ::close(fds[0]);
            ::setsid();
            reportFd = fds[1];
        }
        SetMainThread();
        service_.foreground_ = !detach_;
        service_.goingDown_ = options_.SystemGoingDown;

        const sigset_t signals = ControlSignals();
        ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        if (!TakeLock()) return ServiceExitAlreadyRunning;
        UniqueFd signalFd(::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
        UniqueFd wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!signalFd || !wakeFd) RaiseErrno(errno);
        TServiceThread& thread = service_.thread_;
        thread.signalFd_ = signalFd.Get();
        thread.wakeFd_ = wakeFd.Get();

        service_.hosted_ = true;
        service_.SetStatus(SERVICE_START_PENDING);
        bool ended = false;
        std::thread serviceThread([&] {
            ServiceThreadBody(reportFd);
            Post([&ended] { ended = true; });
        });
        while (!ended) WaitAndProcessMessages(kIdleWaitMs);
        serviceThread.join();
        ProcessMessages();
        service_.SetStatus(SERVICE_STOPPED);
        service_.hosted_ = false;
        thread.signalFd_ = thread.wakeFd_ = -1;
        return service_.ExitCode();
    }

  private:
    // Takes the instance lock (held until the process ends); false, with the message on
    // standard error, when another process holds it.
    bool TakeLock() {
        MakeRunFolder();
        lock_.Reset(
            ::open(ServiceLockPath(service_.Name()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!lock_) RaiseErrno(errno);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(lock_.Get(), F_OFD_SETLK, &whole) == 0) return true;
        if (errno != EAGAIN && errno != EACCES) RaiseErrno(errno);
        const ServiceStatus other = QueryServiceStatus(service_.Name());
        std::fprintf(stderr, "%s: %s (Prozess %d, %s)\n", service_.Name().c_str(),
                     LoadStr(22026).c_str(), other.Pid, RunFolder().c_str());
        return false;
    }

    void ServiceThreadBody(int reportFd) {
        bool started = true;
        if (service_.OnStart && !service_.Guarded([&] { service_.OnStart(&service_, started); }))
            started = false;
        if (!started) {
            if (service_.ExitCode() == ServiceExitOk) service_.SetExitCode(ServiceExitFailure);
            service_.SetStatus(SERVICE_STOP_PENDING);
            return;
        }
        service_.SetStatus(SERVICE_RUNNING);
        if (reportFd >= 0) ReportDetachedStart(reportFd);
        TServiceThread& thread = service_.thread_;
        const bool ok = service_.Guarded([&] {
            if (service_.OnExecute)
                service_.OnExecute(&service_);
            else
                while (!thread.Terminated()) thread.ProcessRequests(INT_MAX);
        });
        if (!ok && service_.ExitCode() == ServiceExitOk) service_.SetExitCode(ServiceExitFailure);
        if (service_.Status() != SERVICE_STOP_PENDING) service_.SetStatus(SERVICE_STOP_PENDING);
    }

    // Tells the waiting parent that the service runs, and lets the terminal go.
    static void ReportDetachedStart(int reportFd) {
        std::fflush(nullptr);
        if (int null = ::open("/dev/null", O_RDWR | O_CLOEXEC); null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close(null);
        }
        const char byte = 1;
        (void)!::write(reportFd, &byte, 1);
        ::close(reportFd);
    }

    TService& service_;
    const ServiceProgramOptions& options_;
    bool detach_;
    UniqueFd lock_;
};

ServiceSwitches ParseServiceSwitches(const std::vector<AnsiString>& arguments) {
    ServiceSwitches s;
    for (const AnsiString& argument : arguments) {
        const AnsiString name = !argument.empty() && (argument[0] == '/' || argument[0] == '-')
                                    ? argument.substr(1)
                                    : AnsiString();
        if (SameText(name, "INSTALL"))
            s.Install = true;
        else if (SameText(name, "UNINSTALL"))
            s.Uninstall = true;
        else if (SameText(name, "SILENT"))
            s.Silent = true;
        else if (SameText(name, "DETACH"))
            s.Detach = true;
        else if (s.Unknown.empty())
            s.Unknown = argument;
    }
    if (s.Unknown.empty() && (s.Install + s.Uninstall + s.Detach) > 1)
        s.Unknown = s.Install && s.Uninstall ? "/UNINSTALL" : "/DETACH";
    return s;
}

int RefuseServiceSwitch(const AnsiString& serviceName, const AnsiString& unknown) {
    std::fprintf(stderr,
                 "%s: unbekannter Schalter '%s'\n"
                 "Aufruf: %s [/DETACH | /INSTALL [/SILENT] | /UNINSTALL [/SILENT]]\n",
                 serviceName.c_str(), unknown.c_str(), NameOfPath(ProgramPath()).c_str());
    return ServiceExitUsage;
}

int RunServiceProgram(TService& service, const std::vector<AnsiString>& arguments,
                      const ServiceProgramOptions& options) {
    const ServiceSwitches s = ParseServiceSwitches(arguments);
    if (!s.Unknown.empty()) return RefuseServiceSwitch(service.Name(), s.Unknown);
    if (s.Install || s.Uninstall) return Register(service, s, options);
    try {
        return ServiceRun(service, options, s.Detach).Run();
    } catch (const std::exception& e) {
        service.LogMessage(e.what());
        return ServiceExitFailure;
    }
}

}  // namespace platform
