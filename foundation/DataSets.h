// Copying data sets field by field (the upgrade carries the tables of an older version into the
// current ones with CopyDataSet), version numbers and texts, and the database functions of the
// utility unit over the class library's engine layer (platform/DbEngine.h).
//
// There is no database engine here: DataBaseConnect and GetTable raise EWin32ErrorEx 50 (not
// supported), and the functions that read a database's version raise string 22015 "Datenbank
// nicht geöffnet", as for any database that is not connected.
//
// Failures raise Exception with the system's texts; the table class's own failures (a required
// field without a value, a value that does not convert) travel on. The data sets belong to the
// calling thread.
#pragma once

#include "platform/DbEngine.h"
#include "platform/Text.h"

// Copies the current record of source into the current record of dest, which must be in edit or
// insert state: every data field of dest takes the value of the source field of the same name
// (compared without regard to case); dest's lookup and calculated fields follow from them.
void CopyTableRecord(TDataSet* dest, TDataSet* source);
// Opens both and copies every record of source, in order. overwrite 0 appends them to dest;
// otherwise they overwrite dest's records from its first one in order, and those that dest has
// no record for are appended. A failing record is dropped and the failure raised; the records
// copied before it stay.
void CopyDataSet(TDataSet* dest, TDataSet* source, int overwrite);
// Nothing for a read-only dest. Else drops dest's unposted changes, empties it when emptyFirst
// is set, and copies source into it (overwriting its records when emptyFirst is 0).
void CopyTable(TTable* dest, TTable* source, int emptyFirst);
// Raises EWin32ErrorEx 50 (not supported).
TTable* GetTable(TDatabase* database, const AnsiString& name);

// The temporary folder, "/", the program file's name without extension (the application title
// when that is empty), "-" and the session's name.
AnsiString PrivateDirectory(TSession* session);
// The private folder of the database's session.
AnsiString PrivateDirectory(TDatabase* database);

// major * 100 + minor.
int VersionNum(unsigned short major, unsigned short minor);
// The version in the database's version table; raises 22015 for a database not connected.
int VersionNum(TDatabase* database);
// "%d.%2.2d" of number div 100 and number mod 100: 305 is "3.05".
AnsiString VersionFormat(unsigned long number);
AnsiString VersionFormat(unsigned short major, unsigned short minor);
AnsiString VersionFormat(TDatabase* database);
// Reads "Major" and "Minor" of the current record of any data set that has them (opening it for
// that and leaving it open or closed as it was); a version other than required raises 22011
// "Nicht passende Datenbank-Version - gefunden <found>, benötigt <required>".
void CheckDataBaseVersion(TDataSet* versionTable, int required);
// "Datenbank 'Already Connected'" for a connected database; else EWin32ErrorEx 50 (not
// supported).
void DataBaseConnect(TDatabase* database, int requiredVersion, const AnsiString& alias,
                     int skipVersionCheck);
