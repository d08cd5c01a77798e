// The control descriptions of platform/Controls.h over real widgets, so that the layout
// functions (TRegistryEx::Read/Write, foundation/WindowLayouts.cpp) and the message lists
// (foundation/MessageLists.h) work on the program's windows. Each adapter is a small view of
// its widget, made where it is needed (`TQtDBGrid grid(*view); registry.Read(&grid, ...)`); it
// keeps no state of its own, so two adapters of one widget agree.
//
// - TQtForm: a top-level widget; its name is the object name, Top/Left the position of its frame
//   on the screen, Height/Width the size of its client area.
// - TQtDBGrid: a QTableView's columns, known by the horizontal header's sections: ID = the
//   logical index (the model's column), Index = the visual index, Visible = not hidden, Width =
//   the section's size (a hidden column keeps the size it had and gets it back when shown), the
//   title caption = the model's header text. The grid's name is the view's object name.
// - TQtRichEdit: a read-only QPlainTextEdit as a log of lines; an error line is red; ShowNewest
//   puts the caret at the end and scrolls it into view. Lines added, the oldest lines deleted
//   and ShowNewest reach the document together 15 ms after the first of them (when the event
//   loop runs its timers next after that, or at Flush): a burst of lines, one a turn of the
//   loop, is laid out, shaped and painted once. The adapter's own reads (LineCount, Line,
//   IsRed) see every line at once; what waits lives in a child object of the edit, so two
//   adapters of one edit agree.
// - TQtListBox: a QListWidget; SetItemIndex makes a line the current one.
//
// Main thread only, like the widgets.
#pragma once

#include <memory>
#include <vector>

#include "platform/Controls.h"

class QListWidget;
class QPlainTextEdit;
class QTableView;
class QWidget;

namespace manager {

class TQtForm : public TForm {
  public:
    explicit TQtForm(QWidget& window) : window_(window) {}
    AnsiString Name() const override;
    int Top() const override;
    int Left() const override;
    int Height() const override;
    int Width() const override;
    void SetTop(int top) override;
    void SetLeft(int left) override;
    void SetHeight(int height) override;
    void SetWidth(int width) override;

  private:
    QWidget& window_;
};

class TQtDBGrid : public TDBGrid {
  public:
    explicit TQtDBGrid(QTableView& view);
    ~TQtDBGrid() override;
    AnsiString Name() const override;
    int ColumnCount() const override;
    TColumn& Columns(int position) const override;
    TColumn* FindItemID(int id) const override;

  private:
    class Column;
    Column& ColumnOf(int logical) const;

    QTableView& view_;
    mutable std::vector<std::unique_ptr<Column>> columns_;  // by logical index
};

class TQtRichEdit : public TRichEdit {
  public:
    explicit TQtRichEdit(QPlainTextEdit& edit) : edit_(edit) {}
    int LineCount() const override;
    void DeleteLine(int index) override;
    void AddLine(const AnsiString& line, bool error) override;
    void ShowNewest() override;

    AnsiString Line(int index) const;
    // True when the line is shown red.
    bool IsRed(int index) const;
    // Puts what waits into the document now.
    void Flush();
    // Empties the log, what waits included.
    void Clear();

  private:
    class Tail;
    Tail& TailOf() const;
    QPlainTextEdit& edit_;
};

class TQtListBox : public TListBox {
  public:
    explicit TQtListBox(QListWidget& list) : list_(list) {}
    int Count() const override;
    void Delete(int index) override;
    void Add(const AnsiString& line) override;
    void SetItemIndex(int index) override;

  private:
    QListWidget& list_;
};

}  // namespace manager
