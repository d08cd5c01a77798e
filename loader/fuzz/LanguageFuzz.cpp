// Fuzz entry point: a language module (.lng) as an operator could install it. The language pack
// reads the module folder; each language it took is made current, and the language files for
// the terminals are written from it: one file for each language but the native one, of exactly
// as many lines as the native table's count of display texts, each at most 16 characters
// without control characters, then CR LF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "loader/LanguageFiles.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/LanguagePack.h"
#include "platform/StringTable.h"
#include "testing/FastRoot.h"

namespace {

void CheckLanguageFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    const int expected = std::stoi(platform::NativeStrings().at(5060));
    int lines = 0;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos || end - start > 16) std::abort();
        for (size_t i = start; i < end; ++i)
            if (static_cast<unsigned char>(bytes[i]) < 0x20) std::abort();
        ++lines;
        start = end + 2;
    }
    if (lines != expected) {
        std::fprintf(stderr, "%s: %d lines instead of %d\n", path.c_str(), lines, expected);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static testing_support::FastRoot root;
    const std::string modules = platform::LanguageModuleFolder();
    const std::string update = root / "update";
    std::filesystem::create_directories(modules);
    std::filesystem::remove_all(update);
    std::filesystem::create_directories(update);
    std::FILE* f = std::fopen((modules + "/Fuzz.lng").c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    platform::TLanguagePack& pack = platform::LanguagePack();
    pack.Load(modules);
    for (const platform::TLanguage& language : pack.Languages()) {
        pack.SwitchToLocale(language.Locale);
        for (int id = 5010; id <= 5060; ++id) LoadStr(id);
        WriteLanguageFiles(update);
        if (language.Locale != pack.GetNativeLocale())
            CheckLanguageFile(update + "/Language." + language.FileExt);
    }
    pack.SwitchToLocale(pack.GetNativeLocale());
    return 0;
}
