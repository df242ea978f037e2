#include "cardpainter.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <random>

namespace {
const QColor kLabel(20, 110, 185);
const QColor kInk(12, 12, 12);
const char* kFace = "WenQuanYi Zen Hei";

QImage blankCard(double dpi, uint64_t seed, bool front)
{
    const double ppm = dpi / 25.4;
    QImage img(qRound(85.6 * ppm), qRound(54.0 * ppm), QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, img.width(), img.height());
    g.setColorAt(0, front ? QColor(232, 241, 250) : QColor(238, 244, 250));
    g.setColorAt(1, QColor(250, 236, 240));
    p.fillRect(img.rect(), g);
    // Guilloche: families of fine interleaved waves, light enough to stay behind the print.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double w = img.width(), h = img.height();
    for (int fam = 0; fam < 3; ++fam) {
        QColor c = fam == 1 ? QColor(235, 160, 190, 70) : QColor(120, 170, 225, 60);
        p.setPen(QPen(c, std::max(1.0, 0.08 * ppm)));
        const double freq = 2 + 4 * u(rng), amp = h * (0.04 + 0.06 * u(rng));
        const double phase0 = u(rng) * 6.28;
        for (int k = 0; k < 24; ++k) {
            QPainterPath path;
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
    return img;
}

// Draws text whose glyphs fill the band from y0 to y1 (fractions of the height).
void text(QPainter& p, const QImage& img, double x, double y0, double y1, const std::string& s,
          const QColor& color, const char* face = kFace, double spacing = 0)
{
    const double h = (y1 - y0) * img.height();
    QFont f(face);
    f.setPixelSize(std::max(6, qRound(h * 1.08)));
    if (spacing > 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing * img.width());
    p.setFont(f);
    p.setPen(color);
    const double pad = h;
    p.drawText(QRectF(x * img.width(), y0 * img.height() - pad, img.width(), h + 2 * pad),
               Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(s));
}

void portrait(QPainter& p, const QRectF& box, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    p.save();
    p.setClipRect(box);
    p.fillRect(box, QColor(245, 247, 250));
    const double w = box.width(), h = box.height(), cx = box.center().x() + (u(rng) - 0.5) * 0.06 * w;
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
} // namespace

QImage PaintFront(const CardData& c, double dpi)
{
    QImage img = blankCard(dpi, c.portraitSeed ^ 0x5bd1e995, true);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const double lx = 0.08, vx = 0.185;
    text(p, img, lx, 0.185, 0.215, "姓  名", kLabel);
    text(p, img, vx, 0.175, 0.222, c.name, kInk);
    text(p, img, lx, 0.305, 0.335, "性  别", kLabel);
    text(p, img, vx, 0.298, 0.340, c.sex, kInk);
    text(p, img, 0.305, 0.305, 0.335, "民  族", kLabel);
    text(p, img, 0.40, 0.298, 0.340, c.nation, kInk);
    text(p, img, lx, 0.42, 0.45, "出  生", kLabel);
    text(p, img, vx, 0.413, 0.455, std::to_string(c.birth.y), kInk);
    text(p, img, 0.29, 0.42, 0.45, "年", kLabel);
    text(p, img, 0.35, 0.413, 0.455, std::to_string(c.birth.m), kInk);
    text(p, img, 0.405, 0.42, 0.45, "月", kLabel);
    text(p, img, 0.46, 0.413, 0.455, std::to_string(c.birth.d), kInk);
    text(p, img, 0.515, 0.42, 0.45, "日", kLabel);
    text(p, img, lx, 0.535, 0.565, "住  址", kLabel);
    for (size_t i = 0; i < c.addressLines.size(); ++i) {
        double y0 = 0.53 + 0.078 * i;
        text(p, img, vx, y0, y0 + 0.042, c.addressLines[i], kInk);
    }
    text(p, img, lx, 0.835, 0.87, "公民身份号码", kLabel);
    // The number in OCR-B, its digits spread evenly across the row.
    QFont ocrb("OCR B");
    ocrb.setPixelSize(qRound(0.066 * img.height()));
    p.setFont(ocrb);
    p.setPen(kInk);
    for (size_t i = 0; i < c.number.size(); ++i) {
        double x = (0.357 + 0.0315 * i) * img.width();
        p.drawText(QRectF(x, 0.80 * img.height(), 0.04 * img.width(), 0.1 * img.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString(QChar(c.number[i])));
    }
    const QRectF photo(0.645 * img.width(), 0.17 * img.height(), 0.265 * img.width(),
                       0.56 * img.height());
    portrait(p, photo, c.portraitSeed);
    return img;
}

QImage PaintBack(const CardData& c, double dpi)
{
    QImage img = blankCard(dpi, c.portraitSeed ^ 0x9e3779b9, false);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The emblem: a red disc with a golden star and rings.
    const double W = img.width(), H = img.height();
    const QPointF centre(0.15 * W, 0.23 * H);
    const double r = 0.13 * H;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 35));
    p.drawEllipse(centre, r, r);
    p.setPen(QPen(QColor(230, 180, 40), std::max(1.0, 0.012 * H)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 0.8 * r, 0.8 * r);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        double a = -M_PI / 2 + i * M_PI / 5, rr = (i % 2 ? 0.18 : 0.45) * r;
        QPointF pt(centre.x() + rr * std::cos(a), centre.y() + rr * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    p.fillPath(star, QColor(240, 195, 50));
    text(p, img, 0.34, 0.13, 0.21, "中华人民共和国", kInk, kFace, 0.012);
    text(p, img, 0.32, 0.30, 0.42, "居民身份证", kInk, kFace, 0.03);
    text(p, img, 0.19, 0.685, 0.72, "签发机关", kInk);
    text(p, img, 0.39, 0.68, 0.722, c.authority, kInk);
    text(p, img, 0.19, 0.805, 0.84, "有效期限", kInk);
    auto dotted = [](const idcard::Date& d) {
        char buf[16];
        snprintf(buf, sizeof buf, "%04d.%02d.%02d", d.y, d.m, d.d);
        return std::string(buf);
    };
    std::string term = dotted(c.validFrom) + "-" + (c.validTo.valid() ? dotted(c.validTo) : "长期");
    text(p, img, 0.39, 0.80, 0.842, term, kInk);
    return img;
}
