// Draws the program's artwork: header banner, splash picture, About banner,
// the sixteen 16x16 action/severity icons and the header animation clip.
// Run it once after changing a drawing; the results are committed:
//   tools/art/regenerate.sh
// Everything is vector drawing with QPainter, so the pictures are sharp at
// their final size and can be changed here rather than in an image editor.

#include <cmath>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "avi_writer.h"

namespace {

// Paints the product's pictures with QPainter and writes them to disk: three backdrop-and-mark
// JPEG pictures, sixteen PNG icons, a 4x review sheet of those icons and a 24-bit AVI header clip.
// main first starts an offscreen QGuiApplication, since fonts and text drawing need one. It then
// calls one builder function per picture and passes each returned QImage to Save. The builders
// share the colour constants, Face for fonts, DrawBackdrop and DrawMark for the large pictures,
// and Canvas, Disc and Glyph for the icons. The clip frames come from AnimationFrame and are
// encoded with lumbrelle::avi::WriteAvi.
const QColor kNavy(0x0c, 0x2a, 0x4a);  // banner edge, animation background
const QColor kDeepBlue(0x16, 0x45, 0x73);
const QColor kAmber(0xf5, 0xa6, 0x23);
const QColor kTeal(0x2e, 0xc4, 0xb6);
const QColor kIce(0xcf, 0xe6, 0xf7);

// Sizes are set in pixels rather than points, so the text size does not depend on the screen
// resolution, which matters on the offscreen platform. If the family is missing, Qt substitutes
// another font.
QFont Face(int pixels, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// The product mark: an umbrella canopy of four panels under three signal arcs.
void DrawMark(QPainter& p, QPointF centre, double radius) {
    // save and restore keep the translation, pens, brush and antialiasing hint from leaking into
    // the caller's later drawing. All coordinates below are relative to centre and scale with
    // radius.
    p.save();
    p.translate(centre);
    p.setRenderHint(QPainter::Antialiasing);
    // Signal arcs above the canopy.
    for (int i = 0; i < 3; ++i) {
        // The arcs grow outwards and fade. With radius 17, i=0 gives r=16.15 at alpha 230 and i=2
        // gives r=25.67 at alpha 110.
        const double r = radius * (0.95 + 0.28 * i);
        QPen pen(QColor(kTeal.red(), kTeal.green(), kTeal.blue(), 230 - 60 * i), radius * 0.09,
                 Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        // Qt angles are in sixteenths of a degree. A start of 50° and a span of 80° cover 50° to
        // 130°, a wedge centred straight up. The rectangle is raised by 0.15*radius so the arcs
        // sit above the canopy.
        p.drawArc(QRectF(-r, -r - radius * 0.15, 2 * r, 2 * r), 50 * 16, 80 * 16);
    }
    // Canopy: half disc with a scalloped hem.
    QPainterPath canopy;
    canopy.moveTo(-radius * 0.8, radius * 0.1);
    // The arc is centred on (0, 0.1r) with radius 0.8r. A negative sweep from 180° runs clockwise
    // over the top and ends at (0.8r, 0.1r), which is where the first scallop starts.
    canopy.arcTo(QRectF(-radius * 0.8, -radius * 0.7, radius * 1.6, radius * 1.6), 180, -180);
    const int scallops = 4;
    const double w = radius * 1.6 / scallops;
    // The hem is drawn right to left so each scallop starts where the last one ended and the path
    // has no stray joins. Each arc goes from 0° to 180° inside a rectangle w wide and 0.6w high.
    // With r=17, w=6.8 and the scallops begin at x=3.4, -3.4, -10.2 and -17, bulging up into the
    // canopy.
    for (int i = scallops - 1; i >= 0; --i) {
        const double x = -radius * 0.8 + i * w;
        canopy.arcTo(QRectF(x, radius * 0.1 - w * 0.3, w, w * 0.6), 0, 180);
    }
    canopy.closeSubpath();
    QLinearGradient fill(-radius, -radius, radius, radius * 0.3);
    fill.setColorAt(0, kAmber.lighter(120));
    fill.setColorAt(1, QColor(0xe0, 0x6c, 0x1b));
    p.setPen(QPen(QColor(0x6b, 0x2e, 0x05), radius * 0.05));
    p.setBrush(fill);
    p.drawPath(canopy);
    // Panel seams.
    p.setPen(QPen(QColor(0x9a, 0x45, 0x0a, 160), radius * 0.04));
    // The seams run from the apex to x=-0.4r, 0 and 0.4r, which are exactly the joints between the
    // four scallops, because w is 0.4r.
    for (double dx : {-0.4, 0.0, 0.4})
        p.drawLine(QPointF(0, -radius * 0.7), QPointF(dx * radius, radius * 0.1));
    // Shaft and handle.
    QPen shaft(QColor(0xe8, 0xee, 0xf4), radius * 0.09, Qt::SolidLine, Qt::RoundCap);
    p.setPen(shaft);
    p.drawLine(QPointF(0, radius * 0.1), QPointF(0, radius * 0.85));
    p.setBrush(Qt::NoBrush);
    // The handle is the lower half of an ellipse centred at (-0.15r, 0.85r). It runs from its left
    // end through the bottom to (0, 0.85r), the foot of the shaft, so the hook curls to the left.
    p.drawArc(QRectF(-radius * 0.3, radius * 0.7, radius * 0.3, radius * 0.3), 180 * 16, 180 * 16);
    p.restore();
}

void DrawBackdrop(QPainter& p, const QRect& area, bool grid) {
    // The gradient runs horizontally, so both side edges are navy and the lightest band is at 45%
    // of the width. The banner's right-hand fade relies on its edge colour matching kNavy.
    QLinearGradient g(area.topLeft(), area.topRight());
    g.setColorAt(0, kNavy);
    g.setColorAt(0.45, kDeepBlue);
    g.setColorAt(1, kNavy);
    p.fillRect(area, g);
    if (!grid) return;
    // A faint dot grid, the "network" texture of the product pictures.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 18));
    // Dots are 12 px apart, starting 6 px in, with alpha 18 of 255. For the 61-px banner, y takes
    // the values 6, 18, 30, 42 and 54, and x runs from 6 to 594 in 50 columns.
    for (int y = area.top() + 6; y < area.bottom(); y += 12) {
        for (int x = area.left() + 6; x < area.right(); x += 12)
            p.drawEllipse(QPointF(x, y), 1.0, 1.0);
    }
}

QImage Banner() {
    QImage image(600, 61, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawBackdrop(p, image.rect(), true);
    DrawMark(p, QPointF(34, 36), 17);
    p.setPen(Qt::white);
    p.setFont(Face(26, true));
    p.drawText(QRect(66, 4, 300, 34), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Lumbrelle"));
    p.setPen(kIce);
    p.setFont(Face(11));
    p.drawText(QRect(68, 37, 360, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Syslog test sender  \u00b7  UDP  \u00b7  TCP  \u00b7  RFC 3164"));
    // A thin amber rule that leads towards the animation at the right.
    QLinearGradient rule(250, 0, 500, 0);
    // The rule runs from fully transparent at x=250 to solid amber at x=500. Since the line ends
    // at 496, it never quite reaches full strength.
    rule.setColorAt(0, QColor(kAmber.red(), kAmber.green(), kAmber.blue(), 0));
    rule.setColorAt(1, kAmber);
    p.setPen(QPen(QBrush(rule), 2));
    p.drawLine(QPointF(250, 20.5), QPointF(496, 20.5));
    p.setPen(QColor(255, 255, 255, 120));
    p.setFont(Face(10));
    p.drawText(QRect(300, 24, 196, 14), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Quorvex"));
    // The right end stays in the edge colour: the animation plays over it.
    QLinearGradient fade(490, 0, 504, 0);
    // Between x=490 and 504 the picture fades into navy. Beyond 504 the gradient pads with its
    // last colour, so x 504 to 599 is solid kNavy.
    fade.setColorAt(0, QColor(kNavy.red(), kNavy.green(), kNavy.blue(), 0));
    fade.setColorAt(1, kNavy);
    // This fill is painted last so it covers any dots, text or rule that would otherwise show
    // through under the animation area.
    p.fillRect(QRect(490, 0, 110, 61), fade);
    return image;
}

QImage Splash() {
    QImage image(473, 337, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawBackdrop(p, image.rect(), true);
    // The glow is centred just below the mark at (236, 112), near the horizontal middle of the
    // 473-px width. Its teal alpha falls from 70 to 0 at a radius of 200.
    QRadialGradient glow(QPointF(236, 120), 200);
    glow.setColorAt(0, QColor(0x2e, 0xc4, 0xb6, 70));
    glow.setColorAt(1, QColor(0x2e, 0xc4, 0xb6, 0));
    p.fillRect(image.rect(), glow);
    DrawMark(p, QPointF(236, 112), 62);
    p.setPen(Qt::white);
    p.setFont(Face(40, true));
    p.drawText(QRect(0, 188, 473, 50), Qt::AlignCenter, QStringLiteral("Lumbrelle"));
    p.setPen(kIce);
    p.setFont(Face(14));
    p.drawText(QRect(0, 236, 473, 22), Qt::AlignCenter,
               QStringLiteral("Syslog test sender for UDP and TCP receivers"));
    p.setPen(kAmber);
    p.setFont(Face(12, true));
    p.drawText(QRect(0, 262, 473, 18), Qt::AlignCenter, QStringLiteral("Version 2.5.0"));
    // The bottom 32 rows are darkened with black at alpha 70 to form a footer strip. Both footer
    // texts below are vertically centred in that strip.
    p.fillRect(QRect(0, 305, 473, 32), QColor(0, 0, 0, 70));
    p.setPen(QColor(255, 255, 255, 170));
    p.setFont(Face(11));
    p.drawText(QRect(14, 305, 300, 32), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("\u00a9 Quorvex. All rights reserved."));
    p.drawText(QRect(160, 305, 299, 32), Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Starting\u2026"));
    p.setPen(QPen(kAmber, 2));
    p.setBrush(Qt::NoBrush);
    // The 2-px pen is centred on the outline, so a rectangle from 1 to 472 is stroked over pixels
    // 0–2 and 471–473, which puts the border flush with all four image edges.
    p.drawRect(QRectF(1, 1, 471, 335));
    return image;
}

QImage AboutBanner() {
    QImage image(484, 151, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawBackdrop(p, image.rect(), true);
    DrawMark(p, QPointF(78, 78), 46);
    p.setPen(Qt::white);
    p.setFont(Face(34, true));
    p.drawText(QRect(150, 24, 330, 44), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Lumbrelle"));
    p.setPen(kIce);
    p.setFont(Face(13));
    p.drawText(QRect(152, 68, 330, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Syslog test sender"));
    p.setPen(kAmber);
    p.setFont(Face(12, true));
    p.drawText(QRect(152, 92, 330, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Version 2.5.0"));
    p.setPen(QColor(255, 255, 255, 150));
    p.setFont(Face(11));
    p.drawText(QRect(152, 118, 330, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Quorvex"));
    return image;
}

// ---- Icons: drawn on a 16x16 canvas with alpha.

QImage Canvas() {
    // Premultiplied alpha is the format QPainter draws into fastest. main converts each icon to
    // plain ARGB32 before writing the PNG.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void Disc(QPainter& p, QColor base) {
    // The light centre is at (6, 5), above and left of the middle, which gives the discs a
    // top-left highlight.
    QRadialGradient g(QPointF(6, 5), 10);
    g.setColorAt(0, base.lighter(150));
    g.setColorAt(1, base.darker(115));
    p.setPen(QPen(base.darker(170), 1));
    p.setBrush(g);
    // The .5 offsets put a 1-px pen exactly on one row or column of pixels (1 to 2 and 14 to 15),
    // so the outline stays sharp despite antialiasing. The icons use the same trick elsewhere.
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

void Glyph(QPainter& p, const QString& text, QColor colour, int pixels,
           QRectF box = QRectF(0, 0, 16, 16)) {
    p.setPen(colour);
    p.setFont(Face(pixels, true));
    p.drawText(box, Qt::AlignCenter, text);
}

QImage IconEnvelope() {  // 0: a message
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x5a, 0x6b, 0x7d), 1));
    p.setBrush(QColor(0xfb, 0xfb, 0xf4));
    p.drawRect(QRectF(1.5, 3.5, 13, 9));
    p.drawPolyline(QPolygonF({QPointF(1.5, 3.5), QPointF(8, 9), QPointF(14.5, 3.5)}));
    p.setPen(QPen(kAmber.darker(110), 1.5));
    p.drawLine(QPointF(9, 11), QPointF(13, 11));
    return image;
}

QImage IconDoor() {  // 1: close - a door with a green arrow
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x5b, 0x3a, 0x1a), 1));
    p.setBrush(QColor(0xb9, 0x7a, 0x3e));
    p.drawRect(QRectF(1.5, 1.5, 8, 13));
    p.setBrush(QColor(0x7a, 0x4c, 0x22));
    p.drawRect(QRectF(3.5, 3.5, 4, 4));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xd8, 0x4a));
    p.drawEllipse(QRectF(7, 8, 1.6, 1.6));
    QPainterPath arrow;
    arrow.moveTo(6.5, 9);
    arrow.lineTo(11, 9);
    arrow.lineTo(11, 6);
    arrow.lineTo(15.5, 10.5);
    arrow.lineTo(11, 15);
    arrow.lineTo(11, 12);
    arrow.lineTo(6.5, 12);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x1d, 0x6b, 0x1d), 1));
    p.setBrush(QColor(0x3c, 0xb8, 0x3c));
    p.drawPath(arrow);
    return image;
}

QImage IconHelpBook() {  // 2: blue help book with a question mark
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x0e, 0x2f, 0x7a), 1));
    p.setBrush(QColor(0xf2, 0xf2, 0xe8));
    p.drawRect(QRectF(3.5, 2.5, 11, 12.5));  // pages
    QLinearGradient cover(0, 0, 14, 0);
    cover.setColorAt(0, QColor(0x2a, 0x5c, 0xd6));
    cover.setColorAt(1, QColor(0x1a, 0x3f, 0xa8));
    p.setBrush(cover);
    p.drawRoundedRect(QRectF(1.5, 1.5, 11, 12.5), 1, 1);
    p.setPen(QPen(QColor(0x8f, 0xb3, 0xff), 1));
    p.drawLine(QPointF(3.5, 2), QPointF(3.5, 13.5));
    Glyph(p, QStringLiteral("?"), Qt::white, 11, QRectF(3, 1, 10, 13));
    return image;
}

QImage IconHouse() {  // 3: home page
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x7a, 0x5a, 0x30), 1));
    p.setBrush(QColor(0xf3, 0xe3, 0xc0));
    p.drawRect(QRectF(3.5, 7.5, 9, 7));
    QPolygonF roof({QPointF(1, 8.5), QPointF(8, 1.5), QPointF(15, 8.5)});
    p.setPen(QPen(QColor(0x8a, 0x1c, 0x10), 1));
    p.setBrush(QColor(0xd6, 0x3a, 0x26));
    p.drawPolygon(roof);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4a, 0x7a, 0xc8));
    p.drawRect(QRectF(5, 9.5, 2.5, 2.5));
    p.setBrush(QColor(0x8a, 0x5a, 0x2a));
    p.drawRect(QRectF(9, 10, 2.5, 4.5));
    return image;
}

QImage IconBulb(bool lit) {  // 4: pale bulb (FAQ); 15: lit bulb (debug)
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (lit) {
        p.setPen(QPen(QColor(0xff, 0xc8, 0x00, 150), 1));
        for (double a : {-60.0, -20.0, 20.0, 60.0}) {
            // The rays sit at ±20° and ±60° from straight up around (8, 6.5). For a=60°, sin is
            // 0.866 and cos is 0.5, giving a ray from (13.37, 3.4) to (14.58, 2.7).
            const double r = a * M_PI / 180;
            p.drawLine(QPointF(8 + 6.2 * std::sin(r), 6.5 - 6.2 * std::cos(r)),
                       QPointF(8 + 7.6 * std::sin(r), 6.5 - 7.6 * std::cos(r)));
        }
    }
    QRadialGradient glass(QPointF(6.5, 4.5), 6);
    glass.setColorAt(0, Qt::white);
    glass.setColorAt(1, lit ? QColor(0xff, 0xd2, 0x20) : QColor(0xf4, 0xf0, 0xc8));
    p.setPen(QPen(lit ? QColor(0xb0, 0x80, 0x00) : QColor(0xa8, 0xa0, 0x70), 1));
    p.setBrush(glass);
    QPainterPath bulb;
    bulb.addEllipse(QRectF(3, 1.5, 10, 9.5));
    p.drawPath(bulb);
    p.setBrush(QColor(0x9a, 0x9a, 0x9a));
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    p.drawRect(QRectF(5.5, 10.5, 5, 3));
    p.drawLine(QPointF(5.5, 12), QPointF(10.5, 12));
    p.setBrush(QColor(0x55, 0x55, 0x55));
    p.drawRect(QRectF(6.5, 13.5, 3, 1.5));
    return image;
}

QImage IconInfoWindow() {  // 5: About - a window with a blue info badge
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x4a, 0x5a, 0x70), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(0.5, 1.5, 13, 11));
    p.setPen(Qt::NoPen);
    QLinearGradient title(0, 0, 13, 0);
    title.setColorAt(0, QColor(0x1c, 0x4f, 0xb8));
    title.setColorAt(1, QColor(0x5f, 0x93, 0xe6));
    p.setBrush(title);
    p.drawRect(QRectF(1, 2, 12, 2.5));
    p.setBrush(QColor(0xc8, 0xd0, 0xdc));
    p.drawRect(QRectF(2.5, 6, 6, 1));
    p.drawRect(QRectF(2.5, 8, 4, 1));
    QRadialGradient badge(QPointF(10, 9), 6);
    badge.setColorAt(0, QColor(0x6a, 0xa8, 0xff));
    badge.setColorAt(1, QColor(0x12, 0x4c, 0xc4));
    p.setPen(QPen(QColor(0x0a, 0x2e, 0x80), 1));
    p.setBrush(badge);
    p.drawEllipse(QRectF(7.5, 7.5, 8, 8));
    Glyph(p, QStringLiteral("i"), Qt::white, 8, QRectF(7.5, 7.5, 8, 8));
    return image;
}

QImage IconPlay() {  // 6: start
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, QColor(0x2f, 0xa8, 0x3a));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF({QPointF(6, 4.5), QPointF(11.5, 8), QPointF(6, 11.5)}));
    return image;
}

QImage IconStop() {  // 7: stop
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, QColor(0x6a, 0x74, 0x80));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5, 5, 6, 6));
    return image;
}

QImage IconBomb() {  // 8: Emergency - black bomb with a lit fuse
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient body(QPointF(5, 8), 7);
    body.setColorAt(0, QColor(0x70, 0x70, 0x78));
    body.setColorAt(1, QColor(0x10, 0x10, 0x14));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(body);
    p.drawEllipse(QRectF(1, 4.5, 11, 11));
    p.setBrush(QColor(0x30, 0x30, 0x34));
    p.drawRect(QRectF(8, 3.5, 3, 2.5));
    p.setPen(QPen(QColor(0x8a, 0x6a, 0x40), 1.2));
    p.setBrush(Qt::NoBrush);
    QPainterPath fuse;
    fuse.moveTo(10, 3.5);
    fuse.quadTo(11, 1, 13, 2);
    p.drawPath(fuse);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0x9a, 0x00));
    p.drawEllipse(QPointF(13.5, 2), 2, 2);
    p.setBrush(QColor(0xff, 0xf0, 0x60));
    p.drawEllipse(QPointF(13.5, 2), 1, 1);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QRectF(3.5, 7, 2, 2));
    return image;
}

QImage IconBell() {  // 9: Alert - yellow bell with a red exclamation badge
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath bell;
    bell.moveTo(1.5, 12);
    bell.cubicTo(3.5, 10, 2.5, 3, 6.5, 2.5);
    bell.cubicTo(10.5, 3, 9.5, 10, 11.5, 12);
    bell.closeSubpath();
    QLinearGradient g(0, 0, 12, 0);
    g.setColorAt(0, QColor(0xff, 0xe8, 0x60));
    g.setColorAt(1, QColor(0xd8, 0xa0, 0x00));
    p.setPen(QPen(QColor(0x8a, 0x62, 0x00), 1));
    p.setBrush(g);
    p.drawPath(bell);
    p.setBrush(QColor(0x8a, 0x62, 0x00));
    p.drawEllipse(QRectF(5.3, 12, 2.4, 2.4));
    p.setPen(QPen(QColor(0x90, 0x10, 0x10), 1));
    p.setBrush(QColor(0xe0, 0x20, 0x20));
    p.drawEllipse(QRectF(9.5, 0.5, 6, 6));
    p.setPen(QPen(Qt::white, 1.2));
    p.drawLine(QPointF(12.5, 1.8), QPointF(12.5, 4));
    p.drawPoint(QPointF(12.5, 5.2));
    return image;
}

QImage IconDiscCross() {  // 10: Critical - red disc with a white cross
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, QColor(0xd8, 0x1e, 0x1e));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    return image;
}

QImage IconDiscExclamation() {  // 11: Error - red disc with a white exclamation mark
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, QColor(0xd8, 0x1e, 0x1e));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 4.5), QPointF(8, 8.5));
    p.drawPoint(QPointF(8, 11.5));
    return image;
}

QImage IconTriangle() {  // 12: Warning - yellow triangle with a black exclamation mark
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(8, 1.5);
    triangle.lineTo(15, 14.5);
    triangle.lineTo(1, 14.5);
    triangle.closeSubpath();
    QLinearGradient g(0, 0, 0, 16);
    g.setColorAt(0, QColor(0xff, 0xea, 0x50));
    g.setColorAt(1, QColor(0xf0, 0xb4, 0x00));
    p.setPen(QPen(QColor(0x80, 0x5c, 0x00), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(triangle);
    p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 6), QPointF(8, 9.8));
    p.drawPoint(QPointF(8, 12.3));
    return image;
}

QImage IconDiscQuestion() {  // 13: Notice - blue disc with a white question mark
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, QColor(0x1e, 0x5c, 0xd0));
    Glyph(p, QStringLiteral("?"), Qt::white, 11, QRectF(1, 1, 14, 14));
    return image;
}

QImage IconDiscInfo() {  // 14: Informational - blue disc with a white letter i
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    Disc(p, QColor(0x1e, 0x5c, 0xd0));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.8), 1.2, 1.2);
    p.drawRect(QRectF(7, 6.8, 2, 5));
    return image;
}

// ---- Header animation: a message leaves at the left, travels to a server
// at the right under spreading signal arcs; 30 frames of 96x61.
QImage AnimationFrame(int index, int count) {
    QImage image(96, 61, QImage::Format_RGB32);
    image.fill(kNavy);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // t runs from 0 on the first frame to exactly 1 on the last, so count must be at least 2. With
    // 30 frames it steps by 1/29.
    const double t = double(index) / (count - 1);
    // Server stack.
    for (int i = 0; i < 3; ++i) {
        const QRectF unit(70, 16 + i * 10, 20, 8);
        p.setPen(QPen(QColor(0x7f, 0xa6, 0xc9), 1));
        p.setBrush(QColor(0x1f, 0x4f, 0x7e));
        p.drawRoundedRect(unit, 1.5, 1.5);
        // The LEDs blink only from index 21 on (21/29 ≈ 0.72 > 0.7), once the envelope is near the
        // server. Each follows a six-frame on/off cycle. Units 0 and 2 are in step (offsets 0 and
        // 6), and unit 1 is three frames out of phase.
        const bool blink = (index + i * 3) % 6 < 3 && t > 0.7;
        p.setPen(Qt::NoPen);
        p.setBrush(blink ? QColor(0x5a, 0xff, 0x8a) : QColor(0x2a, 0x7a, 0x4a));
        p.drawEllipse(QRectF(84, 18.5 + i * 10, 3, 3));
    }
    // Signal arcs spreading from the sender.
    for (int k = 0; k < 3; ++k) {
        // Each arc expands twice over the clip, and the three arcs are a third of a cycle apart.
        // At t=1 the phase equals its value at t=0, so the clip loops without a jump.
        const double phase = std::fmod(t * 2.0 + k / 3.0, 1.0);
        const double r = 6 + phase * 26;
        QPen pen(QColor(kTeal.red(), kTeal.green(), kTeal.blue(), int(200 * (1 - phase))), 1.6);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // A start of -45° with a 90° span gives a wedge opening to the right, towards the server.
        // The radius grows from 6 to 32 while alpha falls from 200 to 0.
        p.drawArc(QRectF(14 - r, 30 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    // Sender dot.
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawEllipse(QPointF(12, 30), 3.5, 3.5);
    // The envelope on its way, arcing slightly.
    const double x = 10 + t * 50;
    // The envelope travels from x=10 to 60 along a half sine. At t=0.5 it is at (35, 20), 10 px
    // above the sender's height. It is drawn after the sender dot, so it covers the dot on the
    // first frame.
    const double y = 30 - std::sin(t * M_PI) * 10;
    const QRectF envelope(x - 7, y - 5, 14, 10);
    p.setPen(QPen(QColor(0x5a, 0x3a, 0x10), 1));
    p.setBrush(QColor(0xff, 0xf4, 0xd8));
    p.drawRect(envelope);
    p.drawPolyline(QPolygonF({envelope.topLeft(), QPointF(x, y + 1), envelope.topRight()}));
    // Ground line with the sent count.
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.drawLine(QPointF(4, 52.5), QPointF(92, 52.5));
    return image;
}

bool Save(const QImage& image, const QString& path, const char* format, int quality = -1) {
    // A quality of -1 lets Qt use the format's default. Failures go to stderr and successes print
    // the path to stdout, so a script can see every file written.
    if (!image.save(path, format, quality)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The platform must be chosen before QGuiApplication is constructed, which lets the tool run
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The count is checked after the application is built because QGuiApplication removes the Qt
    // options it recognises from argc and argv. Exit code 2 means wrong usage.
    if (argc != 3) {
        std::fprintf(stderr, "usage: generate_art <resource folder> <animation file>\n");
        return 2;
    }
    const QString resources = QString::fromLocal8Bit(argv[1]);
    const QString animation = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(resources + QStringLiteral("/icons"));

    // Save is called before && ok, so every file is still attempted after an earlier failure, and
    // ok records whether any of them failed.
    bool ok = Save(Banner(), resources + QStringLiteral("/banner.jpg"), "JPG", 92);
    ok = Save(Splash(), resources + QStringLiteral("/splash.jpg"), "JPG", 92) && ok;
    ok = Save(AboutBanner(), resources + QStringLiteral("/about.jpg"), "JPG", 92) && ok;

    const QImage icons[16] = {
        IconEnvelope(),  IconDoor(),         IconHelpBook(),  IconHouse(),
        IconBulb(false), IconInfoWindow(),   IconPlay(),      IconStop(),
        IconBomb(),      IconBell(),         IconDiscCross(), IconDiscExclamation(),
        IconTriangle(),  IconDiscQuestion(), IconDiscInfo(),  IconBulb(true),
    };
    for (int i = 0; i < 16; ++i) {
        // Files are named by array index with two zero-padded digits, so icon 7 becomes
        // icons/07.png. The order of the array therefore fixes each icon's number.
        ok = Save(icons[i].convertToFormat(QImage::Format_ARGB32),
                  resources + QStringLiteral("/icons/%1.png").arg(i, 2, 10, QLatin1Char('0')),
                  "PNG") &&
             ok;
    }
    // A strip of all sixteen at 4x for reviewing the icons by eye.
    QImage sheet(16 * 72, 72, QImage::Format_ARGB32);
    sheet.fill(QColor(0xec, 0xe9, 0xd8));
    {
        QPainter p(&sheet);
        // Each 16-px icon is scaled to 64 px inside a 72-px cell, leaving a 4-px margin. The
        // painter lives in its own block so it has finished with the image before the sheet is
        // saved.
        for (int i = 0; i < 16; ++i) p.drawImage(QRect(i * 72 + 4, 4, 64, 64), icons[i]);
    }
    // The folder is a string-literal macro that is concatenated with the file name at compile
    // time. It is separate from the resource folder given on the command line.
    ok = Save(sheet, QStringLiteral(LUMBRELLE_ART_DIR "/icon_sheet.png"), "PNG") && ok;

    constexpr int kFrames = 30;
    std::vector<QImage> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(AnimationFrame(i, kFrames));
    lumbrelle::avi::Format format;
    format.width = 96;
    format.height = 61;  // odd width*3 rows exercise the row padding
    format.bitCount = 24;
    // 66667 µs is about 1/15 s, so 30 frames play for about two seconds. The writer stores this
    // value as the stream scale, against a rate of 1000000.
    format.microsecondsPerFrame = 66667;  // 15 frames a second: two seconds in all
    QFile file(animation);
    // A failure to open or write the clip ends the run at once with code 1. All the pictures have
    // already been attempted by then.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(lumbrelle::avi::WriteAvi(frames, format)) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(animation));
        return 1;
    }
    std::printf("%s\n", qPrintable(animation));
    // Exit code 1 also covers a failed save of any single picture, even when the clip itself was
    // written.
    return ok ? 0 : 1;
}
