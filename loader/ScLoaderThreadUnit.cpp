/*
 * Runs the terminal-polling thread. ExecuteBegin reads the settings, removes folders left by
 * earlier runs, creates a private download folder and starts the server for terminals that connect
 * in. Each ExecuteEx call then takes one step: a settings pass, a back-off pause, opening the
 * tables, or one table row. ExecuteEnd undoes this setup. Settings, the download folder and the
 * server are shared with client threads, so they are read and replaced only under settingsMutex_
 * or serverMutex_. The report routines forward a line to whichever of the two thread classes is
 * given.
 */
#include "loader/ScLoaderThreadUnit.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "foundation/ExceptionEx.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TVerbindungsArt.h"
#include "foundation/Tools.h"
#include "foundation/Tprotocol.h"
#include "loader/TCPIPClientThread.h"
#include "loader/internal/GprsServer.h"
#include "loader/internal/LoaderFolder.h"
#include "loader/internal/LoaderParts.h"
#include "platform/Dispatcher.h"
#include "platform/Format.h"
#include "platform/StringTable.h"

// RunJobs holds this for a terminal's upload jobs, so jobs of different dialogues do not overlap.
TMutexSem LoaderMutex;

namespace {

const char* const kLogName = "TaldoDownloadService";
// Names both the download folder and the leftovers that ExecuteBegin removes, so folders of
// earlier runs are found by this prefix.
const char* const kFolderPrefix = "taldo-loader-";

// Every row of the loader goes into the one service log in the shared data folder, beside the
// rows of the program that hosts it: its ring position lives in the ini file under the log's
// name, so a second file of that name would move the first one's position and overwrite it.
AnsiString LogFolder() {
    return AllUserDataFolder("Norvale");
}

// The log row of an exception raised inside a handler of the pass (or by the pass itself).
void LogException(const char* process, const Exception& e) {
    // The cast lets the ExceptionEx overload log the extended type whenever the exception is one.
    if (const auto* ex = dynamic_cast<const ExceptionEx*>(&e))
        ProtocolException(nullptr, process, *ex, kLogName, LogFolder());
    else
        ProtocolException(nullptr, process, e, kLogName, LogFolder());
}

// Runs a handler body; an exception raised inside it is logged under process. Returns it (or
// null) so the caller may raise it again.
template <class F>
std::exception_ptr Guarded(const char* process, F&& body) {
    // Only Exception-derived errors are caught and logged; anything else passes through unlogged.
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
                    LogFolder());
}

// A loader setting; raises "IniFile-Objekt nicht initialisiert" without the ini object.
template <class T>
T Setting(const char* key, const T& fallback) {
    if (!IniFileEx) throw Exception(LoadStr(22000));
    return IniFileEx->Read(key, fallback);
}

// The settings of the dialogues.
LoaderSettings ReadLoaderSettings() {
    // Missing keys give a polling cycle of 60 and empty folders.
    LoaderSettings s;
    s.PollingCycle = Setting("Allgemein\\PollingZyklusProTerminalSek", 60);
    s.TransferFolder = Setting("Allgemein\\TransferVerzeichnis", AnsiString());
    s.UpdateFolder = Setting("Allgemein\\UpdateVerzeichnis", AnsiString());
    s.ProtocolFolder = Setting("Allgemein\\ProtocolVerzeichnis", AnsiString());
    return s;
}

// __cxa_demangle allocates with malloc, hence the free deleter. When demangling fails, the mangled
// name is returned, which ByThreadClass then rejects.
AnsiString ClassName(const std::type_info& type) {
    const char* mangled = type.name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? AnsiString(name.get()) : AnsiString(mangled);
}

}  // namespace

AnsiString LoaderThreadClassName(const LoaderThread* thread) {
    return thread ? ClassName(typeid(*thread)) : AnsiString();
}

AnsiString ThreadClassName(const TThreadEx* thread) {
    return thread ? ClassName(typeid(*thread)) : AnsiString();
}

// ---- Reports of the loader routines ------------------------------------------------------------

void ThreadMessage(const AnsiString& text, LoaderThread* thread, const AnsiString& deviceId) {
    // An empty device id leaves the text without the id prefix.
    const AnsiString line = deviceId.empty() ? text : deviceId + " - " + text;
    loader_internal::ByThreadClass(
        thread, [&](ScLoaderThread* polling) { polling->SyncMessage(line); },
        [&](TTCPIPClientThread* client) { client->SyncMessage(line); });
}

void ThreadExceptionMessage(const AnsiString& text, LoaderThread* thread,
                            const AnsiString& deviceId) {
    const AnsiString line = deviceId.empty() ? text : deviceId + " - " + text;
    loader_internal::ByThreadClass(
        thread, [&](ScLoaderThread* polling) { polling->SyncExceptionMessage(line); },
        [&](TTCPIPClientThread* client) { client->SyncExceptionMessage(line); });
}

void ThreadMessageBreak(LoaderThread* thread) {
    loader_internal::ByThreadClass(
        thread, [](ScLoaderThread* polling) { polling->SyncMessageBreak(); },
        [](TTCPIPClientThread* client) { client->SyncMessageBreak(); });
}

// ---- ScLoaderThread ----------------------------------------------------------------------------

ScLoaderThread::ScLoaderThread(TFormEx* owner) : TThreadEx(owner, "Terminal-Polling", 0) {
    // Every exchange on the line first calls gate_.Pass(), as Sleep and ExecuteEx do. One gate
    // therefore controls the thread both between commands and between passes.
    connection_.BeforeExchange = [this] { gate_.Pass(); };
    // The thread starts inside the constructor, after the hook above is set.
    Resume();
}

ScLoaderThread::~ScLoaderThread() = default;

void ScLoaderThread::NewParameter() {
    // The flag first: an open that forgets the abort request still sees it (RepeatPendingAbort).
    parametersChanged_ = 1;
    connection_.AbortRequest = KommAbortStop;
    KommAbort(connection_);
}

// The abort goes to the line first so that a running command ends. Then the thread is marked
// terminated, and only then is gate_ released.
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

// An open may lose an abort requested before or during it. A pending settings change or
// termination raises the abort again.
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

// Empty before ExecuteBegin and after ExecuteEnd. A folder that is no longer intact is replaced
// under the lock by a new private one.
AnsiString ScLoaderThread::DownloadFolder() {
    std::lock_guard lock(settingsMutex_);
    if (!downloadFolder_) return AnsiString();
    if (!downloadFolder_->Intact())
        downloadFolder_ =
            std::make_unique<loader_internal::OwnedFolder>(TemporaryFolder(), kFolderPrefix);
    return downloadFolder_->Path();
}

// Settings reach settings_ in two steps. The cycle and the transfer and update folders are written
// at once. The protocol folder is written only after the server took its port and state, so a
// server failure leaves the old one in place.
void ScLoaderThread::ReadParameters() {
    tables_->OpenTables(false);
    const LoaderSettings s = ReadLoaderSettings();
    {
        std::lock_guard lock(settingsMutex_);
        settings_.PollingCycle = s.PollingCycle;
        pollingCycle_ = s.PollingCycle;
        settings_.TransferFolder = s.TransferFolder;
        settings_.UpdateFolder = s.UpdateFolder;
    }
    // The server: a move to another port ends the connections of the old one first. A port in
    // use ends the settings here (before the protocol folder).
    loader_internal::GprsServer& server = *Server();
    // Deactivating before the port change ends the connections on the old port.
    if (IniFileEx->Read("Gprs\\HostPort", 8001) != server.Port()) {
        server.SetActive(false);
        server.SetPort(IniFileEx->Read("Gprs\\HostPort", 8001));
    }
    server.SetActive(IniFileEx->Read("Gprs\\ServerAcitve", 0) != 0);
    std::lock_guard lock(settingsMutex_);
    settings_.ProtocolFolder = s.ProtocolFolder;
}

// parametersChanged_ = 1 makes the first ExecuteEx a settings pass. On failure the server is
// detached under serverMutex_ but destroyed outside it, and the tables are dropped before the
// exception goes on.
void ScLoaderThread::ExecuteBegin() {
    TThreadEx::ExecuteBegin();
    parametersChanged_ = 1;
    tables_ = std::make_unique<TTabellen>(&TablesMutex);
    try {
        // A terminal may connect in before the first pass has read the settings.
        const LoaderSettings s = ReadLoaderSettings();
        loader_internal::RemoveAbandonedFolders(TemporaryFolder(), kFolderPrefix);
        auto folder =
            std::make_unique<loader_internal::OwnedFolder>(TemporaryFolder(), kFolderPrefix);
        {
            std::lock_guard lock(settingsMutex_);
            settings_ = s;
            pollingCycle_ = s.PollingCycle;
            downloadFolder_ = std::move(folder);
        }
        auto server = std::make_shared<loader_internal::GprsServer>(
            [this](std::unique_ptr<TServerClientWinSocket> socket) {
                return ServerGetThread(std::move(socket));
            },
            [this](const AnsiString& text) { ReportServerError(text); });
        {
            std::lock_guard lock(serverMutex_);
            server_ = server;
        }
        server->SetPort(Setting("Gprs\\HostPort", 8001));
        server->SetActive(Setting("Gprs\\ServerAcitve", 0) != 0);
    } catch (...) {
        std::shared_ptr<loader_internal::GprsServer> server;
        {
            std::lock_guard lock(serverMutex_);
            server = std::exchange(server_, nullptr);
        }
        server.reset();
        tables_.reset();
        throw;
    }
    ServiceLogComment(60991);  // "Dienststart"
}

// Client threads are ended before the server is dropped and the tables are reset. The folder is
// taken out under the lock and removed outside it.
void ScLoaderThread::ExecuteEnd() {
    ServiceLogComment(60957);  // "Dienstende"
    KommClose(connection_, 0);
    if (const auto server = Server()) {
        TerminateClientThreads();
        // A client thread that outlived the wait reports no more: the owner learns next that
        // the loader has ended.
        server->CloseReports();
        std::lock_guard lock(serverMutex_);
        server_.reset();
    }
    tables_.reset();
    std::unique_ptr<loader_internal::OwnedFolder> folder;
    {
        std::lock_guard lock(settingsMutex_);
        folder = std::move(downloadFolder_);
    }
    if (folder) folder->Remove();
    TThreadEx::ExecuteEnd();
}

std::shared_ptr<loader_internal::GprsServer> ScLoaderThread::Server() const {
    std::lock_guard lock(serverMutex_);
    return server_;
}

// Null without a server or while it is inactive; ChangeRecord then edits the tables directly.
TerminalTableThread* ScLoaderThread::SharedTableThread() const {
    const auto server = Server();
    return server && server->Active() ? &server->TableSpans() : nullptr;
}

std::vector<std::shared_ptr<TTCPIPClientThread>> ScLoaderThread::ClientThreads() const {
    const auto server = Server();
    return server ? server->Clients() : std::vector<std::shared_ptr<TTCPIPClientThread>>();
}

// shared_from_this needs this thread to be owned by a shared_ptr. Each client thread gets a shared
// reference to the loader and to the server.
std::shared_ptr<TTCPIPClientThread> ScLoaderThread::ServerGetThread(
    std::unique_ptr<TServerClientWinSocket> socket) {
    return std::make_shared<TTCPIPClientThread>(
        std::static_pointer_cast<ScLoaderThread>(shared_from_this()), Server(), std::move(socket));
}

void ScLoaderThread::NotifyClientThreads() {
    for (const auto& client : ClientThreads()) client->NewParameter();
}

void ScLoaderThread::TerminateClientThreads() {
    // The server stops accepting first, so that no connection comes in behind the loop.
    if (const auto server = Server()) server->Shutdown();
}

// The message reaches the owner only while an owner exists and the server's reports are open.
// ExecuteEnd closes them with CloseReports.
void ScLoaderThread::ReportServerError(const AnsiString& text) {
    const auto server = Server();
    platform::Synchronize([&] {
        if (server && server->ReportsOpen() && Owner()) Owner()->ExceptionMessage(this, text);
    });
}

// When TakeMark reports a mark for this id and the row does not yet read connected-in, the tables
// are reloaded.
void ScLoaderThread::LearnConnectedIn(const AnsiString& deviceId) {
    const auto server = Server();
    if (server && server->TakeMark(deviceId) &&
        tables_->TaldoTerminals.FieldByName("VerbindungsArt").AsInteger() != vaConnectedIn)
        tables_->ReloadTables();
}

void ScLoaderThread::SettingsPass() {
    SyncMessageBreak();
    SyncMessage(LoadStr(50022));  // "Parameter ..."
    // Cleared before reading, so a NewParameter during the read sets it again and causes another
    // pass.
    parametersChanged_ = 0;
    ReadParameters();
    NotifyClientThreads();
    SyncMessage(LoadStr(50023));  // "Parameter - Ok !"
    SyncMessageBreak();
    // A zero error time ends any running back-off.
    lastErrorTime_ = 0.0;
}

void ScLoaderThread::OpenTablesPass() {
    SyncMessageBreak();
    SyncMessage(LoadStr(50009));  // "Datenbank öffnen ..."
    tables_->OpenTables(true);
    // The tables are left on the last row, so the first RowPass wraps to the first row.
    tables_->TaldoTerminals.Last();
    SyncMessage(LoadStr(50010));  // "Datenbank öffnen - Ok !"
    SyncMessageBreak();
}

void ScLoaderThread::RowPass() {
    platform::MemTable& terminals = tables_->TaldoTerminals;
    // One row per pass, in a ring: after the last row, the next pass starts at the first.
    terminals.Next();
    if (terminals.Eof()) terminals.First();
    const platform::Field& mac = terminals.FieldByName("MACAddress");
    // An invalid id is a plain Exception and so counts toward the error limit.
    if (!loader_internal::ValidDeviceId(mac)) throw Exception(LoadStr(50032));
    const AnsiString deviceId = mac.AsString();
    LearnConnectedIn(deviceId);
    // A terminal that a client thread serves is not opened here.
    const auto server = Server();
    // A due row is polled only when BeginPoll agrees. EndPoll pairs every successful BeginPoll on
    // both paths.
    if (loader_internal::IsDue(terminals, Settings().PollingCycle, Now()) &&
        server->BeginPoll(deviceId)) {
        try {
            PollRow(deviceId);
        } catch (...) {
            server->EndPoll();
            throw;
        }
        server->EndPoll();
    }
    // Reached only after a row went through without error. It resets the count used by back-off
    // and by the error limit.
    errorCounter_ = 0;
}

// The line is closed and the view refreshed on success and on failure alike. Any Exception leaves
// with the device id in front of its message. Firmware from 351 upward is passed as newFirmware =
// 1.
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

// Takes one step per call, in this priority: termination, settings pass, back-off pause, opening
// the tables, one row. The handlers are tried in the order written, and each returns before the
// closing Sleep.
void ScLoaderThread::ExecuteEx() {
    gate_.Pass();
    try {
        try {
            if (Terminated()) throw EUserAbort();
            if (parametersChanged_)
                SettingsPass();
            else if (loader_internal::BackOffHolds(errorCounter_, lastErrorTime_, Now()))
                ;
            else if (!tables_->TablesOpen())
                OpenTablesPass();
            else if (!tables_->TaldoTerminals.IsEmpty())
                RowPass();
        } catch (const ETableAccess& e) {
            // Table and communication errors raise the count to 1 but no further, so they only
            // cause back-off and never end the thread.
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
            // A user abort is reported, and Terminate is called again.
            Guarded("ScLoaderThread::ExecuteEx-7", [&] { SyncExceptionMessage(e.Message); });
            Terminate();
            return;
        } catch (const ExceptionEx& e) {
            Guarded("ScLoaderThread::ExecuteEx-8", [&] {
                lastErrorTime_ = Now();
                SyncExceptionMessage(e.Message + "\n" + e.ExtendedText);
                if (errorCounter_ <= 5) ++errorCounter_;
            });
            // Example: a count of 4 becomes 5 here, and the exception goes to the outer handler,
            // which stops the thread.
            if (errorCounter_ >= 5) throw;
            return;
        } catch (const Exception& e) {
            // Only this handler passes on an exception raised by its own reporting. That exception
            // reaches the outer handler and stops the thread.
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
    // Reached after a successful step or during a back-off pause.
    SyncNoErrors("");
    Sleep(1000);
}
