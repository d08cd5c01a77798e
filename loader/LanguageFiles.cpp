#include "loader/LanguageFiles.h"

#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/LanguagePack.h"
#include "platform/Locations.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"

namespace {

constexpr int kFirstDisplayText = 5010;
constexpr size_t kDisplayWidth = 16;

// One line of a language file: the first 16 characters; a control character (a line break of a
// translation) becomes a blank, so the line count stays.
std::string DisplayLine(const AnsiString& text) {
    std::string line = Utf8ToCp1252(text).substr(0, kDisplayWidth);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return line + "\r\n";
}

// The number of display texts (string 5060) from the program's own table: the terminal expects
// that many lines whatever the current language, and a language module may not change it.
AnsiString DisplayTextCount() {
    const auto& native = platform::NativeStrings();
    const auto it = native.find(5060);
    return it == native.end() ? AnsiString() : it->second;
}

}  // namespace

void WriteLanguageFiles(const AnsiString& folder) {
    if (folder.empty()) throw Exception(LoadStr(50033));
    if (!platform::FolderExists(folder)) throw Exception(Format(LoadStr(50034), folder));
    platform::TLanguagePack& pack = platform::LanguagePack();
    for (const platform::TLanguage& language : pack.Languages()) {
        if (language.Locale == pack.GetNativeLocale()) continue;
        int lines = StrToInt(DisplayTextCount());
        if (lines <= 0) throw Exception(LoadStr(50035));
        std::string bytes;
        for (int k = 0; k < lines; ++k)
            bytes += DisplayLine(pack.RSValueByID(language.Locale, kFirstDisplayText + k));
        platform::WriteFileAtomically(platform::JoinPath(folder, "Language." + language.FileExt),
                                      bytes);
    }
}
