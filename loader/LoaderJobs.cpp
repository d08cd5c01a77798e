// The jobs of a dialogue under LoaderMutex: the terminal's protocol file, the commissioning, the
// configuration and the firmware upload.
#include "loader/internal/LoaderJobs.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "foundation/Tools.h"
#include "loader/LanguageFiles.h"
#include "loader/TerminalConfig.h"
#include "loader/UpdateFolder.h"
#include "loader/internal/LoaderParts.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/StringTable.h"

using loader_internal::ChangeRecord;
using loader_internal::Flag;
using platform::JoinPath;
using platform::MemTable;

namespace {

constexpr unsigned kProtocolSizeLimit = 2000000;
constexpr int kPrepareFirmware = 200;

// The steps that the upload jobs share, on the parts of the thread that runs them.
class UploadJob {
  public:
    UploadJob(LoaderThread* thread, const AnsiString& updateFolder, const AnsiString& deviceId)
        : thread_(thread),
          parts_(loader_internal::PartsOf(thread)),
          updateFolder_(updateFolder),
          deviceId_(deviceId) {}

    void Say(int text) { ThreadMessage(LoadStr(text), thread_, deviceId_); }

    // The path in the update folder as messages show it.
    AnsiString PathOf(const std::vector<AnsiString>& names) const {
        AnsiString path = updateFolder_;
        for (const AnsiString& name : names) path = JoinPath(path, name);
        return path;
    }

    void FillConfig() { FillTerminalConfig(config_, &parts_.tables->TaldoTerminals); }

    // Nothing is written before the folder is known to exist (an empty setting would name a file
    // in the current or the root folder).
    void CheckUpdateFolder() const {
        if (updateFolder_.empty()) throw Exception(LoadStr(50033));
        if (!platform::FolderExists(updateFolder_))
            throw Exception(Format(LoadStr(50034), updateFolder_));
    }

    void WriteInitConfig() {
        CheckUpdateFolder();
        WriteTerminalInitConfig(config_, PathOf({"NutInit.CFG"}));
    }

    // W without the fill: "Nut.CFG" and every language file.
    void WriteConfigAndLanguages() {
        CheckUpdateFolder();
        WriteTerminalConfig(config_, PathOf({"Nut.CFG"}));
        WriteLanguageFiles(updateFolder_);
    }

    // P: the prepare command only for firmware 200 and later.
    void Prepare() {
        ThreadMessage(LoadStr(50139) + " ...", thread_, deviceId_);  // "Datei-Upload Vorbereiten"
        const int firmware =
            parts_.tables->TaldoTerminals.FieldByName("FirmwareVersion").AsInteger();
        if (firmware < kPrepareFirmware) return;
        if (!KommPrepareUpload(Connection())) throw EKommunikation(LoadStr(50139), Connection());
    }

    // U of a file of the update folder (names: its path below the folder); progress only for the
    // boot loader and the firmware. errorText names the path.
    void Upload(int message, const std::vector<AnsiString>& names, int errorText,
                bool progress = false) {
        if (message) Say(message);
        const AnsiString shown = PathOf(names);
        const AnsiString local = Staged(shown, FindWhateverCase(updateFolder_, names));
        if (!KommUploadFile(Connection(), local, progress ? UploadProgress : nullptr,
                            progress ? parts_.progressThread : nullptr))
            throw EKommunikation(Format(LoadStr(errorText), shown), Connection());
    }

    // The path of the terminal's language file ("Language." + the record's language).
    AnsiString LanguageFileName() const { return "Language." + config_.Language; }

    // A: activation and restart.
    void ActivateAndRestart() {
        Say(50099);  // "Datei-Upload aktivieren ..."
        if (!KommActivateUpload(Connection())) throw EKommunikation(LoadStr(50100), Connection());
        Say(50055);  // "System-Neustart ..."
        if (!KommRestart(Connection())) throw EKommunikation(LoadStr(50056), Connection());
    }

    void FlashBootloader() {
        Say(50070);  // "Bootloader flashen ..."
        if (!KommFlashBootloader(Connection())) throw EKommunikation(LoadStr(50071), Connection());
    }

    // C: the job's flags, once the terminal has accepted the restart.
    void ClearFlags(std::initializer_list<const char*> fields) {
        ChangeRecord(parts_, [&](MemTable& t) {
            for (const char* field : fields) t.FieldByName(field).SetAsBoolean(false);
        });
    }

    // R: the terminal restarts, the line is about to drop.
    [[noreturn]] void AwaitRestart() {
        ThreadMessageBreak(thread_);
        throw EKommunikation(LoadStr(50119), 0, KommBusy);  // "Warte auf Neustart ..."
    }

    bool AutoUpdate() const { return Flag(parts_.tables->TaldoTerminals, "TransmitAutoUpdate"); }

  private:
    TKommConnection& Connection() { return *parts_.connection; }

    // What the upload reads for the path shown: the path itself when none is found (the upload
    // then fails with the open error of that path); the file found when its name is the one
    // shown (the upload sends the name of the path it reads); else a link of that name to the
    // file found in other letter case, in a folder of the job's own, so the terminal gets the
    // file under the name it expects.
    AnsiString Staged(const AnsiString& shown, const AnsiString& found) {
        if (found.empty()) return shown;
        if (platform::NameOfPath(found) == platform::NameOfPath(shown)) return found;
        if (!stage_)
            stage_ = std::make_unique<loader_internal::DialogueFolder>(parts_.downloadFolder);
        const AnsiString link = JoinPath(stage_->Path(), platform::NameOfPath(shown));
        ::unlink(link.c_str());
        if (::symlink(found.c_str(), link.c_str()) != 0) RaiseErrno();
        return link;
    }

    LoaderThread* thread_;
    loader_internal::ThreadParts parts_;
    AnsiString updateFolder_;
    AnsiString deviceId_;
    TerminalConfig config_;
    std::unique_ptr<loader_internal::DialogueFolder> stage_;
};

}  // namespace

namespace loader_internal {

void TransmitConfiguration(LoaderThread* thread, const AnsiString& updateFolder,
                           const AnsiString& deviceId) {
    UploadJob job(thread, updateFolder, deviceId);
    job.Say(50047);  // "Konfiguration übertragen ..."
    job.FillConfig();
    job.WriteConfigAndLanguages();
    job.Prepare();
    job.Upload(50062, {"Nut.CFG"}, 50063);
    job.Upload(50068, {job.LanguageFileName()}, 50069);
    job.ActivateAndRestart();
    job.ClearFlags({"TransmitConfig"});
    job.Say(50050);  // "Konfiguration übertragen - Ok !"
    job.AwaitRestart();
}

void TransmitFirmware(LoaderThread* thread, const AnsiString& updateFolder,
                      const AnsiString& deviceId) {
    UploadJob job(thread, updateFolder, deviceId);
    job.Say(50051);  // "Softwareupdate übertragen ..."
    job.Say(50059);  // "System-Dateien erstellen ..."
    job.FillConfig();
    job.WriteConfigAndLanguages();
    job.Prepare();
    job.Say(50066);  // "Programm-Datei übertragen ..."
    // With TransmitAutoUpdate the firmware that goes with this program version, whatever
    // TransmitUpdate says.
    const bool automatic = job.AutoUpdate();
    const std::vector<AnsiString> firmware =
        automatic ? std::vector<AnsiString>{ProgramVersionText(), "NutApp.bin"}
                  : std::vector<AnsiString>{"NutApp.Bin"};
    if (FindWhateverCase(updateFolder, firmware).empty())
        // "Programm-Datei '%s' für Auto-Update nicht gefunden", "Programm-Datei '%s' übertragen"
        throw EKommunikation(Format(LoadStr(automatic ? 50106 : 50067), job.PathOf(firmware)), 0,
                             0);
    job.Upload(0, firmware, 50067, true);
    job.Upload(50062, {"Nut.CFG"}, 50063);
    job.Upload(50068, {job.LanguageFileName()}, 50069);
    job.ActivateAndRestart();
    job.ClearFlags({"TransmitUpdate", "TransmitConfig"});
    job.Say(50057);  // "Softwareupdate übertragen - Ok !"
    job.AwaitRestart();
}

}  // namespace loader_internal

void CommissionTerminal(LoaderThread* thread, const AnsiString& updateFolder,
                        const AnsiString& deviceId) {
    UploadJob job(thread, updateFolder, deviceId);
    job.Say(50058);  // "Inbetriebnahme/Neuinitialisierung ..."
    job.FillConfig();
    job.Say(50059);  // "System-Dateien erstellen ..."
    job.WriteInitConfig();
    job.WriteConfigAndLanguages();
    job.Prepare();
    job.Upload(50060, {"NutInit.CFG"}, 50061);
    job.Upload(50062, {"Nut.CFG"}, 50063);
    job.Upload(50064, {"MmcLoad.Bin"}, 50065, true);
    job.Upload(50066, {"NutApp.Bin"}, 50067, true);
    job.Upload(50068, {job.LanguageFileName()}, 50069);
    job.FlashBootloader();
    job.ActivateAndRestart();
    job.ClearFlags(
        {"ErstInbetriebnahme", "NeuInitialisierung", "TransmitUpdate", "TransmitConfig"});
    job.Say(50072);  // "Inbetriebnahme/Neuinitialisierung - Ok!"
    job.AwaitRestart();
}

void DownloadProtocolFile(LoaderThread* thread, const AnsiString& protocolFolder,
                          const AnsiString& deviceId) {
    const loader_internal::ThreadParts parts = loader_internal::PartsOf(thread);
    TTabellen& tables = *parts.tables;
    loader_internal::ClearFlagAfter(parts, "DownloadProtocol", [&] {
        if (protocolFolder.empty()) throw Exception(LoadStr(50006));
        if (!platform::FolderExists(protocolFolder))
            throw Exception(Format(LoadStr(50007), protocolFolder));
        const AnsiString name =
            ReplaceChar(tables.TaldoTerminals.FieldByName("MACAddress").AsString(), ':', '-') +
            ".TXT";
        if (!KommValidFileName(Utf8ToWide(name))) throw Exception(LoadStr(50032));
        const AnsiString target = JoinPath(protocolFolder, name);
        // Fetched into a folder of the dialogue's own, then moved: a failed fetch or move leaves
        // the previous file whole.
        const loader_internal::DialogueFolder local(parts.downloadFolder);
        ThreadMessage(Format(LoadStr(50039), target, kProtocolSizeLimit), thread, deviceId);
        KommDownloadFile(*parts.connection, u"/NutProtocol.TXT", kProtocolSizeLimit, local.Path(),
                         UploadProgress, parts.progressThread, 0, 0);
        MoveFileExA(JoinPath(local.Path(), "NutProtocol.TXT"), target, 0);
        ThreadMessage(Format(LoadStr(50042), target), thread, deviceId);  // "Dateiname=%s - Ok !"
        ThreadMessageBreak(thread);
    });
}
