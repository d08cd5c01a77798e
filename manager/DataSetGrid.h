// A data grid over an in-memory table (the class library's data-aware grid on its data source).
//
// TDataSetModel: the columns are fields of the table, named when the model is made; row r is
// the table's record r in its current order. Cells read the records by position
// (MemTable::RowDisplayText), so painting never moves the table's cursor (a move would post an
// open edit). The model follows the table's change notifications: a load resets it, a posted,
// deleted or dropped record changes its rows, and after every notification the grid's current
// row follows the cursor (CursorMoved). A detached model (the data source taken away while a
// table is reloaded, SetAttached(false)) shows no rows and hears nothing; attaching it reads the
// table afresh and follows the cursor. Column titles are the fields' display names; numbers are
// right-aligned. RowData, when set, answers the roles the model does not (the row colours).
//
// TDataSetGridView: the grid itself: whole rows selected, the selection visible also without
// focus, read-only, rows of 17 pixels, no row header, only a horizontal scroll bar, Enter moves
// like Tab. Its current row and the table's cursor follow each other: a row the operator makes
// current moves the cursor there while the table is in browse state (with an edit or insert
// open the grid goes back to the cursor's row), and a move of the cursor makes its row current.
//
// Errors: the model's constructor raises EMemTableError for a field the table lacks.
// Main thread only, like the widgets and the table.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <vector>

#include "platform/MemTable.h"
#include "platform/Text.h"

namespace manager {

class TDataSetModel : public QAbstractTableModel {
  public:
    TDataSetModel(platform::MemTable& table, const std::vector<AnsiString>& fieldNames,
                  QObject* parent = nullptr);
    ~TDataSetModel() override;

    platform::MemTable& DataSet() const { return table_; }
    // The index of the field shown in a column.
    int FieldIndex(int column) const { return fields_.at(static_cast<size_t>(column)); }

    // The data source: detached, the grid shows no rows and hears no changes.
    void SetAttached(bool attached);
    bool Attached() const { return handler_ != 0; }
    // True while the model passes a change of the table on: the rows the view makes current
    // meanwhile are its own doing, not the operator's.
    bool Changing() const { return changing_; }

    // The row the table's cursor stands on now (-1: none), after every notification and when
    // attached.
    std::function<void(int row)> CursorMoved;
    // Further roles of a cell (an invalid QVariant: none).
    std::function<QVariant(int row, int column, int role)> RowData;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    void Changed(const platform::TableChange& change);
    void FollowCursor();

    platform::MemTable& table_;
    std::vector<int> fields_;
    int handler_ = 0;
    bool changing_ = false;
};

class TDataSetGridView : public QTableView {
  public:
    explicit TDataSetGridView(QWidget* parent = nullptr);

    // Shows the model (owned elsewhere) and couples current row and cursor.
    void SetDataSetModel(TDataSetModel* model);
    TDataSetModel* DataSetModel() const { return model_; }

    // The current row (-1: none).
    int CurrentRow() const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ShowRow(int row);
    void RowMadeCurrent(int row);

    TDataSetModel* model_ = nullptr;
    bool following_ = false;  // the grid follows the cursor: no move back
};

}  // namespace manager
