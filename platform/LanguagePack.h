// The run-time language pack: the German native table (compiled in) and further languages as
// language module files in the folder "Norvale/Resource" of the common application data.
//
// A language module is a UTF-8 text file named "<anything>.<EXT>.lng" (the name is only a
// convention; EXT is the language's file extension) in the format of the native table
// ("number=text" lines, see ParseStringTable). A line "#locale=<number>" (hexadecimal with
// "0x" or decimal) before the first text gives the module's Windows locale id, which decides.
// A number the module lacks shows the native text.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/StringTable.h"
#include "platform/Text.h"

namespace platform {

constexpr unsigned kNativeLocale = 0x0407;  // German (Germany)

struct LocaleInfo {
    unsigned Locale;
    const char* Abbreviation;  // Windows' three-letter language abbreviation
    const char* EnglishName;
    const char* NativeName;
};

// The locale's data; a primary language without sub-language (below 256) gives that of its
// default sub-language. nullptr when the locale is unknown.
const LocaleInfo* FindLocale(unsigned locale);
// The abbreviation, cut to two letters for a primary language without sub-language
// (0x0009 -> "EN", 0x0809 -> "ENG", 0x0407 -> "DEU"). Raises Exception for an unknown locale.
AnsiString GetFileExt(unsigned locale);

// The ISO 639-1 code of the locale's language ("de", "en", "nb" ...); empty when unknown.
AnsiString IsoLanguageCode(unsigned locale);

// CommonAppDataFolder() + "/Norvale/Resource".
AnsiString LanguageModuleFolder();

struct LanguageModule {
    unsigned Locale = 0;
    StringMap Strings;
};
// Raises Exception for a missing or unknown locale and for malformed lines.
LanguageModule ParseLanguageModule(const std::string& text);

struct TLanguage {
    unsigned Locale;
    AnsiString FileExt;
    AnsiString EnglishName;
    AnsiString NativeName;
    AnsiString FileName;  // empty for the native language
};

class TLanguagePack {
  public:
    TLanguagePack() = default;
    TLanguagePack(const TLanguagePack&) = delete;
    TLanguagePack& operator=(const TLanguagePack&) = delete;

    // Reads the modules of the folder ("*.lng"). A module that cannot be read, or a second one
    // of the same locale, is left out and its error kept in LoadErrors(). The current language
    // stays when it is still installed, else the native one becomes current.
    void Load(const AnsiString& folder);
    std::vector<AnsiString> LoadErrors() const;

    // The native language first, then the modules in the order of their file names.
    std::vector<TLanguage> Languages() const;
    unsigned GetNativeLocale() const { return kNativeLocale; }
    unsigned CurrentLocale() const;
    // The text of a string number in a language; the native text when the module lacks it.
    // Raises Exception when the language is not installed.
    AnsiString RSValueByID(unsigned locale, int id) const;

    // Make a language current (LoadStr then gives its texts, also in other threads) and fire
    // the language-changed event. Raise Exception when it is not installed.
    void SwitchToLocale(unsigned locale);
    void SwitchToFileExt(const AnsiString& ext);
    // Remembers the language made current from now on under HKEY_CURRENT_USER
    // "<key>\Localizer" (REG_DWORD "Locale"), and switches to the one remembered there. Raises
    // Exception when that language is not installed; nothing remembered changes nothing and
    // returns false. The built-in language counts as a choice like any other.
    bool InitializeFromRegistry(const AnsiString& key);
    void SetOnLanguageChanged(std::function<void()> handler);

  private:
    struct Module {
        TLanguage Language;
        std::shared_ptr<const StringMap> Strings;
    };
    const Module* FindLocked(unsigned locale) const;
    void MakeCurrentLocked(unsigned locale);

    mutable std::mutex mutex_;
    std::vector<Module> modules_;
    std::vector<AnsiString> errors_;
    unsigned current_ = kNativeLocale;
    std::function<void()> onChanged_;
    AnsiString registryKey_;
};

// The process's language pack; on first use it reads LanguageModuleFolder().
TLanguagePack& LanguagePack();

// Copies the "*.lng" files of sourceFolder (the programs' folder) into LanguageModuleFolder()
// when missing there or older there (by modification time) than the program's copy; a module
// there that is as new or newer (one the operator installed) stays. Each copy is written
// atomically and then given the time of the program's file. Returns the number copied. Raises
// EWin32Error when the folder cannot be created or a file not written.
int InstallLanguageModules(const AnsiString& sourceFolder);
// Copies one language module file whole and atomically to destination, replacing what is there,
// with the mode of a new file of its folder (readable by every account, also when the source,
// say on a CD, is read-only or private), then gives it the source's last-write time. Raises
// EWin32Error when the source cannot be read or the destination not written.
void CopyLanguageModule(const AnsiString& source, const AnsiString& destination);

}  // namespace platform
