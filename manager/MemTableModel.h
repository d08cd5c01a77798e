// A table (platform/MemTable.h) as a Qt item model, for a grid (QTableView) that shows it.
//
// Each model column shows one field of the table (the fields given, in their order); row r is
// the table's record r in its current order. Cells are read by position (MemTable::RowValue,
// RowDisplayText): painting never moves the table's cursor nor touches an edit. The header
// shows the fields' display names. A closed table has no rows.
//
// The model follows the table's change notifications while both live: a load, a new index, an
// emptied or closed table reset it; a posted, deleted or dropped record updates its row. Style
// (when set) gives further roles of a cell (colours, font); it runs at painting time, so a view
// that repaints shows what it says then.
//
// Main thread only; the table must outlive the model.
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <vector>

#include "platform/MemTable.h"

namespace manager {

class TMemTableModel : public QAbstractTableModel {
  public:
    using StyleFunction = std::function<QVariant(int row, int column, int role)>;

    // fields: the field index of each column; empty: every field in the table's order.
    TMemTableModel(platform::MemTable& table, std::vector<int> fields = {},
                   QObject* parent = nullptr);
    ~TMemTableModel() override;

    platform::MemTable& Table() const { return table_; }
    // The field index that a column shows.
    int FieldOf(int column) const { return fields_.at(static_cast<size_t>(column)); }

    StyleFunction Style;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  private:
    void Changed(const platform::TableChange& change);
    int TableRows() const;
    // The table's row of a model row: the same, but while the views are told of an inserted,
    // removed or moved row the table has it already, and the model still the old order.
    int TableRow(int row) const;

    struct Pending {
        platform::TableChangeKind kind;
        int row = -1, fromRow = -1;
    };
    Pending pending_{platform::TableChangeKind::Loaded};
    bool inTransition_ = false;

    platform::MemTable& table_;
    std::vector<int> fields_;
    int rows_ = 0;  // as the views were last told
    int handler_ = 0;
};

}  // namespace manager
