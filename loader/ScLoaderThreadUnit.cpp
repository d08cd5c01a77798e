#include "loader/ScLoaderThreadUnit.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "foundation/ExceptionEx.h"
#include "foundation/TIniFileEx.h"
#include "foundation/Tools.h"
#include "foundation/Tprotocol.h"
#include "loader/internal/LoaderParts.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

TMutexSem LoaderMutex;

namespace {

const char* const kLogName = "TaldoDownloadService";
const char* const kFolderPrefix = "taldo-loader-";

// The log row of an exception raised inside a handler of the pass (or by the pass itself).
void LogException(const char* process, const Exception& e) {
    if (const auto* ex = dynamic_cast<const ExceptionEx*>(&e))
        ProtocolException(nullptr, process, *ex, kLogName, "");
    else
        ProtocolException(nullptr, process, e, kLogName, "");
}

// Runs a handler body; an exception raised inside it is logged under process. Returns it (or
// null) so the caller may raise it again.
template <class F>
std::exception_ptr Guarded(const char* process, F&& body) {
    try {
        body();
    } catch (const Exception& e) {
        LogException(process, e);
        return std::current_exception();
    }
    return nullptr;
}

void ServiceLogComment(int process) {
    ProtocolComment(nullptr, LoadStr(process),
                    LoadStr(60992) + UserName() + ", Computer= " + ComputerName(), "", kLogName,
                    AllUserDataFolder("Norvale"));
}

}  // namespace

AnsiString LoaderThreadClassName(const LoaderThread* thread) {
    if (!thread) return "";
    const char* mangled = typeid(*thread).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? AnsiString(name.get()) : AnsiString(mangled);
}

// ---- Reports of the loader routines ------------------------------------------------------------

void ThreadMessage(const AnsiString& text, LoaderThread* thread, const AnsiString& deviceId) {
    const AnsiString line = deviceId.empty() ? text : deviceId + " - " + text;
    loader_internal::PollingThread(thread)->SyncMessage(line);
}

void ThreadExceptionMessage(const AnsiString& text, LoaderThread* thread,
                            const AnsiString& deviceId) {
    const AnsiString line = deviceId.empty() ? text : deviceId + " - " + text;
    loader_internal::PollingThread(thread)->SyncExceptionMessage(line);
}

void ThreadMessageBreak(LoaderThread* thread) {
    loader_internal::PollingThread(thread)->SyncMessageBreak();
}

// ---- ScLoaderThread ----------------------------------------------------------------------------

ScLoaderThread::ScLoaderThread(TFormEx* owner) : TThreadEx(owner, "Terminal-Polling", 0) {
    connection_.BeforeExchange = [this] { gate_.Pass(); };
    Resume();
}

ScLoaderThread::~ScLoaderThread() = default;

void ScLoaderThread::NewParameter() {
    // The flag first: an open that forgets the abort request still sees it (RepeatPendingAbort).
    parametersChanged_ = 1;
    connection_.AbortRequest = KommAbortStop;
    KommAbort(connection_);
}

void ScLoaderThread::Terminate() {
    connection_.AbortRequest = KommAbortStop;
    KommAbort(connection_);
    TThreadEx::Terminate();
    gate_.Release();
}

void ScLoaderThread::Sleep(unsigned long ms) {
    gate_.Pass();
    TThreadEx::Sleep(ms);
}

void ScLoaderThread::RepeatPendingAbort() {
    if (parametersChanged_ || Terminated()) {
        connection_.AbortRequest = KommAbortStop;
        KommAbort(connection_);
    }
}

LoaderSettings ScLoaderThread::Settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

AnsiString ScLoaderThread::DownloadFolder() {
    std::lock_guard lock(settingsMutex_);
    if (!downloadFolder_.empty() && !loader_internal::IsPrivateFolder(downloadFolder_))
        downloadFolder_ = loader_internal::MakePrivateFolder(TemporaryFolder(), kFolderPrefix);
    return downloadFolder_;
}

void ScLoaderThread::ReadParameters() {
    tables_->OpenTables(false);
    if (!IniFileEx) throw Exception(LoadStr(22000));  // "IniFile-Objekt nicht initialisiert"
    LoaderSettings s = Settings();
    s.PollingCycle = IniFileEx->Read("Allgemein\\PollingZyklusProTerminalSek", 60);
    s.TransferFolder = IniFileEx->Read("Allgemein\\TransferVerzeichnis", "");
    s.UpdateFolder = IniFileEx->Read("Allgemein\\UpdateVerzeichnis", "");
    {
        std::lock_guard lock(settingsMutex_);
        settings_.PollingCycle = s.PollingCycle;
        settings_.TransferFolder = s.TransferFolder;
        settings_.UpdateFolder = s.UpdateFolder;
    }
    // The server of terminals that connect in ("Gprs\HostPort", "Gprs\ServerAcitve") is set up
    // here by its own change, before the protocol folder is read.
    const AnsiString protocolFolder = IniFileEx->Read("Allgemein\\ProtocolVerzeichnis", "");
    std::lock_guard lock(settingsMutex_);
    settings_.ProtocolFolder = protocolFolder;
}

void ScLoaderThread::ExecuteBegin() {
    TThreadEx::ExecuteBegin();
    parametersChanged_ = 1;
    tables_ = std::make_unique<TTabellen>(&TablesMutex);
    try {
        // The server socket of terminals that connect in is created here by its own change.
        const AnsiString folder =
            loader_internal::MakePrivateFolder(TemporaryFolder(), kFolderPrefix);
        std::lock_guard lock(settingsMutex_);
        downloadFolder_ = folder;
    } catch (...) {
        tables_.reset();
        throw;
    }
    ServiceLogComment(60991);  // "Dienststart"
}

void ScLoaderThread::ExecuteEnd() {
    ServiceLogComment(60957);  // "Dienstende"
    KommClose(connection_, 0);
    // The client threads and the server socket of terminals that connect in end here.
    TerminateClientThreads();
    tables_.reset();
    AnsiString folder;
    {
        std::lock_guard lock(settingsMutex_);
        folder = std::exchange(downloadFolder_, AnsiString());
    }
    if (!folder.empty()) loader_internal::RemoveFolderTree(folder);
    TThreadEx::ExecuteEnd();
}

bool ScLoaderThread::HeldByBackOff() const {
    if (errorCounter_ == 0) return false;
    const TDateTime now = Now();
    // A clock set back ends the back-off too, or the thread would stand still until it caught up.
    return !(lastErrorTime_ + Secondes(10) < now) && !(now < lastErrorTime_);
}

void ScLoaderThread::SettingsPass() {
    SyncMessageBreak();
    SyncMessage(LoadStr(50022));  // "Parameter ..."
    parametersChanged_ = 0;
    ReadParameters();
    NotifyClientThreads();
    SyncMessage(LoadStr(50023));  // "Parameter - Ok !"
    SyncMessageBreak();
    lastErrorTime_ = 0.0;
}

void ScLoaderThread::OpenTablesPass() {
    SyncMessageBreak();
    SyncMessage(LoadStr(50009));  // "Datenbank öffnen ..."
    tables_->OpenTables(true);
    tables_->TaldoTerminals.Last();
    SyncMessage(LoadStr(50010));  // "Datenbank öffnen - Ok !"
    SyncMessageBreak();
}

void ScLoaderThread::RowPass() {
    platform::MemTable& terminals = tables_->TaldoTerminals;
    terminals.Next();
    if (terminals.Eof()) terminals.First();
    const platform::Field& mac = terminals.FieldByName("MACAddress");
    if (!loader_internal::ValidDeviceId(mac)) throw Exception(LoadStr(50032));
    if (loader_internal::IsDue(terminals, Settings().PollingCycle, Now())) PollRow(mac.AsString());
    errorCounter_ = 0;
}

void ScLoaderThread::PollRow(const AnsiString& deviceId) {
    try {
        unsigned short firmwareVersion = 0;
        OpenTerminal(deviceId, firmwareVersion);
        try {
            const LoaderSettings s = Settings();
            ProcessTerminal(this, s.TransferFolder, s.UpdateFolder, s.ProtocolFolder, 1, deviceId,
                            firmwareVersion >= 351);
        } catch (...) {
            KommClose(connection_, 0);
            SyncRefresh();
            throw;
        }
        KommClose(connection_, 0);
        SyncRefresh();
    } catch (Exception& e) {
        e.Message = Format("%s - %s", deviceId, e.Message);
        throw;
    }
}

void ScLoaderThread::ExecuteEx() {
    gate_.Pass();
    try {
        try {
            if (Terminated()) throw EUserAbort();
            if (parametersChanged_)
                SettingsPass();
            else if (HeldByBackOff())
                ;
            else if (!tables_->TablesOpen())
                OpenTablesPass();
            else if (!tables_->TaldoTerminals.IsEmpty())
                RowPass();
        } catch (const ETableAccess& e) {
            Guarded("ScLoaderThread::ExecuteEx-5", [&] {
                lastErrorTime_ = Now();
                if (errorCounter_ == 0) errorCounter_ = 1;
                SyncExceptionMessage(e.Message);
            });
            return;
        } catch (const EKommunikation& e) {
            Guarded("ScLoaderThread::ExecuteEx-6", [&] {
                lastErrorTime_ = Now();
                if (errorCounter_ == 0) errorCounter_ = 1;
                if (e.Status == KommUserAbort)
                    SyncExceptionMessage(LoadStr(22006));  // "Abbruch durch Benutzer"
                else
                    SyncExceptionMessage(e.Message + "\n" + e.ExtendedText);
            });
            return;
        } catch (const EUserAbort& e) {
            Guarded("ScLoaderThread::ExecuteEx-7", [&] { SyncExceptionMessage(e.Message); });
            Terminate();
            return;
        } catch (const ExceptionEx& e) {
            Guarded("ScLoaderThread::ExecuteEx-8", [&] {
                lastErrorTime_ = Now();
                SyncExceptionMessage(e.Message + "\n" + e.ExtendedText);
                if (errorCounter_ <= 5) ++errorCounter_;
            });
            if (errorCounter_ >= 5) throw;
            return;
        } catch (const Exception& e) {
            if (auto inner = Guarded("ScLoaderThread::ExecuteEx-9", [&] {
                    lastErrorTime_ = Now();
                    SyncExceptionMessage(e.Message);
                    if (errorCounter_ <= 5) ++errorCounter_;
                }))
                std::rethrow_exception(inner);
            if (errorCounter_ >= 5) throw;
            return;
        }
    } catch (const Exception& e) {
        LogException("ScLoaderThread::ExecuteEx-4", e);
        SyncMessageBreak();
        SyncExceptionMessageMaxErrors(LoadStr(50014));  // "*** Abbruch durch zu viele Fehler ***"
        SyncMessageBreak();
        Terminate();
        return;
    }
    SyncNoErrors("");
    Sleep(1000);
}
