// A data grid over an in-memory table (the class library's data-aware grid on its data source).
//
// TDataSetModel: a table as a Qt item model. Each column shows one field (the fields given, in
// their order; none given: every field); row r is the table's record r in its current order.
// Cells read the records by position (manager/FieldTexts.h ShownRowText: the display text, the
// empty date empty), so painting never moves the table's cursor nor touches an open edit (a
// move would post it); a closed table has no rows.
// Column titles are the fields' display names; numbers are right-aligned; titles and cells are
// read again after a change of the language. Style, when set,
// gives the further roles of a cell (colours, font, alignment); it runs at painting time, so a
// view that repaints shows what it says then.
// The model follows the table's change notifications with the finest Qt signal that fits: a
// posted record is an inserted or a moved and changed row, a deleted one a removed row, a
// dropped edit a changed row; a load, a new index, an emptied or closed table reset it. After
// every notification CursorMoved tells the row the cursor stands on now. A detached model (the
// data source taken away while a table is reloaded, SetAttached(false)) shows no rows and hears
// nothing; attaching it reads the table afresh and follows the cursor.
//
// TDataSetGridView: the grid itself: whole rows selected, the selection visible also without
// focus, read-only, rows of 17 pixels, no row header, only a horizontal scroll bar, Enter moves
// like Tab. Its current row and the table's cursor follow each other: a row the operator makes
// current moves the cursor there while the table is in browse state (with an edit or insert
// open the grid goes back to the cursor's row), and a move of the cursor makes its row current.
//
// Errors: FieldIndexes raises EMemTableError for a field the table lacks; a cell whose display
// handler raises is empty.
// Main thread only, like the widgets and the table; the table must outlive the model.
#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <vector>

#include "platform/MemTable.h"
#include "platform/Text.h"

namespace manager {

// The indexes of the fields named (case-insensitive), in their order.
std::vector<int> FieldIndexes(const platform::MemTable& table,
                              const std::vector<AnsiString>& fieldNames);

class TDataSetModel : public QAbstractTableModel {
  public:
    using StyleFunction = std::function<QVariant(int row, int column, int role)>;

    // fields: the field index of each column; empty: every field in the table's order.
    explicit TDataSetModel(platform::MemTable& table, std::vector<int> fields = {},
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
    // Further roles of a cell (an invalid QVariant: the model's own answer, if any).
    StyleFunction Style;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    void Changed(const platform::TableChange& change);
    void FollowCursor();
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
