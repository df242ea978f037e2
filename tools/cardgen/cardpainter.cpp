/*
 * Paints the front and back of a synthetic identity card as images, at a given resolution and in a
 * given print style. Both painters start from a tinted background with a seeded line pattern, then
 * draw labels, values and either a cartoon portrait or an emblem over it. Positions are fractions
 * of the card's width and height, so a layout holds at any resolution, while the print and value
 * shifts are in millimetres and are converted first. All randomness comes from generators seeded
 * by the card or the style, so the number and order of draws decide the picture.
 */
#include "cardpainter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <random>

namespace {
const QColor kLabel(20, 110, 185);
const QColor kInk(12, 12, 12);

// Keeps the top 53 of the 64 bits and divides by 2^53, which gives a double from 0 up to but not
// including 1. The mapping is spelled out here, so it does not depend on how a standard library
// implements its distributions.
double unit(std::mt19937_64& rng)
{
    return (rng() >> 11) * (1.0 / 9007199254740992.0);
}

void polyline(QPainter& p, const std::vector<QPointF>& pts, bool closed = false)
{
    QPainterPath path;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i == 0)
            path.moveTo(pts[i]);
        else
            path.lineTo(pts[i]);
    }
    if (closed)
        path.closeSubpath();
    p.drawPath(path);
}

QImage blankCard(double dpi, uint64_t seed, bool front, const PrintStyle& st)
{
    // Pixels per millimetre, with 25.4 mm to the inch. At 300 dpi this is about 11.81, and the
    // 85.6 by 54 mm card becomes 1011 by 638 pixels.
    const double ppm = dpi / 25.4;
    QImage img(qRound(85.6 * ppm), qRound(54.0 * ppm), QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, img.width(), img.height());
    g.setColorAt(0, front ? st.frontTint : st.backTint);
    g.setColorAt(1, st.farTint);
    p.fillRect(img.rect(), g);
    // Guilloche: families of fine interleaved lines, light enough to stay behind the print.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double w = img.width(), h = img.height();
    // Lines are 0.08 mm wide but at least one pixel; below about 318 dpi the one-pixel floor
    // applies.
    const double pen = std::max(1.0, 0.08 * ppm);
    PrintStyle strong;
    // The style is const, so a changed strength works on a copy. Alpha is clamped to 1..255: an
    // alpha of 40 at strength 2.5 becomes 100, and at strength 10 it stops at 255 instead of
    // overflowing.
    if (st.patternStrength != 1) {
        strong = st;
        for (QColor* c : {&strong.lineA, &strong.lineB})
            c->setAlpha(std::clamp(qRound(c->alpha() * st.patternStrength), 1, 255));
    }
    const PrintStyle& lines = st.patternStrength != 1 ? strong : st;
    switch (st.guilloche) {
    case Guilloche::Waves:
        for (int fam = 0; fam < 3; ++fam) {
            QColor c = fam == 1 ? lines.lineB : lines.lineA;
            p.setPen(QPen(c, pen));
            // freq is the number of periods across the card, from 2 to 6, and amp is 4 to 10
            // percent of the height. Each family draws these once, so its 24 lines belong
            // together.
            const double freq = 2 + 4 * u(rng), amp = h * (0.04 + 0.06 * u(rng));
            const double phase0 = u(rng) * 6.28;
            for (int k = 0; k < 24; ++k) {
                QPainterPath path;
                // Each line starts 1/24 of the height lower and 0.5 radians further on in phase.
                // The phase step makes neighbours drift apart and cross instead of running
                // parallel.
                const double y0 = h * k / 24.0, ph = phase0 + k * 0.5;
                for (int i = 0; i <= 120; ++i) {
                    double x = w * i / 120.0;
                    double y = y0 + amp * std::sin(ph + freq * 6.283 * x / w) *
                                        std::cos(0.5 * ph + 2.1 * x / w);
                    if (i == 0)
                        path.moveTo(x, y);
                    else
                        path.lineTo(x, y);
                }
                p.drawPath(path);
            }
        }
        break;
    case Guilloche::Rosette:
        // Petalled rings round one or two centres.
        for (int r = 0; r < 2; ++r) {
            const QPointF c(w * (0.2 + 0.6 * unit(rng)), h * (0.25 + 0.5 * unit(rng)));
            // From 10 to 29 petals. The count must be whole, so that the sine has finished its
            // last period after a full turn and the ring closes without a step.
            const int petals = 10 + static_cast<int>(unit(rng) * 20);
            const double reach = h * (0.45 + 0.35 * unit(rng));
            for (int k = 0; k < 22; ++k) {
                p.setPen(QPen(k % 2 ? lines.lineB : lines.lineA, pen));
                // The rings grow from 0.12 of the reach at k = 0 to 0.96 at k = 21. The 0.45 * k
                // in the sine below turns each ring's petals a little against the last one's.
                const double R = reach * (0.12 + 0.88 * k / 22.0);
                std::vector<QPointF> pts;
                // Stops short of the full turn, because the closed polyline supplies the last
                // segment back to the first point.
                for (int i = 0; i < 200; ++i) {
                    const double t = 6.2831853 * i / 200;
                    const double rr = R * (1 + 0.09 * std::sin(petals * t + 0.45 * k));
                    pts.emplace_back(c.x() + rr * std::cos(t), c.y() + rr * std::sin(t));
                }
                polyline(p, pts, true);
            }
        }
        break;
    case Guilloche::Mesh: {
        // Two families of waves crossing at an angle.
        const double ang = 0.35 + 0.35 * unit(rng), freq = 3 + 5 * unit(rng);
        for (int fam = 0; fam < 2; ++fam) {
            p.setPen(QPen(fam ? lines.lineB : lines.lineA, pen));
            const double a = fam ? ang : -ang, ca = std::cos(a), sa = std::sin(a);
            // Width plus height exceeds the diagonal, so the lines run past the card's edges
            // whichever angle was drawn.
            const double span = w + h;
            for (int k = 0; k < 40; ++k) {
                const double off = -span / 2 + span * k / 40.0;
                std::vector<QPointF> pts;
                for (int i = 0; i <= 80; ++i) {
                    const double s = -span / 2 + span * i / 80.0;
                    const double n = off + 0.02 * h * std::sin(freq * 6.283 * s / span + k);
                    // s runs along the line and n across it; this turns both by the family's angle
                    // about the card's centre. The families use ang and -ang, so they cross.
                    pts.emplace_back(w / 2 + s * ca - n * sa, h / 2 + s * sa + n * ca);
                }
                polyline(p, pts);
            }
        }
        break;
    }
    case Guilloche::Rings: {
        // Wavy rings from a centre off the card, crossed by fine hatching.
        const QPointF c(w * (unit(rng) < 0.5 ? -0.2 : 1.2), h * (unit(rng) < 0.5 ? -0.3 : 1.3));
        const double lobes = 30 + 40 * unit(rng);
        for (int k = 0; k < 45; ++k) {
            p.setPen(QPen(k % 3 ? lines.lineA : lines.lineB, pen));
            // Radii run from 0.3 to about 1.86 card widths. From the chosen centre the nearest
            // corner is about 0.28 widths away and the farthest about 1.45, so the rings cover the
            // whole card.
            const double R = (0.3 + 1.6 * k / 45.0) * w;
            std::vector<QPointF> pts;
            // lobes is seldom a whole number, so the ends of a ring need not meet and the line
            // stays open. The seam is at angle 0, level with the centre, which lies above or below
            // the card, so it is not visible.
            for (int i = 0; i <= 240; ++i) {
                const double t = 6.2831853 * i / 240;
                const double rr = R + 0.012 * w * std::sin(lobes * t);
                pts.emplace_back(c.x() + rr * std::cos(t), c.y() + rr * std::sin(t));
            }
            polyline(p, pts);
        }
        QColor hatch = lines.lineB;
        hatch.setAlpha(hatch.alpha() / 2);
        p.setPen(QPen(hatch, pen));
        for (int k = 0; k < 60; ++k) {
            // The hatch lines lean left by the card's height on their way down. The starting
            // points therefore range over w + h, not just w, or the lower right corner would stay
            // empty.
            const double x = (w + h) * k / 60.0;
            p.drawLine(QPointF(x, 0), QPointF(x - h, h));
        }
        break;
    }
    }
    return img;
}

// Draws text whose glyphs fill the band from y0 to y1 (fractions of the height).
void text(QPainter& p, const QImage& img, double x, double y0, double y1, const std::string& s,
          const QColor& color, const QString& face, double spacing = 0, bool bold = false)
{
    const double h = (y1 - y0) * img.height();
    QFont f(face);
    f.setPixelSize(std::max(6, qRound(h * 1.08)));
    if (bold)
        f.setBold(true);
    if (spacing > 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing * img.width());
    p.setFont(f);
    p.setPen(color);
    // One band height is added above and below, making the rectangle three bands tall. The font's
    // full line height then has room, while the vertical centring still places the text on the
    // band.
    const double pad = h;
    p.drawText(QRectF(x * img.width(), y0 * img.height() - pad, img.width(), h + 2 * pad),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(s));
}

// Applies the same pixel size rule as text(), so the two must change together. The result is a
// fraction of the card's width and ignores bold, letter spacing and the style's type scale, which
// is enough for choosing the length of a second-script line.
double textWidth(const QImage& img, double y0, double y1, const std::string& s, const QString& face)
{
    QFont f(face);
    f.setPixelSize(std::max(6, qRound((y1 - y0) * img.height() * 1.08)));
    return QFontMetricsF(f).horizontalAdvance(QString::fromStdString(s)) / img.width();
}

// A line of the second script filling about `width` (fraction of the card's width) from x.
void scriptLine(QPainter& p, const QImage& img, double x, double y0, double y1, double width,
                const PrintStyle& st, uint64_t seed, const QColor& color)
{
    std::mt19937_64 rng(seed);
    const double W = img.width(), H = img.height();
    const double h = (y1 - y0) * H, left = x * W, right = left + width * W, top = y0 * H;
    p.save();
    // Only Uyghur with a font named is set as real letters. Without a font it ends up in the last
    // branch below, which draws joined strokes.
    if (st.script == Script::Uyghur && !st.scriptFont.isEmpty()) {
        static const char32_t kLetters[] = U"ابپتجچخدرزژسشغفقكگڭلمنھوۇۆۈۋېىيئە";
        const size_t n = std::char_traits<char32_t>::length(kLetters);
        QFont f(st.scriptFont);
        f.setPixelSize(std::max(6, qRound(h * 0.95)));
        QFontMetricsF fm(f);
        QString line;
        while (true) {
            QString word;
            // Words have 2 to 7 random letters. The modulo in the loop keeps the index in range
            // even if the product rounds up to n.
            const int len = 2 + static_cast<int>(unit(rng) * 6);
            for (int i = 0; i < len; ++i)
                word += QString::fromUcs4(&kLetters[static_cast<size_t>(unit(rng) * n) % n], 1);
            QString next = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // A word that would overrun the width is dropped and ends the line. The first word is
            // kept whatever its width, so the line is never empty; if it is too wide by itself,
            // the check after the assignment ends the loop.
            if (!line.isEmpty() && fm.horizontalAdvance(next) > width * W)
                break;
            line = next;
            if (fm.horizontalAdvance(line) > width * W)
                break;
        }
        p.setFont(f);
        p.setPen(color);
        p.drawText(QRectF(left, top - h, width * W + h, 3 * h), Qt::AlignLeft | Qt::AlignVCenter, line);
        p.restore();
        return;
    }
    // No font for the script: glyph-like strokes in its manner.
    QPen pen(color, std::max(1.0, 0.1 * h), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    double cx = left;
    // Every call takes one number from the generator. Adding, removing or reordering calls changes
    // all the glyphs that follow in the line.
    auto r = [&](double lo, double hi) { return lo + (hi - lo) * unit(rng); };
    if (st.script == Script::Tibetan) {
        // Syllables hanging from a head line, separated by a dot at the top.
        const double yt = top + 0.2 * h;
        // No syllable starts with less than 0.4 h left. Within a syllable only the start of a
        // glyph is checked, so the last one may reach a little past the right end.
        while (cx < right - 0.4 * h) {
            const int glyphs = 1 + static_cast<int>(unit(rng) * 3);
            for (int gI = 0; gI < glyphs && cx < right; ++gI) {
                const double gw = h * r(0.4, 0.62);
                p.drawLine(QPointF(cx, yt), QPointF(cx + 0.85 * gw, yt));
                switch (static_cast<int>(unit(rng) * 4)) {
                case 0:
                    p.drawLine(QPointF(cx + 0.8 * gw, yt), QPointF(cx + 0.8 * gw, yt + r(0.55, 0.75) * h));
                    break;
                case 1: {
                    QPainterPath path(QPointF(cx + 0.15 * gw, yt));
                    path.cubicTo(QPointF(cx + 0.1 * gw, yt + 0.5 * h), QPointF(cx + 0.8 * gw, yt + 0.3 * h),
                                 QPointF(cx + 0.6 * gw, yt + 0.7 * h));
                    p.drawPath(path);
                    break;
                }
                case 2:
                    p.drawEllipse(QRectF(cx + 0.1 * gw, yt + 0.1 * h, 0.6 * gw, 0.4 * h));
                    p.drawLine(QPointF(cx + 0.7 * gw, yt + 0.3 * h), QPointF(cx + 0.7 * gw, yt + 0.72 * h));
                    break;
                default:
                    p.drawLine(QPointF(cx + 0.1 * gw, yt), QPointF(cx + 0.4 * gw, yt + 0.65 * h));
                    p.drawLine(QPointF(cx + 0.75 * gw, yt), QPointF(cx + 0.45 * gw, yt + 0.4 * h));
                    break;
                }
                // drawArc counts in sixteenths of a degree, so 180 * 16 starting at 0 is the upper
                // half of the ellipse.
                if (unit(rng) < 0.25) // a vowel sign above the head line
                    p.drawArc(QRectF(cx + 0.2 * gw, top - 0.1 * h, 0.5 * gw, 0.3 * h), 0, 180 * 16);
                if (unit(rng) < 0.2) // a subjoined letter below
                    p.drawLine(QPointF(cx + 0.3 * gw, yt + 0.75 * h), QPointF(cx + 0.7 * gw, yt + 0.95 * h));
                cx += gw;
            }
            // The brush is filled for the dot alone and cleared again, or the loops of the
            // following glyphs would come out solid.
            p.setBrush(color);
            p.drawEllipse(QPointF(cx + 0.1 * h, yt + 0.04 * h), 0.06 * h, 0.06 * h);
            p.setBrush(Qt::NoBrush);
            cx += 0.3 * h;
        }
    } else if (st.script == Script::Mongolian) {
        // Words along a stem, with teeth, loops and tails.
        const double ym = top + 0.5 * h;
        while (cx < right - 0.8 * h) {
            // The stem is cut at the right end. The loop condition guarantees more than 0.8 h of
            // room, so even a cut word is longer than that.
            const double len = std::min(h * r(1.2, 3.8), right - cx);
            p.drawLine(QPointF(cx, ym), QPointF(cx + len, ym));
            for (double t = cx + 0.2 * h; t < cx + len - 0.1 * h; t += h * r(0.22, 0.4)) {
                // One draw picks the mark: 45 percent a tooth upwards, 25 percent a stroke
                // downwards, 15 percent a loop, and the remaining 15 percent leave the stem bare.
                const double k = unit(rng);
                if (k < 0.45)
                    p.drawLine(QPointF(t, ym), QPointF(t - 0.08 * h, ym - r(0.2, 0.42) * h));
                else if (k < 0.7)
                    p.drawLine(QPointF(t, ym), QPointF(t + 0.05 * h, ym + r(0.2, 0.4) * h));
                else if (k < 0.85)
                    p.drawEllipse(QRectF(t - 0.1 * h, ym - 0.32 * h, 0.2 * h, 0.32 * h));
            }
            QPainterPath tail(QPointF(cx + len, ym));
            tail.quadTo(QPointF(cx + len + 0.2 * h, ym + 0.1 * h), QPointF(cx + len + 0.1 * h, ym + 0.4 * h));
            p.drawPath(tail);
            cx += len + h * r(0.35, 0.6);
        }
    } else {
        // Joined letters on a base line with tall strokes, bowls and dots.
        const double yb = top + 0.68 * h;
        while (cx < right - 0.6 * h) {
            const double len = std::min(h * r(0.8, 2.6), right - cx);
            p.drawLine(QPointF(cx, yb), QPointF(cx + len, yb));
            for (double t = cx + 0.15 * h; t < cx + len; t += h * r(0.2, 0.38)) {
                // Here the shares are 25 percent tall strokes, 25 percent bowls and 15 percent
                // loops; 35 percent add nothing to the base line.
                const double k = unit(rng);
                if (k < 0.25)
                    p.drawLine(QPointF(t, yb), QPointF(t, yb - r(0.55, 0.72) * h));
                else if (k < 0.5)
                    p.drawArc(QRectF(t - 0.1 * h, yb - 0.25 * h, 0.2 * h, 0.5 * h), 0, 180 * 16);
                else if (k < 0.65)
                    p.drawEllipse(QRectF(t - 0.08 * h, yb - 0.22 * h, 0.18 * h, 0.22 * h));
                // Dots are decided apart from the letter shape: 30 percent of the places get one,
                // below or above the base line with equal chance.
                if (unit(rng) < 0.3) {
                    p.setBrush(color);
                    p.drawEllipse(QPointF(t, yb + (unit(rng) < 0.5 ? 0.22 : -0.45) * h), 0.05 * h, 0.05 * h);
                    p.setBrush(Qt::NoBrush);
                }
            }
            cx += len + h * r(0.3, 0.5);
        }
    }
    p.restore();
}

void portrait(QPainter& p, const QRectF& box, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    p.save();
    // The shoulders reach 0.55 w to each side of a centre that itself wanders by up to 0.03 w, so
    // without the clip they would spill out of the photo.
    p.setClipRect(box);
    p.fillRect(box, QColor(245, 247, 250));
    const double w = box.width(), h = box.height(), cx = box.center().x() + (u(rng) - 0.5) * 0.06 * w;
    // The tone runs from 170 to 229 and serves as red; green and blue are fixed shares of it, so
    // only the brightness varies.
    const int skin = 170 + static_cast<int>(u(rng) * 60);
    const QColor skinC(skin, skin * 0.82, skin * 0.68);
    const int cloth = static_cast<int>(u(rng) * 80);
    // Shoulders and clothes.
    QPainterPath body;
    body.moveTo(cx - 0.55 * w, box.bottom());
    body.cubicTo(cx - 0.5 * w, box.top() + 0.72 * h, cx - 0.2 * w, box.top() + 0.7 * h, cx,
                 box.top() + 0.7 * h);
    body.cubicTo(cx + 0.2 * w, box.top() + 0.7 * h, cx + 0.5 * w, box.top() + 0.72 * h,
                 cx + 0.55 * w, box.bottom());
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(cloth + 20, cloth + 25, cloth + 40));
    p.drawPath(body);
    p.setBrush(skinC);
    p.drawRect(QRectF(cx - 0.09 * w, box.top() + 0.55 * h, 0.18 * w, 0.17 * h));
    // Hair behind the head, then the face.
    const double fw = (0.5 + 0.08 * u(rng)) * w, fh = (0.5 + 0.05 * u(rng)) * h;
    const QRectF face(cx - fw / 2, box.top() + 0.16 * h, fw, fh);
    const int hair = static_cast<int>(u(rng) * 50);
    p.setBrush(QColor(hair, hair * 0.9, hair * 0.8));
    // The hair ellipse is wider than the face and starts above it. The face drawn next begins 8
    // percent lower than its own box, which leaves a hairline showing, so the order of these two
    // matters.
    p.drawEllipse(face.adjusted(-0.06 * w, -0.07 * h, 0.06 * w, -0.25 * fh));
    p.setBrush(skinC);
    p.drawEllipse(face.adjusted(0, 0.08 * fh, 0, 0));
    p.setBrush(QColor(40, 30, 25));
    const double ey = face.top() + 0.48 * fh;
    p.drawEllipse(QPointF(cx - 0.2 * fw, ey), 0.05 * fw, 0.03 * fh);
    p.drawEllipse(QPointF(cx + 0.2 * fw, ey), 0.05 * fw, 0.03 * fh);
    p.setPen(QPen(QColor(150, 70, 60), std::max(1.0, 0.015 * w)));
    p.drawLine(QPointF(cx - 0.1 * fw, face.top() + 0.8 * fh),
               QPointF(cx + 0.1 * fw, face.top() + 0.8 * fh));
    p.restore();
}

// Each pair is the top and bottom of a band as fractions of the card's height; the pairs with L
// are for the labels. Address lines are given by the first top, the step and the height instead.
// The tables below are filled by position, so the order of the fields must not change.
struct Rows {
    double name0, name1, nameL0, nameL1;
    double sex0, sex1, sexL0, sexL1;
    double birth0, birth1, birthL0, birthL1;
    double addr0, addrStep, addrH, addrL0, addrL1;
};

// The plain card, and a bilingual one whose Chinese lines sit lower to leave room for the
// second script's line above each of them.
const Rows kPlainRows = {0.175, 0.222, 0.185, 0.215, 0.298, 0.340, 0.305, 0.335,
                         0.413, 0.455, 0.42,  0.45,  0.53,  0.078, 0.042, 0.535, 0.565};
// The address step is 0.1 here against 0.078 on the plain card. A 0.04 band leaves 0.06 free, and
// the second-script line needs 0.85 * 0.04 + 0.008 = 0.042 of it.
const Rows kBilingualRows = {0.19,  0.232, 0.197, 0.225, 0.31, 0.349, 0.316, 0.344, 0.42,
                             0.458, 0.426, 0.453, 0.525, 0.1,  0.04,  0.53,  0.558};
} // namespace

QImage PaintFront(const CardData& c, double dpi, const PrintStyle& st)
{
    // The XOR constant differs from the one in PaintBack, so one portrait seed gives the two sides
    // different patterns, and neither repeats the portrait's own sequence.
    QImage img = blankCard(dpi, c.portraitSeed ^ 0x5bd1e995, true, st);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double ppm = dpi / 25.4, W = img.width(), H = img.height();
    // Offsets as fractions of the card: labels move with the whole print, values also on their own.
    const double lsx = st.printShift.x() * ppm / W, lsy = st.printShift.y() * ppm / H;
    // Value shifts add to the print shift. With a print shift of 1 mm and a value shift of 0.5 mm
    // in x, labels move by 1 / 85.6, about 0.0117 of the width, and values by about 0.0175.
    const double vsx = lsx + st.valueShift.x() * ppm / W, vsy = lsy + st.valueShift.y() * ppm / H;
    const QString& lf = st.labelFont;
    const QString& vf = st.valueFont;
    const bool two = st.script != Script::None;
    const Rows& r = two ? kBilingualRows : kPlainRows;
    // Another printer's spacing and type size, applied only when asked so that the plain
    // card's positions stay exactly as they were.
    auto rowOf = [&](double y) { return st.lineSpacing == 1 ? y : r.name0 + (y - r.name0) * st.lineSpacing; };
    // Spacing comes first and stretches the distance from the name row; both edges are mapped, so
    // the band grows with it. Scaling then works about the band's middle: 0.175 to 0.222 at scale
    // 1.2 becomes 0.1703 to 0.2267.
    auto sized = [&](double& y0, double& y1, bool spaced) {
        if (spaced)
            y0 = rowOf(y0), y1 = rowOf(y1);
        if (st.typeScale != 1) {
            const double c = (y0 + y1) / 2, half = (y1 - y0) / 2 * st.typeScale;
            y0 = c - half, y1 = c + half;
        }
    };
    auto label = [&](double x, double y0, double y1, const char* s, bool spaced = true) {
        sized(y0, y1, spaced);
        text(p, img, x + lsx, y0 + lsy, y1 + lsy, s, kLabel, lf);
    };
    // The birth row's 年 月 日 follow the values they mark.
    const double apart = st.valueGap;
    auto value = [&](double x, double y0, double y1, const std::string& s, bool bold) {
        sized(y0, y1, true);
        text(p, img, x + vsx + apart, y0 + vsy, y1 + vsy, s, kInk, vf, 0, bold);
    };
    // Counts up by one for each second-script line, so no two lines on a card share a seed. The
    // order of the calls to above() therefore fixes what each line looks like.
    uint64_t lineSeed = st.seed * 7919 + 1;
    // The second script's line above a value (or label), about as long as the Chinese one.
    auto above = [&](double x, double y0, double y1, double chineseWidth, double maxWidth, bool isLabel) {
        std::mt19937_64 lr(lineSeed);
        // The length is 0.8 to 1.6 times the Chinese text's, at least 0.06 and at most maxWidth. A
        // label of 0.075 capped at 0.075 thus gets between 0.06 and 0.075.
        const double width = std::min(maxWidth, std::max(0.06, chineseWidth * (0.8 + 0.8 * unit(lr))));
        // The number's label at 0.835 is past this limit and keeps its place, matching the label()
        // call that passes false for spaced.
        sized(y0, y1, y0 < 0.8);
        const double h = (y1 - y0) * 0.85, gap = 0.008;
        const double sx = isLabel ? lsx : vsx + st.valueGap, sy = isLabel ? lsy : vsy;
        scriptLine(p, img, x + sx, y0 - gap - h + sy, y0 - gap + sy, width, st, lineSeed++,
                   isLabel ? kLabel : kInk);
    };
    const double lx = 0.08, vx = 0.185;
    label(lx, r.nameL0, r.nameL1, "姓  名");
    value(vx, r.name0, r.name1, c.name, st.nameBold || st.valueBold);
    label(lx, r.sexL0, r.sexL1, "性  别");
    value(vx, r.sex0, r.sex1, c.sex, st.valueBold);
    label(0.305, r.sexL0, r.sexL1, "民  族");
    value(0.40, r.sex0, r.sex1, c.nation, st.valueBold);
    label(lx, r.birthL0, r.birthL1, "出  生");
    value(vx, r.birth0, r.birth1, std::to_string(c.birth.y), st.valueBold);
    label(0.29 + apart, r.birthL0, r.birthL1, "年");
    value(0.35, r.birth0, r.birth1, std::to_string(c.birth.m), st.valueBold);
    label(0.405 + apart, r.birthL0, r.birthL1, "月");
    value(0.46, r.birth0, r.birth1, std::to_string(c.birth.d), st.valueBold);
    label(0.515 + apart, r.birthL0, r.birthL1, "日");
    label(lx, r.addrL0, r.addrL1, "住  址");
    // Address lines are neither wrapped nor counted here; each string is set on its own row. On
    // the plain card the third runs from 0.686 to 0.728.
    for (size_t i = 0; i < c.addressLines.size(); ++i) {
        double y0 = r.addr0 + r.addrStep * i;
        value(vx, y0, y0 + r.addrH, c.addressLines[i], st.valueBold);
    }
    label(lx, 0.835, 0.87, "公民身份号码", false);
    if (two) {
        const double lw = 0.075;
        above(lx, r.nameL0, r.nameL1, lw, lw, true);
        above(lx, r.sexL0, r.sexL1, lw, lw, true);
        above(0.305, r.sexL0, r.sexL1, lw, lw, true);
        above(lx, r.birthL0, r.birthL1, lw, lw, true);
        above(lx, r.addrL0, r.addrL1, lw, lw, true);
        above(lx, 0.835, 0.87, 0.2, 0.2, true);
        above(vx, r.name0, r.name1, textWidth(img, r.name0, r.name1, c.name, vf), 0.2, false);
        above(vx, r.sex0, r.sex1, textWidth(img, r.sex0, r.sex1, c.sex, vf), 0.1, false);
        above(0.40, r.sex0, r.sex1, textWidth(img, r.sex0, r.sex1, c.nation, vf), 0.2, false);
        // A single line spans the year, month and day together, so it takes a fixed width rather
        // than a measured one.
        above(vx, r.birth0, r.birth1, 0.33, 0.36, false);
        for (size_t i = 0; i < c.addressLines.size(); ++i) {
            const double y0 = r.addr0 + r.addrStep * i;
            above(vx, y0, y0 + r.addrH, textWidth(img, y0, y0 + r.addrH, c.addressLines[i], vf), 0.44, false);
        }
    }
    // The number in OCR-B, its digits spread evenly across the row.
    QFont ocrb("OCR B");
    const double ns = st.numberScale;
    ocrb.setPixelSize(qRound(0.066 * ns * img.height()));
    p.setFont(ocrb);
    p.setPen(kInk);
    // Unlike the print and value shifts, numberShift is added as it is, already a fraction of the
    // card.
    const double nx = vsx + st.numberShift.x(), ny = vsy + st.numberShift.y();
    if (!st.numberFont.isEmpty()) {
        // Another font's digits, set as one string and spaced out to the width asked.
        QFont nf(st.numberFont);
        nf.setPixelSize(qRound(0.066 * ns * img.height()));
        const QString digits = QString::fromStdString(c.number);
        const double natural = QFontMetricsF(nf).horizontalAdvance(digits);
        // Only the gaps between digits share the missing width: 18 digits measuring 400 pixels,
        // with 500 wanted, get 100 / 17, about 5.9 pixels each. More than one digit is required to
        // avoid dividing by zero, and text that is already too wide is not squeezed.
        if (st.numberWidth > 0 && digits.size() > 1)
            nf.setLetterSpacing(QFont::AbsoluteSpacing,
                                std::max(0.0, (st.numberWidth * img.width() - natural) / (digits.size() - 1)));
        p.setFont(nf);
        p.drawText(QRectF((0.357 + nx) * img.width(), (0.80 + ny) * img.height(), img.width(), 0.1 * img.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, digits);
    }
    // Runs only when no other number font was set, so the number is drawn once. At scale 1 the
    // digits are 0.0315 of the width apart, which puts the eighteenth at 0.8925 before shifts.
    for (size_t i = 0; i < c.number.size() && st.numberFont.isEmpty(); ++i) {
        double x = (0.357 + nx + 0.0315 * ns * i) * img.width();
        p.drawText(QRectF(x, (0.80 + ny) * img.height(), 0.04 * ns * img.width(), 0.1 * img.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString(QChar(c.number[i])));
    }
    const QRectF photo((0.645 + vsx) * img.width(), (0.17 + vsy) * img.height(), 0.265 * img.width(),
                       0.56 * img.height());
    portrait(p, photo, c.portraitSeed);
    // White at alpha 150 over the finished portrait lifts black to about 150 and leaves white as
    // it is, which flattens the contrast.
    if (st.washedPhoto)
        p.fillRect(photo, QColor(255, 255, 255, 150));
    return img;
}

namespace {
// Ten corners, 36 degrees apart, alternate between the full radius and 0.4 of it. The angle is
// that of the first tip; y grows downwards, so -M_PI / 2 points it up.
void star(QPainter& p, QPointF c, double r, double angle, const QColor& color)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        double a = angle + i * M_PI / 5, rr = (i % 2 ? 0.4 : 1.0) * r;
        QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    p.fillPath(path, color);
}
} // namespace

// Draws the emblem in one of two forms, then the titles and labels with the print shift, and the
// authority and term with the value shift added. The style's line spacing, type scale and value
// gap have no effect on this side.
QImage PaintBack(const CardData& c, double dpi, const PrintStyle& st)
{
    QImage img = blankCard(dpi, c.portraitSeed ^ 0x9e3779b9, false, st);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double W = img.width(), H = img.height(), ppm = dpi / 25.4;
    const double lsx = st.printShift.x() * ppm / W, lsy = st.printShift.y() * ppm / H;
    const double vsx = lsx + st.valueShift.x() * ppm / W, vsy = lsy + st.valueShift.y() * ppm / H;
    const QPointF centre((0.15 + lsx) * W, (0.23 + lsy) * H);
    // The radius depends on the height alone, so the emblem stays round.
    const double r = 0.13 * H;
    const QColor gold(240, 195, 50);
    if (st.fullEmblem) {
        // The emblem drawn simply: a red field, a ring of wheat, the gate and five stars.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(205, 35, 35));
        p.drawEllipse(centre, r, r);
        p.setBrush(gold);
        for (int i = 0; i < 28; ++i) {
            // The first 14 grains cover the lower arc from 0.15 to 0.85 of pi. For the others the
            // added pi is taken off again, the angle mirrored and the sine's sign flipped, which
            // gives the upper arc: i = 14 has a = 1.15 pi and ea = 0.85 pi. Gaps remain at the
            // left and right.
            const double a = M_PI * (0.15 + 0.7 * (i % 14) / 13.0) + (i < 14 ? 0 : M_PI);
            const double ea = i < 14 ? a : M_PI - (a - M_PI);
            QPointF q(centre.x() + 0.88 * r * std::cos(ea), centre.y() + 0.88 * r * std::sin(ea) * (i < 14 ? 1 : -1));
            p.drawEllipse(q, 0.09 * r, 0.05 * r);
        }
        star(p, QPointF(centre.x(), centre.y() - 0.42 * r), 0.22 * r, -M_PI / 2, gold);
        for (int i = 0; i < 4; ++i) {
            const double a = -M_PI / 2 + (i - 1.5) * 0.45;
            star(p, QPointF(centre.x() + 0.5 * r * std::cos(a) * 1.1, centre.y() - 0.42 * r + 0.35 * r * std::sin(a + M_PI / 2) * 0.6),
                 0.08 * r, -M_PI / 2, gold);
        }
        // The gate: a base, a body and two roofs.
        p.setBrush(gold);
        p.drawRect(QRectF(centre.x() - 0.5 * r, centre.y() + 0.32 * r, r, 0.12 * r));
        p.drawRect(QRectF(centre.x() - 0.38 * r, centre.y() + 0.08 * r, 0.76 * r, 0.24 * r));
        QPolygonF roof;
        roof << QPointF(centre.x() - 0.55 * r, centre.y() + 0.1 * r) << QPointF(centre.x() + 0.55 * r, centre.y() + 0.1 * r)
             << QPointF(centre.x() + 0.35 * r, centre.y() - 0.05 * r) << QPointF(centre.x() - 0.35 * r, centre.y() - 0.05 * r);
        p.drawPolygon(roof);
        // Back to the field's red for five openings in the gate. They are painted over the gold
        // body, so they must come after it.
        p.setBrush(QColor(205, 35, 35));
        for (int i = 0; i < 5; ++i)
            p.drawRect(QRectF(centre.x() - 0.3 * r + i * 0.13 * r, centre.y() + 0.16 * r, 0.07 * r, 0.16 * r));
    } else {
        // The emblem: a red disc with a golden star and rings.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(200, 30, 35));
        p.drawEllipse(centre, r, r);
        p.setPen(QPen(QColor(230, 180, 40), std::max(1.0, 0.012 * H)));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 0.8 * r, 0.8 * r);
        QPainterPath starPath;
        for (int i = 0; i < 10; ++i) {
            double a = -M_PI / 2 + i * M_PI / 5, rr = (i % 2 ? 0.18 : 0.45) * r;
            QPointF pt(centre.x() + rr * std::cos(a), centre.y() + rr * std::sin(a));
            if (i == 0)
                starPath.moveTo(pt);
            else
                starPath.lineTo(pt);
        }
        starPath.closeSubpath();
        p.fillPath(starPath, gold);
    }
    const QString& lf = st.labelFont;
    const QString& vf = st.valueFont;
    // The last argument is letter spacing as a fraction of the card's width; 0.012 is about 12
    // pixels at 300 dpi.
    text(p, img, 0.34 + lsx, 0.13 + lsy, 0.21 + lsy, "中华人民共和国", kInk, lf, 0.012);
    text(p, img, 0.32 + lsx, 0.30 + lsy, 0.42 + lsy, "居民身份证", kInk, lf, 0.03);
    text(p, img, 0.19 + lsx, 0.685 + lsy, 0.72 + lsy, "签发机关", kInk, lf);
    text(p, img, 0.39 + vsx, 0.68 + vsy, 0.722 + vsy, c.authority, kInk, vf, 0, st.valueBold);
    text(p, img, 0.19 + lsx, 0.805 + lsy, 0.84 + lsy, "有效期限", kInk, lf);
    // Pads with zeros, so 7 March 2015 reads 2015.03.07. That is ten characters, well within the
    // buffer.
    auto dotted = [](const idcard::Date& d) {
        char buf[16];
        snprintf(buf, sizeof buf, "%04d.%02d.%02d", d.y, d.m, d.d);
        return std::string(buf);
    };
    // An end date that is not valid means a term without end, printed as 长期 after the dash.
    std::string term = dotted(c.validFrom) + "-" + (c.validTo.valid() ? dotted(c.validTo) : "长期");
    text(p, img, 0.39 + vsx, 0.80 + vsy, 0.842 + vsy, term, kInk, vf, 0, st.valueBold);
    return img;
}
