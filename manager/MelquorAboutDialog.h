// The about box: product name, description, version and copyright of the program (compiled in
// from the build, manager/BuildInfo.h), the date of the program file, and an e-mail picture
// with the maker's contact address (the build's; without one the picture and its label are
// hidden).
//
// TMelquorAboutForm: a fixed dialog of 426 x 265 without border icons. "Datum" shows the last
// write time of the program file (by default the running program) in the system's short date
// and time format (DateTimeToStr); a file that cannot be read leaves it empty. "Ok !" and Esc
// close it with result 1.
// TMelquorAboutDialog::Execute shows the form modally over the owner; true when it closed with
// result 1, which is always the case.
//
// Main thread only, like the widgets.
#pragma once

#include <QDialog>

#include "platform/Text.h"

namespace manager {
struct BuildInfo;
}

class QLabel;
class QPushButton;
class TEMailImage;

class TMelquorAboutForm : public QDialog {
  public:
    explicit TMelquorAboutForm(QWidget* owner);
    TMelquorAboutForm(QWidget* owner, const AnsiString& programFile);
    // With the facts of another build (tests).
    TMelquorAboutForm(QWidget* owner, const AnsiString& programFile,
                      const manager::BuildInfo& info);

    void Button1Click();

    QLabel* ProductName;
    QLabel* Description;
    QLabel* Version;
    QLabel* Datum;
    QLabel* Copyright;
    TEMailImage* EMailImage1;
    QLabel* SendMailLabel;
    QPushButton* Button1;

  protected:
    // Esc: the "Ok !" button is also the cancel button.
    void reject() override { Button1Click(); }
};

class TMelquorAboutDialog {
  public:
    explicit TMelquorAboutDialog(QWidget* owner) : owner_(owner) {}
    bool Execute();

  private:
    QWidget* owner_;
};
