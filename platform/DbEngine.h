// The class library's database-engine layer, as far as the foundation's data-set and database
// functions name it. A data set is the in-memory table (MemTable); a TTable is one with the
// names an engine table carries.
//
// The engine itself (aliases, sessions with their private and network folders, Paradox tables
// and their restructure, its configuration) has no counterpart here, and the system keeps no
// such tables: a TDatabase never connects. Engine result codes keep their numbers (category in
// the high byte, code in the low byte); DbiErrorText has the engine's texts of the codes that
// the system names.
//
// Like the tables, these objects belong to one thread at a time.
#pragma once

#include <vector>

#include "platform/Exceptions.h"
#include "platform/MemTable.h"
#include "platform/Text.h"

using TDataSet = platform::MemTable;

// Engine result codes that the system names (and 10014, 0x271E: the alias of a database fails).
enum : unsigned short {
    DBIERR_NONE = 0,
    DBIERR_KEYORRECDELETED = 0x2204,  // 8708
    DBIERR_LOCKED = 0x2801,           // 10241
};

// The engine's text of a result code the system names; "Datenbank-Engine-Fehler $xxxx" (the
// code in hex) for the others.
AnsiString DbiErrorText(unsigned short code);

struct TDBError {
    unsigned short ErrorCode = 0;
    AnsiString Message;
    long NativeError = 0;
    unsigned char Category() const { return static_cast<unsigned char>(ErrorCode >> 8); }
    unsigned char SubCode() const { return static_cast<unsigned char>(ErrorCode & 0xFF); }
};

class EDatabaseError : public Exception {
  public:
    using Exception::Exception;
};

// A failure of the engine: its errors in order, the first the one it is about; the message is
// their texts, one a line.
class EDBEngineError : public EDatabaseError {
  public:
    // One error of that code with the engine's text.
    explicit EDBEngineError(unsigned short code);
    explicit EDBEngineError(std::vector<TDBError> errors);

    int ErrorCount() const { return static_cast<int>(errors_.size()); }
    const TDBError& Errors(int index) const { return errors_.at(static_cast<size_t>(index)); }

  private:
    std::vector<TDBError> errors_;
};

class TSession {
  public:
    AnsiString SessionName = "Default";
};

class TDatabase {
  public:
    AnsiString DatabaseName;
    AnsiString AliasName;
    AnsiString SessionName = "Default";
    // Never true: there is no engine to connect to.
    bool Connected() const { return false; }
};

// A table of a database. The record operations that the engine could refuse (locks, records
// deleted meanwhile) are virtual, so that a table can stand in for one that refuses.
class TTable : public platform::MemTable {
  public:
    using platform::MemTable::MemTable;
    virtual ~TTable() = default;

    AnsiString TableName;
    AnsiString DatabaseName;
    AnsiString SessionName = "Default";
    bool ReadOnly = false;

    virtual void Insert() { platform::MemTable::Insert(); }
    virtual void Edit() { platform::MemTable::Edit(); }
    virtual void Delete() { platform::MemTable::Delete(); }
    // Reads the records again; those of an in-memory table are its own, so nothing changes.
    virtual void Refresh() {}
};

// The engine's field descriptor and validity check of a Paradox table.
constexpr int DBIMAXNAMELEN = 31;
constexpr int DBIMAXSCFLDLEN = 256;
constexpr int DBIMAXPICTLEN = 175;
constexpr int DBIMAXPATHLEN = 260;

struct FLDDesc {
    unsigned short iFldNum;
    char szName[DBIMAXNAMELEN + 1];
    unsigned short iFldType;
    unsigned short iSubType;
    short iUnits1;
    short iUnits2;
    unsigned short iOffset;
    unsigned short iLen;
    unsigned short iNullOffset;
    int efldvVchk;
    int efldrRights;
    unsigned short bCalcField;
    unsigned short iUnUsed[2];
};

struct VCHKDesc {
    unsigned short iFldNum;
    unsigned short bRequired;
    unsigned short bHasMinVal;
    unsigned short bHasMaxVal;
    unsigned short bHasDefVal;
    unsigned char aMinVal[DBIMAXSCFLDLEN];
    unsigned char aMaxVal[DBIMAXSCFLDLEN];
    unsigned char aDefVal[DBIMAXSCFLDLEN];
    char szPict[DBIMAXPICTLEN + 1];
    int elkupType;
    char szLkupTblName[DBIMAXPATHLEN + 1];
};
