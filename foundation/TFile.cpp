#include "foundation/TFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/ExceptionEx.h"
#include "foundation/FileCopy.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Posix.h"
#include "platform/WinError.h"

namespace {

platform::FileAccess AccessOf(unsigned long mode) {
    switch (mode & 0x0F) {
        case 0:
            return platform::FileAccess::Read;
        case 1:
            return platform::FileAccess::Write;
        default:
            return platform::FileAccess::ReadWrite;
    }
}

platform::FileShare ShareOf(unsigned long mode) {
    switch (mode & 0xF0) {
        case 0x10:
            return platform::FileShare::None;
        case 0x20:
            return platform::FileShare::Read;
        case 0x30:
            return platform::FileShare::Write;
        default:
            return platform::FileShare::ReadWrite;
    }
}

}  // namespace

TFile::TFile() = default;

TFile::TFile(const AnsiString& name, unsigned long mode, unsigned long disposition) {
    Open(name, mode, disposition);
}

TFile::TFile(const WideString& name, unsigned long mode, unsigned long disposition)
    : mode_(mode), disposition_(disposition), wideName_(name) {
    Open();
}

TFile::~TFile() {
    if (open_) platform::CloseFile(handle_);
}

AnsiString TFile::PathName() const {
    return wideName_.empty() ? name_ : WideToUtf8(wideName_);
}

void TFile::Require(const char* operation) const {
    if (!open_) throw Exception(Format("%s - Datei '%s' nicht geöffnet", operation, PathName()));
}

void TFile::Open(const AnsiString& name, unsigned long mode, unsigned long disposition) {
    if (open_) throw Exception("Open - Datei bereits geöffnet");
    name_ = name;
    wideName_.clear();
    mode_ = mode;
    disposition_ = disposition;
    Open();
}

void TFile::Open() {
    if (open_) throw Exception("Open - Datei bereits geöffnet");
    int fd = platform::OpenFile(PathName(), AccessOf(mode_), ShareOf(mode_), disposition_);
    if (fd < 0) RaiseLastWin32Error();
    unsigned long created = GetLastError();
    handle_ = fd;
    open_ = true;
    eof_ = false;
    if ((mode_ & 0x0F) == 1) ::lseek(fd, 0, SEEK_END);
    SetLastError(created);
}

void TFile::Close() {
    Require("Close");
    open_ = false;
    platform::CloseFile(handle_);
    handle_ = -1;
}

int64_t TFile::Seek(SeekDirection direction, int64_t offset) {
    Require("Seek");
    int whence = direction == FromBeginning ? SEEK_SET
                 : direction == FromCurrent ? SEEK_CUR
                                            : SEEK_END;
    off_t pos = ::lseek(handle_, static_cast<off_t>(offset), whence);
    if (pos < 0) RaiseErrno();
    eof_ = false;
    return pos;
}

int64_t TFile::Position() {
    return Seek(FromCurrent, 0);
}

void TFile::Write(const void* data, unsigned long count) {
    if (count >= 0x90000000UL) throw Exception("Puffer zu gross");
    Require("Write");
    if (AccessOf(mode_) == platform::FileAccess::Read) {
        SetLastError(ERROR_ACCESS_DENIED);
        RaiseLastWin32Error();
    }
    const char* p = static_cast<const char*>(data);
    unsigned long done = 0;
    while (done < count) {
        ssize_t n = ::write(handle_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseErrno();
        }
        if (n == 0)
            throw Exception(Format("Es konnten nicht alle Zeichen in Datei '%s' geschrieben werden",
                                   PathName()));
        done += static_cast<unsigned long>(n);
    }
    written_ = true;
}

void TFile::Write(unsigned char value) {
    Write(&value, 1);
}

void TFile::Write(unsigned short value) {
    unsigned char b[2] = {static_cast<unsigned char>(value),
                          static_cast<unsigned char>(value >> 8)};
    Write(b, 2);
}

void TFile::Write(unsigned long value) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
    Write(b, 4);
}

TFile& TFile::operator<<(const AnsiString& text) {
    Write(text.data(), text.size());
    return *this;
}

int TFile::Read(void* data, unsigned long count) {
    Require("Read");
    char* p = static_cast<char*>(data);
    unsigned long done = 0;
    int result = 0;
    while (done < count) {
        ssize_t n = ::read(handle_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastErrorFromErrno();
            result = -1;
            break;
        }
        if (n == 0) break;
        done += static_cast<unsigned long>(n);
    }
    if (result == 0) result = static_cast<int>(done);
    lastRead_ = result;
    if (result < 0 || static_cast<unsigned long>(result) != count) eof_ = true;
    return result;
}

int TFile::ReadChar() {
    unsigned char c = 0;
    return Read(&c, 1) == 1 ? c : -1;
}

AnsiString TFile::ReadLine() {
    AnsiString line;
    bool cr = false, lf = false;
    while (!(cr && lf)) {
        int c = ReadChar();
        if (c < 0) break;
        if (c == '\r')
            cr = true;
        else if (c == '\n')
            lf = true;
        else
            line.push_back(static_cast<char>(c));
    }
    return line;
}

AnsiString TFile::ReadLineUnix() {
    AnsiString line;
    for (;;) {
        int c = ReadChar();
        if (c < 0 || c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
    return line;
}

int64_t TFile::FileSize() {
    Require("FileSize");
    struct stat st {};
    if (::fstat(handle_, &st) != 0) RaiseErrno();
    return st.st_size;
}

void TFile::Flush() {
    Require("Flush");
    if (::fsync(handle_) != 0) RaiseErrno();
}

void TFile::Truncate(int64_t position) {
    Require("Truncate");
    if (position >= 0) Seek(FromBeginning, position);
    off_t at = ::lseek(handle_, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(handle_, at) != 0) RaiseErrno();
}

void TFile::Empty() {
    Require("Empty");
    // Emptied in place: the file stays open and held, also when it was opened as existing.
    if (::ftruncate(handle_, 0) != 0 && ::truncate(PathName().c_str(), 0) != 0) RaiseErrno();
    if (::lseek(handle_, 0, SEEK_SET) < 0) RaiseErrno();
    eof_ = false;
    written_ = true;
}

bool TFile::Delete() {
    if (open_) Close();
    AnsiString path = PathName();
    if (!FileExistsEx(path)) return false;
    if (!platform::DeleteFile(path)) RaiseLastWin32Error();
    return true;
}

void TFile::LastWriteTime(TDateTime local) {
    if (!open_) throw EWin32ErrorEx(ERROR_INVALID_HANDLE);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(local, y, mo, d, h, mi, s, ms);
    TDateTime whole = 0;
    if (!TryEncodeDate(y, mo, d, whole)) throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
    whole += EncodeTime(h, mi, s, 0);
    int64_t seconds = platform::LocalDateTimeToUnixTime(whole);
    if (seconds == -1) throw EWin32ErrorEx(ERROR_INVALID_PARAMETER);
    if (!platform::SetLastWriteTime(handle_, seconds)) throw EWin32ErrorEx();
}
