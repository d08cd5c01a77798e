/*
 * Presents the fields of a MemTable as a Qt table model and keeps a row-selecting grid view in
 * step with the table's cursor. TDataSetModel registers a change handler while attached and turns
 * each table change into the matching insert, move, remove, data-changed or reset signal. The
 * table has already changed when it notifies, so TableRow maps view rows to table rows while a
 * begin call runs. After each change the model reports the cursor row through CursorMoved, which
 * the view turns into a selection. A row the user selects moves the table's cursor only in browse
 * state.
 */
#include "manager/DataSetGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <algorithm>
#include <utility>

#include "manager/FieldTexts.h"
#include "manager/FormTexts.h"

namespace manager {

using platform::DataSetState;
using platform::FieldType;
using platform::MemTable;
using platform::TableChange;
using platform::TableChangeKind;

// FieldByName is expected to raise for an unknown name, so a misspelt column fails here rather
// than later in the view.
std::vector<int> FieldIndexes(const MemTable& table, const std::vector<AnsiString>& fieldNames) {
    std::vector<int> fields;
    fields.reserve(fieldNames.size());
    for (const AnsiString& name : fieldNames) fields.push_back(table.FieldByName(name).Index());
    return fields;
}

// ---- TDataSetModel ----

TDataSetModel::TDataSetModel(MemTable& table, std::vector<int> fields, QObject* parent)
    : QAbstractTableModel(parent), table_(table), fields_(std::move(fields)) {
    // An empty list means every field of the table, in table order.
    if (fields_.empty())
        for (int i = 0; i < table_.FieldCount(); ++i) fields_.push_back(i);
    SetAttached(true);
    // Column titles and cell texts (yes and no, connection kinds) follow the language.
    OnLanguageChanged(this, [this] {
        const int columns = columnCount();
        if (columns == 0) return;
        emit headerDataChanged(Qt::Horizontal, 0, columns - 1);
        // Only the rows the views know are refreshed; with no rows, only the titles are refreshed.
        if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, columns - 1));
    });
}

TDataSetModel::~TDataSetModel() {
    // handler_ is 0 while detached, so nothing is removed twice.
    if (handler_) table_.RemoveChangeHandler(handler_);
}

namespace {

// Sets a flag for a span and puts its old value back, also when the span raises.
class FlagSpan {
  public:
    // The old value is captured by std::exchange in the same step that sets the flag, so nested
    // spans restore correctly.
    explicit FlagSpan(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
    ~FlagSpan() { flag_ = was_; }
    FlagSpan(const FlagSpan&) = delete;
    FlagSpan& operator=(const FlagSpan&) = delete;

  private:
    bool& flag_;
    bool was_;
};

}  // namespace

void TDataSetModel::SetAttached(bool attached) {
    if (attached == Attached()) return;
    {
        // changing_ is set while the reset runs, so RowMadeCurrent ignores the selection changes
        // that the reset triggers.
        FlagSpan changing(changing_);
        beginResetModel();
        if (attached) {
            handler_ = table_.AddChangeHandler(
                [this](MemTable&, const TableChange& change) { Changed(change); });
        } else {
            table_.RemoveChangeHandler(handler_);
            handler_ = 0;
        }
        // rows_ is the count the views were last told of. Detaching or an inactive table gives 0.
        rows_ = TableRows();
        endResetModel();
    }
    // This runs after the span ends, so the selection follows the cursor with changing_ already
    // cleared.
    if (attached) FollowCursor();
}

void TDataSetModel::FollowCursor() {
    // RecNo is 1-based and 0 when there is no record; both cases are mapped to -1 for "no row".
    if (CursorMoved) CursorMoved(rows_ > 0 && table_.RecNo() > 0 ? table_.RecNo() - 1 : -1);
}

int TDataSetModel::TableRows() const {
    return Attached() && table_.Active() ? table_.RecordCount() : 0;
}

int TDataSetModel::TableRow(int row) const {
    // Outside a begin call, view rows and table rows agree.
    if (!inTransition_) return row;
    const int at = pending_.row, from = pending_.fromRow;
    switch (pending_.kind) {
        case TableChangeKind::Posted:
            // Take a move from 2 to 5: view row 2 reads table row 5, rows 3 to 5 read one lower,
            // and rows outside 2..5 are unchanged. For an insert at 3, view row 3 reads table row
            // 4.
            if (from < 0) return row >= at ? row + 1 : row;  // inserted at `at`
            if (row == from) return at;                      // moved from `from` to `at`
            if (from < at && row > from && row <= at) return row - 1;
            if (at < from && row >= at && row < from) return row + 1;
            return row;
        case TableChangeKind::Deleted:
            // The deleted row has no table row any more; data shows it as empty.
            return row == at ? -1 : row > at ? row - 1 : row;
        default:
            return row;
    }
}

// The notification comes after the change: the table already has its new rows while the views
// are told of the old ones (TableRow bridges the two until the signal's end).
void TDataSetModel::Changed(const TableChange& change) {
    using K = TableChangeKind;
    {
        FlagSpan changing(changing_);
        const int now = TableRows();
        const int lastColumn = columnCount() - 1;
        auto rowChanged = [&](int row) { emit dataChanged(index(row, 0), index(row, lastColumn)); };
        auto tell = [&](auto begin) {
            pending_ = {change.kind, change.row, change.fromRow};
            // inTransition_ is set only while the begin call runs, which is when views may still
            // read the old layout.
            FlagSpan told(inTransition_);
            begin();
        };
        // Each case applies only when the row count matches the change. Any other mismatch falls
        // through to a full reset.
        if (change.kind == K::Posted && change.fromRow < 0 && now == rows_ + 1) {
            tell([&] { beginInsertRows(QModelIndex(), change.row, change.row); });
            rows_ = now;
            endInsertRows();
        } else if (change.kind == K::Posted && change.fromRow >= 0 && now == rows_) {
            // A record posted in place is only refreshed; no move is signalled.
            if (change.fromRow != change.row) {
                // Qt names the row before which the moved one lands, counted before the move.
                const int before = change.row > change.fromRow ? change.row + 1 : change.row;
                // For example, moving row 2 to 5 passes 6, while moving row 5 to 2 passes 2.
                tell([&] {
                    beginMoveRows(QModelIndex(), change.fromRow, change.fromRow, QModelIndex(),
                                  before);
                });
                endMoveRows();
            }
            // The posted row is refreshed at its new position whether or not it moved.
            rowChanged(change.row);
        } else if (change.kind == K::Deleted && now == rows_ - 1) {
            tell([&] { beginRemoveRows(QModelIndex(), change.row, change.row); });
            rows_ = now;
            endRemoveRows();
        } else if (change.kind == K::Cancelled && now == rows_) {
            // A cancel with no row (row < 0) leaves nothing to refresh.
            if (change.row >= 0) rowChanged(change.row);
        } else if (change.kind == K::Moved && now == rows_) {
            // The rows stay; only the cursor went elsewhere.
        } else {
            // This is also the path for changes with no matching kind, such as the table being
            // opened, closed or refilled.
            beginResetModel();
            rows_ = now;
            endResetModel();
        }
    }
    // The cursor is reported after changing_ is restored, so the view's selection matches the
    // table again.
    FollowCursor();
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
    // Rows are checked against rows_, not against the table, because the views know only rows_.
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columnCount())
        return QVariant();
    const int row = TableRow(index.row());
    if (row < 0) return QVariant();
    const platform::Field& field = table_.Fields(FieldIndex(index.column()));
    try {
        if (role == Qt::DisplayRole) return ToQString(ShownRowText(table_, row, field.Index()));
        // Style handles every role other than display. An invalid QVariant from it falls back to
        // the alignment below.
        if (Style) {
            QVariant styled = Style(row, index.column(), role);
            if (styled.isValid()) return styled;
        }
    } catch (const std::exception&) {  // a display handler's failure: an empty cell
        return QVariant();
    }
    if (role != Qt::TextAlignmentRole) return QVariant();
    switch (field.DataType()) {
        case FieldType::Smallint:
        case FieldType::Integer:
        case FieldType::Float:
            // Numeric fields are right-aligned; all other fields are left-aligned.
            return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
    }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= columnCount())
        return QVariant();
    return ToQString(table_.Fields(FieldIndex(section)).DisplayName());
}

// ---- TDataSetGridView ----

TDataSetGridView::TDataSetGridView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTabKeyNavigation(true);
    setWordWrap(false);
    verticalHeader()->hide();
    // The fixed 17-pixel rows keep the row height from changing with the font.
    verticalHeader()->setMinimumSectionSize(17);
    verticalHeader()->setDefaultSectionSize(17);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    // The selection stays visible when the grid has no focus.
    QPalette p = palette();
    // The active highlight colours are copied into the inactive group.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        p.setColor(QPalette::Inactive, role, p.color(QPalette::Active, role));
    setPalette(p);
}

void TDataSetGridView::SetDataSetModel(TDataSetModel* model) {
    model_ = model;
    setModel(model);
    // The model reports cursor moves to the view, and the connect below carries the user's row
    // choice back to the table.
    model->CursorMoved = [this](int row) { ShowRow(row); };
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { RowMadeCurrent(current.row()); });
    // Wide enough for the title and for what the field usually holds.
    const QFontMetrics titles(horizontalHeader()->font());
    for (int c = 0; c < model->columnCount(); ++c) {
        const platform::Field& field = model->DataSet().Fields(model->FieldIndex(c));
        int characters = 0;
        // A string field of size 40 is measured as 24 digits, and a date-time field as 19. Other
        // types give only the title and 64-pixel bounds.
        if (field.DataType() == FieldType::String) characters = std::min(field.Size(), 24);
        if (field.DataType() == FieldType::DateTime) characters = 19;  // date and time
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        // The width is the largest of 64 pixels, the title plus 16, and the digit sample plus 12.
        horizontalHeader()->resizeSection(
            c, std::max({64, titles.horizontalAdvance(title) + 16,
                         fontMetrics().horizontalAdvance(QString(characters, QChar('0'))) + 12}));
    }
    // The initial selection is the table's current record, or none when there are no rows.
    ShowRow(model->rowCount() > 0 ? model->DataSet().RecNo() - 1 : -1);
}

int TDataSetGridView::CurrentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void TDataSetGridView::ShowRow(int row) {
    // The call returns early when that row is already current and selected, avoiding a needless
    // scroll and signal.
    if (row == CurrentRow() && (row < 0 || selectionModel()->isRowSelected(row, QModelIndex())))
        return;
    // following_ makes RowMadeCurrent ignore the selection change made here, so the table is not
    // moved back onto itself.
    following_ = true;
    if (row < 0) {
        selectionModel()->clear();
    } else {
        const int column = std::max(0, currentIndex().column());
        const QModelIndex at = model_->index(row, column);
        selectionModel()->setCurrentIndex(
            at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(at);
    }
    following_ = false;
}

void TDataSetGridView::RowMadeCurrent(int row) {
    // Programmatic moves, detached models, model resets and cleared selections never move the
    // cursor.
    if (following_ || !model_ || !model_->Attached() || model_->Changing() || row < 0) return;
    MemTable& table = model_->DataSet();
    if (table.State() == DataSetState::Browse) {
        // The view row is 0-based and RecNo is 1-based.
        table.SetRecNo(row + 1);
    } else if (table.Active()) {
        // While the table is not browsing, the selection is put back on the edited record instead.
        ShowRow(table.RecNo() - 1);  // an open edit keeps its record
    }
}

void TDataSetGridView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // A plain Return or Enter is handled as Tab, which moves to the next cell because tab-key
        // navigation is on.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QTableView::keyPressEvent(&tab);
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace manager
