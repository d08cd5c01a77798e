// The terminal commands: clock, identify, directory, file download and upload, archive, restart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/TimeFunctions.h"
#include "link/ASYN.h"
#include "link/internal/Exchange.h"
#include "link/internal/KommCommands.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/Posix.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

namespace {

constexpr int kRetries = 3;
constexpr int kShortBlock = 200;
constexpr int kLongBlock = 1439;
constexpr int kLongUploadRoom = 1433;
constexpr int64_t kOpenEnd = 2147483647;

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One command with 3 retries: the reply frame (where it arrived, or in buffer, which holds
// KommFrameBufferSize bytes), null on failure.
const uint8_t* Command(TKommConnection& conn, int command, const void* payload, int length,
                       uint8_t* buffer) {
    return link_internal::CommandExchange(conn, command, payload, length, buffer, kRetries);
}

bool SimpleCommand(TKommConnection& conn, int command) {
    uint8_t buffer[KommFrameBufferSize];
    return Command(conn, command, nullptr, 0, buffer) != nullptr;
}

// The name without the terminators that a wide text from OemToUniCode carries.
WideString WithoutTerminator(const WideString& name) {
    size_t end = name.size();
    while (end > 0 && name[end - 1] == u'\0') --end;
    return name.substr(0, end);
}

// The characters no file name from a terminal may hold: the C0 controls (NUL among them) and
// DEL.
bool IsControl(char16_t c) {
    return c < 0x20 || c == 0x7F;
}

// The name as the terminal reads it, terminator included: UTF-16 little-endian or ANSI.
std::string TerminalName(const WideString& name, int wide) {
    const WideString bare = WithoutTerminator(name);
    std::string bytes;
    if (wide) {
        for (char16_t c : bare) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        bytes.append(2, '\0');
    } else {
        bytes = UniCodeToOem(bare, 0);
        bytes.push_back('\0');
    }
    return bytes;
}

void Report(KommProgressProc progress, TThreadEx* thread, uint64_t size, uint64_t remaining,
            int& last) {
    const int percent = size == 0 ? 100 : static_cast<int>((size - remaining) * 100 / size);
    if (progress && percent != last) {
        progress(percent, thread);
        last = percent;
    }
}

// The descriptor of a file just opened; raises the open's error.
platform::UniqueFd Opened(int fd) {
    if (fd < 0) RaiseErrno();
    return platform::UniqueFd(fd);
}

// The local name of a file that the PC asks for: the last component of the terminal path.
WideString LastComponent(const WideString& name) {
    const WideString bare = WithoutTerminator(name);
    const size_t slash = bare.rfind(u'/');
    return slash == WideString::npos ? bare : bare.substr(slash + 1);
}

void WriteAll(int fd, const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno();
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
}

// A file written in large chunks, since the blocks of a download are small.
class BufferedFile {
  public:
    explicit BufferedFile(const AnsiString& path)
        : fd_(Opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666))),
          data_(new uint8_t[kSize]) {}

    void Append(const uint8_t* data, size_t count) {
        if (used_ + count > kSize) Flush();
        std::memcpy(data_.get() + used_, data, count);
        used_ += count;
    }
    void Flush() {
        const size_t count = std::exchange(used_, 0);
        WriteAll(fd_.Get(), data_.get(), count);
    }
    // After a failure: what came so far is written, as far as that goes.
    void FlushQuietly() noexcept {
        try {
            Flush();
        } catch (...) {
        }
    }
    void Close() {
        Flush();
        fd_.Close();
    }

  private:
    static constexpr size_t kSize = 65536;  // far more than a block
    platform::UniqueFd fd_;
    std::unique_ptr<uint8_t[]> data_;
    size_t used_ = 0;
};

size_t ReadUpTo(int fd, uint8_t* data, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, data + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno();
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool FindEntry(TKommConnection& conn, int command, char* entry, unsigned size, int* found) {
    if (entry && size) std::memset(entry, 0, size);
    if (found) *found = 0;
    uint8_t buffer[KommFrameBufferSize];
    const uint8_t* reply = Command(conn, command, nullptr, 0, buffer);
    if (!reply) return false;
    const int n = KommFramePayloadLength(reply);
    if (n == 0) return true;
    const int status = KommCheckDirEntry(KommFramePayload(reply), n, entry ? size : 0);
    if (status != KommOk) {
        conn.Status = status;
        return false;
    }
    std::memcpy(entry, KommFramePayload(reply), static_cast<size_t>(n));
    if (found) *found = 1;
    return true;
}

// The reply of a block read that passed its checks: its count and data bytes, where the reply
// arrived or in buffer (KommFrameBufferSize bytes). Null on failure, with the status set.
const uint8_t* ReadBlock(TKommConnection& conn, const KommReadRequest* request, uint8_t* buffer,
                         uint16_t maximum, int sized, int wide) {
    if (request->NameLength > sizeof request->Name) {
        conn.Status = KommOverflow;
        return nullptr;
    }
    const int command = sized && wide ? KommCmdReadBlockWide
                        : sized       ? KommCmdReadBlockSized
                                      : KommCmdReadBlock;
    const uint8_t* reply = Command(conn, command, request, 8 + request->NameLength, buffer);
    if (!reply) return nullptr;
    const int status =
        KommCheckBlock(KommFramePayload(reply), KommFramePayloadLength(reply), maximum);
    if (status != KommOk) {
        conn.Status = status;
        return nullptr;
    }
    return KommFramePayload(reply);
}

}  // namespace

// ---- Reply checks ------------------------------------------------------------------------------

bool KommParseIdentify(const uint8_t* payload, int n, AnsiString* identity, uint16_t* version) {
    if (n < 2) return false;
    const int c = Get16(payload);
    if (c >= 30) return false;
    const bool withoutVersion = n == c + 2;
    if (!withoutVersion && !(n >= 4 && n == c + 4)) return false;
    const char* text = reinterpret_cast<const char*>(payload + 2);
    const size_t length = strnlen(text, static_cast<size_t>(c));
    if (length == 0) return false;
    if (identity) *identity = Cp1252ToUtf8(std::string(text, length));
    if (version) *version = withoutVersion ? 100 : Get16(payload + 2 + c);
    return true;
}

int KommCheckDirEntry(const uint8_t* payload, int n, unsigned size) {
    if (n < 14) return KommBadLength;
    if (static_cast<unsigned>(n) > size) return KommBufferTooSmall;
    if (n != 14 + Get16(payload + 12)) return KommBadLength;
    return KommOk;
}

int KommCheckBlock(const uint8_t* payload, int n, unsigned maximum) {
    if (n < 2) return KommBadLength;
    if (maximum < static_cast<unsigned>(n)) return KommBufferTooSmall;
    if (n != Get16(payload) + 2) return KommBadLength;
    return KommOk;
}

bool KommValidFileName(const WideString& name) {
    const WideString bare = WithoutTerminator(name);
    if (bare.empty() || bare == u"." || bare == u"..") return false;
    return std::none_of(bare.begin(), bare.end(),
                        [](char16_t c) { return IsControl(c) || c == u'/' || c == u'\\'; });
}

AnsiString KommShownFileName(const WideString& name) {
    WideString shown;
    for (char16_t c : WithoutTerminator(name)) {
        if (!IsControl(c)) {
            shown.push_back(c);
            continue;
        }
        static const char kHex[] = "0123456789ABCDEF";
        shown += u"\\x";
        shown.push_back(static_cast<char16_t>(kHex[c >> 4]));
        shown.push_back(static_cast<char16_t>(kHex[c & 0xF]));
    }
    return WideToUtf8(shown);
}

// ---- Text conversions --------------------------------------------------------------------------

AnsiString UniCodeToOem(const WideString& text, int) {
    std::string bytes = text.empty() ? std::string() : Utf8ToCp1252(WideToUtf8(text));
    if (bytes.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        RaiseLastWin32Error();
    }
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    return bytes;
}

WideString OemToUniCode(const AnsiString& text, int) {
    WideString wide = Utf8ToWide(Cp1252ToUtf8(text.substr(0, text.find('\0'))));
    wide.push_back(u'\0');
    return wide;
}

// ---- Commands ----------------------------------------------------------------------------------

bool KommSetClock(TKommConnection& conn) {
    uint8_t payload[4];
    Put32(payload, static_cast<uint32_t>(platform::CurrentClock().UtcMs() / 1000));
    uint8_t buffer[KommFrameBufferSize];
    const uint8_t* reply = Command(conn, KommCmdSetClock, payload, sizeof payload, buffer);
    if (!reply) return false;
    if (KommFramePayloadLength(reply) != 0) conn.Status = KommBadLength;
    return conn.Status == KommOk;
}

bool KommIdentify(TKommConnection& conn, AnsiString* identity, uint16_t* version) {
    uint8_t buffer[KommFrameBufferSize];
    const uint8_t* reply = Command(conn, KommCmdIdentify, nullptr, 0, buffer);
    if (!reply) return false;
    if (!KommParseIdentify(KommFramePayload(reply), KommFramePayloadLength(reply), identity,
                           version))
        conn.Status = KommBadLength;
    return conn.Status == KommOk;
}

bool KommFindFirst(TKommConnection& conn, char* entry, unsigned size, int* found, int wide) {
    return FindEntry(conn, wide ? KommCmdFindFirstWide : KommCmdFindFirst, entry, size, found);
}

bool KommFindNext(TKommConnection& conn, char* entry, unsigned size, int* found, int wide) {
    return FindEntry(conn, wide ? KommCmdFindNextWide : KommCmdFindNext, entry, size, found);
}

bool KommReadBlock(TKommConnection& conn, KommReadRequest* request, uint16_t* reply,
                   uint16_t maximum, int sized, int wide) {
    uint8_t buffer[KommFrameBufferSize];
    const uint8_t* block = ReadBlock(conn, request, buffer, maximum, sized, wide);
    if (!block) return false;
    std::memcpy(reply, block, size_t{2} + Get16(block));
    return true;
}

bool KommDownloadFile(TKommConnection& conn, const WideString& name, unsigned size,
                      const AnsiString& folder, KommProgressProc progress, TThreadEx* thread,
                      int sized, int wide) {
    const WideString local = LastComponent(name);
    if (!KommValidFileName(local))
        // "Ungültiger Dateiname vom Terminal: '%s'"
        throw Exception(Format(LoadStr(61000), KommShownFileName(name)));
    KommReadRequest request{};
    unsigned maximum = conn.FrameVariant == 0 ? kShortBlock : kLongBlock;
    const std::string terminalName = TerminalName(name, wide);
    if (terminalName.size() > sizeof request.Name) {
        conn.Status = KommOverflow;
        throw EKommunikation(Format(LoadStr(50078), 0u, maximum), conn);
    }
    request.NameLength = static_cast<uint16_t>(terminalName.size());
    std::memcpy(request.Name, terminalName.data(), terminalName.size());

    const AnsiString path = platform::JoinPath(folder, WideToUtf8(local));
    BufferedFile file(path);
    unsigned remaining = size;
    int lastPercent = 0;
    uint8_t buffer[KommFrameBufferSize];
    bool more;
    try {
        do {
            if (remaining < maximum) maximum = remaining;
            request.Maximum = static_cast<uint16_t>(maximum);
            // The block's bytes go from where the line received them straight into the file.
            const uint8_t* block =
                ReadBlock(conn, &request, buffer, static_cast<uint16_t>(maximum + 2), sized, wide);
            if (!block) throw EKommunikation(Format(LoadStr(50078), request.Offset, maximum), conn);
            const unsigned count = Get16(block);
            if (sized && count == 0) throw Exception("Geforderte Daten nicht empfangen");
            file.Append(block + 2, count);
            request.Offset += count;
            remaining -= count;
            Report(progress, thread, size, remaining, lastPercent);
            more = sized ? remaining > 0 : count > 0;
        } while (more);
    } catch (...) {
        file.FlushQuietly();
        throw;
    }
    file.Close();
    return true;
}

bool KommDownloadFileSized(TKommConnection& conn, const WideString& name, int size,
                           const AnsiString& folder, KommProgressProc progress, TThreadEx* thread,
                           int wide) {
    return KommDownloadFile(conn, name, static_cast<unsigned>(size), folder, progress, thread, 1,
                            wide);
}

bool KommArchiveFile(TKommConnection& conn, const WideString& name, int wide) {
    const std::string terminalName = TerminalName(name, wide);
    uint8_t payload[KommMaxLongPayload];
    if (terminalName.size() + 2 > sizeof payload) {
        conn.Status = KommOverflow;
        return false;
    }
    Put16(payload, static_cast<uint16_t>(terminalName.size()));
    std::memcpy(payload + 2, terminalName.data(), terminalName.size());
    uint8_t buffer[KommFrameBufferSize];
    return Command(conn, wide ? KommCmdArchiveWide : KommCmdArchive, payload,
                   static_cast<int>(terminalName.size() + 2), buffer) != nullptr;
}

bool KommUploadFile(TKommConnection& conn, const AnsiString& localPath, KommProgressProc progress,
                    TThreadEx* thread) {
    const size_t slash = localPath.find_last_of("/\\");
    const std::string remote = Utf8ToCp1252(
        "/UPDATE/" + (slash == AnsiString::npos ? localPath : localPath.substr(slash + 1)));
    const unsigned nameBytes = static_cast<unsigned>(remote.size() + 1);
    unsigned blockLength = conn.FrameVariant == 1 ? kLongUploadRoom - nameBytes : kShortBlock;
    KommUploadBlock block{};
    if (nameBytes > kLongUploadRoom || nameBytes + blockLength > sizeof block.Data) {
        conn.Status = KommOverflow;
        return false;
    }
    block.NameLength = static_cast<uint16_t>(nameBytes);
    std::memcpy(block.Data, remote.c_str(), nameBytes);

    platform::UniqueFd file = Opened(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fstat(file.Get(), &info) != 0) RaiseErrno();
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size >= 0x100000000ull) throw Exception(LoadStr(50126));
    uint64_t remaining = size;
    int lastPercent = 0;
    uint8_t buffer[KommFrameBufferSize];
    do {
        if (remaining < blockLength) blockLength = static_cast<unsigned>(remaining);
        if (ReadUpTo(file.Get(), block.Data + nameBytes, blockLength) < blockLength)
            throw Exception(LoadStr(50082));
        block.Length = static_cast<uint16_t>(blockLength);
        if (!Command(conn, KommCmdUploadBlock, &block,
                     static_cast<int>(8 + nameBytes + blockLength), buffer))
            break;
        block.Offset += blockLength;
        remaining -= blockLength;
        Report(progress, thread, size, remaining, lastPercent);
    } while (remaining > 0);
    file.Close();
    return conn.Status == KommOk;
}

bool KommRestart(TKommConnection& conn) {
    return SimpleCommand(conn, KommCmdRestart);
}
bool KommActivateUpload(TKommConnection& conn) {
    return SimpleCommand(conn, KommCmdActivateUpload);
}
bool KommEndTransfer(TKommConnection& conn) {
    return SimpleCommand(conn, KommCmdEndTransfer);
}
bool KommPrepareUpload(TKommConnection& conn) {
    return SimpleCommand(conn, KommCmdPrepareUpload);
}

bool KommFlashBootloader(TKommConnection& conn) {
    int readMs = 0, writeMs = 0;
    if (!KommGetTimeouts(conn, &readMs, &writeMs) || !KommSetTimeouts(conn, 10000, writeMs)) {
        conn.Status = KommTimeoutsError;
        return false;
    }
    if (!SimpleCommand(conn, KommCmdFlashBootloader)) return false;
    if (!KommSetTimeouts(conn, readMs, writeMs)) conn.Status = KommTimeoutsError;
    return conn.Status == KommOk;
}

bool KommArchivePeriodValues(TDateTime from, TDateTime to, uint32_t& start, uint32_t& end) {
    if ((from != 0.0 && from < kUnixDateDelta) || to < kUnixDateDelta) return false;
    // Dates beyond the terminal's 32-bit signed range mean the open end (2147483647).
    start = from == 0.0 ? 0 : static_cast<uint32_t>(TDateTimeToUnixTime(from));
    end = std::floor(to) >= EncodeDate(9999, 12, 31)
              ? static_cast<uint32_t>(kOpenEnd)
              : static_cast<uint32_t>(TDateTimeToUnixTime(to));
    return true;
}

bool KommSetArchivePeriod(TKommConnection& conn, TDateTime from, TDateTime to) {
    uint32_t start = 0, end = 0;
    if (!KommArchivePeriodValues(from, to, start, end)) {
        conn.Status = KommBadParameter;
        return false;
    }
    uint8_t payload[8];
    Put32(payload, start);
    Put32(payload + 4, end);
    uint8_t buffer[KommFrameBufferSize];
    return Command(conn, KommCmdArchivePeriod, payload, sizeof payload, buffer) != nullptr;
}

WideString KommDirEntryName(const KommDirEntry& entry, int wide) {
    const unsigned length = std::min<unsigned>(entry.NameLength, sizeof entry.Name);
    WideString name;
    if (wide) {
        for (unsigned i = 0; i + 1 < length; i += 2)
            name.push_back(static_cast<char16_t>(entry.Name[i] | (entry.Name[i + 1] << 8)));
    } else {
        // Every byte the entry counts: a NUL inside the name stays and makes the name invalid.
        name = Utf8ToWide(
            Cp1252ToUtf8(std::string(reinterpret_cast<const char*>(entry.Name), length)));
    }
    while (!name.empty() && name.back() == u'\0') name.pop_back();
    return name;
}
