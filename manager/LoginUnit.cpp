/*
 * Builds the service login dialog and checks what is entered. The constructor lays out a heading
 * panel and a body with the password edit and two buttons, and loads every text from the string
 * table. It wires both buttons and the lock timer to their handlers through manager::Guarded.
 * OkButtonClick compares the entry with a fixed list and either closes with that entry's result or
 * uses up an attempt. Every entry locks OK until TimerTimer unlocks it. Cancel, Esc and the frame
 * all end in CancelButtonClick.
 */
#include "manager/LoginUnit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/MessageBoxes.h"
#include "manager/ControlTools.h"
#include "manager/FormTexts.h"
#include "manager/MainThreadGlue.h"
#include "platform/StringTable.h"

namespace {

// String table ids of the texts and boxes used below.
enum : int {
    kCaption = 72100,   // "Login für Systemeinstellungen"
    kPassword = 72101,  // "Passwort"
    kOk = 72102,
    kCancel = 72103,
    kTooMany = 3400,  // "Der Login wird abgebrochen ! ..."
    kWrong = 3401,    // "Das eingebene Passwort ist nicht richtig ! ..."
    kFirstPassword = 3402,
};

}  // namespace

TLoginForm::TLoginForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      TFormEx() {
    setObjectName("LoginForm");
    QFont bold("Tahoma");
    bold.setBold(true);
    // The dialog's font is bold Tahoma and its children take it over. The heading copies it at 1.3
    // times the size.
    setFont(bold);

    HeadPanel = new QFrame(this);
    HeadPanel->setObjectName("HeadPanel");
    HeadPanel->setFrameShape(QFrame::StyledPanel);
    HeadPanel->setAutoFillBackground(true);
    HeadPanel->setBackgroundRole(QPalette::Base);
    HeadingLabel = new QLabel(HeadPanel);
    HeadingLabel->setObjectName("HeadingLabel");
    QFont heading = bold;
    heading.setPointSizeF(bold.pointSizeF() * 1.3);
    HeadingLabel->setFont(heading);
    auto* head = new QHBoxLayout(HeadPanel);
    head->setContentsMargins(16, 12, 16, 12);
    head->addWidget(HeadingLabel);

    BodyPanel = new QFrame(this);
    BodyPanel->setObjectName("BodyPanel");
    PasswordLabel = new QLabel(BodyPanel);
    PasswordLabel->setObjectName("PasswordLabel");
    PasswordEdit = new QLineEdit(BodyPanel);
    PasswordEdit->setObjectName("PasswordEdit");
    PasswordEdit->setMaxLength(10);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PasswordEdit->setStyleSheet("lineedit-password-character: 42");  // '*'
    // A fixed width of 14 'W' in the dialog's font, more than the 10 characters the edit accepts.
    PasswordEdit->setFixedWidth(fontMetrics().horizontalAdvance(QString(14, QChar('W'))));
    PasswordLabel->setBuddy(PasswordEdit);
    OkButton = new QPushButton(BodyPanel);
    OkButton->setObjectName("OkButton");
    OkButton->setDefault(true);
    CancelButton = new QPushButton(BodyPanel);
    CancelButton->setObjectName("CancelButton");
    // Only OK takes Enter; a focused Cancel does not become the default button.
    CancelButton->setAutoDefault(false);
    for (QPushButton* b : {OkButton, CancelButton}) b->setMinimumWidth(90);
    auto* entry = new QHBoxLayout;
    entry->addWidget(PasswordLabel);
    entry->addWidget(PasswordEdit);
    entry->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    auto* body = new QVBoxLayout(BodyPanel);
    body->setContentsMargins(16, 12, 16, 12);
    body->addLayout(entry);
    body->addSpacing(12);
    body->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(HeadPanel);
    layout->addWidget(BodyPanel);
    // As large as its texts need, in every language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Keeps the head at least 360 pixels wide even when the caption is short.
    HeadPanel->setMinimumWidth(360);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    // The timer stops itself in TimerTimer, so each entry locks OK for one interval.
    Timer->setInterval(kLockMs);

    auto* texts = new manager::TFormTexts(this);
    texts->TitledWindowTitle(this, kCaption);
    texts->Text(HeadingLabel, kCaption);
    texts->Text(PasswordLabel, kPassword);
    texts->Text(OkButton, kOk);
    texts->Text(CancelButton, kCancel);

    connect(OkButton, &QPushButton::clicked, this,
            [this] { manager::Guarded([this] { OkButtonClick(); }); });
    connect(CancelButton, &QPushButton::clicked, this,
            [this] { manager::Guarded([this] { CancelButtonClick(); }); });
    connect(Timer, &QTimer::timeout, this, [this] { manager::Guarded([this] { TimerTimer(); }); });

    // Laid out before centring, so the fixed size is already known when the position is computed.
    layout->activate();
    manager::CenterOnScreen(this);
    PasswordEdit->setFocus();
    PasswordEdit->clear();
    // Three attempts per dialog.
    RemainingAttempts = kAttempts;
}

void TLoginForm::OkButtonClick() {
    // Disabled at once, so a second click or Enter cannot check again before the timer fires.
    OkButton->setEnabled(false);
    // Upper-cased before comparing, so the letter case of the entry does not matter. A list entry
    // matches only if it is upper case itself.
    const AnsiString entered = UpperCase(manager::FromQString(PasswordEdit->text()));
    const std::pair<AnsiString, int> passwords[] = {
        {LoadStr(kFirstPassword), kResultOk},
        {"QUILPARSON", kResultService},
        {"MAGNOLVIRT", kResultIgnore},
    };
    bool matched = false;
    // The first match wins: it resets the attempts and closes the dialog with its result.
    for (const auto& [password, result] : passwords) {
        if (entered != password) continue;
        RemainingAttempts = kAttempts;
        done(result);
        matched = true;
        break;
    }
    // With three attempts, the first two wrong entries show 3401 (2, then 1 left). The third shows
    // 3400 and closes with kResultAbort.
    if (!matched) {
        --RemainingAttempts;
        const AnsiString caption = manager::FromQString(windowTitle());
        if (RemainingAttempts > 0) {
            ErrorMessageBox(this, caption, LoadStr(kWrong));
        } else {
            ErrorMessageBox(this, caption, LoadStr(kTooMany));
            done(kResultAbort);
        }
    }
    // These steps also run after done(), which only ends the modal loop, so a closing dialog is
    // cleared and locked too.
    PasswordEdit->clear();
    Timer->start();
    HeadPanel->setCursor(Qt::WaitCursor);
    BodyPanel->setCursor(Qt::WaitCursor);
}

void TLoginForm::TimerTimer() {
    // Stopping here makes each lock last one interval.
    Timer->stop();
    HeadPanel->unsetCursor();
    BodyPanel->unsetCursor();
    OkButton->setEnabled(true);
}

void TLoginForm::CancelButtonClick() {
    done(kResultCancel);
}

// Esc and the frame go through reject, so they give kResultCancel instead of QDialog's result 0.
void TLoginForm::reject() {
    CancelButtonClick();
}

void TLoginForm::SetEnabled(bool enabled) {
    // Keeps the TFormEx state and the widget's enabled state the same.
    TFormEx::SetEnabled(enabled);
    setEnabled(enabled);
}
