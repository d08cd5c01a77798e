/*
 * Adapts Qt widgets to the platform control interfaces: forms by position and size, grid columns
 * by the horizontal header's sections, a plain text edit as a log of coloured lines, and a list
 * widget. Only the grid adapter caches objects, one Column per logical index made on demand. The
 * log batches its changes in a Tail child object of the edit. AddLine, deleting the first line and
 * ShowNewest record into the Tail and start a single-shot timer. Flush applies all of it to the
 * document in one pass, and every read combines the document with what still waits.
 */
#include "manager/QtControls.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <deque>
#include <stdexcept>

#include "manager/FormTexts.h"

namespace manager {

// ---- TQtForm ----

AnsiString TQtForm::Name() const {
    return FromQString(window_.objectName());
}
int TQtForm::Top() const {
    return window_.pos().y();
}
int TQtForm::Left() const {
    return window_.pos().x();
}
int TQtForm::Height() const {
    return window_.height();
}
int TQtForm::Width() const {
    return window_.width();
}
void TQtForm::SetTop(int top) {
    // Only the named coordinate changes; pos() is the frame's position, so SetTop and Top speak of
    // the same point.
    window_.move(window_.pos().x(), top);
}
void TQtForm::SetLeft(int left) {
    window_.move(left, window_.pos().y());
}
void TQtForm::SetHeight(int height) {
    window_.resize(window_.width(), height);
}
void TQtForm::SetWidth(int width) {
    window_.resize(width, window_.height());
}

// ---- TQtDBGrid ----

class TQtDBGrid::Column : public TColumn {
  public:
    // Holds only the view and the logical index and reads every property from the header when
    // asked. A column thus stays right after the operator drags or hides sections.
    Column(QTableView& view, int logical) : view_(view), logical_(logical) {}

    int ID() const override { return logical_; }
    AnsiString TitleCaption() const override {
        QAbstractItemModel* model = view_.model();
        return model ? FromQString(model->headerData(logical_, Qt::Horizontal).toString())
                     : AnsiString();
    }
    int Index() const override { return Header().visualIndex(logical_); }
    void SetIndex(int index) override {
        // A visual position outside the header is ignored instead of being passed to moveSection.
        if (index < 0 || index >= Header().count()) return;
        Header().moveSection(Header().visualIndex(logical_), index);
    }
    bool Visible() const override { return !Header().isSectionHidden(logical_); }
    void SetVisible(bool visible) override { Header().setSectionHidden(logical_, !visible); }
    int Width() const override {
        QHeaderView& header = Header();
        if (!header.isSectionHidden(logical_)) return header.sectionSize(logical_);
        // The header keeps a hidden section's size for its return but shows 0: show it for
        // the moment of the reading, unseen by the view.
        QSignalBlocker quiet(header);
        header.showSection(logical_);
        int width = header.sectionSize(logical_);
        header.hideSection(logical_);
        return width;
    }
    void SetWidth(int width) override { Header().resizeSection(logical_, width); }

  private:
    QHeaderView& Header() const { return *view_.horizontalHeader(); }

    QTableView& view_;
    int logical_;
};

TQtDBGrid::TQtDBGrid(QTableView& view) : view_(view) {}
TQtDBGrid::~TQtDBGrid() = default;

AnsiString TQtDBGrid::Name() const {
    return FromQString(view_.objectName());
}

int TQtDBGrid::ColumnCount() const {
    return view_.horizontalHeader()->count();
}

TQtDBGrid::Column& TQtDBGrid::ColumnOf(int logical) const {
    // Grows the cache just far enough to reach logical; other entries stay null until asked for.
    // References handed out stay valid because resizing moves only the unique_ptrs.
    if (columns_.size() <= static_cast<size_t>(logical)) columns_.resize(logical + 1);
    auto& column = columns_[logical];
    if (!column) column = std::make_unique<Column>(view_, logical);
    return *column;
}

TColumn& TQtDBGrid::Columns(int position) const {
    // Position is a visual index; logicalIndex gives -1 beyond the header's count, which becomes
    // out_of_range here.
    const int logical = view_.horizontalHeader()->logicalIndex(position);
    if (logical < 0) throw std::out_of_range("TQtDBGrid::Columns: position " + IntToStr(position));
    return ColumnOf(logical);
}

TColumn* TQtDBGrid::FindItemID(int id) const {
    // An id is the logical index, so only 0 to ColumnCount() - 1 finds a column; any other id
    // gives null.
    if (id < 0 || id >= ColumnCount()) return nullptr;
    return &ColumnOf(id);
}

// ---- TQtRichEdit ----
// A line's block carries its kind as the block's user state (0 plain, 1 error); the one empty
// block of an empty document has none (-1), so an empty line and no line stay apart.

namespace {

// What waits is appended about once a frame of the screen.
constexpr int kFlushMs = 15;

int DocumentLines(const QTextDocument& doc) {
    // An empty document still has one block; its user state -1 marks it as no line. A block left
    // empty by an added empty line carries 0 or 1 and counts.
    if (doc.blockCount() == 1 && doc.firstBlock().userState() < 0) return 0;
    return doc.blockCount();
}

void DeleteDocumentLine(QTextDocument& doc, int index) {
    // Deleting the only line clears the document, which brings back the stateless empty block, so
    // the count becomes 0.
    if (DocumentLines(doc) == 1) {
        doc.clear();
        return;
    }
    QTextBlock block = doc.findBlockByNumber(index);
    QTextCursor cursor(block);
    if (block.next().isValid()) {
        // The next line moves into this block: it keeps its own kind.
        const int kind = block.next().userState();
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.block().setUserState(kind);
    } else {
        // For the last line, the selection runs from the end of the previous line to the
        // document's end, so the separator goes with it.
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

bool IsRedBlock(const QTextBlock& block) {
    // Judges the colour by the first fragment, since Flush writes each line in one format. An
    // empty line has no fragment, so its user state decides.
    QTextBlock::iterator it = block.begin();
    if (it.atEnd()) return block.userState() == 1;  // an empty line
    QTextCharFormat format = it.fragment().charFormat();
    return format.hasProperty(QTextFormat::ForegroundBrush) &&
           format.foreground().color() == QColor(Qt::red);
}

}  // namespace

// What the document does not show yet: its first lines that go, the lines that come, and
// whether the newest line is to be shown.
class TQtRichEdit::Tail : public QObject {
  public:
    struct Line {
        QString text;
        bool error;
    };

    explicit Tail(QPlainTextEdit& edit) : QObject(&edit) {
        timer.setSingleShot(true);
        timer.setInterval(kFlushMs);
        // The timeout builds a fresh adapter on the edit; that adapter finds this same Tail
        // through TailOf, so no adapter has to outlive the call.
        QObject::connect(&timer, &QTimer::timeout, this, [&edit] { TQtRichEdit(edit).Flush(); });
    }
    void Schedule() {
        // Started only when idle, so the delay counts from the first waiting change: lines added
        // at 0, 5 and 10 ms all go in at 15 ms.
        if (!timer.isActive()) timer.start();
    }

    int dropped = 0;
    std::deque<Line> added;
    bool showNewest = false;
    QTimer timer;
};

TQtRichEdit::Tail& TQtRichEdit::TailOf() const {
    // Finds the Tail among the edit's children or makes it on first use. As the edit's child it
    // lives as long as the edit, and separate adapters share it.
    for (QObject* child : edit_.children())
        if (auto* tail = dynamic_cast<Tail*>(child)) return *tail;
    return *new Tail(edit_);
}

int TQtRichEdit::LineCount() const {
    const Tail& tail = TailOf();
    // Lines as readers see them: a document of 10 blocks with 2 dropped and 3 waiting counts 11.
    return DocumentLines(*edit_.document()) - tail.dropped + static_cast<int>(tail.added.size());
}

void TQtRichEdit::DeleteLine(int index) {
    if (index < 0 || index >= LineCount()) return;
    Tail& tail = TailOf();
    const int shown = DocumentLines(*edit_.document()) - tail.dropped;
    // With 10 blocks and 2 dropped, shown is 8. Index 9 removes the waiting line added[1]. Index 0
    // only counts another drop for the next flush. Any other index flushes first, so document
    // positions match, and then deletes at once.
    if (index >= shown) {
        tail.added.erase(tail.added.begin() + (index - shown));
    } else if (index == 0) {
        ++tail.dropped;
        tail.Schedule();
    } else {
        Flush();
        DeleteDocumentLine(*edit_.document(), index);
    }
}

void TQtRichEdit::AddLine(const AnsiString& line, bool error) {
    QString text = ToQString(line);
    // A line break would start a new block and shift every later index, so breaks become spaces.
    text.replace(QChar('\n'), QChar(' ')).replace(QChar('\r'), QChar(' '));
    Tail& tail = TailOf();
    tail.added.push_back({text, error});
    tail.Schedule();
}

void TQtRichEdit::ShowNewest() {
    Tail& tail = TailOf();
    tail.showNewest = true;
    tail.Schedule();
}

void TQtRichEdit::Flush() {
    Tail& tail = TailOf();
    tail.timer.stop();
    QTextDocument& doc = *edit_.document();
    if (tail.dropped > 0) {
        // Dropped can reach the document's count when every shown line was deleted; then the whole
        // document goes.
        if (tail.dropped >= DocumentLines(doc)) {
            doc.clear();
        } else {
            // The first line kept moves into the first block: it keeps its own kind.
            const QTextBlock first = doc.findBlockByNumber(tail.dropped);
            const int kind = first.userState();
            QTextCursor cursor(&doc);
            // Selects from the document's start to the start of the first kept line. That removes
            // the dropped blocks and their separators, and the kept text lands in block 0, whose
            // old user state is then replaced.
            cursor.setPosition(first.position(), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.block().setUserState(kind);
        }
        tail.dropped = 0;
    }
    if (!tail.added.empty()) {
        QTextCharFormat plain, red;
        red.setForeground(QColor(Qt::red));
        QTextCursor cursor(&doc);
        cursor.movePosition(QTextCursor::End);
        // One edit block, so the batch is laid out once and forms a single undo step.
        cursor.beginEditBlock();
        // In an empty document, the first line goes into the existing empty block rather than
        // after a new separator.
        bool first = DocumentLines(doc) == 0;
        for (const Tail::Line& line : tail.added) {
            if (!first) cursor.insertBlock();
            first = false;
            cursor.insertText(line.text, line.error ? red : plain);
            cursor.block().setUserState(line.error ? 1 : 0);
        }
        cursor.endEditBlock();
        tail.added.clear();
    }
    if (tail.showNewest) {
        tail.showNewest = false;
        QTextCursor cursor(&doc);
        cursor.movePosition(QTextCursor::End);
        edit_.setTextCursor(cursor);
        edit_.ensureCursorVisible();
    }
}

void TQtRichEdit::Clear() {
    Tail& tail = TailOf();
    // Stopping the timer keeps a pending flush off the emptied document. clear() leaves the
    // stateless empty block, so LineCount is 0.
    tail.timer.stop();
    tail.dropped = 0;
    tail.added.clear();
    tail.showNewest = false;
    edit_.clear();
}

AnsiString TQtRichEdit::Line(int index) const {
    const Tail& tail = TailOf();
    const int shown = DocumentLines(*edit_.document()) - tail.dropped;
    // Waiting lines are read from the queue; others come from the document, past the dropped
    // blocks. With 2 dropped, index 0 reads block 2.
    if (index >= shown && index < LineCount())
        return FromQString(tail.added[static_cast<size_t>(index - shown)].text);
    return FromQString(edit_.document()->findBlockByNumber(index + tail.dropped).text());
}

bool TQtRichEdit::IsRed(int index) const {
    const Tail& tail = TailOf();
    const int shown = DocumentLines(*edit_.document()) - tail.dropped;
    if (index >= shown && index < LineCount())
        return tail.added[static_cast<size_t>(index - shown)].error;
    return IsRedBlock(edit_.document()->findBlockByNumber(index + tail.dropped));
}

// ---- TQtListBox ----

int TQtListBox::Count() const {
    return list_.count();
}

void TQtListBox::Delete(int index) {
    // takeItem gives up ownership, so the item is deleted here. An out-of-range index yields null,
    // and deleting null does nothing.
    delete list_.takeItem(index);
}

void TQtListBox::Add(const AnsiString& line) {
    list_.addItem(ToQString(line));
}

void TQtListBox::SetItemIndex(int index) {
    list_.setCurrentRow(index);
}

}  // namespace manager
