// The password dialog of the service login: TLoginForm, a root TFormEx, shown modally by the
// main window's "System login ..." (exec() gives the result).
//
// The caption is the application title, " - " and "Login für Systemeinstellungen"; the heading
// repeats it. The password edit takes at most 10 characters and shows '*'; "OK" is the default
// button. OkButtonClick compares the entry, upper-cased, with the passwords in this order:
//   string 3402 ("WEXPOL", a language module may translate it)  -> result 1 (logs in)
//   "QUILPARSON"                                                -> result 8 (logs in)
//   "MAGNOLVIRT"                                                -> result 5 (stays logged out)
// A match closes the dialog with its result. A wrong entry costs one of three attempts: the
// error box 3401 while some are left, at the last the box 3400 and the result 3 (the dialog
// closes). After every entry the edit is cleared, "OK" is disabled and the hourglass shows over
// both panels until the 3000 ms timer fires (TimerTimer). Cancel, Esc and the window's frame give
// the result 2. Nothing is logged.
//
// Main thread only, like the widgets.
#pragma once

#include <QDialog>

#include "foundation/TThreadEx.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class TLoginForm : public QDialog, public TFormEx {
  public:
    // The dialog's results.
    enum : int {
        kResultOk = 1,       // mrOk: the first password
        kResultCancel = 2,   // mrCancel
        kResultAbort = 3,    // mrAbort: too many wrong entries
        kResultIgnore = 5,   // mrIgnore: "MAGNOLVIRT"
        kResultService = 8,  // "QUILPARSON"
    };
    static constexpr int kAttempts = 3;
    static constexpr int kLockMs = 3000;

    explicit TLoginForm(QWidget* owner);

    void OkButtonClick();
    void CancelButtonClick();
    void TimerTimer();

    int RemainingAttempts = kAttempts;

    QFrame* HeadPanel;
    QLabel* HeadingLabel;
    QFrame* BodyPanel;
    QLabel* PasswordLabel;
    QLineEdit* PasswordEdit;
    QPushButton* OkButton;
    QPushButton* CancelButton;
    QTimer* Timer;

    // TFormEx
    void* Handle() override { return static_cast<TFormEx*>(this); }
    void SetEnabled(bool enabled) override;
    bool Visible() const override { return isVisible(); }
    void SetFocus() override { activateWindow(); }

  protected:
    // Esc and the window's frame: as the cancel button.
    void reject() override;
};
