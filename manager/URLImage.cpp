/*
 * Makes a label act as a link icon: a left press and a left release inside it call Click, which
 * runs OnClick and passes GetURL() to the tool runner. The subclasses change only the icon and the
 * scheme their GetURL puts before the shared address.
 */
#include "manager/URLImage.h"

#include <QMouseEvent>

#include "foundation/Accounts.h"
#include "manager/FormTexts.h"
#include "manager/MainThreadGlue.h"
#include "manager/ProgramIcons.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"

TURLImage::TURLImage(QWidget* owner) : QLabel(owner) {
    setCursor(Qt::PointingHandCursor);
    // The address is still empty here, so the hint starts empty.
    setToolTip(manager::ToQString(address_));
    SetPicture("Z0102URLICON");
}

void TURLImage::SetPicture(const char* iconName) {
    setPixmap(manager::ProgramIcon(iconName));
    // Sizes the label to the pixmap; the subclass constructors call this again after the base one,
    // replacing the plain icon.
    adjustSize();
}

void TURLImage::SetCanClick(bool canClick) {
    canClick_ = canClick;
    setCursor(canClick ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TURLImage::SetURL(const AnsiString& value) {
    address_ = value;
    setToolTip(manager::ToQString(GetURL()));
}

AnsiString TURLImage::GetURL() const {
    return address_;
}

void TURLImage::Click() {
    if (OnClick) OnClick();
    if (address_.empty()) return;
    try {
        ToolRunner().Start({"xdg-open", GetURL()});
    } catch (const EWin32Error& e) {
        // The message carries the stored address, without the scheme GetURL adds.
        throw Exception(Format("ShellExecute '%s' Failed with Error: %d", address_,
                               static_cast<int>(e.ErrorCode)));
    }
}

void TURLImage::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void TURLImage::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    // Cleared before the click check ends, so a later release without a fresh left press does
    // nothing.
    pressed_ = false;
    QLabel::mouseReleaseEvent(event);
    if (click) manager::Guarded([this] { Click(); });
}

TEMailImage::TEMailImage(QWidget* owner) : TURLImage(owner) {
    SetPicture("Z0100EMAILICON");
}

AnsiString TEMailImage::GetURL() const {
    return "mailto:" + address_;
}

TWWWImage::TWWWImage(QWidget* owner) : TURLImage(owner) {
    SetPicture("Z0101WWWICON");
}

AnsiString TWWWImage::GetURL() const {
    return "http://" + address_;
}
