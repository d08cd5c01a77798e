// The class library's ini file: sections of "name=value" lines, read and written file by file
// without a cache. Names compare without regard to case. Files are UTF-8.
// The file is shared by two processes: every change reads, changes and replaces the whole file
// atomically (temporary file, rename) while it holds the lock file beside it (FileName +
// ".lock", never replaced; a writer waits for it), so a reader always sees a complete file and
// no change of another writer is lost. Section and value names are taken without their outer
// blanks. Any thread may call; the object holds no state besides its file name.
#pragma once

#include <vector>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

class EIniFileException : public Exception {
  public:
    using Exception::Exception;
};

class TIniFile {
  public:
    explicit TIniFile(const AnsiString& fileName);
    virtual ~TIniFile() = default;

    // Whether the section holds at least one value.
    bool SectionExists(const AnsiString& section) const;
    bool ValueExists(const AnsiString& section, const AnsiString& ident) const;
    void ReadSection(const AnsiString& section, std::vector<AnsiString>& idents) const;
    // The names of the sections in file order, each once (names compare without regard to case).
    void ReadSections(std::vector<AnsiString>& sections) const;

    // Values are trimmed, and one pair of enclosing quotes is removed.
    AnsiString ReadString(const AnsiString& section, const AnsiString& ident,
                          const AnsiString& fallback) const;
    // Decimal, "$" or "0x" hexadecimal; anything else gives the fallback.
    int ReadInteger(const AnsiString& section, const AnsiString& ident, int fallback) const;
    // Any non-zero integer is true.
    bool ReadBool(const AnsiString& section, const AnsiString& ident, bool fallback) const;
    // The German number form (decimal comma).
    double ReadFloat(const AnsiString& section, const AnsiString& ident, double fallback) const;
    // "dd.mm.yyyy hh:nn:ss", the date or the time alone.
    TDateTime ReadDateTime(const AnsiString& section, const AnsiString& ident,
                           TDateTime fallback) const;

    // Raise EIniFileException when the file cannot be written, and before anything is written
    // for a name that could not be read back: a line break in either name, "]" in a section,
    // "=" in a value name or "[" or ";" at its start. Line breaks in a value become blanks, so
    // a value never turns into further lines.
    void WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value);
    void WriteInteger(const AnsiString& section, const AnsiString& ident, int value);
    void WriteBool(const AnsiString& section, const AnsiString& ident, bool value);
    void WriteFloat(const AnsiString& section, const AnsiString& ident, double value);
    void WriteDateTime(const AnsiString& section, const AnsiString& ident, TDateTime value);
    void DeleteKey(const AnsiString& section, const AnsiString& ident);

    // The value as stored; when it is missing, text is written in the same locked cycle and
    // returned, so a value that another process writes meanwhile is never overwritten.
    AnsiString ReadOrAdd(const AnsiString& section, const AnsiString& ident,
                         const AnsiString& text);

    // Binary blocks in the profile form: two hex digits a byte and a checksum byte (the sum of
    // the bytes). ReadStruct returns false with the last error set (2 missing, 13 wrong size or
    // checksum).
    bool ReadStruct(const AnsiString& section, const AnsiString& ident, void* data,
                    unsigned long size) const;
    void WriteStruct(const AnsiString& section, const AnsiString& ident, const void* data,
                     unsigned long size);

    // The text forms of the typed values.
    static AnsiString IntegerText(int value) { return IntToStr(value); }
    static AnsiString BoolText(bool value) { return value ? "1" : "0"; }
    static AnsiString FloatText(double value);
    static AnsiString DateTimeText(TDateTime value);
    static int IntegerOf(const AnsiString& text, int fallback);
    static double FloatOf(const AnsiString& text, double fallback);
    static TDateTime DateTimeOf(const AnsiString& text, TDateTime fallback);

    const AnsiString FileName;

  private:
    bool Find(const AnsiString& section, const AnsiString& ident, AnsiString& value) const;
    void Change(const AnsiString& section, const AnsiString& ident, const AnsiString* value);
};
