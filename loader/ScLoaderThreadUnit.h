// The polling thread of the loader and the dialogue with one terminal.
//
// ScLoaderThread walks the rows of the terminal table, one row per pass and one pass about every
// second: it reads its settings when asked (NewParameter), opens the tables, tests whether the
// row's terminal is due, opens and identifies it (OpenTerminal), runs the dialogue with it
// (ProcessTerminal: archive period, VEXU files, clock, the jobs under LoaderMutex, end of
// transfer) and closes the line.
// Errors are reported to the owner form; a link or table error holds the thread for 10 s, five
// other errors without an error-free row between them end it.
// While "Gprs\ServerAcitve" is set it also runs the server of terminals that connect in (port
// "Gprs\HostPort"), whose connections are served by TTCPIPClientThread (loader/
// TCPIPClientThread.h); the polling thread never opens a terminal that one of them serves. The
// loader's end, a deactivation and a move to another port end every such connection and wait
// for its thread.
//
// Threads: NewParameter, Terminate and ClientThreads may be called from any thread; the first
// two reach the line only through the connection's abort request and KommAbort. ExecuteBegin and
// ExecuteEnd run on the main thread, everything else on the loader thread that runs the routine.
// The free functions report through the thread they are given, which must be the calling
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/MutexSem.h"
#include "foundation/TThreadEx.h"
#include "link/ASYN.h"
#include "platform/DateTime.h"
#include "platform/PauseGate.h"
#include "platform/Text.h"
#include "platform/WinSocket.h"
#include "tables/TaldoLoaderTabellenUnit.h"

class TTCPIPClientThread;
class TerminalTableThread;
namespace loader_internal {
class GprsServer;
class OwnedFolder;
struct ThreadParts;
}  // namespace loader_internal

// What the loader's routines receive as their thread: the polling thread or the thread of a
// terminal that connected in. The routines tell them apart by their exact class name (letters
// compared without regard to case), so a class derived from either is refused with
// "Unerwartete TThread-Klasse".
class LoaderThread {
  public:
    virtual ~LoaderThread() = default;
};

// The class name of the thread's object ("ScLoaderThread", "TTCPIPClientThread").
AnsiString LoaderThreadClassName(const LoaderThread* thread);
// The class name of the sender of a report ("ScLoaderThread", "TTCPIPClientThread"): how an
// owner form tells a terminal that connected in from the polling thread. Empty for none.
AnsiString ThreadClassName(const TThreadEx* thread);

// The loader's settings ("Allgemein\..."), as one copy.
struct LoaderSettings {
    int PollingCycle = 60;  // minutes between two complete downloads of a terminal
    AnsiString TransferFolder;
    AnsiString UpdateFolder;
    AnsiString ProtocolFolder;
};

// Serialises the upload and protocol-file jobs of the loader threads of this process (they share
// the update folder).
extern TMutexSem LoaderMutex;

class ScLoaderThread : public TThreadEx, public LoaderThread {
  public:
    // Made with TThreadEx::Create<ScLoaderThread>(owner); starts at once.
    explicit ScLoaderThread(TFormEx* owner);
    ~ScLoaderThread() override;

    // Any thread: aborts a transfer in progress; the next pass re-reads the settings.
    void NewParameter();
    // Any thread: aborts a transfer in progress and ends the thread after the current pass.
    void Terminate() override;

    // Any thread: pause. The thread holds at its next gate (before a pass, in its sleeps, before
    // each frame exchange of its line; never while it holds TablesMutex) until Continue; its line
    // stays open and it goes on from there. Terminate opens the gate for good.
    void Pause() { gate_.Close(); }
    void Continue() { gate_.Open(); }
    // Whether the thread waits at its gate now.
    bool HeldAtGate() const { return gate_.Holding(); }

    // A copy of the settings (the threads of terminals that connected in take them per dialogue).
    LoaderSettings Settings() const;
    // The polling cycle of the settings alone, without a lock (read once a second by every
    // thread of a terminal connected in).
    int PollingCycle() const { return pollingCycle_; }
    // The thread's private folder for downloads (mode 0700, below TemporaryFolder(), held by
    // this thread while it runs: loader/internal/LoaderFolder.h), made afresh when a clean-up of
    // the temporary folder removed it; empty before ExecuteBegin and after ExecuteEnd. Raises
    // the Windows error when it cannot be made. ExecuteBegin first removes the folders that
    // loaders killed before their end left behind.
    AnsiString DownloadFolder();

    // Opens and identifies the terminal of the current row; firmwareVersion := the version it
    // reports. On failure after the open the line is closed again.
    void OpenTerminal(const AnsiString& deviceId, unsigned short& firmwareVersion);

    // The thread's own tables and connection (the loader routines and the tests use them).
    TTabellen* Tables() const { return tables_.get(); }
    TKommConnection& Connection() { return connection_; }

    // The live threads of terminals that connected in (a snapshot; empty without a server).
    std::vector<std::shared_ptr<TTCPIPClientThread>> ClientThreads() const;
    // The loader thread only: while the server is active, the thread on which the client threads
    // change their records, which the polling thread's changes join; null otherwise.
    TerminalTableThread* SharedTableThread() const;

  protected:
    void ExecuteBegin() override;
    void ExecuteEnd() override;
    void ExecuteEx() override;
    // TThreadEx::Sleep behind the pause gate.
    void Sleep(unsigned long ms);

    // Reads the settings from the ini file, closes the tables and sets the server up.
    void ReadParameters();
    // The thread of a connection the server accepted (a new one for each).
    std::shared_ptr<TTCPIPClientThread> ServerGetThread(
        std::unique_ptr<TServerClientWinSocket> socket);
    // Asks every client thread to reload its table before its next dialogue.
    void NotifyClientThreads();
    // Stops accepting, ends every client connection and waits (bounded) for their threads.
    void TerminateClientThreads();

  private:
    friend void ThreadMessage(const AnsiString&, LoaderThread*, const AnsiString&);
    friend void ThreadExceptionMessage(const AnsiString&, LoaderThread*, const AnsiString&);
    friend void ThreadMessageBreak(LoaderThread*);
    friend void UploadProgress(int, TThreadEx*);

    void SettingsPass();
    void OpenTablesPass();
    void RowPass();
    void PollRow(const AnsiString& deviceId);
    // Reloads the copy of the table when a client thread has set the row of deviceId to kind 8
    // since (the copy must know it before it decides on the row).
    void LearnConnectedIn(const AnsiString& deviceId);
    std::shared_ptr<loader_internal::GprsServer> Server() const;
    // An accept that failed, for the owner form.
    void ReportServerError(const AnsiString& text);
    // A stop asked for while the line was being opened (the open forgets the abort request).
    void RepeatPendingAbort();

    // The tables and the table thread of the thread's record changes.
    loader_internal::ThreadParts RecordChangeParts() const;
    void OpenLine(int kind);
    void OpenTcpLine();
    void CheckIdentity(const AnsiString& deviceId, const AnsiString& id,
                       unsigned short firmwareVersion);

    uint16_t errorCounter_ = 0;
    TDateTime lastErrorTime_ = 0.0;
    std::atomic<int> parametersChanged_{0};
    mutable std::mutex settingsMutex_;
    LoaderSettings settings_;
    std::atomic<int> pollingCycle_{60};                             // settings_.PollingCycle
    std::unique_ptr<loader_internal::OwnedFolder> downloadFolder_;  // under settingsMutex_
    TKommConnection connection_;
    platform::PauseGate gate_;
    std::unique_ptr<TTabellen> tables_;
    mutable std::mutex serverMutex_;
    std::shared_ptr<loader_internal::GprsServer> server_;  // under serverMutex_
};

// Reports for the thread that runs a loader routine: text with deviceId and " - " in front
// (when deviceId is not empty), an error text, a separator. Another thread class raises
// "Unerwartete TThread-Klasse".
void ThreadMessage(const AnsiString& text, LoaderThread* thread, const AnsiString& deviceId);
void ThreadExceptionMessage(const AnsiString& text, LoaderThread* thread,
                            const AnsiString& deviceId);
void ThreadMessageBreak(LoaderThread* thread);

// The dialogue with one terminal whose line is open and identified. full: a terminal of the
// table (its current row is read and written); 0: one that connected in without a row, whose
// files go to the global transfer folder and which has no table fields. newFirmware: file names
// travel as UTF-16 (firmware 351 and later). Every failure is an exception. The jobs of a full
// dialogue (protocol file, then at most one upload) run under LoaderMutex; when it stays busy
// for 1000 ms they are skipped after a wait of 60 s, which an abort request of the line
// (Terminate, NewParameter) ends within 100 ms.
void ProcessTerminal(LoaderThread* thread, const AnsiString& transferFolder,
                     const AnsiString& updateFolder, const AnsiString& protocolFolder, int full,
                     const AnsiString& deviceId, int newFirmware);

// Fetches every new VEXU file of the terminal into the transfer folder and archives it there,
// one after the other. A file appears in the transfer folder only complete, with the terminal's
// time as its local last-write time, and is archived only after it lies there on disk.
void DownloadVexuFiles(LoaderThread* thread, const AnsiString& transferFolder, int full,
                       const AnsiString& deviceId, int wideNames);

// Fetches the terminal's "/NutProtocol.TXT" (at most 2000000 bytes) into the protocol folder as
// the row's MACAddress with "-" for ":" and ".TXT"; DownloadProtocol is cleared after every
// attempt. A failed fetch or move leaves the previous file whole.
void DownloadProtocolFile(LoaderThread* thread, const AnsiString& protocolFolder,
                          const AnsiString& deviceId);

// Commissioning: writes "NutInit.CFG", "Nut.CFG" and the language files into the update folder,
// uploads them with "MmcLoad.Bin" and "NutApp.Bin", flashes the boot loader, activates and
// restarts; then clears ErstInbetriebnahme, NeuInitialisierung, TransmitUpdate and
// TransmitConfig and raises the restart exception (50119, status 54). Any failure before the
// restart was accepted leaves the flags set. Call with LoaderMutex held.
void CommissionTerminal(LoaderThread* thread, const AnsiString& updateFolder,
                        const AnsiString& deviceId);

// The progress callback of the loader's file transfers: a sign of life (NoErrors) of a polling
// thread; nothing for any other thread.
void UploadProgress(int percent, TThreadEx* thread);
