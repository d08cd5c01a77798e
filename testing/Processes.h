// Child processes for tests of files that two programs share.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <vector>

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

}  // namespace testing_support
