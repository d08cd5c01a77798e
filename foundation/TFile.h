// The system's file object: one open file with byte-exact reads and writes, 64-bit positions,
// line reading, truncation and the last-write time. Open mode and sharing come as one number:
// the low nibble is the access (0 read, 1 write positioned at the end, else read and write),
// the high nibble the sharing (0x10 none, 0x20 read, 0x30 write, else read and write); the
// disposition is that of CreateFile (1 create new, 2 create always, 3 open existing,
// 4 open always, 5 truncate existing).
#pragma once

#include <cstdint>

#include "platform/DateTime.h"
#include "platform/Text.h"

class TFile {
  public:
    enum SeekDirection { FromBeginning = 0, FromCurrent = 1, FromEnd = 2 };

    TFile();
    TFile(const AnsiString& name, unsigned long mode, unsigned long disposition);
    TFile(const WideString& name, unsigned long mode, unsigned long disposition);
    virtual ~TFile();
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // After an open, GetLastError() is 183 when dispositions 2 and 4 found the file, else 0.
    void Open(const AnsiString& name, unsigned long mode, unsigned long disposition);
    void Open();
    virtual void Close();

    int64_t Seek(SeekDirection direction, int64_t offset);
    int64_t Position();
    void Write(const void* data, unsigned long count);
    void Write(unsigned char value);
    void Write(unsigned short value);
    // The low 4 bytes, least significant first.
    void Write(unsigned long value);
    TFile& operator<<(const AnsiString& text);
    // The bytes read, or -1 on a read error.
    int Read(void* data, unsigned long count);
    int ReadChar();
    AnsiString ReadLine();
    AnsiString ReadLineUnix();
    int64_t FileSize();
    void Flush();
    // At position (from the start) when it is 0 or more, else at the current position.
    void Truncate(int64_t position);
    // Empties the open file and positions at its start.
    void Empty();
    bool Delete();
    // Sets the last-write time from a local date and time (milliseconds dropped).
    void LastWriteTime(TDateTime local);

    bool Opened() const { return open_; }
    bool EndOfFile() const { return eof_; }
    int LastReadCount() const { return lastRead_; }
    bool Written() const { return written_; }
    int Handle() const { return handle_; }
    unsigned long Mode() const { return mode_; }
    unsigned long Disposition() const { return disposition_; }

  protected:
    // The name the file is opened by: the wide name when set, else the narrow one.
    AnsiString PathName() const;

  private:
    void Require(const char* operation) const;

    unsigned long mode_ = 0x42;
    unsigned long disposition_ = 4;
    AnsiString name_;
    WideString wideName_;
    int handle_ = -1;
    bool open_ = false;
    bool eof_ = false;
    int lastRead_ = 0;
    bool written_ = false;
};
