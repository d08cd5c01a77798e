#include "service/TaldoDownloadUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tools.h"
#include "foundation/Tprotocol.h"
#include "platform/Application.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/ProgramKind.h"
#include "platform/RegistryStore.h"
#include "service/MessageUnit.h"

namespace {

const char* const kServiceName = "TaldoDownloadService";
const char* const kLanguageKey = "Software\\Dovrane System GmbH\\Zarn Downloadterminal";
constexpr double kMsPerDay = 24.0 * 60 * 60 * 1000;

// The rows of the service's own failures, in the log of its error rows.
void ServiceRow(const AnsiString& process, const AnsiString& message, const AnsiString& extended) {
    if (!IniFileEx) return;  // before the start: standard error only
    try {
        ProtocolError(nullptr, process, message, extended, kServiceName,
                      AllUserDataFolder("Norvale"));
    } catch (...) {
    }
}

}  // namespace

TTaldoDownloadService::TTaldoDownloadService() : TService(kServiceName, "Norvale") {
    platform::SetApplicationTitle(kServiceName);
    messageForm_ = std::make_unique<TMessageForm>(this);
    OnStart = [this](TService* s, bool& started) { ServiceStart(s, started); };
    OnExecute = [this](TService* s) { ServiceExecute(s); };
    OnPause = [this](TService* s, bool& paused) { ServicePause(s, paused); };
    OnContinue = [this](TService* s, bool& continued) { ServiceContinue(s, continued); };
    OnStop = [this](TService* s, bool& stopped) { ServiceStop(s, stopped); };
    OnShutdown = [this](TService* s) { ServiceShutdown(s); };
}

TTaldoDownloadService::~TTaldoDownloadService() = default;

std::shared_ptr<ScLoaderThread> TTaldoDownloadService::Loader() const {
    std::lock_guard lock(loaderMutex_);
    return loader_;
}

bool TTaldoDownloadService::LoaderStillRunning() const {
    std::lock_guard lock(loaderMutex_);
    const auto last = lastLoader_.lock();
    return last && last->State() != 2;
}

void TTaldoDownloadService::NewParameter() {
    if (auto loader = Loader()) loader->NewParameter();
}

void TTaldoDownloadService::LogMessage(const AnsiString& text) {
    TService::LogMessage(text);
    ServiceRow(kServiceName, text, "");
}

void TTaldoDownloadService::EndWith(int status, const AnsiString& reason) {
    SetExitCode(status);
    // "Dienst endet mit Status %d"
    ServiceRow(kServiceName, Format(LoadStr(61001), status), reason);
}

void TTaldoDownloadService::LoaderEnded(TThreadEx* thread, bool tooManyErrors) {
    {
        std::lock_guard lock(loaderMutex_);
        if (!thread || loader_.get() != thread) return;
        loader_.reset();
    }
    if (!stopRequested_) {
        if (tooManyErrors)
            EndWith(ServiceExitTooManyErrors, LoadStr(50014));
        else
            EndWith(ServiceExitLoaderEnded, thread->Name() + LoadStr(22013));
    }
    ServiceThread()->Terminate();
}

// ---- Handlers ----------------------------------------------------------------------------------

void TTaldoDownloadService::ServiceStart(TService*, bool& started) {
    TThreadEx::Initialize();
    RegistryEx = new TRegistryEx;
    IniFileEx = new TIniFileEx(ServiceIniFileName());
    messageForm_->SetEcho(Foreground());
    {
        std::lock_guard lock(loaderMutex_);
        loader_ = TThreadEx::Create<ScLoaderThread>(messageForm_.get());
        lastLoader_ = loader_;
    }
    NewParameter();
    started = true;
}

void TTaldoDownloadService::ServiceExecute(TService*) {
    TDateTime last = 0.0;
    while (!ServiceThread()->Terminated()) {
        const TDateTime now = Now();
        if (last > now || last + Secondes(1) < now) {
            last = now;
            CheckNewParameter();
        }
        // Requests are taken as they come; the wait ends at the next registry check.
        const double untilCheck = (last + Secondes(1) - Now()) * kMsPerDay + 1;
        ServiceThread()->ProcessRequests(static_cast<int>(std::clamp(untilCheck, 0.0, 1001.0)));
    }
}

bool TTaldoDownloadService::TakeNewParameter() {
    platform::RegistryTransaction cycle(HKEY_LOCAL_MACHINE);
    if (!RegistryEx->ValueExists("Service\\NewParameter", HKEY_LOCAL_MACHINE)) return false;
    if (RegistryEx->Read("Service\\NewParameter", 1, HKEY_LOCAL_MACHINE) == 0) return false;
    RegistryEx->Write("Service\\NewParameter", 0, HKEY_LOCAL_MACHINE);
    return true;
}

void TTaldoDownloadService::CheckNewParameter() {
    try {
        if (!TakeNewParameter()) return;
        NewParameter();
        if (IniFileEx->ValueExists("Service\\Language"))
            platform::LanguagePack().SwitchToLocale(
                static_cast<unsigned>(IniFileEx->Read("Service\\Language", 0)));
    } catch (...) {
        // Dropped: the next change sets the value again.
    }
}

void TTaldoDownloadService::ServicePause(TService*, bool& paused) {
    if (auto loader = Loader()) loader->Pause();
    paused = true;
}

void TTaldoDownloadService::ServiceContinue(TService*, bool& continued) {
    if (auto loader = Loader()) loader->Continue();
    continued = true;
}

void TTaldoDownloadService::ServiceStop(TService*, bool&) {
    stopRequested_ = true;
    if (auto loader = Loader()) {
        try {
            loader->Delete(kStopSeconds);  // its Terminate opens the pause gate
        } catch (const Exception& e) {
            EndWith(ServiceExitStopTimeout, e.Message);
        }
    }
}

void TTaldoDownloadService::ServiceShutdown(TService*) {
    stopRequested_ = true;
    try {
        TThreadEx::Finalize();
    } catch (const Exception& e) {
        EndWith(ServiceExitStopTimeout, e.Message);
    }
}

// ---- Entry -------------------------------------------------------------------------------------

int TaldoDownloadServiceMain(const std::vector<AnsiString>& arguments,
                             const platform::ServiceProgramOptions& options) {
    // Refused before anything is made: no folder, no registry, no state.
    const platform::ServiceSwitches switches = platform::ParseServiceSwitches(arguments);
    if (!switches.Unknown.empty())
        return platform::RefuseServiceSwitch(kServiceName, switches.Unknown);
    bool threadsLeft = false;
    int code = platform::ServiceExitFailure;
    try {
        platform::SetProgramWithoutWindow(true);
        AllUserDataFolder("Norvale");  // made first on a fresh machine: one level at a time
        const AnsiString modules = AllUserDataFolder("Norvale\\Resource");
        // The install puts the language modules where the language pack reads them.
        if (switches.Install) platform::InstallLanguageModules(platform::ProgramFolder());
        platform::TLanguagePack& pack = platform::LanguagePack();
        pack.Load(modules);
        try {
            pack.InitializeFromRegistry(kLanguageKey);
        } catch (const Exception&) {
            // Silent: the language last stored there is not installed (any more).
        }
        auto service = std::make_unique<TTaldoDownloadService>();
        code = platform::RunServiceProgram(*service, arguments, options);
        threadsLeft = service->LoaderStillRunning();
        if (!threadsLeft) service.reset();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kServiceName, e.what());
        ServiceRow(kServiceName, e.what(), "");
        code = platform::ServiceExitFailure;
    }
    if (threadsLeft) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
