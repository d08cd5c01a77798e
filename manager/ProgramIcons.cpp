/*
 * Paints the program's pictures into transparent, antialiased pixmaps: the three link icons chosen
 * by resource name, the tray's status discs chosen by index, and the product logo with the build's
 * product name. Each public function makes its own pixmap and painter and hands them to a drawing
 * function. The drawing functions work in unscaled pixel coordinates laid out for a 32 x 32 icon,
 * or for the logo's 68 x 233.
 */
#include "manager/ProgramIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstring>

#include "manager/BuildInfo.h"
#include "manager/FormTexts.h"

namespace manager {
namespace {

// Side of every icon and tray image in pixels; the drawing functions' coordinates assume this size
// and are not scaled to it.
constexpr int kIcon = 32;

QPixmap Blank(int width, int height) {
    QPixmap pixmap(width, height);
    // Filled transparent so that whatever a drawing function leaves unpainted shows the background
    // under the icon.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// An envelope.
void DrawEMail(QPainter& p) {
    p.setPen(QPen(QColor(40, 40, 90), 1.5));
    p.setBrush(QColor(250, 250, 235));
    // Coordinates ending in .5 put thin outlines on pixel centres, so edges stay sharp under
    // antialiasing.
    p.drawRect(QRectF(3.5, 7.5, 25, 18));
    p.drawPolyline(QPolygonF({{3.5, 7.5}, {16, 18}, {28.5, 7.5}}));
    p.drawLine(QLineF(3.5, 25.5, 13, 16));
    p.drawLine(QLineF(28.5, 25.5, 19, 16));
}

// A globe with its meridians and parallels.
void DrawWWW(QPainter& p) {
    const QRectF ball(3.5, 3.5, 25, 25);
    QRadialGradient sea(QPointF(12, 11), 18);
    sea.setColorAt(0, QColor(120, 190, 255));
    sea.setColorAt(1, QColor(20, 80, 170));
    p.setPen(QPen(QColor(10, 40, 100), 1.2));
    p.setBrush(sea);
    p.drawEllipse(ball);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 240, 255), 1));
    p.drawEllipse(QRectF(10, 3.5, 12, 25));
    p.drawLine(QLineF(16, 3.5, 16, 28.5));
    p.drawLine(QLineF(3.5, 16, 28.5, 16));
    p.drawLine(QLineF(6, 10, 26, 10));
    p.drawLine(QLineF(6, 22, 26, 22));
}

// Two links of a chain.
void DrawURL(QPainter& p) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(30, 90, 160), 3.5, Qt::SolidLine, Qt::RoundCap));
    // Turns the painter about the icon's centre so the two overlapping rounded rectangles lie
    // along the diagonal.
    p.translate(16, 16);
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-14, -5, 16, 10), 5, 5);
    p.setPen(QPen(QColor(60, 140, 210), 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawRoundedRect(QRectF(-2, -5, 16, 10), 5, 5);
}

// A status disc of the tray icon in colour, with a white sign drawn by sign.
void DrawStatus(QPainter& p, QColor colour, void (*sign)(QPainter&)) {
    // The gradient's centre sits up and left of the disc's centre (16, 16), so the lighter shade
    // falls there as a highlight.
    QRadialGradient shade(QPointF(12, 11), 20);
    shade.setColorAt(0, colour.lighter(150));
    shade.setColorAt(1, colour.darker(130));
    p.setPen(QPen(colour.darker(200), 1.2));
    p.setBrush(shade);
    p.drawEllipse(QRectF(2.5, 2.5, 27, 27));
    // The sign functions only draw lines and points; they rely on this white, 3.5-wide,
    // round-capped pen being set here.
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    sign(p);
}

void DrawCross(QPainter& p) {
    p.drawLine(QLineF(11, 11, 21, 21));
    p.drawLine(QLineF(21, 11, 11, 21));
}

void DrawExclamation(QPainter& p) {
    p.drawLine(QLineF(16, 8.5, 16, 18));
    // With the round-capped pen that DrawStatus sets, the point is drawn as a dot 3.5 pixels wide.
    p.drawPoint(QPointF(16, 23.5));
}

void DrawTick(QPainter& p) {
    p.drawPolyline(QPolygonF({{9.5, 16.5}, {14, 21}, {22.5, 11}}));
}

}  // namespace

QPixmap TrayIconImage(int index) {
    static const struct {
        QColor colour;
        void (*sign)(QPainter&);
    } kStates[] = {{QColor(200, 40, 30), DrawCross},
                   {QColor(235, 160, 20), DrawExclamation},
                   {QColor(40, 160, 60), DrawTick}};
    // Checked before kStates is indexed; it has three entries, indexes 0 to 2.
    if (index < 0 || index >= 3) return QPixmap();
    QPixmap pixmap = Blank(kIcon, kIcon);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawStatus(p, kStates[index].colour, kStates[index].sign);
    return pixmap;
}

QPixmap ProgramIcon(const char* name) {
    void (*draw)(QPainter&) = nullptr;
    if (std::strcmp(name, "Z0100EMAILICON") == 0) draw = DrawEMail;
    if (std::strcmp(name, "Z0101WWWICON") == 0) draw = DrawWWW;
    if (std::strcmp(name, "Z0102URLICON") == 0) draw = DrawURL;
    if (!draw) return QPixmap();
    QPixmap pixmap = Blank(kIcon, kIcon);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p);
    return pixmap;
}

QPixmap ProductLogo() {
    constexpr int kWidth = 68, kHeight = 233;
    QPixmap pixmap = Blank(kWidth, kHeight);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient band(0, 0, 0, kHeight);
    band.setColorAt(0, QColor(10, 40, 110));
    band.setColorAt(1, QColor(70, 150, 220));
    p.fillRect(pixmap.rect(), band);
    p.setPen(QPen(QColor(255, 255, 255, 90), 2));
    // Faint diagonal stripes every 24 pixels: y = 20, 44, … 212, nine in all. Each stripe runs
    // from 10 below its y at the left to 10 above it at the right.
    for (int y = 20; y < kHeight; y += 24) p.drawLine(6, y + 10, kWidth - 6, y - 10);
    QFont font("Sans Serif", 15, QFont::Bold);
    p.setFont(font);
    p.setPen(Qt::white);
    // Rotating -90 degrees about the centre writes the name bottom to top. The text rectangle is
    // the pixmap with width and height swapped and centred on the origin, so AlignCenter centres
    // the name along the band.
    p.translate(kWidth / 2.0, kHeight / 2.0);
    p.rotate(-90);
    p.drawText(QRectF(-kHeight / 2.0, -kWidth / 2.0, kHeight, kWidth), Qt::AlignCenter,
               ToQString(ProgramBuildInfo().ProductName));
    return pixmap;
}

}  // namespace manager
