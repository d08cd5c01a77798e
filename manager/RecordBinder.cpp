/*
 * Binds line edits, check boxes, drop-downs and time edits to fields of a table's current record.
 * Each binding holds a read function that shows its field; an edit's binding also holds a commit
 * function for a refused text. Operator signals go through Assign, which writes the field in edit
 * or insert state only and then reads every other control and every reader again. Table
 * notifications read everything again through Refresh. Lambdas find their binding by its index in
 * bindings_, so bindings stay in the order they were added.
 */
#include "manager/RecordBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <cmath>

#include "manager/FieldTexts.h"
#include "manager/FormTexts.h"
#include "manager/MainThreadGlue.h"

namespace manager {

using platform::DataSetState;
using platform::Field;
using platform::MemTable;

TRecordBinder::TRecordBinder(QObject* parent) : QObject(parent) {}

TRecordBinder::~TRecordBinder() {
    // Unhooks the change handler so the table can no longer call into a destroyed binder.
    if (table_ && handler_) table_->RemoveChangeHandler(handler_);
}

void TRecordBinder::SetDataSet(MemTable* table) {
    // The old table is unhooked before the switch, and handler_ is zeroed so the destructor does
    // not remove it again.
    if (table_ && handler_) table_->RemoveChangeHandler(handler_);
    handler_ = 0;
    table_ = table;
    if (table_) Follow();
    // Runs for a null table too, which empties every control.
    Refresh();
}

void TRecordBinder::Follow() {
    handler_ =
        table_->AddChangeHandler([this](MemTable&, const platform::TableChange&) { Refresh(); });
}

Field* TRecordBinder::FieldOf(const Binding& b) const {
    if (!table_ || !table_->Active()) return nullptr;
    // Without a record there is nothing to show.
    if (!Editing() && table_->RecNo() <= 0) return nullptr;
    return &table_->FieldByName(b.field);
}

bool TRecordBinder::Editing() const {
    if (!table_) return false;
    const DataSetState state = table_->State();
    return state == DataSetState::Edit || state == DataSetState::Insert;
}

void TRecordBinder::Assign(QWidget* except, const std::function<void()>& assign) {
    // In browse state the assignment is skipped but the controls are still read, so a control the
    // operator changed snaps back to its field.
    if (Editing()) assign();
    for (Binding& b : bindings_)
        if (b.control != except) b.read();
    for (const auto& reader : readers_) reader();
}

size_t TRecordBinder::Add(QWidget* control, const AnsiString& field) {
    // Called only to raise for an unknown field at bind time; the result is not used.
    if (table_) table_->FieldByName(field);
    bindings_.push_back({control, field, nullptr, nullptr});
    return bindings_.size() - 1;
}

void TRecordBinder::BindEdit(QLineEdit* edit, const AnsiString& field) {
    const size_t at = Add(edit, field);
    // The lambdas capture the index, not a reference, because push_back may reallocate bindings_
    // and move its elements.
    bindings_[at].read = [this, edit, at] {
        Field* f = FieldOf(bindings_[at]);
        QSignalBlocker quiet(edit);
        edit->setText(f ? ToQString(ShownText(*f, false)) : QString());
        edit->setCursorPosition(0);
        // A read shows the field's own value, so a pending refused text is dropped.
        bindings_[at].commit = nullptr;
    };
    connect(edit, &QLineEdit::textEdited, this, [this, edit, at](const QString& text) {
        Guarded([&] {
            if (!Editing()) {
                bindings_[at].read();
                return;
            }
            Assign(edit, [&] {
                Field* f = FieldOf(bindings_[at]);
                if (!f) return;
                const AnsiString typed = FromQString(text);
                try {
                    f->SetAsString(typed);
                    bindings_[at].commit = nullptr;
                } catch (const Exception&) {
                    bindings_[at].commit = [f, typed] { f->SetAsString(typed); };
                }
            });
        });
    });
}

void TRecordBinder::BindCheckBox(QCheckBox* box, const AnsiString& field) {
    const size_t at = Add(box, field);
    bindings_[at].read = [this, box, at] {
        Field* f = FieldOf(bindings_[at]);
        QSignalBlocker quiet(box);
        box->setChecked(f && f->AsBoolean());
    };
    connect(box, &QCheckBox::clicked, this, [this, at](bool checked) {
        Guarded([&] {
            Assign(nullptr, [&] {
                if (Field* f = FieldOf(bindings_[at])) f->SetAsBoolean(checked);
            });
        });
    });
}

void TRecordBinder::BindComboBox(QComboBox* box, const AnsiString& field) {
    const size_t at = Add(box, field);
    bindings_[at].read = [this, box, at] {
        Field* f = FieldOf(bindings_[at]);
        const QString value = f ? ToQString(UpperCase(f->AsString())) : QString();
        int index = -1;
        // Matches item data case-insensitively. A null field or no match leaves index -1, so no
        // item is current.
        for (int i = 0; f && !f->IsNull() && i < box->count() && index < 0; ++i)
            if (box->itemData(i).toString().toUpper() == value) index = i;
        QSignalBlocker quiet(box);
        box->setCurrentIndex(index);
    };
    connect(box, &QComboBox::activated, this, [this, box, at](int index) {
        Guarded([&] {
            Assign(nullptr, [&] {
                if (Field* f = FieldOf(bindings_[at]))
                    f->SetAsString(FromQString(box->itemData(index).toString()));
            });
        });
    });
}

void TRecordBinder::BindTimeEdit(QTimeEdit* edit, const AnsiString& field) {
    const size_t at = Add(edit, field);
    bindings_[at].read = [this, edit, at] {
        Field* f = FieldOf(bindings_[at]);
        double day = f ? f->AsDateTime() : 0.0;
        // Keeps only the fraction of the day: 45000.75 gives 0.75, which is 18:00. The modulo
        // turns a value that rounds up to a full day back into midnight.
        day -= std::floor(day);
        QSignalBlocker quiet(edit);
        edit->setTime(QTime::fromMSecsSinceStartOfDay(
            static_cast<int>(std::lround(day * 86400000.0)) % 86400000));
    };
    connect(edit, &QTimeEdit::timeChanged, this, [this, edit, at](QTime time) {
        Guarded([&] {
            Assign(edit, [&] {
                if (Field* f = FieldOf(bindings_[at]))
                    f->SetAsDateTime(time.msecsSinceStartOfDay() / 86400000.0);
            });
        });
    });
}

void TRecordBinder::AddReader(std::function<void()> reader) {
    readers_.push_back(std::move(reader));
}

void TRecordBinder::Refresh() {
    Assign(nullptr, [] {});
}

void TRecordBinder::Commit() {
    for (Binding& b : bindings_)
        if (b.commit) {
            // Copied first, because the assignment can trigger reads that null b.commit while it
            // runs. If it raises, b.commit stays set and the Refresh below is skipped.
            const auto commit = b.commit;
            commit();
            b.commit = nullptr;
        }
    Refresh();
}

QWidget* TRecordBinder::ControlOf(const AnsiString& field) const {
    // Field names compare case-insensitively; the first binding of a field wins.
    const AnsiString upper = UpperCase(field);
    for (const Binding& b : bindings_)
        if (UpperCase(b.field) == upper) return b.control;
    return nullptr;
}

}  // namespace manager
