#include "platform/DbEngine.h"

#include <utility>

#include "platform/Format.h"

AnsiString DbiErrorText(unsigned short code) {
    switch (code) {
        case DBIERR_KEYORRECDELETED:
            return "Datensatz/Schlüssel gelöscht.";
        case 0x271E:
            return "Datenbank-Alias nicht verwendbar.";
        case DBIERR_LOCKED:
            return "Datensatz von einem anderen Benutzer gesperrt.";
        default:
            return Format("Datenbank-Engine-Fehler $%.4X", code);
    }
}

namespace {

AnsiString Texts(const std::vector<TDBError>& errors) {
    AnsiString text;
    for (const TDBError& e : errors) text += (text.empty() ? "" : "\n") + e.Message;
    return text;
}

}  // namespace

EDBEngineError::EDBEngineError(unsigned short code)
    : EDBEngineError(std::vector<TDBError>{TDBError{code, DbiErrorText(code), 0}}) {}

EDBEngineError::EDBEngineError(std::vector<TDBError> errors)
    : EDatabaseError(Texts(errors)), errors_(std::move(errors)) {}
