// What the loader's routines share: the parts of the thread that runs them, record changes of
// the current terminal row, the rules of the polling pass and of opening a terminal, and the
// per-dialogue download folder.
// Thread: each function runs on the loader thread that owns the tables and connection it is
// given; the rules are pure.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/TThreadEx.h"
#include "link/ASYN.h"
#include "loader/ScLoaderThreadUnit.h"
#include "platform/DateTime.h"
#include "platform/MemTable.h"
#include "platform/Text.h"
#include "tables/TaldoLoaderTabellenUnit.h"
#include "tables/TerminalTableThread.h"

class TTCPIPClientThread;

namespace loader_internal {

// Runs polling(ScLoaderThread*) or client(TTCPIPClientThread*) by the thread's class name;
// another class raises "Unerwartete TThread-Klasse".
void ByThreadClass(LoaderThread* thread, const std::function<void(ScLoaderThread*)>& polling,
                   const std::function<void(TTCPIPClientThread*)>& client);

// The parts of a loader thread, taken by its class name ("Unerwartete TThread-Klasse" for
// another class).
struct ThreadParts {
    TTabellen* tables = nullptr;
    TKommConnection* connection = nullptr;
    TThreadEx* progressThread = nullptr;  // what UploadProgress is handed
    AnsiString downloadFolder;            // the thread's private folder for downloads
    // Where its record changes are saved together with the other threads' (a client thread's
    // always, the polling thread's while the server is active); null: on the thread itself.
    TerminalTableThread* tableThread = nullptr;
};
ThreadParts PartsOf(LoaderThread* thread);

// LockReloadAndEdit, change(row), PostAndUnlock; CancelAndUnlock and the failure passes on when
// the change or the post fails. With the parts of a thread that has a table thread: the change
// is made there, saved together with the changes of the other threads.
void ChangeRecord(TTabellen& tables, const std::function<void(platform::MemTable&)>& change);
void ChangeRecord(const ThreadParts& parts, const std::function<void(platform::MemTable&)>& change);

// Runs attempt, then sets the row's Boolean field to false (ChangeRecord) whatever the attempt's
// outcome: a one-shot request. The attempt's exception passes on after the change; a failure of
// the change itself takes its place.
void ClearFlagAfter(const ThreadParts& parts, const char* field,
                    const std::function<void()>& attempt);

// A Boolean field of the current row as the loader tests it (Null is false).
bool Flag(const platform::MemTable& row, const char* field);

// The device id of a row is a text of exactly 17 characters.
bool ValidDeviceId(const platform::Field& macAddress);

// Whether the current row's terminal is due for a poll at now (local time).
bool IsDue(const platform::MemTable& row, int pollingCycleMinutes, TDateTime now);
// Whether the polling cycle since last has run out at now, or the clock was set back before it.
bool CycleRunOut(TDateTime last, int pollingCycleMinutes, TDateTime now);
// Whether the 10 s back-off after an error still holds at now. A clock set back before the
// error ends it too, or the thread would stand still until the clock caught up.
bool BackOffHolds(uint16_t errorCounter, TDateTime lastErrorTime, TDateTime now);

// The automatic-update rule on a record in edit: a firmware below the programs' own version
// asks for the update (and drops the configuration and update jobs); one that is not below
// clears the request.
void AutomaticUpdateRule(platform::MemTable& row, unsigned short firmwareVersion);

// The address of a TCP/IP terminal: the factory address for a commissioning, the DHCP host
// name "QXT" + the twelve hex digits of the device id, else the row's address.
struct TcpAddress {
    AnsiString host;
    int port = 0;
};
TcpAddress TerminalAddress(const platform::MemTable& row);

// The serial number of a terminal's USB converter: "DV" + the last three bytes of its id.
AnsiString UsbSerialNumber(const AnsiString& deviceId);

// A folder of its own for one dialogue's downloads, made below the thread's private folder and
// removed with everything in it when the object ends.
class DialogueFolder {
  public:
    explicit DialogueFolder(const AnsiString& privateFolder);
    ~DialogueFolder();
    DialogueFolder(const DialogueFolder&) = delete;
    DialogueFolder& operator=(const DialogueFolder&) = delete;
    const AnsiString& Path() const { return path_; }

  private:
    AnsiString path_;
};

// A private folder (mode 0700) below parent, made with mkdtemp; raises the Windows error.
AnsiString MakePrivateFolder(const AnsiString& parent, const char* prefix);
// Whether path is a folder (not a link) of this process's user that only that user may enter.
bool IsPrivateFolder(const AnsiString& path);
// Removes a folder with everything in it; errors are ignored.
void RemoveFolderTree(const AnsiString& folder) noexcept;

}  // namespace loader_internal
