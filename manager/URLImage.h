// Clickable pictures that open an address with the desktop: TURLImage (the address as it is),
// TEMailImage ("mailto:" + address) and TWWWImage ("http://" + address).
//
// - A new image: no address, can-click on, the hand cursor, its hint the address (shown on
//   hover), its picture the plain-address icon; the e-mail and web images show their own icons
//   (manager/ProgramIcons.h). The image takes the size of its picture.
// - SetCanClick: the hand cursor when set, the default cursor when not. The flag changes only
//   the cursor: a click on an image with the flag off still opens the address.
// - SetURL stores the value as the address and makes GetURL() the hint. The e-mail and web
//   images' Adress is the same field (SetAdress = SetURL); writing URL on them stores the whole
//   text, so GetURL() then carries the scheme twice.
// - Click (a left click inside the image): OnClick first; then, when the address is not empty,
//   GetURL() goes to the desktop's "open" ("xdg-open" started through the tool runner,
//   foundation/Accounts.h) as one argument, never through a shell, so blanks, quotes or ";"
//   open as typed and run nothing. A start that fails raises Exception
//   "ShellExecute '<address>' Failed with Error: <code>" (the system's error number); the mouse
//   click shows it in the application's exception box.
//
// Main thread only, like the widgets.
#pragma once

#include <QLabel>
#include <functional>

#include "platform/Text.h"

class TURLImage : public QLabel {
  public:
    explicit TURLImage(QWidget* owner = nullptr);

    bool CanClick() const { return canClick_; }
    void SetCanClick(bool canClick);
    AnsiString URL() const { return GetURL(); }
    virtual void SetURL(const AnsiString& value);
    virtual AnsiString GetURL() const;

    virtual void Click();
    std::function<void()> OnClick;

  protected:
    void SetPicture(const char* iconName);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    bool canClick_ = true;
    AnsiString address_;

  private:
    bool pressed_ = false;
};

class TEMailImage : public TURLImage {
  public:
    explicit TEMailImage(QWidget* owner = nullptr);
    AnsiString GetURL() const override;
    AnsiString Adress() const { return address_; }
    void SetAdress(const AnsiString& value) { SetURL(value); }
};

class TWWWImage : public TURLImage {
  public:
    explicit TWWWImage(QWidget* owner = nullptr);
    AnsiString GetURL() const override;
    AnsiString Adress() const { return address_; }
    void SetAdress(const AnsiString& value) { SetURL(value); }
};
