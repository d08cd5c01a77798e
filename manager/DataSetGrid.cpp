#include "manager/DataSetGrid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <algorithm>
#include <utility>

#include "manager/FormTexts.h"

namespace manager {

using platform::DataSetState;
using platform::FieldType;
using platform::MemTable;
using platform::TableChange;
using platform::TableChangeKind;

// ---- TDataSetModel ----

TDataSetModel::TDataSetModel(MemTable& table, const std::vector<AnsiString>& fieldNames,
                             QObject* parent)
    : QAbstractTableModel(parent), table_(table) {
    for (const AnsiString& name : fieldNames) fields_.push_back(table.FieldByName(name).Index());
    SetAttached(true);
}

TDataSetModel::~TDataSetModel() {
    if (handler_) table_.RemoveChangeHandler(handler_);
}

void TDataSetModel::SetAttached(bool attached) {
    if (attached == Attached()) return;
    const bool wasChanging = std::exchange(changing_, true);
    beginResetModel();
    if (attached) {
        handler_ = table_.AddChangeHandler(
            [this](MemTable&, const TableChange& change) { Changed(change); });
    } else {
        table_.RemoveChangeHandler(handler_);
        handler_ = 0;
    }
    endResetModel();
    changing_ = wasChanging;
    if (attached) FollowCursor();
}

void TDataSetModel::FollowCursor() {
    if (CursorMoved) CursorMoved(rowCount() > 0 ? table_.RecNo() - 1 : -1);
}

// The notification comes after the change: the rows already read as they are now, so the
// begin and end of each change are announced together.
void TDataSetModel::Changed(const TableChange& change) {
    const int columns = columnCount();
    const bool wasChanging = std::exchange(changing_, true);
    switch (change.kind) {
        case TableChangeKind::Loaded:
            beginResetModel();
            endResetModel();
            break;
        case TableChangeKind::Posted:
            if (change.fromRow < 0) {
                beginInsertRows(QModelIndex(), change.row, change.row);
                endInsertRows();
            } else {
                // A record the index moved shifts the rows between by one.
                const int first = std::min(change.row, change.fromRow);
                const int last = std::max(change.row, change.fromRow);
                emit dataChanged(index(first, 0), index(last, columns - 1));
            }
            break;
        case TableChangeKind::Deleted:
            beginRemoveRows(QModelIndex(), change.row, change.row);
            endRemoveRows();
            break;
        case TableChangeKind::Cancelled:
            if (change.row >= 0)
                emit dataChanged(index(change.row, 0), index(change.row, columns - 1));
            break;
        case TableChangeKind::Moved:
            break;
    }
    changing_ = wasChanging;
    FollowCursor();
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !Attached() || !table_.Active()) return 0;
    return table_.RecordCount();
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    const platform::Field& field = table_.Fields(FieldIndex(index.column()));
    switch (role) {
        case Qt::DisplayRole:
            try {
                return ToQString(table_.RowDisplayText(index.row(), field.Index()));
            } catch (const Exception&) {
                return QVariant();
            }
        case Qt::TextAlignmentRole:
            switch (field.DataType()) {
                case FieldType::Smallint:
                case FieldType::Integer:
                case FieldType::Float:
                    return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
                default:
                    return static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter);
            }
        default:
            return RowData ? RowData(index.row(), index.column(), role) : QVariant();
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
    verticalHeader()->setMinimumSectionSize(17);
    verticalHeader()->setDefaultSectionSize(17);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    // The selection stays visible when the grid has no focus.
    QPalette p = palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        p.setColor(QPalette::Inactive, role, p.color(QPalette::Active, role));
    setPalette(p);
}

void TDataSetGridView::SetDataSetModel(TDataSetModel* model) {
    model_ = model;
    setModel(model);
    model->CursorMoved = [this](int row) { ShowRow(row); };
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { RowMadeCurrent(current.row()); });
    // Wide enough for the title and for what the field usually holds.
    const QFontMetrics titles(horizontalHeader()->font());
    for (int c = 0; c < model->columnCount(); ++c) {
        const platform::Field& field = model->DataSet().Fields(model->FieldIndex(c));
        int characters = 0;
        if (field.DataType() == FieldType::String) characters = std::min(field.Size(), 24);
        if (field.DataType() == FieldType::DateTime) characters = 19;  // date and time
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        horizontalHeader()->resizeSection(
            c, std::max({64, titles.horizontalAdvance(title) + 16,
                         fontMetrics().horizontalAdvance(QString(characters, QChar('0'))) + 12}));
    }
    ShowRow(model->rowCount() > 0 ? model->DataSet().RecNo() - 1 : -1);
}

int TDataSetGridView::CurrentRow() const {
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void TDataSetGridView::ShowRow(int row) {
    if (row == CurrentRow() && (row < 0 || selectionModel()->isRowSelected(row, QModelIndex())))
        return;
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
    if (following_ || !model_ || !model_->Attached() || model_->Changing() || row < 0) return;
    MemTable& table = model_->DataSet();
    if (table.State() == DataSetState::Browse) {
        table.SetRecNo(row + 1);
    } else if (table.Active()) {
        ShowRow(table.RecNo() - 1);  // an open edit keeps its record
    }
}

void TDataSetGridView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QTableView::keyPressEvent(&tab);
        return;
    }
    QTableView::keyPressEvent(event);
}

}  // namespace manager
