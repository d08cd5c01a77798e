/*
 * Implements the in-memory side of MemTable: field and index definition, open and close, cursor
 * moves, the edit and insert buffer with post, cancel and delete, value reads, change
 * notifications, and moving or copying records between tables. Fields and indexes are defined
 * while the table is inactive. Edit and Insert fill buffer_, and Post checks the buffer, places
 * the record by the current index and notifies handlers. Every change to the records raises
 * changes_, which is compared with fileChanges_ to tell whether the cached text_ and file_ still
 * match. Which values the fields see depends on viewRow_, state_, cur_ and calculating_.
 */
#include "platform/MemTable.h"

#include <algorithm>
#include <numeric>

#include "platform/Format.h"
#include "platform/StringTable.h"
#include "platform/internal/MemTableValues.h"

namespace platform {

using namespace platform::internal;

// ---------------------------------------------------------------------------------------------
// MemTable: definition and state

MemTable::MemTable(AnsiString name) : Name(std::move(name)) {}
MemTable::~MemTable() = default;

void MemTable::CheckInactive() const {
    if (Active()) Fail(Format("Tabelle '%s' ist geöffnet", Name));
}

void MemTable::CheckActive() const {
    if (!Active()) Fail("Operation bei geschlossener Datenmenge nicht möglich");
}

// Only data fields get a column, numbered in the order they are added; calculated and lookup
// fields get -1 and are never stored, indexed or searched. For example, data A, calculated B and
// data C get indexes 0, 1, 2 and columns 0, -1, 1. Duplicate names are refused without regard to
// case, because FindField uses SameText.
Field& MemTable::AddFieldDef(const AnsiString& name, FieldType type, int size, FieldKind kind) {
    CheckInactive();
    if (FindField(name)) Fail(Format("Feld '%s' doppelt definiert", name));
    int column = kind == FieldKind::Data ? static_cast<int>(columns_.size()) : -1;
    fields_.push_back(std::make_unique<Field>(*this, name, type, size, kind,
                                              static_cast<int>(fields_.size()), column));
    if (column >= 0) columns_.push_back(fields_.back().get());
    return *fields_.back();
}

Field& MemTable::AddField(const AnsiString& name, FieldType type, int size, bool required) {
    Field& f = AddFieldDef(name, type, size, FieldKind::Data);
    f.Required = required;
    return f;
}

Field& MemTable::AddCalculatedField(const AnsiString& name, FieldType type, int size) {
    return AddFieldDef(name, type, size, FieldKind::Calculated);
}

Field& MemTable::AddLookupField(const AnsiString& name, FieldType type, int size,
                                MemTable* lookupDataSet, const AnsiString& keyFields,
                                const AnsiString& lookupKeyFields,
                                const AnsiString& lookupResultField) {
    Field& f = AddFieldDef(name, type, size, FieldKind::Lookup);
    f.LookupDataSet = lookupDataSet;
    f.KeyFields = keyFields;
    f.LookupKeyFields = lookupKeyFields;
    f.LookupResultField = lookupResultField;
    return f;
}

void MemTable::AddIndex(const AnsiString& name, const AnsiString& fields, bool unique,
                        bool descending) {
    CheckInactive();
    IndexDef def{name, {}, unique, descending, 0};
    size_t start = 0;
    // The loop runs while start <= size so that the name after the last ';' is also taken. "A; B"
    // gives A's column, then B's. An empty list or a trailing ';' yields an empty name, which
    // FieldByName rejects.
    while (start <= fields.size()) {
        size_t semi = fields.find(';', start);
        if (semi == AnsiString::npos) semi = fields.size();
        Field& f = FieldByName(Trim(fields.substr(start, semi - start)));
        if (f.column_ < 0) Fail(Format("Feld '%s' kann nicht indiziert werden", f.FieldName()));
        def.columns.push_back(f.column_);
        start = semi + 1;
    }
    indexes_.push_back(std::move(def));
    // Only the first index added becomes current; adding more leaves the choice alone. No Sort is
    // needed, since the table is inactive and holds no records.
    if (currentIndex_ < 0) currentIndex_ = 0;
}

void MemTable::SetKeyViolationText(const AnsiString& index, int textId) {
    // An unknown index name is ignored without error; every index matching the name without regard
    // to case gets the text.
    for (IndexDef& ix : indexes_)
        if (SameText(ix.name, index)) ix.violationText = textId;
}

void MemTable::SetIndexName(const AnsiString& name) {
    // If several indexes share the name, the last one wins. An empty name leaves found at -1,
    // which turns ordering off and leaves the records in their present order.
    int found = -1;
    for (size_t i = 0; i < indexes_.size(); ++i)
        if (SameText(indexes_[i].name, name)) found = static_cast<int>(i);
    if (!name.empty() && found < 0) Fail(Format("Index '%s' nicht gefunden", name));
    // A pending edit is posted under the old index before the switch, so the record is placed
    // before the reorder.
    if (Active()) CheckBrowseMode();
    currentIndex_ = found;
    if (Active()) {
        // Reordering counts as a change: the saved lines no longer come in the records' order, so
        // the table must stop holding its file.
        ++changes_;
        Sort();
        Notify(TableChangeKind::Loaded);
    }
}

const AnsiString& MemTable::IndexName() const {
    // A static empty string lets the method return a reference even when no index is current.
    static const AnsiString none;
    return currentIndex_ < 0 ? none : indexes_[static_cast<size_t>(currentIndex_)].name;
}

std::vector<AnsiString> MemTable::IndexNames() const {
    std::vector<AnsiString> names;
    for (const IndexDef& ix : indexes_) names.push_back(ix.name);
    return names;
}

Field* MemTable::FindField(const AnsiString& name) const {
    for (const auto& f : fields_)
        if (SameText(f->FieldName(), name)) return f.get();
    return nullptr;
}

Field& MemTable::FieldByName(const AnsiString& name) const {
    Field* f = FindField(name);
    if (!f) Fail(Format("%s: Feld '%s' nicht gefunden", Name, name));
    return *f;
}

void MemTable::Open() {
    // Opening an active table does nothing. AfterOpen runs only after the table has entered browse
    // state, so it can already move and post records.
    if (Active()) return;
    ++changes_;
    ForgetText();
    records_.clear();
    buffer_.values.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    state_ = DataSetState::Browse;
    if (AfterOpen) AfterOpen(*this);
}

void MemTable::Close() {
    // Close does not call Cancel: setting the state to inactive and clearing the buffer drops any
    // edit without a Cancelled notice. Only a table that was active notifies.
    bool wasActive = Active();
    state_ = DataSetState::Inactive;
    ++changes_;
    ForgetText();
    records_.clear();
    buffer_.values.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    if (wasActive) Notify(TableChangeKind::Loaded);
}

bool MemTable::Editing() const {
    return state_ == DataSetState::Edit || state_ == DataSetState::Insert;
}

void MemTable::CheckBrowseMode() {
    CheckActive();
    // If Post raises (a required field, a key clash), the caller's move or change does not happen.
    if (Editing()) Post();
}

// ---------------------------------------------------------------------------------------------
// Values

const Value& MemTable::ColumnValue(int column) const {
    // Precedence: a row shown by RowView comes first (a row past the end reads as Null), then the
    // edit buffer, then the cursor's record, otherwise Null.
    if (viewRow_ >= 0)
        return viewRow_ < RecordCount()
                   ? records_[static_cast<size_t>(viewRow_)][static_cast<size_t>(column)]
                   : kNull;
    if (Editing()) return buffer_[static_cast<size_t>(column)];
    if (cur_ >= 0 && cur_ < RecordCount())
        return records_[static_cast<size_t>(cur_)][static_cast<size_t>(column)];
    return kNull;
}

void MemTable::StoreValue(Field& field, Value value) {
    // The new value is written before OnValidate so the handler reads it. If the handler raises,
    // the old value is put back and the exception goes on, and OnChange never runs. This needs a
    // stored field and a filled buffer.
    Value& slot = buffer_[static_cast<size_t>(field.column_)];
    Value old = std::move(slot);
    slot = std::move(value);
    if (field.OnValidate) {
        try {
            field.OnValidate(field);
        } catch (...) {
            buffer_[static_cast<size_t>(field.column_)] = std::move(old);
            throw;
        }
    }
    if (field.OnChange) field.OnChange(field);
}

Value MemTable::CalculatedValue(const Field& field) {
    // Inside OnCalcFields the values are not recomputed: a calculated field read there sees what
    // has been assigned so far, or Null, and cannot recurse.
    if (!calculating_) RunCalcFields();
    return calc_.at(static_cast<size_t>(field.index_));
}

// Calculated on every read: the values may depend on the time.
void MemTable::RunCalcFields() {
    // All fields reset to Null first, so with no handler or no record every calculated value reads
    // as Null.
    calc_.assign(fields_.size(), kNull);
    bool record =
        viewRow_ >= 0 ? viewRow_ < RecordCount() : Editing() || (cur_ >= 0 && cur_ < RecordCount());
    if (!OnCalcFields || !record) return;
    calculating_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{calculating_};
    OnCalcFields(*this);
}

// Lets the fields show one stored record while it lives, as if the cursor stood there in browse
// state; the cursor's own calculation is kept aside and comes back afterwards.
class MemTable::RowView {
  public:
    // It saves the cursor's viewRow_, calc_ and calculating_. Clearing calculating_ makes the next
    // read of a calculated field run OnCalcFields for the viewed row. The destructor restores all
    // three, so nested views unwind in order.
    RowView(MemTable& table, int row)
        : table_(table), row_(table.viewRow_), calculating_(table.calculating_) {
        calc_ = std::move(table.calc_);
        table.viewRow_ = row;
        table.calculating_ = false;
    }
    ~RowView() {
        table_.viewRow_ = row_;
        table_.calc_ = std::move(calc_);
        table_.calculating_ = calculating_;
    }
    RowView(const RowView&) = delete;
    RowView& operator=(const RowView&) = delete;

  private:
    MemTable& table_;
    int row_;
    std::vector<Value> calc_;
    bool calculating_;
};

Field& MemTable::RowField(int row, int fieldIndex) const {
    CheckActive();
    if (row < 0 || row >= RecordCount())
        Fail(Format("%s: Datensatz %d nicht vorhanden", Name, static_cast<long long>(row) + 1));
    if (fieldIndex < 0 || fieldIndex >= FieldCount())
        Fail(
            Format("%s: Feld Nummer %d nicht vorhanden", Name, static_cast<long long>(fieldIndex)));
    return Fields(fieldIndex);
}

Variant MemTable::RowValue(int row, int fieldIndex) {
    Field& field = RowField(row, fieldIndex);
    RowView view(*this, row);
    // The value is built before the view's destructor restores the cursor's view.
    return field.Value();
}

AnsiString MemTable::RowDisplayText(int row, int fieldIndex) {
    Field& field = RowField(row, fieldIndex);
    RowView view(*this, row);
    return field.DisplayText();
}

// ---------------------------------------------------------------------------------------------
// Change notifications

int MemTable::AddChangeHandler(ChangeHandler handler) {
    handlers_.emplace_back(nextHandlerId_, std::move(handler));
    // Ids start at 1 and only grow, so an id is never reused within a table.
    return nextHandlerId_++;
}

void MemTable::RemoveChangeHandler(int id) {
    for (auto& h : handlers_)
        if (h.first == id) h.second = nullptr;
    // During a notification the entry is only nulled. Erasing waits for the outermost Notify to
    // finish, so the indexes its loop uses stay valid.
    if (notifying_ == 0) std::erase_if(handlers_, [](const auto& h) { return !h.second; });
}

void MemTable::Notify(TableChangeKind kind, int row, int fromRow) {
    if (handlers_.empty()) return;
    const TableChange change{kind, row, fromRow};
    // notifying_ counts nested notifications. The Done guard decrements it and purges removed
    // handlers even when a handler raises, and then the exception reaches the caller.
    ++notifying_;
    struct Done {
        MemTable& t;
        ~Done() {
            if (--t.notifying_ == 0)
                std::erase_if(t.handlers_, [](const auto& h) { return !h.second; });
        }
    } done{*this};
    // Handlers added meanwhile hear from the next change on; the vector may grow, so by index.
    for (size_t i = 0, n = handlers_.size(); i < n; ++i) {
        if (!handlers_[i].second) continue;
        // The copy keeps the callable alive if the handler removes itself while it runs.
        ChangeHandler handler = handlers_[i].second;  // survives its own removal
        handler(*this, change);
    }
}

// ---------------------------------------------------------------------------------------------
// Cursor

void MemTable::MovedFrom(int before) {
    // Only a real change of row notifies: First on a table already at row 0 notifies nothing.
    if (cur_ != before) Notify(TableChangeKind::Moved, cur_);
}

void MemTable::First() {
    CheckBrowseMode();
    const int before = cur_;
    // On an empty table the cursor is -1 and both Bof and Eof are true.
    cur_ = records_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = records_.empty();
    MovedFrom(before);
}

void MemTable::Last() {
    CheckBrowseMode();
    const int before = cur_;
    // On an empty table this gives -1. Eof is always true after Last; Bof is true only when the
    // table is empty.
    cur_ = RecordCount() - 1;
    eof_ = true;
    bof_ = records_.empty();
    MovedFrom(before);
}

void MemTable::Next() {
    CheckBrowseMode();
    if (cur_ + 1 < RecordCount()) {
        ++cur_;
        bof_ = eof_ = false;
        Notify(TableChangeKind::Moved, cur_);
    } else {
        // At the last record the cursor stays, Eof is set and nothing is notified. Prior does the
        // same at the first record.
        eof_ = true;
        bof_ = records_.empty();
    }
}

void MemTable::Prior() {
    CheckBrowseMode();
    if (cur_ > 0) {
        --cur_;
        bof_ = eof_ = false;
        Notify(TableChangeKind::Moved, cur_);
    } else {
        bof_ = true;
        eof_ = records_.empty();
    }
}

void MemTable::SetRecNo(int recNo) {
    CheckBrowseMode();
    // A number out of range is ignored and leaves the flags as they were: SetRecNo(0) does
    // nothing.
    if (recNo < 1 || recNo > RecordCount()) return;
    const int before = cur_;
    cur_ = recNo - 1;
    bof_ = eof_ = false;
    MovedFrom(before);
}

// The position of the first record whose column equals key, -1 when none.
template <class Records>
static int FindRecord(const Records& records, int column, const Value& key, bool ordered,
                      bool descending) {
    // A binary search is valid only when the records are ordered by this one column. lower_bound
    // finds the first record of a run of equal keys, the same one the linear scan finds: with 1,
    // 3, 3, 5 ascending and key 3, both give position 1.
    if (ordered) {
        auto less = [&](const auto& r, const Value& k) {
            int c = CompareValues(r[static_cast<size_t>(column)], k);
            return descending ? c > 0 : c < 0;
        };
        auto it = std::lower_bound(records.begin(), records.end(), key, less);
        if (it != records.end() && CompareValues((*it)[static_cast<size_t>(column)], key) == 0)
            return static_cast<int>(it - records.begin());
        return -1;
    }
    for (size_t i = 0; i < records.size(); ++i)
        if (CompareValues(records[i][static_cast<size_t>(column)], key) == 0)
            return static_cast<int>(i);
    return -1;
}

bool MemTable::Locate(const AnsiString& fieldName, const Variant& value) {
    CheckBrowseMode();
    Field& f = FieldByName(fieldName);
    if (f.column_ < 0) Fail(Format("Feld '%s' kann nicht gesucht werden", f.FieldName()));
    Value key;
    try {
        key = Convert(f.type_, 0, f.BoolTexts(), value, f.FieldName());
    } catch (const EConvertError&) {
        return false;
    }
    const IndexDef* ix =
        currentIndex_ >= 0 ? &indexes_[static_cast<size_t>(currentIndex_)] : nullptr;
    // Binary search is used only when the current index is exactly this one column. An index with
    // more columns, even one led by this field, falls back to the linear scan.
    bool ordered = ix && ix->columns.size() == 1 && ix->columns[0] == f.column_;
    int at = FindRecord(records_, f.column_, key, ordered, ordered && ix->descending);
    if (at < 0) return false;
    const int before = cur_;
    cur_ = at;
    bof_ = eof_ = false;
    MovedFrom(before);
    return true;
}

Variant MemTable::LookupValue(const AnsiString& keyField, const Variant& key,
                              const AnsiString& resultField) const {
    // Nothing here raises for these cases: a closed table, an unknown or unstored field, or a key
    // that cannot be converted all give Null. The search reads posted records only, so a pending
    // edit is not seen.
    if (!Active()) return Variant();
    Field* k = FindField(keyField);
    Field* r = FindField(resultField);
    if (!k || !r || k->column_ < 0 || r->column_ < 0) return Variant();
    Value kv;
    try {
        kv = Convert(k->type_, 0, k->BoolTexts(), key, k->FieldName());
    } catch (const EConvertError&) {
        return Variant();
    }
    const IndexDef* ix =
        currentIndex_ >= 0 ? &indexes_[static_cast<size_t>(currentIndex_)] : nullptr;
    bool ordered = ix && ix->columns.size() == 1 && ix->columns[0] == k->column_;
    int at = FindRecord(records_, k->column_, kv, ordered, ordered && ix->descending);
    return at < 0 ? Variant()
                  : Variant(records_[static_cast<size_t>(at)][static_cast<size_t>(r->column_)]);
}

// ---------------------------------------------------------------------------------------------
// Order and keys

int MemTable::Compare(const Record& a, const Record& b, const IndexDef& index) const {
    for (int c : index.columns) {
        int r = CompareValues(a[static_cast<size_t>(c)], b[static_cast<size_t>(c)]);
        // The first differing column decides, and descending negates that result, so all columns
        // reverse together.
        if (r != 0) return index.descending ? -r : r;
    }
    return 0;
}

size_t MemTable::InsertPosition(const Record& r) const {
    const IndexDef& ix = indexes_[static_cast<size_t>(currentIndex_)];
    auto it =
        std::upper_bound(records_.begin(), records_.end(), r,
                         [&](const Record& a, const Record& b) { return Compare(a, b, ix) < 0; });
    return static_cast<size_t>(it - records_.begin());
}

void MemTable::CheckUnique(const Record& r, int except) const {
    for (size_t i = 0; i < indexes_.size(); ++i) {
        const IndexDef& ix = indexes_[i];
        if (!ix.unique) continue;
        bool clash = false;
        // except is the row being edited, which is still in records_ when Post calls this, so the
        // record does not clash with its own old version. The current index's order allows
        // equal_range; other indexes need a full scan.
        if (static_cast<int>(i) == currentIndex_) {
            auto range = std::equal_range(
                records_.begin(), records_.end(), r,
                [&](const Record& a, const Record& b) { return Compare(a, b, ix) < 0; });
            for (auto it = range.first; it != range.second; ++it)
                if (it - records_.begin() != except) clash = true;
        } else {
            for (size_t k = 0; k < records_.size(); ++k)
                if (static_cast<int>(k) != except && Compare(records_[k], r, ix) == 0) clash = true;
        }
        if (clash) {
            AnsiString key;
            for (int c : ix.columns) {
                if (!key.empty()) key += ';';
                // The key's values are joined by ';': values 7 and x give "7;x".
                key += ValueText(r[static_cast<size_t>(c)]);
            }
            if (ix.violationText != 0) Fail(Format(LoadStr(ix.violationText), key));
            Fail(Format(LoadStr(74400), key, ix.name));
        }
    }
}

void MemTable::Sort() {
    if (currentIndex_ < 0 || records_.size() < 2) return;
    const IndexDef& ix = indexes_[static_cast<size_t>(currentIndex_)];
    std::vector<size_t> order(records_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // stable_sort over positions keeps equal keys in their present order and shows where the
    // cursor's record went; newCur follows it.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return Compare(records_[a], records_[b], ix) < 0; });
    std::vector<Record> sorted;
    sorted.reserve(records_.size());
    int newCur = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(order[i]) == cur_) newCur = static_cast<int>(i);
        sorted.push_back(std::move(records_[order[i]]));
    }
    records_ = std::move(sorted);
    cur_ = newCur;
}

// ---------------------------------------------------------------------------------------------
// Changes

void MemTable::Insert() {
    CheckBrowseMode();
    // Every column starts as Null. A default wrapped in single quotes loses them: 'abc' becomes
    // abc before it is converted to the field's type.
    buffer_ = Record{std::vector<Value>(columns_.size()), Record::kNoText, 0};
    for (Field* f : columns_) {
        if (f->DefaultExpression.empty()) continue;
        AnsiString d = f->DefaultExpression;
        if (d.size() >= 2 && d.front() == '\'' && d.back() == '\'') d = d.substr(1, d.size() - 2);
        buffer_[static_cast<size_t>(f->column_)] =
            Convert(f->type_, f->size_, f->BoolTexts(), Variant(d), f->DisplayName());
    }
    appending_ = false;
    state_ = DataSetState::Insert;
    // AfterInsert runs inside Insert, so it still sees appending_ false when Append is the caller.
    if (AfterInsert) AfterInsert(*this);
}

void MemTable::Append() {
    Insert();
    appending_ = true;
}

void MemTable::Edit() {
    CheckActive();
    if (Editing()) return;
    if (cur_ < 0 || cur_ >= RecordCount()) Fail(LoadStr(74442));
    // The whole record is copied, including textAt; Post marks it as needing a new line.
    buffer_ = records_[static_cast<size_t>(cur_)];
    state_ = DataSetState::Edit;
}

void MemTable::Post() {
    CheckActive();
    if (!Editing()) Fail(LoadStr(74445));
    // Index 0 of the variant is monostate, i.e. Null. All checks run before anything changes, so a
    // failure leaves the buffer and the edit state intact.
    for (Field* f : columns_)
        if (f->Required && buffer_[static_cast<size_t>(f->column_)].index() == 0)
            Fail(Format(LoadStr(74404), f->DisplayName()));
    bool editing = state_ == DataSetState::Edit;
    int from = editing ? cur_ : -1;
    CheckUnique(buffer_, from);
    Record r = std::move(buffer_);
    buffer_.values.clear();
    r.textAt = Record::kNoText;  // its line is built at the next save
    ++changes_;
    if (editing) records_.erase(records_.begin() + cur_);
    size_t at;
    // Placement: with an index, the sorted position; otherwise an edited record returns to its
    // row, an appended record (or one with no cursor) goes to the end, and an inserted one goes
    // before the cursor's record. With no index and the cursor on row 1 of 3, Insert and Post put
    // the new record at row 1 and move the old one to row 2.
    if (currentIndex_ >= 0)
        at = InsertPosition(r);
    else if (editing)
        at = static_cast<size_t>(cur_);
    else if (appending_ || cur_ < 0)
        at = records_.size();
    else
        at = static_cast<size_t>(cur_);
    records_.insert(records_.begin() + static_cast<long>(at), std::move(r));
    cur_ = static_cast<int>(at);
    bof_ = eof_ = false;
    state_ = DataSetState::Browse;
    Notify(TableChangeKind::Posted, cur_, from);
}

void MemTable::Cancel() {
    if (!Editing()) return;
    int row = state_ == DataSetState::Edit ? cur_ : -1;
    buffer_.values.clear();
    state_ = DataSetState::Browse;
    // This keeps the cursor within the records. The row is -1 after a dropped insert, as
    // TableChange specifies.
    if (cur_ >= RecordCount()) cur_ = RecordCount() - 1;
    Notify(TableChangeKind::Cancelled, row);
}

void MemTable::Delete() {
    CheckActive();
    // In insert state only the new record is dropped; otherwise any edit is cancelled first, and
    // then the cursor's record is deleted.
    if (state_ == DataSetState::Insert) {
        Cancel();
        return;
    }
    Cancel();
    if (cur_ < 0 || cur_ >= RecordCount()) Fail(LoadStr(74443));
    int row = cur_;
    ++changes_;
    records_.erase(records_.begin() + cur_);
    // The cursor keeps its row, which now holds the next record, or moves to the new last one:
    // deleting row 2 of 3 leaves it at 1.
    if (cur_ >= RecordCount()) cur_ = RecordCount() - 1;
    bof_ = eof_ = records_.empty();
    Notify(TableChangeKind::Deleted, row);
}

void MemTable::EmptyTable() {
    CheckActive();
    Cancel();
    ++changes_;
    ForgetText();
    records_.clear();
    cur_ = -1;
    bof_ = eof_ = true;
    Notify(TableChangeKind::Loaded);
}

void MemTable::CheckSameLayout(const MemTable& source, bool sourceMayEdit) const {
    CheckActive();
    source.CheckActive();
    if (Editing() || (!sourceMayEdit && source.Editing()))
        Fail(Format("%s: Datensätze können im Editier- oder Einfügemodus nicht übernommen werden",
                    Name));
    // Only stored columns (name without case, type, size), the indexes' columns, unique and
    // descending flags, and the current index are compared; index names and calculated fields are
    // not.
    bool same = columns_.size() == source.columns_.size() &&
                indexes_.size() == source.indexes_.size() && currentIndex_ == source.currentIndex_;
    for (size_t i = 0; same && i < columns_.size(); ++i) {
        const Field &a = *columns_[i], &b = *source.columns_[i];
        same = SameText(a.name_, b.name_) && a.type_ == b.type_ && a.size_ == b.size_;
    }
    for (size_t i = 0; same && i < indexes_.size(); ++i) {
        const IndexDef &a = indexes_[i], &b = source.indexes_[i];
        same = a.columns == b.columns && a.unique == b.unique && a.descending == b.descending;
    }
    if (!same)
        Fail(Format("%s: Datensätze von '%s' haben einen anderen Aufbau", Name, source.Name));
}

void MemTable::MoveRecordsFrom(MemTable& source) {
    CheckSameLayout(source, false);
    if (&source == this) return;
    // This is computed before the counters are raised. The file mark moves only if the source
    // still held its file, but text_ moves anyway because each record's textAt points into it.
    const bool holdsFile = source.file_ && source.fileChanges_ == source.changes_;
    ++changes_;
    ++source.changes_;
    records_ = std::move(source.records_);
    source.records_.clear();
    text_ = std::move(source.text_);
    file_ = holdsFile ? std::move(source.file_) : nullptr;
    // Setting fileChanges_ to the new count makes the moved text count as current for this table.
    fileChanges_ = changes_;
    source.ForgetText();
    cur_ = source.cur_;
    bof_ = source.bof_;
    eof_ = source.eof_;
    source.cur_ = -1;
    source.bof_ = source.eof_ = true;
    Notify(TableChangeKind::Loaded);
    source.Notify(TableChangeKind::Loaded);
}

void MemTable::CopyRecordsFrom(const MemTable& source, int first, int count) {
    CheckSameLayout(source, &source != this);
    const int total = source.RecordCount();
    // A count of -1 means "to the end": with 10 records and first 4, count becomes 6, rows 4 to 9.
    if (count < 0) count = total - first;
    if (first < 0 || count < 0 || first + count > total)
        Fail(Format("%s: Datensätze %d bis %d von '%s' nicht vorhanden", Name,
                    static_cast<long long>(first) + 1, static_cast<long long>(first) + count,
                    source.Name));
    const bool all = first == 0 && count == total;
    const bool holdsFile = all && source.file_ && source.fileChanges_ == source.changes_;
    // A part of the records is no file's text: their lines are built when they are saved.
    std::vector<Record> copy(source.records_.begin() + first,
                             source.records_.begin() + first + count);
    if (!all)
        for (const Record& r : copy) r.textAt = Record::kNoText;
    // The text is shared through shared_ptr, not duplicated, when all records are copied.
    std::shared_ptr<const std::string> text = all ? source.text_ : nullptr;
    std::shared_ptr<const FileMark> file = holdsFile ? source.file_ : nullptr;
    ++changes_;
    records_ = std::move(copy);
    text_ = std::move(text);
    file_ = std::move(file);
    fileChanges_ = changes_;
    cur_ = records_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = records_.empty();
    Notify(TableChangeKind::Loaded);
}

}  // namespace platform
