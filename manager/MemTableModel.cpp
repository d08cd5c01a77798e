/*
 * Presents a MemTable as a flat Qt table whose columns are a chosen list of field indices, or all
 * fields when none are given. The row count is cached in rows_, and each table change notification
 * goes to Changed. Changed turns the change into Qt's insert, move, remove or reset signals.
 * During a begin call the table has already changed while views still count rows the old way.
 * Transition therefore records pending_ and sets inTransition_ so that TableRow can map old view
 * rows onto current table rows. Because the destructor unregisters the handler, the table must
 * outlive the model.
 */
#include "manager/MemTableModel.h"

#include "manager/FormTexts.h"

namespace manager {

TMemTableModel::TMemTableModel(platform::MemTable& table, std::vector<int> fields, QObject* parent)
    : QAbstractTableModel(parent), table_(table), fields_(std::move(fields)) {
    if (fields_.empty())
        for (int i = 0; i < table_.FieldCount(); ++i) fields_.push_back(i);
    rows_ = TableRows();
    handler_ = table_.AddChangeHandler(
        [this](platform::MemTable&, const platform::TableChange& change) { Changed(change); });
}

TMemTableModel::~TMemTableModel() {
    table_.RemoveChangeHandler(handler_);
}

// An inactive table counts as empty.
int TMemTableModel::TableRows() const {
    return table_.Active() ? table_.RecordCount() : 0;
}

// Insert at 2: old row 2 reads table row 3. Move from 1 to 3: old row 1 reads 3, rows 2 and 3 read
// 1 and 2, row 4 stays. Delete at 2: row 2 gives -1, row 3 reads 2.
int TMemTableModel::TableRow(int row) const {
    using K = platform::TableChangeKind;
    if (!inTransition_) return row;
    const int at = pending_.row, from = pending_.fromRow;
    switch (pending_.kind) {
        case K::Posted:
            if (from < 0) return row >= at ? row + 1 : row;  // inserted at `at`
            if (row == from) return at;                      // moved from `from` to `at`
            if (from < at && row > from && row <= at) return row - 1;
            if (at < from && row >= at && row < from) return row + 1;
            return row;
        case K::Deleted:
            return row == at ? -1 : row > at ? row - 1 : row;
        default:
            return row;
    }
}

void TMemTableModel::Changed(const platform::TableChange& change) {
    using K = platform::TableChangeKind;
    const int now = TableRows();
    const int lastColumn = columnCount() - 1;
    auto rowChanged = [&](int row) { emit dataChanged(index(row, 0), index(row, lastColumn)); };
    // The flag is on only while the begin call runs. The destructor clears it before rows_ changes
    // and the end call follows.
    struct Transition {
        TMemTableModel& model;
        Transition(TMemTableModel& m, const platform::TableChange& c) : model(m) {
            model.pending_ = {c.kind, c.row, c.fromRow};
            model.inTransition_ = true;
        }
        ~Transition() { model.inTransition_ = false; }
    };
    // A change whose new count differs from rows_ by other than the expected step falls through to
    // a reset.
    if (change.kind == K::Posted && change.fromRow < 0 && now == rows_ + 1) {
        {
            Transition told(*this, change);
            beginInsertRows(QModelIndex(), change.row, change.row);
        }
        rows_ = now;
        endInsertRows();
    } else if (change.kind == K::Posted && change.fromRow >= 0 && now == rows_) {
        if (change.fromRow != change.row) {
            // Qt names the row before which the moved one lands, counted before the move.
            const int before = change.row > change.fromRow ? change.row + 1 : change.row;
            {
                Transition told(*this, change);
                beginMoveRows(QModelIndex(), change.fromRow, change.fromRow, QModelIndex(), before);
            }
            endMoveRows();
        }
        // A posted row may also have new contents, so it is refreshed at its new position.
        rowChanged(change.row);
    } else if (change.kind == K::Deleted && now == rows_ - 1) {
        {
            Transition told(*this, change);
            beginRemoveRows(QModelIndex(), change.row, change.row);
        }
        rows_ = now;
        endRemoveRows();
    } else if (change.kind == K::Moved && now == rows_) {
        // Only the cursor moved: the rows are as they were.
    } else if (change.kind == K::Cancelled && now == rows_) {
        // A cancel reporting row -1 refreshes nothing.
        if (change.row >= 0) rowChanged(change.row);
    } else {
        beginResetModel();
        rows_ = now;
        endResetModel();
    }
}

int TMemTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TMemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant TMemTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columnCount())
        return QVariant();
    const int row = TableRow(index.row());
    // -1 is the row being removed while its removal is announced.
    if (row < 0) return QVariant();
    try {
        if (role == Qt::DisplayRole)
            return ToQString(table_.RowDisplayText(row, FieldOf(index.column())));
        // Style receives the table row but the view's column, not a field index.
        return Style ? Style(row, index.column(), role) : QVariant();
    } catch (const std::exception&) {  // a display handler's failure: an empty cell
        return QVariant();
    }
}

QVariant TMemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
        return QVariant();
    // Headers are the field's display name, horizontal display role only.
    return ToQString(table_.Fields(FieldOf(section)).DisplayName());
}

}  // namespace manager
