// Fuzz entry point: an ini file as another program or a person could write it. Every value is
// read in every typed form; then one value (chosen by the input's length among those present, or
// a new one) is changed as the programs change values, through its key path where it has one,
// and the file read again: the changed value reads back as written and every other value as
// before. (A value without a name, or whose name holds a backslash, has no key path.)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TIniFileEx.h"
#include "platform/Text.h"
#include "testing/FastRoot.h"

namespace {

struct Entry {
    AnsiString section, ident, value;
};

std::vector<Entry> ReadAll(TIniFileEx& ex) {
    TIniFile& ini = ex;
    std::vector<Entry> entries;
    std::vector<AnsiString> sections;
    ini.ReadSections(sections);
    for (const AnsiString& section : sections) {
        std::vector<AnsiString> idents;
        ini.ReadSection(section, idents);
        for (const AnsiString& ident : idents) {
            entries.push_back({section, ident, ini.ReadString(section, ident, "\x01")});
            ini.ReadInteger(section, ident, 0);
            ini.ReadBool(section, ident, false);
            ini.ReadFloat(section, ident, 0);
            ini.ReadDateTime(section, ident, 0);
            unsigned char block[4];
            ini.ReadStruct(section, ident, block, sizeof block);
            if (ident.find('\\') == AnsiString::npos) ex.ValueExists(section + "\\" + ident);
        }
    }
    return entries;
}

[[noreturn]] void Fail(const char* what, const Entry& e, const AnsiString& now) {
    std::fprintf(stderr, "%s: [%s] %s: '%s', now '%s'\n", what, e.section.c_str(), e.ident.c_str(),
                 e.value.c_str(), now.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static testing_support::FastRoot root;
    const std::string path = root / "Fuzz.INI";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    TIniFileEx ini(path);
    const std::vector<Entry> before = ReadAll(ini);
    const size_t pick = size % (before.size() + 1);
    const Entry changed = pick < before.size()
                              ? Entry{before[pick].section, before[pick].ident, "4711"}
                              : Entry{"Allgemein", "PollingZyklusProTerminalSek", "4711"};
    try {
        if (!changed.ident.empty() && changed.ident.find('\\') == AnsiString::npos)
            ini.Write(changed.section + "\\" + changed.ident, 4711);
        else
            ini.WriteString(changed.section, changed.ident, changed.value);
    } catch (const EIniFileException&) {  // a name that could not be read back as written
        return 0;
    }

    const AnsiString now = ini.ReadString(changed.section, changed.ident, "\x01");
    if (now != changed.value) Fail("the changed value reads back otherwise", changed, now);
    for (const Entry& e : before) {
        if (SameText(e.section, changed.section) && SameText(e.ident, changed.ident)) continue;
        const AnsiString after = ini.ReadString(e.section, e.ident, "\x01");
        if (after != e.value) Fail("another value changed", e, after);
    }
    ReadAll(ini);
    return 0;
}
