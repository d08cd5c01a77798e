// Child processes for tests of files that two programs share, and programs of the build run as
// processes of their own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/TestRoot.h"

extern char** environ;

namespace testing_support {

// Starts body(i) in a child process for each i < n, all at once, and waits for them. The
// result holds each child's exit code: what body returned, 99 for an exception (its text goes
// to stderr), 128 + the signal number when a signal ended it.
inline std::vector<int> RunInChildren(int n, const std::function<int(int)>& body) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork");
        if (pid == 0) {
            int rc = 99;
            try {
                rc = body(i);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child %d: %s\n", i, e.what());
            }
            std::fflush(stderr);
            ::_exit(rc);
        }
        pids.push_back(pid);
    }
    std::vector<int> codes;
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    return codes;
}

// Ends a process (not necessarily a child: a detached service) with SIGKILL and waits up to 10 s
// for its end.
inline void KillAndWait(int pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGKILL);
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 10000);
    ::close(fd);
}

// Polls pred every 5 ms (real time); false after seconds.
inline bool WaitUntil(const std::function<bool()>& pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A program started as a process of its own, its standard output and error in the files
// logStem + ".out" and ".err". Killed at the end of the object when it still runs.
class ProgramProcess {
  public:
    ProgramProcess() = default;
    ~ProgramProcess() { Kill(); }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // argv[0] is the program's path; the environment is the test's, with the entries of
    // environment ("NAME=value") replacing or adding. Throws std::runtime_error.
    void Start(const std::vector<std::string>& argv, const std::string& logStem,
               const std::vector<std::string>& environment = {}) {
        out_ = logStem + ".out";
        err_ = logStem + ".err";
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& x : environment)
                replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            if (!replaced) env.push_back(entry);
        }
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (auto& e : env) envp.push_back(e.data());
        args.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = 0;
        const int rc =
            posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0]);
        pid_ = pid;
        code_ = -1;
    }

    pid_t Pid() const { return pid_; }
    // Any thread.
    void Signal(int signal) const {
        if (const pid_t pid = pid_; pid > 0) ::kill(pid, signal);
    }
    // The exit code (128 + the signal that ended it); -1 when it still runs after seconds.
    int Wait(int seconds = 20) {
        const pid_t pid = pid_;
        if (pid <= 0) return code_;
        int status = 0;
        if (!WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, seconds)) return -1;
        pid_ = 0;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
    }
    void Kill() {
        const pid_t pid = pid_.exchange(0);
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::string Output() const { return ReadTextFile(out_); }
    std::string Errors() const { return ReadTextFile(err_); }

  private:
    std::atomic<pid_t> pid_{0};
    int code_ = -1;
    std::string out_, err_;
};

}  // namespace testing_support
