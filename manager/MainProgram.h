// The start and end of the management program TaldoDownloadV353 (its WinMain without the
// application object, which the program's main makes first: the QApplication and the
// main-thread glue).
//
// RunManagementProgram: the global RegistryEx and IniFileEx ("TaldoDownloadV353.INI" in the
// shared data folder "Norvale"); the language pack (the modules beside the program installed
// into "Norvale/Resource", failures silent; the user's last language; the start language); the
// application's title (text 50024, following the language) and its fixed name (the built-in
// text of 50024: the registry key and the autostart entry never move with a language); the
// "Programmstart" row in the user's own log; the main window and the message loop until the
// window closes; "Programmende"; the global objects deleted. A second instance ends silently
// (EUserAbort); any other failure of the start shows the application's exception box. Returns
// the program's exit code (0).
//
// StartLanguage: the language the program starts in, from the language pack's current locale
// and whether it is the user's last choice (remembered by the pack, the built-in language
// included), the installer's locale (0: none), the installed languages (the built-in one first)
// and the three-letter abbreviation of the user's language (from LANG):
// - the user's last choice wins, whichever language it is;
// - else the installer's locale, or its primary language (low byte) when only that is
//   installed;
// - else the user's language by the first two letters of its abbreviation, matched against the
//   languages' extensions (the built-in language's two-letter extension is that of its primary
//   language, "DE");
// - else "EN"; else the built-in language.
// Returns the locale to switch to, 0 for none.
//
// Main thread only.
#pragma once

#include <vector>

#include "platform/LanguagePack.h"
#include "platform/Text.h"

// The registry key of the language pack's last choice (HKEY_CURRENT_USER) and the application
// of the installer's "Install\Locale" (HKEY_LOCAL_MACHINE).
constexpr const char* kLanguageApplication = "Zarn Downloadterminal";

unsigned StartLanguage(unsigned current, bool chosen, unsigned installerLocale,
                       const std::vector<platform::TLanguage>& installed,
                       const AnsiString& languageAbbrev);

int RunManagementProgram(const std::vector<AnsiString>& arguments);
