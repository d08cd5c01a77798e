#include "foundation/Tprotocol.h"

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "foundation/MessageBoxes.h"
#include "foundation/TIniFileEx.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/DbEngine.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/ProgramKind.h"
#include "platform/SharedFile.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

const char kHeader[] =
    "\"Numerator\",\"ErrorFlag\",\"Datum\",\"Vorgang\",\"Botschaft\",\"erweitert\",\"Exception\"";

AnsiString ClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? AnsiString(name.get()) : AnsiString(mangled);
}

AnsiString RecordText(const char* flag, const AnsiString& process, const AnsiString& message,
                      const AnsiString& extended, const AnsiString& className) {
    AnsiString time = FormatDateTime("dd'/'mm'/'yyyy hh':'nn':'ss", Now());
    return "\"" + AnsiString(flag) + "\",\"" + time + "\",\"" + process + "\",\"" + message +
           "\",\"" + extended + "\",\"" + className + "\"";
}

void ReportFailure(void* owner, const char* subject, const Exception& e, const ExceptionEx* ex) {
    AnsiString caption = platform::ApplicationTitle() + " - " + subject;
    if (platform::ProgramWithoutWindow()) {
        AnsiString text = caption + ": " + e.Message;
        if (ex && !ex->ExtendedText.empty()) text += "\n" + ex->ExtendedText;
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    if (ex)
        ExceptionMessageBox(owner, caption, *ex);
    else
        ExceptionMessageBox(owner, caption, e);
}

// Runs fn; any failure is reported and goes no further.
template <class Fn>
void Guarded(void* owner, const char* subject, Fn fn) {
    try {
        fn();
    } catch (const ExceptionEx& e) {
        ReportFailure(owner, subject, e, &e);
    } catch (const Exception& e) {
        ReportFailure(owner, subject, e, nullptr);
    } catch (const std::exception& e) {
        ReportFailure(owner, subject, Exception(e.what()), nullptr);
    }
}

// The log chosen by name and folder, the same in every function.
std::unique_ptr<ProtokollStream> OpenLog(const AnsiString& logName, const AnsiString& folder) {
    if (logName.empty() && folder.empty()) return std::make_unique<ProtokollStream>();
    if (!folder.empty()) return std::make_unique<ProtokollStream>(logName, folder);
    return std::make_unique<ProtokollStream>(logName);
}

TIniFileEx& Ini(int message) {
    if (!IniFileEx) throw Exception(LoadStr(message));
    return *IniFileEx;
}

}  // namespace

// ---- ProtokollStream ----

ProtokollStream::ProtokollStream() : Name("Default") {
    TIniFileEx& ini = Ini(22000);
    FileName = ApplicationDataFolder() + "/PROTOCOL.CSV";
    AnsiString key = Key("FileName");
    if (ini.ValueExists(key)) {
        FileName = ini.Read(key, AnsiString());
        if (platform::FolderOfPath(FileName).empty())
            FileName = ApplicationDataFolder() + "/" + FileName;
    }
    AnsiString folder = platform::FolderOfPath(FileName);
    if (!platform::FolderExists(folder))
        throw Exception(Format("Verzeichnis für Protokoll >%s< nicht gefunden", folder));
    Create();
}

ProtokollStream::ProtokollStream(const AnsiString& name) : Name(name) {
    Ini(22000);
    FileName = ApplicationDataFolder() + "/PROTOCOL-" + name + ".CSV";
    Create();
}

ProtokollStream::ProtokollStream(const AnsiString& name, const AnsiString& folder)
    : Name(name.empty() ? AnsiString("DefaultEx") : name) {
    Ini(22000);
    if (folder.empty()) throw Exception("Kein Verzeichnisname angegeben");
    if (!platform::FolderExists(folder))
        throw Exception(Format("Verzeichnisname >%s< ungültig", folder));
    FileName = name.empty() ? folder + "/PROTOCOL.CSV" : folder + "/PROTOCOL-" + name + ".CSV";
    Create();
}

AnsiString ProtokollStream::Key(const char* value) const {
    return "Protocol\\" + Name + "\\" + value;
}

void ProtokollStream::Create() {
    Header = kHeader;
    const AnsiString head = Header + "\r\n";
    for (int attempt = 0;; ++attempt) {
        // A new log appears with its header whole (another process may have made it first).
        if (!platform::PathExists(FileName)) platform::CreateFileWhole(FileName, head);
        try {
            ProtocolOpenExclusive(*this, FileName, 0x12, 3);
            break;
        } catch (const EWin32Error& e) {
            // Cleared by another process between the two steps: made again.
            if (e.ErrorCode != ERROR_FILE_NOT_FOUND || attempt >= 10) throw;
        }
    }
    // Decided under the lock: a log without rows starts at row 0, and a log whose header is
    // missing (an empty or zeroed start, as a crash may leave it) gets it back first.
    int64_t size = FileSize();
    std::string start(static_cast<size_t>(std::min<int64_t>(size, head.size())), '\0');
    Seek(FromBeginning, 0);
    if (Read(start.data(), start.size()) != static_cast<int>(start.size()))
        throw Exception(Format("Protokoll >%s< nicht lesbar", FileName));
    bool headerMissing = start.size() < head.size() || start != head;
    for (size_t i = 0; i < start.size() && headerMissing; ++i)
        headerMissing = start[i] == '\0' || start[i] == head[i];
    if (size <= static_cast<int64_t>(head.size())) Ini(22000).Write(Key("RowCurrent"), 0);
    if (headerMissing) {
        Seek(FromBeginning, 0);
        *this << head;
    }
}

AnsiString ProtokollStream::CleanText(const AnsiString& text) {
    AnsiString out;
    out.reserve(text.size());
    char prev = 0;
    bool first = true;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (first || (prev != '\r' && prev != '\n' && prev != '"')) out += ", ";
        } else if (static_cast<unsigned char>(c) < 32) {
            out += '.';
        } else {
            out += c;
        }
        prev = c;
        first = false;
    }
    return out;
}

AnsiString ProtokollStream::BuildRow(int row, const AnsiString& cleanText, int width) {
    AnsiString line = Format("\"%6.6u\",", row) + cleanText;
    size_t body = static_cast<size_t>(width) - 2;
    if (line.size() > body) {
        line.resize(Utf8CutLength(line, body - 1));
        line += '"';
    }
    line.append(body - line.size(), ' ');
    return line + "\r\n";
}

int64_t ProtokollStream::RowTime(int row, int width) {
    // "000012"," ","dd/mm/yyyy hh:nn:ss",... : the time is the third quoted field.
    constexpr size_t kPrefix = 48;
    char bytes[kPrefix] = {};
    Seek(FromBeginning, static_cast<int64_t>(Header.size()) + 2 + int64_t{row} * width);
    const int n = Read(bytes, static_cast<unsigned long>(std::min<int>(width, kPrefix)));
    return n > 0 ? RowTimeOf(std::string_view(bytes, static_cast<size_t>(n))) : -1;
}

int64_t ProtokollStream::RowTimeOf(std::string_view row) {
    size_t at = 0;
    for (int quote = 0; quote < 4; ++quote) {
        at = row.find('"', at);
        if (at == std::string_view::npos || (quote == 0 && at != 0)) return -1;
        ++at;
    }
    at = row.find('"', at);
    if (at == std::string_view::npos || row.size() < at + 21 || row[at + 20] != '"') return -1;
    const std::string_view date = row.substr(at + 1, 19);
    // Digits and their places in "dd/mm/yyyy hh:nn:ss", most significant first.
    static constexpr int kOrder[] = {6, 7, 8, 9, 3, 4, 0, 1, 11, 12, 14, 15, 17, 18};
    int64_t key = 0;
    for (int place : kOrder) {
        const char c = date[static_cast<size_t>(place)];
        if (c < '0' || c > '9') return -1;
        key = key * 10 + (c - '0');
    }
    if (date[2] != '/' || date[5] != '/' || date[10] != ' ' || date[13] != ':' || date[16] != ':')
        return -1;
    return key;
}

int ProtokollStream::NextRow(int stored, int rowMax, int width) {
    const int64_t body = FileSize() - static_cast<int64_t>(Header.size()) - 2;
    const int64_t rows = body <= 0 ? 0 : (body + width - 1) / width;
    // A ring that has not come round yet: the rows end with the newest one.
    if (rows < rowMax) return stored >= rows ? stored : static_cast<int>(rows);
    // A full ring: the stored row is the oldest unless it is newer than the row before it
    // (written with a position this one does not know). A row of a time still to come (the
    // clock was set back, the hour after daylight saving time repeats) proves nothing.
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(Now(), year, month, day, hour, minute, second, msec);
    const int64_t now =
        ((((int64_t{year} * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
    if (stored >= 0) {
        const int64_t oldest = RowTime(stored, width);
        if (oldest <= RowTime((stored + rowMax - 1) % rowMax, width) || oldest > now) return stored;
    }
    std::vector<int64_t> times(static_cast<size_t>(rowMax));
    for (int row = 0; row < rowMax; ++row) {
        const int64_t time = RowTime(row, width);
        times[static_cast<size_t>(row)] = time <= now ? time : -1;
    }
    const int64_t newest = *std::max_element(times.begin(), times.end());
    // The last row of the newest time, the ring's order round the end kept.
    for (int row = 0; row < rowMax; ++row) {
        const int next = (row + 1) % rowMax;
        if (times[static_cast<size_t>(row)] == newest && times[static_cast<size_t>(next)] != newest)
            return next;
    }
    return std::max(stored, 0);
}

void ProtokollStream::WriteRecord(const AnsiString& text) {
    TIniFileEx& ini = Ini(22003);
    AnsiString clean = CleanText(text);
    int width = std::clamp(ini.Read(Key("ColumnWidth"), 250), kMinColumnWidth, kMaxColumnWidth);
    const bool stored = ini.ValueExists(Key("RowCurrent"));
    int row = ini.Read(Key("RowCurrent"), 0);
    int rowMax = std::clamp(ini.Read(Key("RowMax"), 1000), 1, kMaxRowMax);
    if (row >= rowMax || row < 0) {
        row = 0;
        ini.Write(Key("RowCurrent"), 0);
    }
    // Never over rows the stored position does not know of.
    row = NextRow(stored ? row : -1, rowMax, width);
    RowCurrent = row;
    AnsiString line = BuildRow(row, clean, width);
    Seek(FromBeginning,
         static_cast<int64_t>(Header.size()) + 2 + static_cast<int64_t>(row) * width);
    Write(line.data(), line.size());
    ini.Write(Key("RowCurrent"), row + 1);
}

void ProtokollStream::WriteComment(const AnsiString& process, const AnsiString& message,
                                   const AnsiString& extended) {
    WriteRecord(RecordText(" ", process, message, extended, ""));
}

void ProtokollStream::WriteError(const AnsiString& process, const AnsiString& message,
                                 const AnsiString& extended) {
    WriteRecord(RecordText("*", process, message, extended, ""));
}

void ProtokollStream::WriteException(const AnsiString& process, const Exception& e) {
    size_t lf = e.Message.find('\n');
    AnsiString message = lf == AnsiString::npos ? e.Message : e.Message.substr(0, lf);
    AnsiString extended = lf == AnsiString::npos ? AnsiString() : e.Message.substr(lf + 1);
    WriteRecord(RecordText("*", process, message, extended, ClassName(e)));
}

void ProtokollStream::WriteException(const AnsiString& process, const ExceptionEx& e) {
    WriteRecord(RecordText("*", process, e.Message, e.ExtendedText, ClassName(e)));
}

void ProtokollStream::WriteException(const AnsiString& process, const EDBEngineError& e) {
    AnsiString errors;
    for (int i = 0; i < e.ErrorCount(); ++i) errors += "-" + e.Errors(i).Message;
    WriteRecord(RecordText("*", process, e.Message, errors, ClassName(e)));
}

// ---- the free functions ----

void ProtocolOpenExclusive(TFile& file, const AnsiString& fileName, unsigned long mode,
                           unsigned long disposition) {
    for (int attempt = 0;; ++attempt) {
        try {
            file.Open(fileName, mode, disposition);
            return;
        } catch (const EWin32Error& e) {
            if (e.ErrorCode != ERROR_SHARING_VIOLATION || attempt >= 50) throw;
        }
        platform::SleepMs(100);
    }
}

void ProtocolComment(void* owner, const AnsiString& process, const AnsiString& message,
                     const AnsiString& extended, const AnsiString& logName,
                     const AnsiString& folder) {
    Guarded(owner, "Protokoll schreiben",
            [&] { OpenLog(logName, folder)->WriteComment(process, message, extended); });
}

void ProtocolError(void* owner, const AnsiString& process, const AnsiString& message,
                   const AnsiString& extended, const AnsiString& logName,
                   const AnsiString& folder) {
    Guarded(owner, "Protokoll schreiben",
            [&] { OpenLog(logName, folder)->WriteError(process, message, extended); });
}

void ProtocolException(void* owner, const AnsiString& process, const Exception& e,
                       const AnsiString& logName, const AnsiString& folder) {
    Guarded(owner, "Protokoll schreiben",
            [&] { OpenLog(logName, folder)->WriteException(process, e); });
}

void ProtocolException(void* owner, const AnsiString& process, const ExceptionEx& e,
                       const AnsiString& logName, const AnsiString& folder) {
    Guarded(owner, "Protokoll schreiben",
            [&] { OpenLog(logName, folder)->WriteException(process, e); });
}

void ProtocolException(void* owner, const AnsiString& process, const EDBEngineError& e,
                       const AnsiString& logName, const AnsiString& folder) {
    Guarded(owner, "Protokoll schreiben",
            [&] { OpenLog(logName, folder)->WriteException(process, e); });
}

void ProtocolClear(void* owner, const AnsiString& logName, const AnsiString& folder) {
    Guarded(owner, "Protokoll löschen", [&] {
        TIniFileEx& ini = Ini(22000);
        AnsiString name = logName, file;
        if (logName.empty() && folder.empty()) {
            name = "Default";
            AnsiString dir;
            try {
                dir = ApplicationDataFolder();
            } catch (const Exception&) {
                throw Exception(
                    Format("Verzeichnis für Applikationsdaten >%s< kann nicht erstellt werden",
                           platform::CommonAppDataFolder() + "/" +
                               platform::WithoutExtension(ApplicationFileName())));
            }
            file = dir + "/PROTOCOL.CSV";
        } else if (!folder.empty()) {
            if (!platform::FolderExists(folder))
                throw Exception(Format("Verzeichnis >%s< ungültig", folder));
            if (logName.empty()) name = "DefaultEx";
            file = logName.empty() ? folder + "/PROTOCOL.CSV"
                                   : folder + "/PROTOCOL-" + logName + ".CSV";
        } else {
            AnsiString dir = ApplicationDataFolder();
            if (!platform::FolderExists(dir))
                throw Exception(Format("Verzeichnis >%s< ungültig", dir));
            file = dir + "/PROTOCOL-" + logName + ".CSV";
        }
        AnsiString key = "Protocol\\" + name + "\\RowCurrent";
        {
            // Deleted under the log's lock, so no writer is in the middle of a row; a log that
            // stays in use is not deleted.
            TFile held;
            bool locked = false;
            if (platform::PathExists(file)) {
                try {
                    ProtocolOpenExclusive(held, file, 0x10, 3);
                    locked = true;
                } catch (const EWin32Error&) {
                }
            }
            if (locked) (void)::unlink(file.c_str());  // we hold it ourselves
            ini.Write(key, 0);
        }
        ProtocolComment(owner, LoadStr(22027), "", "", logName, folder);
    });
}
