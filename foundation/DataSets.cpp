#include "foundation/DataSets.h"

#include "foundation/DataFolders.h"
#include "foundation/ExceptionEx.h"
#include "platform/Application.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Locations.h"
#include "platform/StringTable.h"
#include "platform/WinError.h"

using platform::Field;
using platform::FieldKind;

void CopyTableRecord(TDataSet* dest, TDataSet* source) {
    for (int i = 0; i < source->FieldCount(); ++i) {
        const Field& from = source->Fields(i);
        Field* to = dest->FindField(from.FieldName());
        if (to && to->Kind() == FieldKind::Data) to->SetValue(from.Value());
    }
}

void CopyDataSet(TDataSet* dest, TDataSet* source, int overwrite) {
    source->Open();
    source->First();
    dest->Open();
    dest->First();
    // Overwriting goes on in order while dest has records; the rest is appended.
    bool overwriting = overwrite && !dest->Eof();
    while (!source->Eof()) {
        if (overwriting)
            dest->Edit();
        else
            dest->Append();
        try {
            CopyTableRecord(dest, source);
            dest->Post();
        } catch (...) {
            dest->Cancel();
            throw;
        }
        if (overwriting) {
            dest->Next();
            overwriting = !dest->Eof();
        }
        source->Next();
    }
}

void CopyTable(TTable* dest, TTable* source, int emptyFirst) {
    if (dest->ReadOnly) return;
    // An in-memory table that closed would lose its records: only what is not posted goes.
    dest->Cancel();
    if (emptyFirst) {
        dest->Open();
        dest->EmptyTable();
    }
    CopyDataSet(dest, source, emptyFirst == 0);
}

TTable* GetTable(TDatabase*, const AnsiString&) {
    throw EWin32ErrorEx(ERROR_NOT_SUPPORTED);
}

AnsiString PrivateDirectory(TSession* session) {
    AnsiString program = platform::WithoutExtension(ApplicationFileName());
    if (program.empty()) program = platform::ApplicationTitle();
    return platform::TempFolder() + "/" + program + "-" + session->SessionName;
}

AnsiString PrivateDirectory(TDatabase* database) {
    TSession session;
    session.SessionName = database->SessionName;
    return PrivateDirectory(&session);
}

int VersionNum(unsigned short major, unsigned short minor) {
    return major * 100 + minor;
}

int VersionNum(TDatabase* database) {
    if (!database->Connected()) throw Exception(LoadStr(22015));
    throw EWin32ErrorEx(ERROR_NOT_SUPPORTED);
}

AnsiString VersionFormat(unsigned long number) {
    return Format("%d.%2.2d", number / 100, number % 100);
}

AnsiString VersionFormat(unsigned short major, unsigned short minor) {
    return VersionFormat(static_cast<unsigned long>(VersionNum(major, minor)));
}

AnsiString VersionFormat(TDatabase* database) {
    return VersionFormat(static_cast<unsigned long>(VersionNum(database)));
}

void CheckDataBaseVersion(TDataSet* versionTable, int required) {
    const bool wasOpen = versionTable->Active();
    try {
        versionTable->Open();
        int found =
            VersionNum(static_cast<unsigned short>(versionTable->FieldByName("Major").AsInteger()),
                       static_cast<unsigned short>(versionTable->FieldByName("Minor").AsInteger()));
        if (found != required)
            throw Exception(Format(LoadStr(22011), VersionFormat(static_cast<unsigned long>(found)),
                                   VersionFormat(static_cast<unsigned long>(required))));
    } catch (...) {
        if (!wasOpen) versionTable->Close();
        throw;
    }
    if (!wasOpen) versionTable->Close();
}

void DataBaseConnect(TDatabase* database, int, const AnsiString&, int) {
    if (database->Connected()) throw Exception("Datenbank 'Already Connected'");
    throw EWin32ErrorEx(ERROR_NOT_SUPPORTED);
}
