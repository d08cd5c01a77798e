// The in-memory table with CSV persistence: fields, records, a cursor, edit and insert states,
// field events, lookup and calculated fields, indexes that keep the records ordered.
//
// File format: a header line of the stored field names, then one line per record, fields
// separated by commas, CR LF at the end of every line. Texts are UTF-8 in double quotes (a quote
// inside is doubled); Null is an empty field without quotes, so Null and the empty text stay
// apart. Numbers are written in C notation (doubles with the digits that read back the same
// value), booleans as True/False, dates as yyyy-mm-dd hh:nn:ss.zzz. Calculated and lookup fields
// are not stored.
//
// A table is not synchronised: one thread at a time uses it (and its fields).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

// A field value: Null, a whole number, a floating-point number (also date and time), a boolean
// or a text.
class Variant {
  public:
    using Storage = std::variant<std::monostate, long long, double, bool, AnsiString>;

    Variant() = default;
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Variant(T v)
        : v_(static_cast<long long>(v)) {}
    Variant(double v) : v_(v) {}
    Variant(bool v) : v_(v) {}
    Variant(const char* v) : v_(AnsiString(v)) {}
    Variant(AnsiString v) : v_(std::move(v)) {}
    explicit Variant(Storage v) : v_(std::move(v)) {}

    bool IsNull() const { return v_.index() == 0; }
    const Storage& Get() const { return v_; }
    bool operator==(const Variant& o) const = default;

  private:
    Storage v_;
};

// Failures of the table itself: a file that does not parse, a key violation, a missing value.
class EMemTableError : public Exception {
  public:
    using Exception::Exception;
};

enum class FieldType { String, Smallint, Integer, Boolean, Float, DateTime };
enum class FieldKind { Data, Calculated, Lookup };
enum class DataSetState { Inactive, Browse, Edit, Insert, CalcFields };

class MemTable;

// What changed in a table, for views of all its records (a grid model). Rows count from 0, in
// the table's current order.
enum class TableChangeKind {
    Loaded,     // the records were replaced or reordered as a whole (a load, EmptyTable, Close,
                // another index): read them all again
    Posted,     // a new or edited record was posted
    Deleted,    // a record was deleted
    Cancelled,  // an edit or insert was dropped
    Moved,      // the cursor went to another record (First, Last, Next, Prior, SetRecNo, Locate)
};
struct TableChange {
    TableChangeKind kind;
    // Posted: where the record stands now. Deleted: where it stood. Cancelled: the record whose
    // edit was dropped, -1 after an insert. Moved: the record the cursor stands on now. Loaded:
    // -1.
    int row = -1;
    // Posted after an edit: where the record stood before (the index may have moved it); -1 for
    // a new record and for the other kinds.
    int fromRow = -1;
};

class Field {
  public:
    using Event = std::function<void(Field&)>;
    // text: the text to show; displayText: for display (true) or for editing (false).
    using GetTextEvent = std::function<void(Field&, AnsiString& text, bool displayText)>;

    Field(MemTable& table, AnsiString name, FieldType type, int size, FieldKind kind, int index,
          int column);
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    const AnsiString& FieldName() const { return name_; }
    FieldType DataType() const { return type_; }
    FieldKind Kind() const { return kind_; }
    int Size() const { return size_; }  // characters of a text field
    int Index() const { return index_; }
    MemTable& DataSet() const { return table_; }
    // The label in the current language: the numbered text DisplayLabelId when set, else
    // DisplayLabel, else the field name.
    AnsiString DisplayName() const;
    // The booleans' texts in the current language: the numbered text DisplayValuesId when set,
    // else DisplayValues.
    AnsiString BoolTexts() const;

    // Settings.
    bool Required = false;  // must not be Null on post
    bool Visible = true;
    AnsiString DisplayLabel;
    int DisplayLabelId = 0;
    AnsiString DisplayFormat;  // numbers: "#,0", "0.00" ...; dates: FormatDateTime
    AnsiString EditFormat;
    AnsiString EditMask;
    AnsiString DisplayValues;  // booleans: "true text;false text"
    int DisplayValuesId = 0;
    // Whole numbers: the range a text assigned by SetAsString may take (an operator's entry);
    // none when both are equal.
    long long MinValue = 0;
    long long MaxValue = 0;
    int Tag = 0;                   // free for the program (the export offers fields by it)
    AnsiString DefaultExpression;  // put into a new record before AfterInsert
    // Lookup fields: the value of LookupResultField in the LookupDataSet record whose
    // LookupKeyFields equals this table's KeyFields.
    MemTable* LookupDataSet = nullptr;
    AnsiString KeyFields, LookupKeyFields, LookupResultField;

    // Events. OnValidate sees the new value and may refuse it by raising; OnChange follows.
    Event OnValidate;
    Event OnChange;
    GetTextEvent OnGetText;

    // Value of the current record (of the edit buffer in edit and insert state).
    bool IsNull() const { return Value().IsNull(); }
    Variant Value() const;
    AnsiString AsString() const;
    int AsInteger() const;         // Null gives 0
    bool AsBoolean() const;        // Null gives false
    double AsFloat() const;        // Null gives 0
    TDateTime AsDateTime() const;  // Null gives 0
    AnsiString DisplayText() const { return GetText(true); }
    AnsiString Text() const { return GetText(false); }  // the text for editing

    // Assignments need edit or insert state (calculated fields: the calculation). They convert
    // to the field's type and raise EConvertError when they cannot. Texts longer than Size are
    // cut at a character boundary; dates and times are kept to the millisecond.
    void SetValue(const Variant& value);
    void SetAsString(const AnsiString& value);  // "" is Null for fields other than texts
    void SetAsInteger(long long value) { SetValue(Variant(value)); }
    void SetAsBoolean(bool value) { SetValue(Variant(value)); }
    void SetAsFloat(double value) { SetValue(Variant(value)); }
    void SetAsDateTime(TDateTime value) { SetValue(Variant(value)); }
    void Clear() { SetValue(Variant()); }

  private:
    friend class MemTable;
    AnsiString GetText(bool display) const;
    AnsiString FormattedText(bool display) const;

    MemTable& table_;
    AnsiString name_;
    FieldType type_;
    int size_;
    FieldKind kind_;
    int index_;   // position among all fields
    int column_;  // position among the stored fields, -1 for calculated and lookup fields
};

class MemTable {
  public:
    using Event = std::function<void(MemTable&)>;

    explicit MemTable(AnsiString name = AnsiString());
    ~MemTable();
    MemTable(const MemTable&) = delete;
    MemTable& operator=(const MemTable&) = delete;

    AnsiString Name;

    // Definition, only while the table is inactive.
    Field& AddField(const AnsiString& name, FieldType type, int size = 0, bool required = false);
    Field& AddCalculatedField(const AnsiString& name, FieldType type, int size = 0);
    Field& AddLookupField(const AnsiString& name, FieldType type, int size, MemTable* lookupDataSet,
                          const AnsiString& keyFields, const AnsiString& lookupKeyFields,
                          const AnsiString& lookupResultField);
    // fields: names separated by ';'. The first index added is the current one.
    void AddIndex(const AnsiString& name, const AnsiString& fields, bool unique,
                  bool descending = false);
    // A numbered text with one %s for the key, raised for a key violation of a unique index in
    // place of the general text (which names the index).
    void SetKeyViolationText(const AnsiString& index, int textId);
    // Orders the records by another index ("" for none: the order stays as it is).
    void SetIndexName(const AnsiString& name);
    const AnsiString& IndexName() const;
    // The names of the indexes in the order they were added.
    std::vector<AnsiString> IndexNames() const;

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    Field& Fields(int i) const { return *fields_.at(i); }
    Field* FindField(const AnsiString& name) const;    // case-insensitive
    Field& FieldByName(const AnsiString& name) const;  // raises when there is none

    // State. Open gives an empty table; Close cancels an edit and drops the records.
    void Open();
    void Close();
    void SetActive(bool active) { active ? Open() : Close(); }
    bool Active() const { return state_ != DataSetState::Inactive; }
    DataSetState State() const { return calculating_ ? DataSetState::CalcFields : state_; }
    // True while records are being read from a file.
    bool Loading() const { return loading_; }

    // Cursor. Moving posts an edit or insert first.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    bool IsEmpty() const { return records_.empty(); }
    int RecordCount() const { return static_cast<int>(records_.size()); }
    int RecNo() const { return cur_ + 1; }  // 1-based, 0 without a record
    void SetRecNo(int recNo);
    // Moves to the first record whose field equals value exactly (texts case-sensitive).
    bool Locate(const AnsiString& fieldName, const Variant& value);
    // The value of resultField in the first record whose keyField equals key; Null when none.
    // The cursor does not move.
    Variant LookupValue(const AnsiString& keyField, const Variant& key,
                        const AnsiString& resultField) const;

    // Any record by its row (0 to RecordCount() - 1): the value of the field with the given
    // index, stored, calculated (OnCalcFields runs for that record) or looked up, as posted.
    // Neither the cursor nor an edit or insert buffer is touched and no field event runs;
    // RowDisplayText also runs the field's OnGetText. Raise EMemTableError for a row or field
    // that does not exist and for a closed table.
    Variant RowValue(int row, int fieldIndex);
    AnsiString RowDisplayText(int row, int fieldIndex);

    // Changes.
    void Insert();  // new record (ordered by the index on post), then AfterInsert
    void Append();
    void Edit();
    void Post();  // checks required fields and unique indexes
    void Cancel();
    void Delete();
    void EmptyTable();

    // Persistence. Loading replaces all records, or none when the file does not parse
    // (EMemTableError naming the file and the line). Saving writes the file atomically. A save
    // writes the line of a record that has not changed since it was last read or written as it
    // was then, and builds only the others; likewise a load keeps a record whose line comes again
    // as it was then and reads only the other lines. Loading a file that the table holds
    // (HoldsFile) reads nothing: the records stay, and the table stands on the first one and
    // notifies a Loaded change as after a load.
    void LoadFromFile(const AnsiString& path);
    void SaveToFile(const AnsiString& path) const;
    void LoadFromText(const std::string& text, const AnsiString& sourceName);
    std::string SaveToText() const;
    // Whether the records are what the file at path holds now: the table last loaded that file
    // or saved to it, the file is still the same one (not another put in its place) with the
    // same size and modification time, and no record has changed since.
    bool HoldsFile(const AnsiString& path) const;
    // Replaces the records by those of source, which is left without records, and stands where
    // source's cursor stood. Both tables are active and in browse state and have the same
    // stored fields (names, types and sizes, in their order) and the same indexes; else
    // EMemTableError and neither changes. Notifies a Loaded change of both.
    void MoveRecordsFrom(MemTable& source);
    // Replaces the records by copies of source's rows first to first + count - 1 (count -1: to
    // the end), source unchanged (it may be this table), and stands on the first. The same
    // conditions as MoveRecordsFrom, except that another source may be in edit or insert state
    // (its records as posted are copied), and the rows must exist; else EMemTableError and
    // nothing changes. A copy of all records holds the file that source holds (HoldsFile). Notifies
    // a Loaded change.
    void CopyRecordsFrom(const MemTable& source, int first = 0, int count = -1);

    // Events. AfterOpen runs when Open makes an inactive table active (a table that keeps its
    // records elsewhere reads them there).
    Event AfterOpen;
    Event AfterInsert;
    Event OnCalcFields;

    // Change notifications: each handler runs once after every change of the records and every
    // move of the cursor to another record, in the order added; a failed operation notifies
    // nothing. A handler may read the table and add
    // or remove handlers (one removed meanwhile is not called); what it raises reaches the
    // caller of the operation, which has happened all the same. AddChangeHandler returns the
    // id that RemoveChangeHandler takes.
    using ChangeHandler = std::function<void(MemTable&, const TableChange&)>;
    int AddChangeHandler(ChangeHandler handler);
    void RemoveChangeHandler(int id);

  private:
    friend class Field;
    using Value = Variant::Storage;
    // A stored record: its values by column, and where its line lies in text_ as the table last
    // read or wrote it (textAt kNoText: changed since, or never written).
    struct Record {
        static constexpr size_t kNoText = static_cast<size_t>(-1);
        std::vector<Value> values;
        mutable size_t textAt = kNoText;
        mutable size_t textLength = 0;
        Value& operator[](size_t column) { return values[column]; }
        const Value& operator[](size_t column) const { return values[column]; }
    };
    // The file the records were last read from or written to (MemTableText.cpp).
    struct FileMark;
    struct IndexDef {
        AnsiString name;
        std::vector<int> columns;
        bool unique;
        bool descending;
        int violationText = 0;
    };

    class RowView;

    Field& AddFieldDef(const AnsiString& name, FieldType type, int size, FieldKind kind);
    Field& RowField(int row, int fieldIndex) const;
    void Notify(TableChangeKind kind, int row = -1, int fromRow = -1);
    // Notifies Moved when the cursor no longer stands where it stood (before).
    void MovedFrom(int before);
    void CheckInactive() const;
    void CheckActive() const;
    void CheckBrowseMode();
    bool Editing() const;
    const Value& ColumnValue(int column) const;
    void StoreValue(Field& field, Value value);
    Value CalculatedValue(const Field& field);
    void RunCalcFields();
    int Compare(const Record& a, const Record& b, const IndexDef& index) const;
    size_t InsertPosition(const Record& r) const;
    void CheckUnique(const Record& r, int except) const;
    void Sort();
    // Both active, this one not editing (nor source, unless sourceMayEdit), the same stored
    // fields and indexes.
    void CheckSameLayout(const MemTable& source, bool sourceMayEdit) const;
    // The text form of the records; lineStarts (when given) gets where each record's line
    // begins.
    std::string BuildText(std::vector<size_t>* lineStarts) const;
    void ParseText(std::shared_ptr<const std::string> text, const AnsiString& sourceName,
                   std::shared_ptr<const FileMark> file);
    // The file no longer holds the records (or never did): drops the text and the mark.
    void ForgetText();

    std::vector<std::unique_ptr<Field>> fields_;
    std::vector<Field*> columns_;  // stored fields in their order
    std::vector<IndexDef> indexes_;
    int currentIndex_ = -1;
    std::vector<Record> records_;
    Record buffer_;            // edit or insert buffer
    std::vector<Value> calc_;  // calculated values of the current record, by field index
    int cur_ = -1;
    bool bof_ = true, eof_ = true;
    DataSetState state_ = DataSetState::Inactive;
    bool calculating_ = false;  // OnCalcFields runs
    bool appending_ = false;
    bool loading_ = false;
    int viewRow_ = -1;  // the record that the fields show instead of the cursor's (RowView)
    // Grows with every change of the records (HoldsFile compares it).
    unsigned long long changes_ = 0;
    // The text the records were last read from or written as, the file it was read from or
    // written to, and changes_ at that moment: a cache, kept by const saves too.
    mutable std::shared_ptr<const std::string> text_;
    mutable std::shared_ptr<const FileMark> file_;
    mutable unsigned long long fileChanges_ = 0;
    std::vector<std::pair<int, ChangeHandler>> handlers_;
    int nextHandlerId_ = 1;
    int notifying_ = 0;
};

}  // namespace platform
