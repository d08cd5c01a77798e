// The download service: TTaldoDownloadService runs the polling thread of the loader under the
// service host (platform/ServiceHost.h), watches HKEY_LOCAL_MACHINE "Service\NewParameter" about
// once a second, and pauses, continues and stops the polling thread on request.
//
// Exit statuses of the program: 0 after a requested stop (or shut-down) that completed, the
// host's own (1 failure, 2 usage, 3 a second instance), and
//   10 the polling thread ended by too many errors,
//   11 the polling thread ended by itself otherwise (at its start: the GPRS port in use, its
//      folders not made),
//   12 a stop whose polling thread did not end within its bound (the process ends all the same).
// Each of 10 to 12 leaves a row in the service's log.
//
// Threads: the handlers run on the service thread; LoaderEnded on the main thread (the message
// form's ThreadEnds); NewParameter and Loader on any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/TThreadEx.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/ServiceHost.h"
#include "platform/Text.h"

class TMessageForm;

enum : int {
    ServiceExitTooManyErrors = 10,
    ServiceExitLoaderEnded = 11,
    ServiceExitStopTimeout = 12,
};

class TTaldoDownloadService : public platform::TService {
  public:
    // The service "TaldoDownloadService" (display name "Norvale"); the application title becomes
    // "TaldoDownloadService" (the registry key and the log name); makes the message form.
    TTaldoDownloadService();
    ~TTaldoDownloadService() override;

    // Tells the polling thread to re-read its settings (when it runs).
    void NewParameter();
    // The polling thread while it runs (a shared reference: it stays valid after its end).
    std::shared_ptr<ScLoaderThread> Loader() const;
    // Main thread: the thread has ended. When it is the polling thread and no stop was asked
    // for, its end stops the service with status 10 (tooManyErrors) or 11.
    void LoaderEnded(TThreadEx* thread, bool tooManyErrors);
    // Whether a polling thread is still running (after a stop that timed out).
    bool LoaderStillRunning() const;

    TMessageForm* MessageForm() const { return messageForm_.get(); }

    void ServiceStart(platform::TService* sender, bool& started);
    void ServiceExecute(platform::TService* sender);
    void ServicePause(platform::TService* sender, bool& paused);
    void ServiceContinue(platform::TService* sender, bool& continued);
    void ServiceStop(platform::TService* sender, bool& stopped);
    void ServiceShutdown(platform::TService* sender);

    // Standard error and an error row of the service's log.
    void LogMessage(const AnsiString& text) override;

    // Seconds the stop waits for the polling thread.
    static constexpr unsigned long kStopSeconds = 10;

  private:
    // The registry watch: takes "Service\NewParameter" and resets it in one locked cycle of the
    // store, then acts on it. Nothing of it raises.
    void CheckNewParameter();
    static bool TakeNewParameter();
    // The end of the service by a status other than 0: its log row and the status.
    void EndWith(int status, const AnsiString& reason);

    std::unique_ptr<TMessageForm> messageForm_;
    mutable std::mutex loaderMutex_;
    std::shared_ptr<ScLoaderThread> loader_;
    std::weak_ptr<ScLoaderThread> lastLoader_;  // to see a thread that outlived its stop
    std::atomic<bool> stopRequested_{false};
};

// The program's entry: an unknown switch is refused before anything is made (status 2); then the
// language pack ("/INSTALL" first installs the language modules of the program's folder into
// "Norvale/Resource", where the pack reads them), the service object and the host. Any exception
// goes to standard error and the log. Returns the exit status; when a stop left the polling
// thread running, the process ends here at once (std::_Exit, no static destructors under the
// thread).
int TaldoDownloadServiceMain(const std::vector<AnsiString>& arguments,
                             const platform::ServiceProgramOptions& options);
