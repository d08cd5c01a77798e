#include "platform/StringTable.h"

#include <atomic>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/Format.h"

extern const char* const kNativeStringTable;

namespace platform {
namespace {

std::mutex gCurrentMutex;
std::shared_ptr<const StringMap> gCurrent;

}  // namespace

StringMap ParseStringTable(const std::string& text) {
    StringMap map;
    size_t pos = 0;
    int lineNo = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') {
            if (end == text.size()) break;
            continue;
        }
        size_t eq = line.find('=');
        int id = 0;
        if (eq == std::string::npos || !TryStrToInt(line.substr(0, eq), id))
            throw Exception(Format("Stringtabelle: ungültige Zeile %d", lineNo));
        AnsiString value;
        for (size_t i = eq + 1; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                char e = line[++i];
                value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            } else {
                value += c;
            }
        }
        if (!map.emplace(id, value).second)
            throw Exception(Format("Stringtabelle: Nummer %d doppelt (Zeile %d)", id, lineNo));
        if (end == text.size()) break;
    }
    return map;
}

AnsiString EscapeStringTableText(const AnsiString& text) {
    AnsiString out;
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

const StringMap& NativeStrings() {
    static const StringMap native = ParseStringTable(kNativeStringTable);
    return native;
}

std::shared_ptr<const StringMap> CurrentStrings() {
    std::lock_guard lock(gCurrentMutex);
    if (gCurrent) return gCurrent;
    return std::shared_ptr<const StringMap>(std::shared_ptr<const StringMap>(), &NativeStrings());
}

void SetCurrentStrings(std::shared_ptr<const StringMap> strings) {
    std::lock_guard lock(gCurrentMutex);
    gCurrent = std::move(strings);
}

}  // namespace platform

AnsiString LoadStr(int id) {
    auto current = platform::CurrentStrings();
    auto it = current->find(id);
    if (it != current->end()) return it->second;
    const auto& native = platform::NativeStrings();
    auto nit = native.find(id);
    return nit != native.end() ? nit->second : AnsiString();
}
