// An owner form that stands in for the main window: a root TFormEx that records every report a
// worker thread hands it, as one line "<callback>:<text>" each ("Message:#t", "Detail:#t",
// "Break", "Error:#t", "MaxErrors:#t", "NoErrors", "Refresh", "ThreadEnds"), with the reporting
// thread beside it. PumpUntil runs the main thread's queue (platform/Dispatcher.h) meanwhile.
// Qt-free and header-only, so benchmarks use it too.
//
// Main thread only (the callbacks run there).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "foundation/TThreadEx.h"
#include "platform/Dispatcher.h"

namespace manager_testing {

// Runs the main thread's queue until condition holds; false after limitMs (a guard against a
// hanging test, not a measure of speed).
inline bool PumpUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        platform::WaitAndProcessMessages(5);
    }
    return true;
}

class TRecordingOwner : public TFormEx {
  public:
    struct Report {
        std::string line;
        TThreadEx* thread;
    };

    std::vector<Report> Reports;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const Report& r : Reports) lines.push_back(r.line);
        return lines;
    }
    // Waits until at least n reports arrived.
    bool WaitForReports(size_t n, int limitMs = 20000) {
        return PumpUntil([&] { return Reports.size() >= n; }, limitMs);
    }

    void Refresh() override { Add("Refresh", nullptr); }
    void Message(TThreadEx* t, const AnsiString& text) override { Add("Message:" + text, t); }
    void MessageDetail(TThreadEx* t, const AnsiString& text) override { Add("Detail:" + text, t); }
    void MessageBreak(TThreadEx* t) override { Add("Break", t); }
    void ExceptionMessage(TThreadEx* t, const AnsiString& text) override {
        Add("Error:" + text, t);
    }
    void ExceptionMessageMaxErrors(TThreadEx* t, const AnsiString& text) override {
        Add("MaxErrors:" + text, t);
    }
    void NoErrors(TThreadEx* t) override { Add("NoErrors", t); }
    void ThreadEnds(TThreadEx* t) override { Add("ThreadEnds", t); }

  private:
    void Add(std::string line, TThreadEx* thread) { Reports.push_back({std::move(line), thread}); }
};

}  // namespace manager_testing
