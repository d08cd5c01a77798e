// A push button with a glyph beside, above or below its caption (the class library's bitmap
// button). It is a QPushButton in everything else: text, default button, clicked, hints.
//
// Main thread only, like the widgets.
#pragma once

#include <QPushButton>

namespace manager {

class TBitBtn : public QPushButton {
  public:
    enum class GlyphAt { Left, Top, Bottom };

    TBitBtn(const QIcon& glyph, GlyphAt at, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    static constexpr int kGlyph = 16;  // glyph size in pixels
    static constexpr int kGap = 4;     // between glyph and caption, and around both
    GlyphAt at_;
};

}  // namespace manager
