// Table functions over the class library's engine layer (platform/DbEngine.h): record operations
// that retry while the engine reports a record locked or deleted, emptying a table, and the
// engine's own exception with its texts.
//
// There is no database engine here: the restructure of a Paradox table (ModifyFieldDef,
// ModifyValityCheck) checks its arguments and then raises EWin32ErrorEx 50 (not supported), a
// database is never connected (DataBaseDisconnect raises "Datenbank 'Not Connected'"), and
// BdeSetNetDir writes nothing and answers 0.
//
// The record operations sleep on the platform clock and write to the default CSV log; the table
// belongs to the calling thread, the abort flag may be set by any thread.
#pragma once

#include <atomic>

#include "platform/DbEngine.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

// An engine result as an exception: the message followed by the engine's text of the code
// (without a separator); code 0 leaves the message as it is.
class EBDEError : public Exception {
  public:
    EBDEError(const AnsiString& message, unsigned short code);
    unsigned short Code;
};

void ModifyFieldDef(TTable* table, const FLDDesc& field);
// Type 257 (Paradox alpha) with size 0 raises "Keine Angabe für die Stringlänge", another type
// with a size "Angabe für Stringlänge nicht benötigt".
void ModifyFieldDef(TTable* table, const AnsiString& name, unsigned short type,
                    unsigned short number, unsigned short size);
void ModifyValityCheck(TTable* table, const VCHKDesc& check);
// A field that the table does not have (names compared with case) raises "ModifyFieldDef -
// Feldnamen nicht gefunden".
void ModifyValityCheck(TTable* table, const AnsiString& field, int required, int hasDefault,
                       double def, int hasMin, double minimum, int hasMax, double maximum);
void ModifyValityCheck(TTable* table, const AnsiString& field, int required, int hasDefault,
                       short def, int hasMin, short minimum, int hasMax, short maximum);
void ModifyValityCheck(TTable* table, const AnsiString& field, int required, int hasDefault,
                       int def, int hasMin, int minimum, int hasMax, int maximum);
void ModifyValityCheck(TTable* table, const AnsiString& field, int required, int hasDefault,
                       const AnsiString& def);

void TableInsert(TTable* table);
// Edit (Delete) of the current record. While the engine reports the record locked (10241) it
// tries again after waitMs, at most retries times; while it reports the record deleted (8708) it
// writes the failure to the default log ("Table Edit", "Table Delete"), waits 200 ms and reads
// the table again, at most three times. Then, and for any other failure, it raises the failure.
void TableEdit(TTable* table, unsigned long waitMs, unsigned long retries);
void TableDelete(TTable* table, unsigned long waitMs, unsigned long retries);
// Deletes every record (TableDelete with 100 ms and 30 retries); raises EUserAbort before the
// next record while *abortFlag is set (a null flag never is). True when the table is empty.
bool TableEmpty(TTable* table, const std::atomic<int>* abortFlag);

void DataBaseDisconnect(TDatabase* database, int);
int BdeSetNetDir(const AnsiString& folder, int onlyIfDefault);
