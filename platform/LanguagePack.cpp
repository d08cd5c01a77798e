#include "platform/LanguagePack.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/RegistryStore.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace platform {
namespace {

// Windows locale ids: primary language in the low 10 bits, sub-language above.
const LocaleInfo kLocales[] = {
    {0x0005, "CSY", "Czech", "Čeština"},
    {0x0007, "DEU", "German", "Deutsch"},
    {0x0009, "ENU", "English", "English"},
    {0x000A, "ESP", "Spanish", "Español"},
    {0x000C, "FRA", "French", "Français"},
    {0x0010, "ITA", "Italian", "Italiano"},
    {0x0013, "NLD", "Dutch", "Nederlands"},
    {0x0015, "PLK", "Polish", "Polski"},
    {0x0016, "PTB", "Portuguese", "Português"},
    {0x0402, "BGR", "Bulgarian (Bulgaria)", "Български (България)"},
    {0x0403, "CAT", "Catalan (Spain)", "Català (Espanya)"},
    {0x0404, "CHT", "Chinese (Taiwan)", "中文(台灣)"},
    {0x0405, "CSY", "Czech (Czech Republic)", "Čeština (Česká republika)"},
    {0x0406, "DAN", "Danish (Denmark)", "Dansk (Danmark)"},
    {0x0407, "DEU", "German (Germany)", "Deutsch (Deutschland)"},
    {0x0408, "ELL", "Greek (Greece)", "Ελληνικά (Ελλάδα)"},
    {0x0409, "ENU", "English (United States)", "English (United States)"},
    {0x040A, "ESP", "Spanish (Spain, Traditional Sort)",
     "Español (España, alfabetización tradicional)"},
    {0x040B, "FIN", "Finnish (Finland)", "Suomi (Suomi)"},
    {0x040C, "FRA", "French (France)", "Français (France)"},
    {0x040E, "HUN", "Hungarian (Hungary)", "Magyar (Magyarország)"},
    {0x040F, "ISL", "Icelandic (Iceland)", "Íslenska (Ísland)"},
    {0x0410, "ITA", "Italian (Italy)", "Italiano (Italia)"},
    {0x0411, "JPN", "Japanese (Japan)", "日本語 (日本)"},
    {0x0412, "KOR", "Korean (Korea)", "한국어 (대한민국)"},
    {0x0413, "NLD", "Dutch (Netherlands)", "Nederlands (Nederland)"},
    {0x0414, "NOR", "Norwegian, Bokmål (Norway)", "Norsk, bokmål (Norge)"},
    {0x0415, "PLK", "Polish (Poland)", "Polski (Polska)"},
    {0x0416, "PTB", "Portuguese (Brazil)", "Português (Brasil)"},
    {0x0418, "ROM", "Romanian (Romania)", "Română (România)"},
    {0x0419, "RUS", "Russian (Russia)", "Русский (Россия)"},
    {0x041A, "HRV", "Croatian (Croatia)", "Hrvatski (Hrvatska)"},
    {0x041B, "SKY", "Slovak (Slovakia)", "Slovenčina (Slovensko)"},
    {0x041D, "SVE", "Swedish (Sweden)", "Svenska (Sverige)"},
    {0x041F, "TRK", "Turkish (Turkey)", "Türkçe (Türkiye)"},
    {0x0422, "UKR", "Ukrainian (Ukraine)", "Українська (Україна)"},
    {0x0424, "SLV", "Slovenian (Slovenia)", "Slovenski (Slovenija)"},
    {0x0425, "ETI", "Estonian (Estonia)", "Eesti (Eesti)"},
    {0x0426, "LVI", "Latvian (Latvia)", "Latviešu (Latvija)"},
    {0x0427, "LTH", "Lithuanian (Lithuania)", "Lietuvių (Lietuva)"},
    {0x0804, "CHS", "Chinese (People's Republic of China)", "中文(中华人民共和国)"},
    {0x0807, "DES", "German (Switzerland)", "Deutsch (Schweiz)"},
    {0x0809, "ENG", "English (United Kingdom)", "English (United Kingdom)"},
    {0x080A, "ESM", "Spanish (Mexico)", "Español (México)"},
    {0x080C, "FRB", "French (Belgium)", "Français (Belgique)"},
    {0x0810, "ITS", "Italian (Switzerland)", "Italiano (Svizzera)"},
    {0x0813, "NLB", "Dutch (Belgium)", "Nederlands (België)"},
    {0x0816, "PTG", "Portuguese (Portugal)", "Português (Portugal)"},
    {0x081A, "SRL", "Serbian (Latin, Serbia)", "Srpski (Srbija)"},
    {0x0C07, "DEA", "German (Austria)", "Deutsch (Österreich)"},
    {0x0C09, "ENA", "English (Australia)", "English (Australia)"},
    {0x0C0A, "ESN", "Spanish (Spain)", "Español (España)"},
    {0x0C0C, "FRC", "French (Canada)", "Français (Canada)"},
    {0x1007, "DEL", "German (Luxembourg)", "Deutsch (Luxemburg)"},
    {0x1009, "ENC", "English (Canada)", "English (Canada)"},
    {0x100C, "FRS", "French (Switzerland)", "Français (Suisse)"},
    {0x1407, "DEC", "German (Liechtenstein)", "Deutsch (Liechtenstein)"},
    {0x1409, "ENZ", "English (New Zealand)", "English (New Zealand)"},
    {0x140C, "FRL", "French (Luxembourg)", "Français (Luxembourg)"},
    {0x1809, "ENI", "English (Ireland)", "English (Ireland)"},
};

const LocaleInfo* FindExact(unsigned locale) {
    for (const LocaleInfo& info : kLocales)
        if (info.Locale == locale) return &info;
    return nullptr;
}

[[noreturn]] void NotInstalled(const AnsiString& language) {
    throw Exception(Format(LoadStr(74441), language));
}

AnsiString LocaleText(unsigned locale) {
    return "0x" + IntToHex(locale, 4);
}

bool IsModuleFile(const std::filesystem::path& path) {
    return SameText(path.extension().string(), ".lng");
}

bool Earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The "*.lng" files of a folder, sorted by name; none when the folder is missing.
std::vector<std::filesystem::path> ModuleFiles(const AnsiString& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && IsModuleFile(entry.path())) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

const LocaleInfo* FindLocale(unsigned locale) {
    if (const LocaleInfo* info = FindExact(locale)) return info;
    if (locale < 256) return FindExact(0x0400 | locale);
    return nullptr;
}

AnsiString GetFileExt(unsigned locale) {
    const LocaleInfo* info = FindLocale(locale);
    if (!info) throw Exception(Format("Unbekannte Locale %s", LocaleText(locale)));
    AnsiString ext = info->Abbreviation;
    return locale < 256 ? ext.substr(0, 2) : ext;
}

AnsiString IsoLanguageCode(unsigned locale) {
    // By the primary language (the low 10 bits); Serbian shares Croatian's.
    static const std::pair<unsigned, const char*> codes[] = {
        {0x02, "bg"}, {0x03, "ca"}, {0x04, "zh"}, {0x05, "cs"}, {0x06, "da"}, {0x07, "de"},
        {0x08, "el"}, {0x09, "en"}, {0x0A, "es"}, {0x0B, "fi"}, {0x0C, "fr"}, {0x0E, "hu"},
        {0x0F, "is"}, {0x10, "it"}, {0x11, "ja"}, {0x12, "ko"}, {0x13, "nl"}, {0x14, "nb"},
        {0x15, "pl"}, {0x16, "pt"}, {0x18, "ro"}, {0x19, "ru"}, {0x1B, "sk"}, {0x1D, "sv"},
        {0x1F, "tr"}, {0x22, "uk"}, {0x24, "sl"}, {0x25, "et"}, {0x26, "lv"}, {0x27, "lt"},
    };
    if (!FindLocale(locale)) return "";
    if (locale == 0x081A) return "sr";
    if ((locale & 0x3FF) == 0x1A) return "hr";
    for (const auto& [primary, code] : codes)
        if (primary == (locale & 0x3FF)) return code;
    return "";
}

AnsiString LanguageModuleFolder() {
    return CommonAppDataFolder() + "/Norvale/Resource";
}

LanguageModule ParseLanguageModule(const std::string& text) {
    LanguageModule module;
    const char kTag[] = "#locale=";
    size_t at = text.rfind(kTag, 0) == 0 ? 0 : text.find(AnsiString("\n") + kTag);
    if (at == std::string::npos) throw Exception("Sprachmodul ohne Zeile \"#locale=\"");
    at = text.find('=', at) + 1;
    AnsiString value = Trim(text.substr(at, text.find('\n', at) - at));
    char* end = nullptr;
    unsigned long locale = std::strtoul(value.c_str(), &end, 0);
    if (value.empty() || *end != '\0' || !FindLocale(static_cast<unsigned>(locale)))
        throw Exception(Format("Sprachmodul mit unbekannter Locale '%s'", value));
    module.Locale = static_cast<unsigned>(locale);
    module.Strings = ParseStringTable(text);
    return module;
}

void TLanguagePack::Load(const AnsiString& folder) {
    std::vector<Module> modules;
    std::vector<AnsiString> errors;
    for (const auto& path : ModuleFiles(folder)) {
        AnsiString name = path.filename().string();
        try {
            std::string text;
            if (!ReadWholeFile(path.string(), text)) RaiseLastWin32Error();
            LanguageModule parsed = ParseLanguageModule(text);
            bool twice = parsed.Locale == kNativeLocale ||
                         std::any_of(modules.begin(), modules.end(), [&](const Module& m) {
                             return m.Language.Locale == parsed.Locale;
                         });
            if (twice) throw Exception(Format("Sprache %s doppelt", LocaleText(parsed.Locale)));
            const LocaleInfo* info = FindLocale(parsed.Locale);
            modules.push_back({{parsed.Locale, GetFileExt(parsed.Locale), info->EnglishName,
                                info->NativeName, name},
                               std::make_shared<const StringMap>(std::move(parsed.Strings))});
        } catch (const Exception& e) {
            errors.push_back(name + ": " + e.Message);
        }
    }
    std::function<void()> changed;
    {
        std::lock_guard lock(mutex_);
        modules_ = std::move(modules);
        errors_ = std::move(errors);
        unsigned before = current_;
        MakeCurrentLocked(FindLocked(current_) ? current_ : kNativeLocale);
        if (current_ != before) changed = onChanged_;
    }
    if (changed) changed();
}

std::vector<AnsiString> TLanguagePack::LoadErrors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::vector<TLanguage> TLanguagePack::Languages() const {
    const LocaleInfo* native = FindLocale(kNativeLocale);
    std::vector<TLanguage> list{
        {kNativeLocale, GetFileExt(kNativeLocale), native->EnglishName, native->NativeName, ""}};
    std::lock_guard lock(mutex_);
    for (const Module& m : modules_) list.push_back(m.Language);
    return list;
}

unsigned TLanguagePack::CurrentLocale() const {
    std::lock_guard lock(mutex_);
    return current_;
}

AnsiString TLanguagePack::RSValueByID(unsigned locale, int id) const {
    const StringMap& native = NativeStrings();
    std::shared_ptr<const StringMap> strings;
    if (locale != kNativeLocale) {
        std::lock_guard lock(mutex_);
        const Module* module = FindLocked(locale);
        if (!module) NotInstalled(LocaleText(locale));
        strings = module->Strings;
    }
    if (strings) {
        auto it = strings->find(id);
        if (it != strings->end()) return it->second;
    }
    auto it = native.find(id);
    return it != native.end() ? it->second : AnsiString();
}

const TLanguagePack::Module* TLanguagePack::FindLocked(unsigned locale) const {
    for (const Module& m : modules_)
        if (m.Language.Locale == locale) return &m;
    return nullptr;
}

void TLanguagePack::MakeCurrentLocked(unsigned locale) {
    const Module* module = FindLocked(locale);
    SetCurrentStrings(module ? module->Strings : nullptr);
    current_ = module ? locale : kNativeLocale;
}

void TLanguagePack::SwitchToLocale(unsigned locale) {
    std::function<void()> changed;
    AnsiString key;
    {
        std::lock_guard lock(mutex_);
        if (locale != kNativeLocale && !FindLocked(locale)) NotInstalled(LocaleText(locale));
        MakeCurrentLocked(locale);
        changed = onChanged_;
        key = registryKey_;
    }
    if (!key.empty()) {
        // Remembered for the next start; a store that cannot be written forgets it.
        ScopedKey stored;
        const uint32_t value = locale;
        if (RegCreateKeyEx(HKEY_CURRENT_USER, key + "\\Localizer", KEY_WRITE, stored.out()) == 0)
            RegSetValueEx(stored.get(), "Locale", REG_DWORD, &value, sizeof value);
    }
    if (changed) changed();
}

bool TLanguagePack::InitializeFromRegistry(const AnsiString& key) {
    {
        std::lock_guard lock(mutex_);
        registryKey_ = key;
    }
    ScopedKey stored;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key + "\\Localizer", KEY_READ, stored.out()) != 0)
        return false;
    uint32_t locale = 0;
    unsigned long type = 0, size = sizeof locale;
    if (RegQueryValueEx(stored.get(), "Locale", &type, &locale, &size) != 0 || type != REG_DWORD)
        return false;
    SwitchToLocale(locale);
    return true;
}

void TLanguagePack::SwitchToFileExt(const AnsiString& ext) {
    unsigned locale = 0;
    for (const TLanguage& language : Languages())
        if (SameText(language.FileExt, ext)) {
            locale = language.Locale;
            break;
        }
    if (locale == 0) NotInstalled(ext);
    SwitchToLocale(locale);
}

void TLanguagePack::SetOnLanguageChanged(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onChanged_ = std::move(handler);
}

TLanguagePack& LanguagePack() {
    static TLanguagePack* pack = [] {
        auto* p = new TLanguagePack;  // lives to the end of the process: worker threads read it
        p->Load(LanguageModuleFolder());
        return p;
    }();
    return *pack;
}

int InstallLanguageModules(const AnsiString& sourceFolder) {
    AnsiString target = LanguageModuleFolder();
    if (!CreateFolders(target)) RaiseLastWin32Error();
    int copied = 0;
    for (const auto& path : ModuleFiles(sourceFolder)) {
        struct stat source {
        }, installed{};
        if (::stat(path.c_str(), &source) != 0) RaiseErrno(errno);
        const AnsiString destination = JoinPath(target, path.filename().string());
        if (::stat(destination.c_str(), &installed) == 0 &&
            !Earlier(installed.st_mtim, source.st_mtim))
            continue;  // as new as the program's copy, or newer: the operator's
        // The copy carries the time of the program's file, so a later program's newer copy
        // replaces it and an older one does not.
        CopyLanguageModule(path.string(), destination);
        ++copied;
    }
    return copied;
}

void CopyLanguageModule(const AnsiString& source, const AnsiString& destination) {
    struct stat from {};
    if (::stat(source.c_str(), &from) != 0) RaiseErrno(errno);
    std::string bytes;
    if (!ReadWholeFile(source, bytes)) RaiseLastWin32Error();
    WriteFileAtomically(destination, bytes, NewFileMode(destination));
    const timespec times[2] = {from.st_atim, from.st_mtim};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0) RaiseErrno(errno);
}

}  // namespace platform
