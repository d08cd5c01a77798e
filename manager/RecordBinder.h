// The data-aware controls of a form: controls bound to the fields of one table's current record
// (the class library's data source with its data-aware edits, check boxes and drop-downs).
//
// A bound control shows its field's value of the current record (of the edit or insert buffer
// while one is open; empty without a record): an edit the field's edit text (Field::Text; the
// empty date empty, manager/FieldTexts.h), a check box whether it is true, a drop-down the item
// whose data equals the field's text, a time edit the time of day. What the operator does in a
// control is assigned to its field at once, in edit or insert state only (in browse state the
// control shows the field again): an edit's text at every change, a check box at its click, a
// drop-down at the choice of an item, a time edit at every change. After each assignment every
// bound control and every reader is read again, so what the table's field events changed (the
// TransmitConfig rule) shows at once; the edit being typed into keeps its text. A text the field
// refuses (a half-typed date) is kept in its edit and assigned by Commit, which raises the field's
// conversion error. The binder follows the table's change notifications (a move, a load, a post) by
// Refresh; an Edit or Insert is not notified by the table, so whoever opens one calls Refresh.
//
// Errors: the Bind functions raise EMemTableError for a field the table lacks; Commit raises
// what the field's assignment raises. An assignment the field refuses while the operator types
// is not reported (Commit reports it).
// Main thread only; the table must outlive the binder or be taken away by SetDataSet(nullptr).
#pragma once

#include <QObject>
#include <functional>
#include <vector>

#include "platform/MemTable.h"
#include "platform/Text.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QTimeEdit;
class QWidget;

namespace manager {

class TRecordBinder : public QObject {
  public:
    explicit TRecordBinder(QObject* parent = nullptr);
    ~TRecordBinder() override;

    // The table whose current record the controls show (null: none); the controls are read.
    void SetDataSet(platform::MemTable* table);
    platform::MemTable* DataSet() const { return table_; }

    // The table is needed from the first Bind on.
    void BindEdit(QLineEdit* edit, const AnsiString& field);
    void BindCheckBox(QCheckBox* box, const AnsiString& field);
    void BindComboBox(QComboBox* box, const AnsiString& field);
    void BindTimeEdit(QTimeEdit* edit, const AnsiString& field);
    // Runs at every Refresh after the controls are read (heads, tints).
    void AddReader(std::function<void()> reader);

    // Reads every control and runs the readers.
    void Refresh();
    // Assigns the texts that edits still hold and their fields refused.
    void Commit();
    // The control bound to a field (null: none).
    QWidget* ControlOf(const AnsiString& field) const;

  private:
    struct Binding {
        QWidget* control;
        AnsiString field;
        std::function<void()> read;
        std::function<void()> commit;  // an edit's text the field refused; null: none
    };
    // A new binding (its reader still to set); its index.
    size_t Add(QWidget* control, const AnsiString& field);
    platform::Field* FieldOf(const Binding& b) const;
    bool Editing() const;
    // Assigns through assign, then reads every control but except.
    void Assign(QWidget* except, const std::function<void()>& assign);
    void Follow();

    platform::MemTable* table_ = nullptr;
    int handler_ = 0;
    std::vector<Binding> bindings_;
    std::vector<std::function<void()>> readers_;
};

}  // namespace manager
