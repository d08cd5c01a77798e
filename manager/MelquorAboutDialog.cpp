/*
 * Builds the about dialog by hand at fixed pixel positions: frames, a logo, labels filled from the
 * build's facts and the program file's date, an e-mail picture and one button. The three
 * constructors chain. The one-argument form supplies the running program's path, the two-argument
 * form adds the compiled-in build info, and only the three-argument form builds widgets. Caption
 * texts come from the string table through TFormTexts, while value texts are set directly. Execute
 * runs the form modally and reports whether it ended with result 1.
 */
#include "manager/MelquorAboutDialog.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "manager/BuildInfo.h"
#include "manager/ControlTools.h"
#include "manager/FormTexts.h"
#include "manager/ProgramIcons.h"
#include "manager/URLImage.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Locations.h"

namespace {

// Each id is handed to TFormTexts below, never to setText, so these captions follow the string
// table's language.
enum : int {
    kCaption = 70010,    // "Info über ..."
    kVersion = 70011,    // "Version"
    kDatum = 70012,      // "Datum"
    kCopyright = 70013,  // "Copyright"
    kSendMail = 70014,   // "EMail senden"
    kOk = 70015,         // "Ok !"
};

QFrame* Bevel(QWidget* parent, const QRect& bounds, int style) {
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(style);
    frame->setGeometry(bounds);
    return frame;
}

// Every label starts 20 pixels high; ProductName later raises its own to 32 for its 18-point font.
// Caption labels keep the empty default object name.
QLabel* Label(QWidget* parent, int x, int y, int width, const char* name = "") {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(x, y, width, 20);
    return label;
}

// The program file's last write time as the system shows a date and time; empty when the file
// cannot be read.
AnsiString FileDate(const AnsiString& file) {
    platform::FileEntry entry;
    // An unreadable file gives an empty date, so Datum then stays blank.
    if (!platform::GetFileEntry(file, entry)) return AnsiString();
    // ModifiedSeconds counts Unix seconds and is turned into local time before formatting.
    return DateTimeToStr(platform::UnixTimeToLocalDateTime(entry.ModifiedSeconds));
}

}  // namespace

TMelquorAboutForm::TMelquorAboutForm(QWidget* owner)
    : TMelquorAboutForm(owner, platform::ProgramPath()) {}

TMelquorAboutForm::TMelquorAboutForm(QWidget* owner, const AnsiString& programFile)
    : TMelquorAboutForm(owner, programFile, manager::ProgramBuildInfo()) {}

TMelquorAboutForm::TMelquorAboutForm(QWidget* owner, const AnsiString& programFile,
                                     const manager::BuildInfo& info)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    using manager::ToQString;
    setObjectName("MelquorAboutForm");
    // The geometries below assume this size: the outer box at 4 with width 418 ends at 422,
    // leaving 4 pixels to 426; 4 + 257 = 261 leaves 4 to 265.
    setFixedSize(426, 265);
    manager::CenterOnScreen(this);
    // Children inherit the bold font unless they set their own, as ProductName does.
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);

    Bevel(this, QRect(4, 4, 418, 257), QFrame::Box | QFrame::Sunken);
    Bevel(this, QRect(90, 12, 324, 172), QFrame::Panel | QFrame::Raised);
    Bevel(this, QRect(10, 14, 72, 237), QFrame::Box | QFrame::Plain);
    auto* logo = new QLabel(this);
    logo->setObjectName("Image1");
    logo->setPixmap(manager::ProductLogo());
    logo->setGeometry(12, 16, 68, 233);

    ProductName = Label(this, 100, 20, 306, "ProductName");
    ProductName->setFont(QFont("Arial", 18, QFont::Bold));
    ProductName->setFixedHeight(32);
    ProductName->setText(ToQString(info.ProductName));
    Description = Label(this, 100, 58, 306, "Description");
    Description->setText(ToQString(info.Description));
    auto* versionLabel = Label(this, 100, 92, 90);
    // Captions sit at x 100 with width 90, so values start at 190; 190 + 216 = 406, the same right
    // edge as ProductName's 100 + 306.
    Version = Label(this, 190, 92, 216, "Version");
    Version->setText(ToQString(info.Version));
    auto* datumLabel = Label(this, 100, 116, 90);
    Datum = Label(this, 190, 116, 216, "Datum");
    Datum->setText(ToQString(FileDate(programFile)));
    auto* copyrightLabel = Label(this, 100, 140, 90);
    Copyright = Label(this, 190, 140, 216, "Copyright");
    Copyright->setText(ToQString(info.Copyright));

    EMailImage1 = new TEMailImage(this);
    EMailImage1->setObjectName("EMailImage1");
    EMailImage1->move(100, 200);
    EMailImage1->SetAdress(info.ContactEMail);
    // The label starts at 140, right of the picture at 100, and 6 pixels lower to line up with it.
    SendMailLabel = Label(this, 140, 206, 150, "SendMailLabel");
    // Without an address there is nobody to write to.
    EMailImage1->setVisible(!info.ContactEMail.empty());
    SendMailLabel->setVisible(!info.ContactEMail.empty());

    Button1 = new QPushButton(this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(320, 222, 88, 28);
    // As the default button, Enter also clicks it.
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // Parented to the dialog, the text binder lives exactly as long as the form.
    auto* texts = new manager::TFormTexts(this);
    texts->WindowTitle(this, kCaption);
    texts->Text(versionLabel, kVersion);
    texts->Text(datumLabel, kDatum);
    texts->Text(copyrightLabel, kCopyright);
    texts->Text(SendMailLabel, kSendMail);
    texts->Text(Button1, kOk);
}

void TMelquorAboutForm::Button1Click() {
    // The result is 1 whichever way the dialog closes, since the header's reject override routes
    // Esc here too.
    done(1);
}

bool TMelquorAboutDialog::Execute() {
    // The form lives on the stack and is destroyed when Execute returns; exec blocks until done.
    TMelquorAboutForm form(owner_);
    return form.exec() == 1;
}
