#include "foundation/DataBaseTables.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Tprotocol.h"
#include "platform/Clock.h"
#include "platform/WinError.h"

namespace {

constexpr unsigned short kParadoxAlpha = 257;

[[noreturn]] void NotSupported() {
    throw EWin32ErrorEx(ERROR_NOT_SUPPORTED);
}

// The field must be one of the table's stored fields, its name written exactly so.
void RequireField(TTable* table, const AnsiString& field) {
    for (int i = 0; i < table->FieldCount(); ++i) {
        const platform::Field& f = table->Fields(i);
        if (f.Kind() == platform::FieldKind::Data && f.FieldName() == field) return;
    }
    throw Exception("ModifyFieldDef - Feldnamen nicht gefunden");
}

unsigned short FirstErrorCode(const EDBEngineError& e) {
    return e.ErrorCount() > 0 ? e.Errors(0).ErrorCode : static_cast<unsigned short>(DBIERR_NONE);
}

// Runs operation, trying again while the engine reports the record locked (after waitMs, at
// most retries times) or deleted (logged, after 200 ms and a refresh, at most three times).
template <class Operation>
void WithRetries(TTable* table, unsigned long waitMs, unsigned long retries, const char* process,
                 Operation operation) {
    int refreshes = 3;
    for (;;) {
        try {
            operation();
            return;
        } catch (const EDBEngineError& e) {
            const unsigned short code = FirstErrorCode(e);
            if (code == DBIERR_LOCKED && retries != 0) {
                platform::SleepMs(static_cast<int64_t>(waitMs));
                --retries;
            } else if (code == DBIERR_KEYORRECDELETED && refreshes != 0) {
                ProtocolException(nullptr, process, e, "", "");
                platform::SleepMs(200);
                table->Refresh();
                --refreshes;
            } else {
                throw;
            }
        }
    }
}

}  // namespace

EBDEError::EBDEError(const AnsiString& message, unsigned short code)
    : Exception(code == DBIERR_NONE ? message : message + DbiErrorText(code)), Code(code) {}

void ModifyFieldDef(TTable*, const FLDDesc&) {
    NotSupported();
}

void ModifyFieldDef(TTable*, const AnsiString&, unsigned short type, unsigned short,
                    unsigned short size) {
    if (type == kParadoxAlpha && size == 0) throw Exception("Keine Angabe für die Stringlänge");
    if (type != kParadoxAlpha && size != 0)
        throw Exception("Angabe für Stringlänge nicht benötigt");
    NotSupported();
}

void ModifyValityCheck(TTable*, const VCHKDesc&) {
    NotSupported();
}

void ModifyValityCheck(TTable* table, const AnsiString& field, int, int, double, int, double, int,
                       double) {
    RequireField(table, field);
    NotSupported();
}

void ModifyValityCheck(TTable* table, const AnsiString& field, int, int, short, int, short, int,
                       short) {
    RequireField(table, field);
    NotSupported();
}

void ModifyValityCheck(TTable* table, const AnsiString& field, int, int, int, int, int, int, int) {
    RequireField(table, field);
    NotSupported();
}

void ModifyValityCheck(TTable* table, const AnsiString& field, int, int, const AnsiString&) {
    RequireField(table, field);
    NotSupported();
}

void TableInsert(TTable* table) {
    table->Insert();
}

void TableEdit(TTable* table, unsigned long waitMs, unsigned long retries) {
    WithRetries(table, waitMs, retries, "Table Edit", [&] { table->Edit(); });
}

void TableDelete(TTable* table, unsigned long waitMs, unsigned long retries) {
    WithRetries(table, waitMs, retries, "Table Delete", [&] { table->Delete(); });
}

bool TableEmpty(TTable* table, const std::atomic<int>* abortFlag) {
    while (!table->IsEmpty()) {
        if (abortFlag && abortFlag->load() != 0) throw EUserAbort();
        TableDelete(table, 100, 30);
    }
    return true;
}

void DataBaseDisconnect(TDatabase* database, int) {
    if (!database->Connected()) throw Exception("Datenbank 'Not Connected'");
    NotSupported();
}

int BdeSetNetDir(const AnsiString&, int) {
    return 0;
}
