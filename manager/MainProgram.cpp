/*
 * Starts and ends the management program: it makes the global registry and ini objects, picks the
 * start language, sets the title, writes start and end rows to the user's log, and runs the main
 * window's message loop. RunManagementProgram fixes the order of these steps. RegistryEx must
 * exist before StartInLanguage reads the installer's locale from it, and the globals are cleared
 * only after the loop and the end row. StartLanguage only decides the locale; StartInLanguage
 * gathers its inputs from the pack, the registry and the environment. Each of those inputs is
 * caught separately, so one failing source still leaves the others.
 */
#include "manager/MainProgram.h"

#include <QApplication>
#include <memory>

#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "foundation/SystemQueries.h"
#include "foundation/TIniFileEx.h"
#include "foundation/TRegistryEx.h"
#include "foundation/Tprotocol.h"
#include "foundation/Utilities.h"
#include "manager/FormTexts.h"
#include "manager/MainThreadGlue.h"
#include "manager/MainUnit.h"
#include "platform/Application.h"
#include "platform/Locations.h"
#include "platform/StringTable.h"

namespace {

constexpr int kTitle = 50024;

// True only when some installed language has exactly this locale; the low byte is not compared
// here.
bool Installed(const std::vector<platform::TLanguage>& installed, unsigned locale) {
    for (const platform::TLanguage& language : installed)
        if (language.Locale == locale) return true;
    return false;
}

// The locale of the language whose extension is ext, 0 for none.
unsigned LocaleOfExtension(const std::vector<platform::TLanguage>& installed,
                           const AnsiString& ext) {
    // The first language in the list that matches wins, so with the built-in language first it is
    // preferred on a tie.
    for (const platform::TLanguage& language : installed) {
        if (SameText(language.FileExt, ext)) return language.Locale;
        // The built-in language is also matched by the extension of its primary language (low
        // byte), so an abbreviation starting with that language's two letters finds it.
        if (language.Locale == platform::kNativeLocale &&
            SameText(platform::GetFileExt(language.Locale & 0xFF), ext))
            return language.Locale;
    }
    return 0;
}

// The "Programmstart" and "Programmende" rows in the user's own log.
void ProgramRow(int process) {
    ProtocolComment(nullptr, LoadStr(process),
                    LoadStr(60992) + UserName() + ", Computer= " + ComputerName(), "", "",
                    UserDataFolder("Norvale"));
}

// Every step except pack.Load is wrapped on its own. A failure leaves the pack as the previous
// steps left it, and the next source is still tried.
void StartInLanguage() {
    platform::TLanguagePack& pack = platform::LanguagePack();
    try {
        platform::InstallLanguageModules(platform::ProgramFolder());
    } catch (const std::exception&) {
    }
    pack.Load(platform::LanguageModuleFolder());
    bool chosen = false;
    try {
        chosen = pack.InitializeFromRegistry(AnsiString("Software\\Dovrane System GmbH\\") +
                                             kLanguageApplication);
    } catch (const std::exception&) {
    }
    // Stays 0, meaning no installer locale, when the value is missing or reading it fails.
    unsigned installer = 0;
    try {
        if (RegistryEx->ValueExists(kLanguageApplication, "Install\\Locale", HKEY_LOCAL_MACHINE))
            installer = static_cast<unsigned>(RegistryEx->Read(
                kLanguageApplication, "Install\\Locale", 0, HKEY_LOCAL_MACHINE, 1));
    } catch (const std::exception&) {
    }
    AnsiString abbrev;
    try {
        abbrev = LanguageAbbrev();
    } catch (const std::exception&) {
    }
    // A 0 result means the pack stays in the language it has.
    if (const unsigned locale =
            StartLanguage(pack.CurrentLocale(), chosen, installer, pack.Languages(), abbrev)) {
        try {
            pack.SwitchToLocale(locale);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

unsigned StartLanguage(unsigned current, bool chosen, unsigned installerLocale,
                       const std::vector<platform::TLanguage>& installed,
                       const AnsiString& languageAbbrev) {
    const unsigned native = platform::kNativeLocale;
    // A remembered or already-loaded language is kept. It returns 0 when that language is the
    // built-in one, since the pack is already in it, and otherwise returns it. The rest runs only
    // for the built-in language with no choice.
    if (chosen || current != native) return current == native ? 0 : current;  // the last choice
    if (installerLocale != 0) {
        // Example: installer locale 0x1234 not installed but 0x34 is; this test fails, and the
        // next line returns 0x34.
        if (current != installerLocale && Installed(installed, installerLocale))
            return installerLocale;
        if (Installed(installed, installerLocale & 0xFF)) return installerLocale & 0xFF;
    }
    // Only the first two letters are compared, so "ENU" looks for the extension "EN".
    if (const unsigned locale = LocaleOfExtension(installed, languageAbbrev.substr(0, 2)))
        return locale;
    return LocaleOfExtension(installed, "EN");
}

int RunManagementProgram(const std::vector<AnsiString>& arguments) {
    // The name of what the program stores never follows the language.
    platform::SetApplicationName(
        platform::LanguagePack().RSValueByID(platform::kNativeLocale, kTitle));
    // Made before the ini object, so an ini failure must delete it again before returning 1.
    RegistryEx = new TRegistryEx;
    std::unique_ptr<TIniFileEx> ini;
    try {
        ini = std::make_unique<TIniFileEx>(nullptr, TIniFileEx::DataFolderLocation, "Norvale");
    } catch (const std::exception& e) {
        manager::ShowException(e);
        delete RegistryEx;
        RegistryEx = nullptr;
        return 1;
    }
    // A raw global view of the ini object that ini owns; it is cleared before ini is reset, so no
    // global points at a destroyed object.
    IniFileEx = ini.get();

    StartInLanguage();
    manager::FollowLanguageWithQtTexts();
    platform::SetApplicationTitle(LoadStr(kTitle));
    // Re-sets the title on each language change, while the application name set above stays fixed.
    manager::OnLanguageChanged(nullptr, [] { platform::SetApplicationTitle(LoadStr(kTitle)); });

    ProgramRow(60994);
    try {
        std::unique_ptr<TMainForm> form = CreateMainForm(arguments);
        // Quitting is tied to the main window's OnClosed alone, so closing other windows or
        // dialogs never ends the loop.
        qApp->setQuitOnLastWindowClosed(false);
        form->OnClosed = [] { QCoreApplication::quit(); };
        form->show();
        QApplication::exec();
    } catch (const EUserAbort&) {
    } catch (const std::exception& e) {
        manager::ShowException(e);
    }
    ProgramRow(60993);

    IniFileEx = nullptr;
    ini.reset();
    delete RegistryEx;
    RegistryEx = nullptr;
    return 0;
}
