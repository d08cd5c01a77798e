// The service's end-to-end fixture: the loader's root (program folder, settings, terminal rows,
// simulators) with the service program started as a process of its own, a pipe server of the
// test's own that records every message, and waits for the service's state.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Accounts.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tnamedpipe.h"
#include "loader/tests/LoaderTestSupport.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"

extern char** environ;

namespace service_test {

constexpr const char* kServiceName = "TaldoDownloadService";

// Polls pred every 5 ms; false after seconds.
inline bool WaitFor(const std::function<bool()>& pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool WaitForState(int state, int seconds = 20) {
    return WaitFor([&] { return platform::QueryServiceStatus(kServiceName).State == state; },
                   seconds);
}

// The server end of "TaldoDownloadPipe", as the management program holds it: records every
// message (whole, however long).
class PipeServer {
  public:
    PipeServer() : pipe_("TaldoDownloadPipe", 1, nullptr), thread_([this] { Serve(); }) {}
    ~PipeServer() {
        stop_ = true;
        thread_.join();
    }

    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    size_t Count(const std::string& message) const {
        std::lock_guard lock(mutex_);
        return std::count(messages_.begin(), messages_.end(), message);
    }
    // Waits until pred holds for the messages so far; false after seconds.
    bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred,
                 int seconds = 20) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(seconds),
                                 [&] { return pred(messages_); });
    }
    bool WaitForMessage(const std::string& message, size_t count = 1, int seconds = 20) const {
        return WaitFor(
            [&](const std::vector<std::string>& m) {
                return static_cast<size_t>(std::count(m.begin(), m.end(), message)) >= count;
            },
            seconds);
    }
    std::string Dump() const {
        std::string out;
        for (const auto& m : Messages()) out += m + "\n";
        return out;
    }

  private:
    void Serve() {
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            try {
                if (!pipe_.Connect()) continue;
                const int n = pipe_.Read(buffer.data(), static_cast<int>(buffer.size()));
                if (n <= 0) continue;
                {
                    std::lock_guard lock(mutex_);
                    messages_.emplace_back(buffer.data(), static_cast<size_t>(n));
                }
                arrived_.notify_all();
            } catch (const std::exception&) {
                // The client went away; Connect serves the next one.
            }
        }
    }

    TNamedPipe pipe_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<std::string> messages_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A program of the build started as a process of its own, its standard output and error in
// files of the test's root.
class Process {
  public:
    ~Process() { Kill(); }

    // argv[0] is the program's path; extraEnvironment entries ("NAME=value") replace or add.
    void Start(const std::vector<std::string>& argv, const std::string& logStem,
               const std::vector<std::string>& extraEnvironment = {}) {
        out_ = logStem + ".out";
        err_ = logStem + ".err";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& x : extraEnvironment)
                replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        const int rc =
            posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0) << argv[0];
        pid_ = pid;
    }

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const {
        if (pid_ > 0) ::kill(pid_, signal);
    }
    // The exit code (128 + the signal that ended it); -1 when it still runs after seconds.
    int Wait(int seconds = 20) {
        if (pid_ <= 0) return code_;
        int status = 0;
        const bool ended =
            WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended) return -1;
        pid_ = 0;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    std::string Output() const { return testing_support::ReadTextFile(out_); }
    std::string Errors() const { return testing_support::ReadTextFile(err_); }

  private:
    pid_t pid_ = 0;
    int code_ = -1;
    std::string out_, err_;
};

// The loader's root with the service: the ini file of the loader's root is the one the
// management program registered for the service ("Service\IniFilePath").
class ServiceRoot : public loader_test::LoaderRoot {
  protected:
    void SetUp() override {
        LoaderRoot::SetUp();
        SetUserDatabase(nullptr);  // the test writes HKEY_LOCAL_MACHINE as the management program
        ini = data + "/TaldoDownloadServV353.INI";
        registry.Write(kServiceName, "Service\\IniFilePath", ini, HKEY_LOCAL_MACHINE);
    }
    void TearDown() override {
        service.Kill();
        LoaderRoot::TearDown();
    }

    static std::string Program() {
        return platform::JoinPath(platform::ProgramFolder(), "TaldoDownloadServV353");
    }
    void StartService(const std::vector<std::string>& arguments = {},
                      const std::vector<std::string>& environment = {}) {
        std::vector<std::string> argv{Program()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        service.Start(argv, root / ("service-" + std::to_string(++starts)), environment);
    }
    // The service on a driven clock (service/tests/child).
    void StartServiceOnDrivenClock() {
        service.Start({platform::JoinPath(platform::ProgramFolder(), "service_ServiceChild"),
                       root / "opt/taldo/TaldoDownloadServV353"},
                      root / ("service-" + std::to_string(++starts)));
    }
    // Stops the service with SIGTERM and gives its exit code.
    int StopService() {
        service.Signal(SIGTERM);
        return service.Wait();
    }

    // "Service\NewParameter" under the service's key, as the management program writes it.
    void SetNewParameter(int value) {
        registry.Write(kServiceName, "Service\\NewParameter", value, HKEY_LOCAL_MACHINE);
    }
    bool NewParameterExists() {
        return registry.ValueExists(kServiceName, "Service\\NewParameter", HKEY_LOCAL_MACHINE);
    }
    int NewParameter() {
        return registry.Read(kServiceName, "Service\\NewParameter", -1, HKEY_LOCAL_MACHINE, 1);
    }

    // The service's log in the shared data folder (its error rows, its start and end).
    std::string ServiceLog() const {
        std::string text;
        platform::ReadWholeFile(data + "/PROTOCOL-TaldoDownloadService.CSV", text);
        return text;
    }
    // Whether a terminal's files all lie complete in the transfer folder.
    bool AllFilesArrived(const loader_test::TerminalFiles& files) const {
        for (const auto& [name, bytes] : files.contents) {
            std::string got;
            if (!platform::ReadWholeFile(transfer + "/" + name, got) || got != bytes) return false;
        }
        return true;
    }

    TRegistryEx registry;
    AnsiString ini;
    Process service;
    int starts = 0;
};

// The columns of the log rows (numerator, flag, date, process, message, extended, exception).
inline std::vector<std::vector<std::string>> LogRows(const std::string& log) {
    std::vector<std::vector<std::string>> rows;
    size_t at = log.find('\n');
    while (at != std::string::npos && at + 1 < log.size()) {
        const size_t end = log.find('\n', at + 1);
        std::string line = log.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        std::vector<std::string> columns;
        for (size_t p = 0; p < line.size();) {
            const size_t close = line.find("\",\"", p + 1);
            columns.push_back(
                line.substr(p + 1, (close == std::string::npos ? line.size() - 1 : close) - p - 1));
            if (close == std::string::npos) break;
            p = close + 2;
        }
        rows.push_back(columns);
        at = end;
    }
    return rows;
}

}  // namespace service_test
