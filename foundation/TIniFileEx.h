// Ini settings by key path: one text names section and value
// ("Allgemein\PollingZyklusProTerminalSek"), split at its last backslash. Every read takes a
// default and writes it into the file when the value is missing (one locked cycle), so a fresh
// installation fills its ini file itself.
#pragma once

#include "platform/IniFile.h"
#include "platform/Text.h"

class TApplication;

class TIniFileEx : public TIniFile {
  public:
    // 0: the program's folder; any other value: the shared data folder.
    enum StoreLocation { ApplicationFolderLocation = 0, DataFolderLocation = 1 };

    // The folder chosen by loc, "/", and fileName, or for an empty fileName the program file's
    // name without extension and ".INI".
    static AnsiString GetIniFileName(TApplication* app, const AnsiString& fileName,
                                     StoreLocation loc, const AnsiString& subFolder);

    // An ini file at an explicit path; the folder is not tested.
    explicit TIniFileEx(const AnsiString& fileName);
    // The file that GetIniFileName names; its folder must exist.
    TIniFileEx(TApplication* app, StoreLocation loc, const AnsiString& subFolder);
    TIniFileEx(TApplication* app, const AnsiString& fileName, StoreLocation loc,
               const AnsiString& subFolder);

    bool ValueExists(const AnsiString& key) const;
    // Whether the section part of the key holds at least one value.
    bool SectionOfExists(const AnsiString& key) const;

    AnsiString Read(const AnsiString& key, const AnsiString& fallback);
    AnsiString Read(const AnsiString& key, const char* fallback) {
        return Read(key, AnsiString(fallback));
    }
    int Read(const AnsiString& key, int fallback);
    bool Read(const AnsiString& key, bool fallback);
    double Read(const AnsiString& key, double fallback);
    // TDateTime is a double here, so its forms carry their own names.
    TDateTime ReadDateTime(const AnsiString& key, TDateTime fallback);
    // A binary block; writes no default. Raises the Windows error on failure.
    void Read(const AnsiString& key, void* data, unsigned long size);

    void Write(const AnsiString& key, const AnsiString& value);
    void Write(const AnsiString& key, const char* value) { Write(key, AnsiString(value)); }
    void Write(const AnsiString& key, int value);
    void Write(const AnsiString& key, bool value);
    void Write(const AnsiString& key, double value);
    void WriteDateTime(const AnsiString& key, TDateTime value);
    void Write(const AnsiString& key, const void* data, unsigned long size);

    void Delete(const AnsiString& key);

    TApplication* const Application;
};

// The program's ini file, created first at start and deleted last.
extern TIniFileEx* IniFileEx;
