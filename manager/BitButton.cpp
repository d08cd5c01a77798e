#include "manager/BitButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace manager {

TBitBtn::TBitBtn(const QIcon& glyph, GlyphAt at, QWidget* parent) : QPushButton(parent), at_(at) {
    setIcon(glyph);
    setIconSize(QSize(kGlyph, kGlyph));
}

QSize TBitBtn::sizeHint() const {
    if (at_ == GlyphAt::Left) return QPushButton::sizeHint();
    QStyleOptionButton option;
    initStyleOption(&option);
    const QFontMetrics metrics(font());
    const QSize contents(std::max(metrics.horizontalAdvance(text()), kGlyph) + 2 * kGap,
                         kGlyph + kGap + metrics.height() + 2 * kGap);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, this);
}

void TBitBtn::paintEvent(QPaintEvent* event) {
    if (at_ == GlyphAt::Left) {
        QPushButton::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int textHeight = QFontMetrics(font()).height();
    const int top = area.top() + (area.height() - (kGlyph + kGap + textHeight)) / 2;
    const int glyphTop = at_ == GlyphAt::Top ? top : top + textHeight + kGap;
    const int textTop = at_ == GlyphAt::Top ? top + kGlyph + kGap : top;
    const QRect glyph(area.center().x() - kGlyph / 2, glyphTop, kGlyph, kGlyph);
    icon().paint(&painter, glyph, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    painter.drawItemText(QRect(area.left(), textTop, area.width(), textHeight),
                         Qt::AlignCenter | Qt::TextShowMnemonic, palette(), isEnabled(), text(),
                         QPalette::ButtonText);
}

}  // namespace manager
