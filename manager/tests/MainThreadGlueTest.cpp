/*
 * Tests that platform message boxes, Synchronize and Post run on the Qt main thread while the
 * fixture's TMainThreadGlue exists. Answer() registers a handler for the next modal box, so each
 * test calls it before the call that opens the box. The handler records what the box showed and
 * then presses a button. The cases cover how a box style maps to buttons and icon, calls from a
 * worker thread, a throwing posted closure that is reported while later closures still run, and
 * the alive stamp of root forms.
 */
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "foundation/TThreadEx.h"
#include "manager/MainThreadGlue.h"
#include "manager/testing/WidgetTests.h"
#include "platform/Application.h"
#include "platform/Dispatcher.h"
#include "platform/Exceptions.h"
#include "platform/MessageBox.h"
#include "testing/TestRoot.h"

using manager::TMainThreadGlue;
using widget_testing::OnNextModal;
using widget_testing::WaitUntil;

namespace {

// Members are built in declaration order, so root exists before glue and is destroyed after it.
class MainThreadGlue : public ::testing::Test {
  protected:
    testing_support::TestRoot root;
    TMainThreadGlue glue;
};

// What a box showed, and the button the test pressed in it.
struct Shown {
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    bool onMainThread = false;
};

// Answers the next box with the button (NoButton: closes it as Esc does).
void Answer(Shown& shown, QMessageBox::StandardButton press) {
    // The handler holds shown by reference, so shown must outlive the box; ASSERT_NE inside the
    // lambda only returns from the lambda.
    OnNextModal([&shown, press](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.format = box->textFormat();
        shown.icon = box->icon();
        shown.buttons = box->standardButtons();
        // Maps the default QPushButton back to its standard button; if there is no default, the
        // result is NoButton.
        shown.defaultButton = box->standardButton(box->defaultButton());
        // Records the thread the box ran on, which the worker test checks.
        shown.onMainThread = platform::IsMainThread();
        // Per the cases below, Esc answers IDOK for MB_OK and IDCANCEL for the OK/Cancel and
        // Yes/No/Cancel styles.
        if (press == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->button(press)->click();
    });
}

}  // namespace

TEST_F(MainThreadGlue, AMessageBoxShowsTheButtonsAndIconOfItsStyleAndGivesTheAnswer) {
    using B = QMessageBox;
    struct Case {
        unsigned style;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton first;
        QMessageBox::Icon icon;
        QMessageBox::StandardButton press;  // NoButton: Esc
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONINFORMATION, B::Ok, B::Ok, B::Information, B::Ok, IDOK},
        {MB_OK | MB_ICONERROR, B::Ok, B::Ok, B::Critical, B::NoButton, IDOK},
        {MB_OKCANCEL | MB_ICONWARNING, B::Ok | B::Cancel, B::Ok, B::Warning, B::Cancel, IDCANCEL},
        {MB_OKCANCEL, B::Ok | B::Cancel, B::Ok, B::NoIcon, B::NoButton, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, B::Yes | B::No, B::Yes, B::Question, B::Yes, IDYES},
        {MB_YESNO | MB_ICONQUESTION, B::Yes | B::No, B::Yes, B::Question, B::No, IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION, B::Yes | B::No | B::Cancel, B::Yes, B::Question, B::No,
         IDNO},
        {MB_YESNOCANCEL | MB_ICONQUESTION, B::Yes | B::No | B::Cancel, B::Yes, B::Question,
         B::NoButton, IDCANCEL},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the style value under test.
        SCOPED_TRACE(c.style);
        Shown shown;
        Answer(shown, c.press);
        EXPECT_EQ(
            platform::ShowMessageBox(nullptr, "Taldo - Test", "<Pfad> ungültig\nZeile 2", c.style),
            c.answer);
        EXPECT_EQ(shown.title, "Taldo - Test");
        EXPECT_EQ(shown.text, QString::fromUtf8("<Pfad> ungültig\nZeile 2"));
        EXPECT_EQ(shown.format, Qt::PlainText);
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(shown.defaultButton, c.first);
    }
}

TEST_F(MainThreadGlue, AWorkersBoxAndClosuresRunOnTheMainThreadWhileTheLoopRuns) {
    Shown shown;
    Answer(shown, QMessageBox::No);
    std::atomic<int> answer{0};
    std::atomic<bool> synchronizedOnMain{false}, postedOnMain{false}, done{false};
    // While the worker blocks in these calls, the main thread keeps running events inside
    // WaitUntil so the closures and the box can run there.
    std::thread worker([&] {
        platform::Synchronize([&] { synchronizedOnMain = platform::IsMainThread(); });
        platform::Post([&] { postedOnMain = platform::IsMainThread(); });
        answer = platform::ShowMessageBox(nullptr, "Frage", "Weiter ?", MB_YESNO);
        done = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }));
    // Joined only after done, so the captured atomics outlive every access by the worker.
    worker.join();
    EXPECT_TRUE(synchronizedOnMain);
    EXPECT_TRUE(postedOnMain);
    EXPECT_TRUE(shown.onMainThread);
    EXPECT_EQ(answer, IDNO);
}

TEST_F(MainThreadGlue, AFailingClosureIsShownAndTheQueueGoesOn) {
    platform::SetApplicationTitle("Taldo Test");
    // Records boxes in Boxes() instead of showing them.
    platform::ScriptedMessageBoxes boxes;
    bool later = false;
    // The thrown exception becomes one error box with the application title as caption, and the
    // next posted closure still runs.
    platform::Post([] { throw Exception("kaputt"); });
    platform::Post([&] { later = true; });
    EXPECT_TRUE(WaitUntil([&] { return later; }));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Taldo Test");
    EXPECT_EQ(boxes.Boxes()[0].text, "kaputt");
    EXPECT_EQ(boxes.Boxes()[0].style, MB_OK | MB_ICONERROR);
    // Resets the title so that later tests do not inherit it.
    platform::SetApplicationTitle("");
}

TEST_F(MainThreadGlue, ARootFormIsStampedAliveWhileTheLoopRuns) {
    struct Form : TFormEx {
        TDateTime Stamp() const { return lastAliveTime_; }
        // 1.0 is a date far in the past, so any fresh stamp rises above it.
        void Age() { lastAliveTime_ = 1.0; }
    } form;
    form.Age();
    EXPECT_TRUE(WaitUntil([&] { return form.Stamp() > 1.0; }));
    // 1.0 / 24 is one hour in TDateTime day units.
    EXPECT_NEAR(form.Stamp(), Now(), 1.0 / 24);
}
