/*
 * Writes one data-medium preparation into a folder that the operator chooses, and reports the
 * outcome. PrepareDataMedium runs a Preparation whose Run checks the mode and fills the terminal
 * configuration from the current record. It then checks the update folder and the firmware files,
 * asks for the folder, and rejects one with no mount or mounted at "/". Next it deletes the
 * fixed-name files, writes the mode's files and finally stores the folder in the registry. Each
 * writing step ends in Finish, which syncs the medium before it clears the row's order flag.
 * DataMediumMenuItemClick wraps all of this in error and information boxes.
 */
#include "manager/DataMedium.h"

#include <exception>
#include <iterator>
#include <vector>

#include "foundation/ExceptionEx.h"
#include "foundation/TFile.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tools.h"
#include "link/ASYN.h"
#include "loader/ArchivePeriod.h"
#include "loader/LanguageFiles.h"
#include "loader/TerminalConfig.h"
#include "loader/UpdateFolder.h"
#include "manager/FileDialogs.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/MediumFiles.h"
#include "platform/MountTable.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"
#include "tables/TaldoLoaderTabellenUnit.h"

using platform::JoinPath;

namespace {

enum : int {
    kProtocolCaption = 72510,    // "Protokoll auf Datenträger speichern"
    kProtocolOk = 72511,         // "Protokoll auf Datenträger speichern - Ok !"
    kMissingUpdateFile = 74500,  // "Datei '%s' im Verzeichnis für 'Software-Update' nicht ..."
};

// These are the seed, multiplier and increment that ScrambleBytes uses for the upload identifier.
// With this seed the first byte is XORed with 2817 >> 8 = 11.
constexpr uint16_t kScrambleKey = 2817;
constexpr uint16_t kScrambleMultiplier = 3;
constexpr uint16_t kScrambleIncrement = 99;
constexpr unsigned long kUploadIdentSize = 10;
// A file of this unit: read and write access, shared for both; created when missing.
constexpr unsigned long kMediumFileMode = 0x42;
constexpr unsigned long kOpenAlways = 4;

struct ModeTexts {
    int caption;
    int success;  // 0: the caption + " - Ok !"
};
// The table is indexed by mode, 0 to 6. Modes 3, 4 and 5 share caption 5061 and have no success
// text of their own, so they get the caption plus " - Ok !".
const ModeTexts kModes[] = {
    {50025, 50026},
    {50091, 50092},
    {50027, 50028},
    {5061, 0},
    {5061, 0},
    {5061, 0},
    {kProtocolCaption, kProtocolOk},
};

const ModeTexts& TextsOf(int mode) {
    // Any index outside 0..6 raises. Run and both text functions therefore reject a bad mode
    // before doing anything else.
    if (mode < 0 || mode >= static_cast<int>(std::size(kModes)))
        throw Exception(Format("Ungültiger Modus %d", mode));
    return kModes[mode];
}

AnsiString Titled(const AnsiString& text) {
    return platform::ApplicationTitle() + " - " + text;
}

TIniFileEx& Settings() {
    if (!IniFileEx) throw Exception(LoadStr(22000));  // "IniFile-Objekt nicht initialisiert"
    return *IniFileEx;
}

TRegistryEx& Registry() {
    if (!RegistryEx) throw Exception("Registry-Objekt nicht initialisiert");
    return *RegistryEx;
}

AnsiString WithoutTrailingSlashes(AnsiString folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

void Flushed(TFile& file) {
    // The file is flushed before it is closed, so its data is handed on before the folder sync in
    // Finish.
    file.Flush();
    file.Close();
}

// The medium as one preparation writes it.
class Preparation {
  public:
    Preparation(int mode, TTabellen& tables, QWidget* owner)
        : mode_(mode), tables_(tables), owner_(owner) {}

    bool Run() {
        // The result is unused; the call is there for its range check, so a bad mode raises before
        // the record is read.
        TextsOf(mode_);
        FillTerminalConfig(config_, &tables_.TaldoTerminals);
        id_ = ReplaceChar(config_.MACAddress, ':', '-');
        // The three-character set holds a NUL byte, which the explicit length keeps. id_ becomes
        // part of file names in the medium's root, so a slash, backslash or NUL in it is refused.
        if (id_.find_first_of(AnsiString("/\\\0", 3)) != AnsiString::npos)
            throw Exception(LoadStr(50032));  // "Ungültige Geräte-Id"
        updateFolder_ = Settings().Read("Allgemein\\UpdateVerzeichnis", "");
        // Modes 3 and 5 skip the update-folder checks.
        if (mode_ != 3 && mode_ != 5) {
            // "Verzeichnis für 'Software-Update' nicht eingestellt" / "... nicht gefunden"
            if (updateFolder_.empty()) throw Exception(LoadStr(50089));
            if (!platform::FolderExists(updateFolder_)) throw Exception(LoadStr(50090));
        }
        // The firmware files are looked for before the medium is chosen, so that a missing
        // one leaves the medium as it was.
        if (mode_ == 1 || mode_ == 2) FromUpdateFolder("NutApp.Bin");
        if (mode_ == 2) FromUpdateFolder("MmcLoad.Bin");
        const AnsiString chosen = ChooseFolder();
        // An empty result means the dialog was cancelled. Nothing on the medium has been touched
        // at this point.
        if (chosen.empty()) return false;
        folder_ = WithoutTrailingSlashes(chosen);
        platform::MountEntry mount;
        // Both the found mount point and the folder are compared without trailing slashes. A
        // folder with no known mount, or one whose mount is "/", is refused.
        if (!platform::FindMount(folder_, mount) || WithoutTrailingSlashes(mount.MountPoint) == "/")
            throw Exception(LoadStr(60956));  // "Unterverzeichnisse sind nicht erlaubt"

        // Deleting first keeps a stale file of an earlier preparation or another mode from staying
        // beside the new ones.
        DeleteFixedFiles();
        try {
            WriteByMode();
        } catch (...) {
            // A failure of this cleanup is swallowed, so that the rethrow passes on the original
            // error of the writing step.
            try {
                DeleteFixedFiles();
            } catch (...) {
            }
            throw;
        }
        // The folder is stored as the dialog returned it, so the next dialog starts there. This
        // runs only after every write succeeded.
        Registry().Write("Configuration\\USBStickFilePath", chosen, HKEY_CURRENT_USER);
        return true;
    }

  private:
    AnsiString ChooseFolder() {
        const AnsiString start =
            Registry().Read("Configuration\\USBStickFilePath", "", HKEY_CURRENT_USER);
        // "Datenträger auswählen", "USB-Stick oder MMC-Karte"
        return manager::FolderDialog(owner_, LoadStr(60697) + " - " + LoadStr(60696), start);
    }

    AnsiString OnMedium(const AnsiString& name) const { return JoinPath(folder_, name); }
    AnsiString LanguageFile() const { return "Language." + config_.Language; }

    // The fixed-name files and the archive file, which a preparation writes anew.
    void DeleteFixedFiles() {
        // <id>.UPL and <id>.PRO are not in this list, so an existing download stick or protocol
        // request survives a new preparation.
        for (const AnsiString& name :
             {AnsiString("Nut.CFG"), LanguageFile(), AnsiString("NutApp.Bin"),
              AnsiString("MmcLoad.Bin"), AnsiString("NutInit.CFG"), id_ + ".ARC"}) {
            const AnsiString path = OnMedium(name);
            if (FileExistsEx(path)) DeleteFileEx(path);
        }
    }

    void WriteByMode() {
        switch (mode_) {
            case 0:
            case 1:
            case 2:
                WriteConfiguration();
                break;
            case 3:
            case 4:
                WriteDownloadStick();
                break;
            case 5:
                WriteArchiveActivation();
                break;
            case 6:
                WriteProtocolRequest();
                break;
        }
    }

    // The files on the device, then the order flag.
    void Finish(const char* orderFlag) {
        // When the sync fails, the system error is raised before any flag is cleared, so the row
        // still orders the transfer.
        if (!platform::Medium().SyncFolder(folder_)) RaiseLastWin32Error();
        // Modes 3 and 4 pass null and clear no flag. The edit names the row by its MAC address and
        // sets only that one field.
        if (orderFlag)
            tables_.ReloadMergeAndSave({TRecordChange{TRecordChange::Kind::Edit,
                                                      config_.MACAddress,
                                                      {{orderFlag, platform::Variant(false)}}}});
    }

    // The update folder's file of that name, whatever the case of its letters; a missing one
    // raises 74500 naming the file and the folder.
    AnsiString FromUpdateFolder(const AnsiString& name) const {
        const AnsiString found = FindWhateverCase(updateFolder_, {name});
        // An empty result from FindWhateverCase means no file of that name, in any letter case, is
        // in the folder.
        if (found.empty())
            throw Exception(Format(LoadStr(kMissingUpdateFile), name, updateFolder_));
        return found;
    }

    void CopyFromUpdateFolder(const AnsiString& name) {
        // The source is the path as found in the update folder. The copy on the medium takes the
        // requested spelling of the name.
        CopyFileExA(FromUpdateFolder(name), OnMedium(name), 0);
    }

    void WriteConfiguration() {
        WriteLanguageFiles(updateFolder_);
        WriteTerminalConfig(config_, OnMedium("Nut.CFG"));
        CopyFromUpdateFolder(LanguageFile());
        // Within modes 0 to 2, modes 1 and 2 add "NutApp.Bin", and mode 2 also adds the loader and
        // the init record.
        if (mode_ >= 1) CopyFromUpdateFolder("NutApp.Bin");
        if (mode_ == 2) {
            CopyFromUpdateFolder("MmcLoad.Bin");
            WriteTerminalInitConfig(config_, OnMedium("NutInit.CFG"));
        }
        Finish("TransmitConfig");
    }

    void WriteDownloadStick() {
        const AnsiString upl = OnMedium(id_ + ".UPL");
        WriteUploadIdent(upl);
        platform::MediumFiles& medium = platform::Medium();
        uint32_t attributes = 0;
        const bool known = medium.GetAttributes(upl, attributes);
        // Mode 4 needs the attribute to be readable and settable. Any failure there raises the
        // last system error.
        if (mode_ == 4) {
            if (!known || !medium.SetAttributes(upl, attributes | platform::FILE_ATTRIBUTE_SYSTEM))
                RaiseLastWin32Error();
        } else if (!known) {
            // Without FAT attributes there is no permanent stick to undo.
            if (GetLastError() != ERROR_NOT_SUPPORTED && GetLastError() != ERROR_ACCESS_DENIED)
                RaiseLastWin32Error();
        } else if ((attributes & platform::FILE_ATTRIBUTE_SYSTEM) &&
                   QueryMessageBox(static_cast<void*>(owner_), Titled(LoadStr(5061)),
                                   LoadStr(60996))) {
            // When the operator agrees, a permanent stick is turned into a one-time one by
            // clearing only the system bit; all other attributes stay.
            if (!medium.SetAttributes(upl, attributes & ~uint32_t{platform::FILE_ATTRIBUTE_SYSTEM}))
                RaiseLastWin32Error();
        }
        Finish(nullptr);
    }

    void WriteArchiveActivation() {
        platform::MemTable& row = tables_.TaldoTerminals;
        if (!row.FieldByName("ArchivAktivieren").AsBoolean())
            // "Terminal ist nicht für die Aktivierung des Archivs konfiguriert"
            throw Exception(LoadStr(60955));
        TDateTime from = 0.0, to = 0.0;
        ArchivePeriodOfRow(row, from, to);
        uint32_t start = 0, end = 0;
        if (!KommArchivePeriodValues(from, to, start, end))
            throw Exception(LoadStr(60954));  // "Fehler bei der Konvertierung des Datums ..."
        unsigned char bytes[8];
        // Both values are stored low byte first. For example, start 0x01020304 gives the bytes 04
        // 03 02 01, followed by the four bytes of end.
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<unsigned char>(start >> (8 * i));
            bytes[4 + i] = static_cast<unsigned char>(end >> (8 * i));
        }
        TFile arc(OnMedium(id_ + ".ARC"), kMediumFileMode, kOpenAlways);
        arc.Write(bytes, sizeof bytes);
        Flushed(arc);
        const AnsiString upl = OnMedium(id_ + ".UPL");
        // "Archiv aktivieren", "Sollen die Daten auch abgerufen werden ?"
        if (!FileExistsEx(upl) &&
            QueryMessageBox(static_cast<void*>(owner_), Titled(LoadStr(50116)), LoadStr(60952)))
            WriteUploadIdent(upl);
        Finish("ArchivAktivieren");
    }

    void WriteProtocolRequest() {
        // The file stays empty; its presence on the medium is the whole request.
        TFile pro(OnMedium(id_ + ".PRO"), kMediumFileMode, kOpenAlways);
        Flushed(pro);
        Finish("DownloadProtocol");
    }

    int mode_;
    TTabellen& tables_;
    QWidget* owner_;
    // config_ and id_ are filled at the start of Run, and folder_ only after the dialog. The Write
    // methods rely on all three.
    TerminalConfig config_;
    AnsiString id_;
    AnsiString updateFolder_;
    AnsiString folder_;
};

}  // namespace

bool PrepareDataMedium(int mode, TTabellen& tables, QWidget* owner) {
    return Preparation(mode, tables, owner).Run();
}

bool DataMediumMenuItemClick(int mode, TTabellen& tables, QWidget* window) {
    void* const owner = window;
    // The caption is built before the try, so an invalid mode raises from here rather than showing
    // a box.
    const AnsiString caption = Titled(DataMediumCaption(mode));
    try {
        if (!PrepareDataMedium(mode, tables, window)) return false;
    } catch (const ExceptionEx& e) {
        ExceptionMessageBox(owner, caption, e);
        return false;
    } catch (const Exception& e) {
        ExceptionMessageBox(owner, caption, e);
        return false;
    } catch (const std::exception& e) {
        // A std::exception gives only its what() text, shown in a plain error box.
        ErrorMessageBox(owner, caption, e.what());
        return false;
    }
    InfoMessageBox(owner, caption, DataMediumSuccessText(mode));
    return true;
}

AnsiString DataMediumCaption(int mode) {
    return LoadStr(TextsOf(mode).caption);
}

AnsiString DataMediumSuccessText(int mode) {
    const ModeTexts& texts = TextsOf(mode);
    // For mode 3 this yields LoadStr(5061) + " - Ok !". For mode 0 it yields LoadStr(50026).
    return texts.success ? LoadStr(texts.success) : LoadStr(texts.caption) + " - Ok !";
}

void WriteUploadIdent(const AnsiString& path) {
    // The text is converted before the resize, so the 10-byte limit counts encoded bytes, not
    // characters.
    std::string ident =
        Utf8ToCp1252(Settings().Read("Allgemein\\USBStickUploadIdent", "++PRESET++"));
    // A longer identifier is cut to 10 bytes, and a shorter one is filled with NUL bytes up to 10.
    ident.resize(kUploadIdentSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(ident.data());
    ScrambleBytes(bytes, bytes, kUploadIdentSize, kScrambleKey, kScrambleMultiplier,
                  kScrambleIncrement);
    TFile file(path, kMediumFileMode, kOpenAlways);
    file.Write(bytes, kUploadIdentSize);
    // Drops any tail that an older, longer file may have had beyond the 10 bytes just written.
    file.Truncate(-1);
    Flushed(file);
}

void ScrambleBytes(const unsigned char* in, unsigned char* out, unsigned long length, uint16_t key,
                   uint16_t multiplier, uint16_t increment) {
    for (unsigned long i = 0; i < length; ++i) {
        // As a worked example, an input byte 43 with key 2817 gives 43 XOR 11 = 32.
        out[i] = static_cast<unsigned char>(in[i] ^ (key >> 8));
        // The key then becomes (2817 + 32) * 3 + 99 = 8646, wrapped to 16 bits. It feeds on the
        // output byte, which is why unscrambling can rebuild the same sequence.
        key = static_cast<uint16_t>((key + out[i]) * multiplier + increment);
    }
}
