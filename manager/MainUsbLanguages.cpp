// The main window's part for USB plug-in detection, the language menu, further languages and the
// manuals.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QPushButton>
#include <QSocketNotifier>
#include <cctype>
#include <memory>
#include <set>
#include <vector>

#include "foundation/Conversions.h"
#include "foundation/Files.h"
#include "foundation/MessageBoxes.h"
#include "foundation/Utilities.h"
#include "manager/FileDialogs.h"
#include "manager/FormTexts.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "manager/RecordBinder.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/MountTable.h"
#include "platform/StringTable.h"
#include "platform/UsbDevices.h"
#include "platform/WinError.h"
#include "tables/TaldoLoaderTabellenUnit.h"

using platform::JoinPath;

namespace {

constexpr unsigned short kTerminalVendor = 0x0403;
constexpr unsigned short kTerminalProduct = 0xCDF7;
constexpr int kUsbDirect = 6;        // VerbindungsArt of a terminal on a USB line
constexpr int kShowMaximized = 3;    // SW_SHOWMAXIMIZED
constexpr size_t kSerialDigits = 6;  // after "DV": the device id's last three bytes

AnsiString Caption(int id) {
    return platform::ApplicationTitle() + " - " + LoadStr(id);
}

// "#VID_0403&PID_CDF7#DV": what a terminal's device name holds before its six digits.
AnsiString TerminalPattern() {
    return Format("#VID_%s&PID_%s#DV", USHORTToHEX(kTerminalVendor), USHORTToHEX(kTerminalProduct));
}

// The device id of a terminal's device name; empty when the name is no terminal's or the six
// characters after the pattern are not all there or not all hex digits.
AnsiString TerminalDeviceId(const AnsiString& deviceName) {
    const AnsiString pattern = TerminalPattern();
    const size_t at = deviceName.find(pattern);
    if (at == AnsiString::npos) return "";
    const AnsiString s = deviceName.substr(at + pattern.size(), kSerialDigits);
    if (s.size() < kSerialDigits) return "";
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    const AnsiString prefix = s.compare(0, 3, "5C3") == 0 ? "00:50:C2:" : "00:1B:99:";
    return prefix + s.substr(0, 2) + ":" + s.substr(2, 2) + ":" + s.substr(4, 2);
}

// The device events watched on the main loop, for the window's life. The notifier goes before
// the source whose descriptor it watches.
class UsbNotification : public QObject {
  public:
    explicit UsbNotification(TMainForm* form)
        : QObject(form),
          events_(platform::OpenUsbDeviceEvents()),
          notifier_(events_->Descriptor(), QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this, form] {
            manager::Guarded([this, form] {
                platform::UsbDeviceEvent event;
                while (events_->Receive(event)) form->WMDeviceChange(event);
            });
        });
    }

  private:
    std::unique_ptr<platform::UsbDeviceEvents> events_;
    QSocketNotifier notifier_;
};

}  // namespace

void TMainForm::InitUsbLanguages() {
    for (QAction* item :
         {WeitereSpracheninstallieren1, ManualDeutschMenuItem, ManualEnglishMenuItem,
          ManualDutchMenuItem, ManualFrenchMenuItem, ManualSpainMenuItem, ManualItalyMenuItem})
        item->setEnabled(true);
}

bool TMainForm::EditModeOn() const {
    return UebernehmenButton->isEnabledTo(this);
}

// ---------------------------------------------------------------------------------------------
// USB plug-in detection

void TMainForm::RegisterUsbNotification() {
    new UsbNotification(this);
}

void TMainForm::WMDeviceChange(const platform::UsbDeviceEvent& event) {
    if (event.Action != "add") return;
    const AnsiString id = TerminalDeviceId(
        UpperCase("#VID_" + event.Vendor + "&PID_" + event.Product + "#" + event.Serial));
    if (!id.empty()) NewUsbMacAddress = id;
}

void TMainForm::OfferUsbTerminal() {
    if (NewUsbMacAddress.empty() || NewUsbMacAddress == OfferedUsbMacAddress) return;
    // A locate would post the open edit, "&Neu" would go over it: the device waits.
    if (EditModeOn()) return;
    const AnsiString id = NewUsbMacAddress;
    OfferedUsbMacAddress = id;
    NewUsbMacAddress.clear();
    BringToFront();
    platform::MemTable& terminals = Tabellen->TaldoTerminals;
    if (!terminals.Locate("MacAddress", platform::Variant(id)) &&
        QueryMessageBox(this, Caption(50104), Format(LoadStr(50105), id))) {
        if (EditModeOn()) {
            // Another offer's "Yes" opened an edit while this box was open: asked again later.
            if (NewUsbMacAddress.empty()) NewUsbMacAddress = id;
        } else {
            EinfuegenButtonClick();
            if (terminals.State() == platform::DataSetState::Insert) {
                terminals.FieldByName("MACAddress").SetAsString(id);
                terminals.FieldByName("VerbindungsArt").SetAsInteger(kUsbDirect);
                TerminalBinder->Refresh();
            }
        }
    }
    OfferedUsbMacAddress.clear();
}

// ---------------------------------------------------------------------------------------------
// Languages

void TMainForm::FillLanguageMenu() {
    auto* group = new QActionGroup(LanguageMenu);
    group->setExclusive(true);
    // The items' check marks follow the pack's language, also after a switch that failed.
    auto showCurrent = [group] {
        const unsigned current = platform::LanguagePack().CurrentLocale();
        for (QAction* item : group->actions()) item->setChecked(item->data().toUInt() == current);
    };
    try {
        platform::TLanguagePack& pack = platform::LanguagePack();
        // The built-in language too: the way back from any other.
        for (const platform::TLanguage& language : pack.Languages()) {
            AnsiString name = language.EnglishName;
            if (name.empty())
                if (const platform::LocaleInfo* info = platform::FindLocale(language.Locale))
                    name = info->EnglishName;
            QAction* item = LanguageMenu->addAction(manager::ToQString(name));
            item->setObjectName(manager::ToQString("Language" + language.FileExt));
            item->setCheckable(true);
            item->setData(language.Locale);
            group->addAction(item);
            const unsigned locale = language.Locale;
            connect(item, &QAction::triggered, this, [locale, showCurrent] {
                manager::Guarded([locale] {
                    if (locale != platform::LanguagePack().CurrentLocale())
                        platform::LanguagePack().SwitchToLocale(locale);
                });
                showCurrent();
            });
        }
    } catch (...) {
        // The menu stays as far as it was filled.
    }
    showCurrent();
}

void TMainForm::WeitereSpracheninstallieren1Click() {
    const AnsiString modules = platform::LanguageModuleFolder();
    unsigned count = 0;
    // The CDs: every mounted iso9660 and udf file system.
    std::set<AnsiString> seen;
    for (const platform::MountEntry& mount : platform::Mounts().Entries()) {
        if (mount.FileSystemType != "iso9660" && mount.FileSystemType != "udf") continue;
        if (!seen.insert(mount.MountPoint).second) continue;
        const AnsiString folder = JoinPath(mount.MountPoint, "Additional Languages");
        std::vector<platform::FileEntry> files;
        if (!platform::FolderExists(folder) ||
            !platform::FindFiles(JoinPath(folder, "*.LNG"), true, files))
            continue;
        for (const platform::FileEntry& file : files)
            if (CopyLanguageFile(JoinPath(folder, file.Name), JoinPath(modules, file.Name), true))
                ++count;
    }
    // "%u Sprachendateien auf CD gefunden und installiert ! ..."
    if (count == 0 || QueryMessageBox(this, Caption(5062), Format(LoadStr(5063), count))) {
        const AnsiString chosen =
            manager::OpenFileDialog(this, LoadStr(5062), LoadStr(5065) + "|*.LNG", "");
        if (!chosen.empty()) {
            CopyLanguageFile(chosen, JoinPath(modules, platform::NameOfPath(chosen)), false);
            ++count;
        }
    }
    // "Um die Sprache zu aktivieren, bitte Programm beenden und neu starten !"
    if (count > 0) InfoMessageBox(this, Caption(5062), LoadStr(5064));
}

bool TMainForm::CopyLanguageFile(const AnsiString& source, const AnsiString& destination,
                                 bool dateCheck) {
    if (dateCheck && platform::RegularFileExists(destination)) {
        const TDateTime from = FileDateTime(source);
        const TDateTime to = FileDateTime(destination);
        if (from == to) return false;
        // "Die Sprachendatei '%s' ist älter als die bereits installierte Datei ! ..."
        if (from < to && !QueryMessageBox(this, Caption(60990),
                                          Format(LoadStr(5066), platform::NameOfPath(source),
                                                 DateTimeToStr(from), DateTimeToStr(to))))
            return false;
    }
    platform::CopyLanguageModule(source, destination);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Manuals

namespace {

// A missing manual, or one that no program opens, is named with the folder where the manuals
// are expected.
void OpenManual(TMainForm* form, const char* file) {
    const AnsiString folder = ApplicationFolder() + "/Dokumente";
    const AnsiString path = folder + "/" + file;
    try {
        ShellOpenDocument(form, path, kShowMaximized);
    } catch (const EWin32Error& e) {
        if (e.ErrorCode == ERROR_FILE_NOT_FOUND)
            throw Exception(Format(LoadStr(74501), AnsiString(file), folder));
        if (e.ErrorCode == 31) throw Exception(Format(LoadStr(74502), path));
        throw;
    }
}

}  // namespace

void TMainForm::ManualDeutschMenuItemClick() {
    OpenManual(this, "20080814_BA_Downloadteminal_d.pdf");
}

void TMainForm::ManualEnglishMenuItemClick() {
    OpenManual(this, "20080814_BA_Downloadteminal_en.pdf");
}

void TMainForm::ManualDutchMenuItemClick() {
    OpenManual(this, "20080814_BA_Downloadteminal_nl.pdf");
}

void TMainForm::ManualFrenchMenuItemClick() {
    OpenManual(this, "20080814_BA_Downloadteminal_fr.pdf");
}

void TMainForm::ManualSpainMenuItemClick() {
    OpenManual(this, "20080814_BA_Downloadteminal_es.pdf");
}

void TMainForm::ManualItalyMenuItemClick() {
    OpenManual(this, "20080814_BA_Downloadteminal_it.pdf");
}
