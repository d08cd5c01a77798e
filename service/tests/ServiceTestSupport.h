// The service's end-to-end fixture: the loader's root (program folder, settings, terminal rows,
// simulators) with the service program started as a process of its own, a pipe server of the
// test's own that records every message, and waits for the service's state.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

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
#include "platform/DateTime.h"
#include "platform/Locations.h"
#include "platform/ServiceHost.h"
#include "platform/SharedFile.h"
#include "platform/WinError.h"
#include "testing/Processes.h"

namespace service_test {

constexpr const char* kServiceName = "TaldoDownloadService";

using testing_support::WaitUntil;
using Process = testing_support::ProgramProcess;

inline bool WaitForState(int state, int seconds = 20) {
    return WaitUntil([&] { return platform::QueryServiceStatus(kServiceName).State == state; },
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

// The report lines a foreground service printed: each begins with the local date and time
// ("dd/mm/yyyy hh:nn:ss") and a word for its kind; further lines of a report are indented.
struct ReportLine {
    std::string when;  // "yyyymmddhhnnss", comparable as text
    std::string text;  // the rest, further lines joined with "\n"
};
// The stamp of a local time as ReportLine::when has it.
inline std::string WhenOf(TDateTime time) {
    return FormatDateTime("yyyymmddhhnnss", time);
}
// The report lines of an output; a line that is neither a report nor its continuation gives a
// report with an empty stamp, so a test sees it.
inline std::vector<ReportLine> ReportLines(const std::string& output) {
    std::vector<ReportLine> lines;
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 4, "    ") == 0 && !lines.empty()) {
            lines.back().text += "\n" + line.substr(4);
            continue;
        }
        const bool stamped = line.size() > 20 && line[2] == '/' && line[5] == '/' &&
                             line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
                             line[19] == ' ';
        if (!stamped) {
            lines.push_back({"", line});
            continue;
        }
        lines.push_back({line.substr(6, 4) + line.substr(3, 2) + line.substr(0, 2) +
                             line.substr(11, 2) + line.substr(14, 2) + line.substr(17, 2),
                         line.substr(20)});
    }
    return lines;
}
inline bool HasReport(const std::string& output, const std::string& text) {
    for (const ReportLine& line : ReportLines(output))
        if (line.text == text) return true;
    return false;
}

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
