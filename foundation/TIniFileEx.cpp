#include "foundation/TIniFileEx.h"

#include "foundation/DataFolders.h"
#include "foundation/Files.h"
#include "foundation/StringFunctions.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"

TIniFileEx* IniFileEx = nullptr;

namespace {

AnsiString CheckedName(TApplication* app, const AnsiString& fileName, TIniFileEx::StoreLocation loc,
                       const AnsiString& subFolder) {
    AnsiString name = TIniFileEx::GetIniFileName(app, fileName, loc, subFolder);
    AnsiString folder = platform::FolderOfPath(name);
    if (!platform::FolderExists(folder))
        throw Exception(
            Format("Verzeichnis für Ini-Datei >%s< konnte nicht gefunden werden", folder));
    return name;
}

}  // namespace

AnsiString TIniFileEx::GetIniFileName(TApplication*, const AnsiString& fileName, StoreLocation loc,
                                      const AnsiString& subFolder) {
    AnsiString folder = loc == ApplicationFolderLocation ? ApplicationFolder()
                        : subFolder.empty()              ? ApplicationDataFolder()
                                                         : AllUserDataFolder(subFolder);
    AnsiString name =
        fileName.empty() ? platform::WithoutExtension(ApplicationFileName()) + ".INI" : fileName;
    return folder + "/" + name;
}

TIniFileEx::TIniFileEx(const AnsiString& fileName) : TIniFile(fileName), Application(nullptr) {}

TIniFileEx::TIniFileEx(TApplication* app, StoreLocation loc, const AnsiString& subFolder)
    : TIniFile(CheckedName(app, "", loc, subFolder)), Application(app) {}

TIniFileEx::TIniFileEx(TApplication* app, const AnsiString& fileName, StoreLocation loc,
                       const AnsiString& subFolder)
    : TIniFile(CheckedName(app, fileName, loc, subFolder)), Application(app) {}

bool TIniFileEx::ValueExists(const AnsiString& key) const {
    return TIniFile::ValueExists(FilePathOf(key), FileNameOf(key));
}

bool TIniFileEx::SectionOfExists(const AnsiString& key) const {
    return SectionExists(FilePathOf(key));
}

AnsiString TIniFileEx::Read(const AnsiString& key, const AnsiString& fallback) {
    return ReadOrAdd(FilePathOf(key), FileNameOf(key), fallback);
}

int TIniFileEx::Read(const AnsiString& key, int fallback) {
    return IntegerOf(ReadOrAdd(FilePathOf(key), FileNameOf(key), IntegerText(fallback)), fallback);
}

bool TIniFileEx::Read(const AnsiString& key, bool fallback) {
    return IntegerOf(ReadOrAdd(FilePathOf(key), FileNameOf(key), BoolText(fallback)),
                     fallback ? 1 : 0) != 0;
}

double TIniFileEx::Read(const AnsiString& key, double fallback) {
    return FloatOf(ReadOrAdd(FilePathOf(key), FileNameOf(key), FloatText(fallback)), fallback);
}

TDateTime TIniFileEx::ReadDateTime(const AnsiString& key, TDateTime fallback) {
    return DateTimeOf(ReadOrAdd(FilePathOf(key), FileNameOf(key), DateTimeText(fallback)),
                      fallback);
}

void TIniFileEx::Read(const AnsiString& key, void* data, unsigned long size) {
    if (!ReadStruct(FilePathOf(key), FileNameOf(key), data, size)) RaiseLastWin32Error();
}

void TIniFileEx::Write(const AnsiString& key, const AnsiString& value) {
    WriteString(FilePathOf(key), FileNameOf(key), value);
}

void TIniFileEx::Write(const AnsiString& key, int value) {
    WriteInteger(FilePathOf(key), FileNameOf(key), value);
}
void TIniFileEx::Write(const AnsiString& key, bool value) {
    WriteBool(FilePathOf(key), FileNameOf(key), value);
}
void TIniFileEx::Write(const AnsiString& key, double value) {
    WriteFloat(FilePathOf(key), FileNameOf(key), value);
}

void TIniFileEx::WriteDateTime(const AnsiString& key, TDateTime value) {
    TIniFile::WriteDateTime(FilePathOf(key), FileNameOf(key), value);
}

void TIniFileEx::Write(const AnsiString& key, const void* data, unsigned long size) {
    WriteStruct(FilePathOf(key), FileNameOf(key), data, size);
}

void TIniFileEx::Delete(const AnsiString& key) {
    DeleteKey(FilePathOf(key), FileNameOf(key));
}
