// Fuzz entry point: a registry key's value file, and a saved key (a registry backup), as another
// program or a person could write them.
// The value file: every value is enumerated and read in every typed form of the registry class;
// then one value (chosen by the input's length among those present, or a new one) is set and
// every other value must read back as before.
// The saved key: restored onto a key; a key that was restored is saved, that is restored onto a
// second key and saved again, and the two saved texts must be equal.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/TRegistryEx.h"
#include "platform/Exceptions.h"
#include "platform/Locations.h"
#include "platform/RegistryStore.h"
#include "testing/FastRoot.h"

namespace {

struct Stored {
    AnsiString name;
    unsigned long type = 0;
    std::string data;
};

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

HKEY Key(const AnsiString& name) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, name, KEY_ALL_ACCESS, &key) != 0) std::abort();
    return key;
}

// Every value by enumeration, each also read by name in every form of the registry class.
std::vector<Stored> ReadValues(HKEY key) {
    std::vector<Stored> values;
    unsigned long count = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKey(key, nullptr, nullptr, &count, &maxName, &maxData, nullptr) != 0)
        return values;
    TRegistryEx reg;
    for (unsigned long i = 0; i < count; ++i) {
        std::vector<char> name(maxName + 1);
        std::string data(maxData, '\0');
        unsigned long nameSize = maxName + 1, dataSize = maxData, type = 0;
        if (RegEnumValue(key, i, name.data(), &nameSize, &type, data.data(), &dataSize) != 0)
            std::abort();  // the information promised room enough
        Stored v{AnsiString(name.data(), nameSize), type, data.substr(0, dataSize)};
        try {
            reg.ReadString(key, v.name);
        } catch (const Exception&) {
        }
        try {
            reg.ReadInteger(key, v.name);
        } catch (const Exception&) {
        }
        try {
            reg.ReadFloat(key, v.name);
        } catch (const Exception&) {
        }
        unsigned char* binary = nullptr;
        unsigned long binarySize = 0;
        try {
            reg.ReadBinary(key, v.name, &binary, &binarySize);
        } catch (const Exception&) {
        }
        delete[] binary;
        values.push_back(std::move(v));
    }
    return values;
}

bool ReadBack(HKEY key, const Stored& v) {
    unsigned long type = 0, size = 0;
    if (RegQueryValueEx(key, v.name, &type, nullptr, &size) != 0) return false;
    std::string data(size, '\0');
    if (RegQueryValueEx(key, v.name, &type, data.data(), &size) != 0) return false;
    return type == v.type && data.substr(0, size) == v.data;
}

void ValueFile(const testing_support::FastRoot&, const uint8_t* data, size_t size) {
    HKEY key = Key("Fuzz");
    WriteFile(platform::UserRegistryFolder() + "/Fuzz/.values", data, size);
    const std::vector<Stored> before = ReadValues(key);
    const size_t pick = size % (before.size() + 1);
    const AnsiString changed = pick < before.size() ? before[pick].name : AnsiString("Neu");
    const uint32_t value = 4711;
    if (RegSetValueEx(key, changed, REG_DWORD, &value, sizeof value) == 0) {
        if (!ReadBack(key, {changed, REG_DWORD, std::string("\x67\x12\0\0", 4)})) std::abort();
        for (size_t i = 0; i < before.size(); ++i) {
            const Stored& v = before[i];
            // A name given twice reads as its first value.
            bool earlier = false;
            for (size_t k = 0; k < i; ++k) earlier |= SameText(before[k].name, v.name);
            if (earlier || SameText(v.name, changed)) continue;
            if (!ReadBack(key, v)) {
                std::fprintf(stderr, "value '%s' reads back otherwise\n", v.name.c_str());
                std::abort();
            }
        }
    }
    RegCloseKey(key);
}

void SavedKey(const testing_support::FastRoot& root, const uint8_t* data, size_t size) {
    const std::string backup = root / "backup.reg", first = root / "first.reg",
                      second = root / "second.reg";
    WriteFile(backup, data, size);
    HKEY restored = Key("FuzzRestored"), again = Key("FuzzAgain");
    if (RegRestoreKey(restored, backup, 0) == 0) {
        ::unlink(first.c_str());
        ::unlink(second.c_str());
        ReadValues(restored);
        if (RegSaveKey(restored, first) != 0 || RegRestoreKey(again, first, 0) != 0 ||
            RegSaveKey(again, second) != 0 || ReadFile(first) != ReadFile(second))
            std::abort();
    }
    RegCloseKey(restored);
    RegCloseKey(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    static testing_support::FastRoot root;
    ValueFile(root, data, size);
    SavedKey(root, data, size);
    return 0;
}
