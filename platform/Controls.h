// The controls of the class library that the foundation's layout and message-list functions work
// on, as small descriptions without a GUI. The management program's windows implement them (Qt);
// tests implement them over plain lists.
//
// - A form: its name and bounds in pixels.
// - A data grid: its name and its columns. A column is known by the ID that the grid gave it
//   when it was made, which stays when the column moves (in Qt: the header section's logical
//   index); Index is its current position (the visual index), and setting it moves the column
//   there, shifting the columns between by one. Its title caption is the text of its header.
// - A list view: its columns by caption.
// - The log of a rich-text control: its lines, each shown in the default colour or, as an error
//   line, red; and the request to put the caret at the end so that the newest line is in view.
// - A list box: its lines and the selected one.
//
// Main thread only, like the controls they stand for.
#pragma once

#include "platform/Text.h"

class TForm {
  public:
    virtual ~TForm() = default;
    virtual AnsiString Name() const = 0;
    virtual int Top() const = 0;
    virtual int Left() const = 0;
    virtual int Height() const = 0;
    virtual int Width() const = 0;
    virtual void SetTop(int top) = 0;
    virtual void SetLeft(int left) = 0;
    virtual void SetHeight(int height) = 0;
    virtual void SetWidth(int width) = 0;
};

class TColumn {
  public:
    virtual ~TColumn() = default;
    virtual int ID() const = 0;
    virtual AnsiString TitleCaption() const = 0;
    virtual int Index() const = 0;
    virtual void SetIndex(int index) = 0;
    virtual bool Visible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual int Width() const = 0;
    virtual void SetWidth(int width) = 0;
};

class TDBGrid {
  public:
    virtual ~TDBGrid() = default;
    virtual AnsiString Name() const = 0;
    virtual int ColumnCount() const = 0;
    // The column at a position, 0 <= position < ColumnCount().
    virtual TColumn& Columns(int position) const = 0;
    // The column with that ID; null when there is none.
    virtual TColumn* FindItemID(int id) const {
        for (int i = 0; i < ColumnCount(); ++i)
            if (Columns(i).ID() == id) return &Columns(i);
        return nullptr;
    }
};

class TListColumn {
  public:
    virtual ~TListColumn() = default;
    virtual AnsiString Caption() const = 0;
    virtual int Width() const = 0;
    virtual void SetWidth(int width) = 0;
};

class TListView {
  public:
    virtual ~TListView() = default;
    virtual AnsiString Name() const = 0;
    virtual int ColumnCount() const = 0;
    virtual TListColumn& Columns(int index) const = 0;
};

class TRichEdit {
  public:
    virtual ~TRichEdit() = default;
    virtual int LineCount() const = 0;
    virtual void DeleteLine(int index) = 0;
    // Appends a line, red when error is set, else in the default colour.
    virtual void AddLine(const AnsiString& line, bool error) = 0;
    // Puts the caret at the end of the text, so that the newest line is in view.
    virtual void ShowNewest() = 0;
};

class TListBox {
  public:
    virtual ~TListBox() = default;
    virtual int Count() const = 0;
    virtual void Delete(int index) = 0;
    virtual void Add(const AnsiString& line) = 0;
    // Selects the line of that index.
    virtual void SetItemIndex(int index) = 0;
};
