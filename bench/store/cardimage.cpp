/*
 * Makes the inputs for the store benchmarks: a card picture drawn over a grainy ground and saved
 * as JPEG, and person records that differ only in their number. The picture needs a running
 * QGuiApplication, since it draws text.
 */
#include "cardimage.h"

#include "platform/gbtext.h"

#include <cstdio>

#include <QImage>
#include <QPainter>

#include <random>

bool WriteCardJpeg(const std::string& path)
{
    QImage card(1011, 638, QImage::Format_RGB888);
    std::mt19937 rng(3);
    // A pale pattern with grain, so the file has a scan's size rather than a flat colour's.
    for (int y = 0; y < card.height(); ++y) {
        uchar* line = card.scanLine(y);
        for (int x = 0; x < card.width(); ++x) {
            const int n = static_cast<int>(rng() % 24);
            // The last column with the largest grain gives 200 + 39 + 11 = 250, so this byte does
            // not wrap past 255.
            line[3 * x] = static_cast<uchar>(200 + (x * 40 / 1011) + n / 2);
            line[3 * x + 1] = static_cast<uchar>(210 + n);
            line[3 * x + 2] = static_cast<uchar>(225 + (y * 20 / 638) + n / 3 - 8);
        }
    }
    QPainter p(&card);
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("WenQuanYi Zen Hei"), 36));
    p.drawText(190, 160, QStringLiteral("张三"));
    p.drawText(360, 560, QStringLiteral("11010519800507001X"));
    p.end();
    return card.save(QString::fromStdString(path), "JPG", 90);
}

PersonCard BenchRecord(int i)
{
    PersonCard r;
    r.name = QStringLiteral("张三");
    r.sex = QStringLiteral("男");
    r.nation = QStringLiteral("汉");
    r.birth = {1980, 5, 7};
    r.birthText = QStringLiteral("1980年5月7日");
    r.address = QStringLiteral("北京市东城区景山前街4号");
    // Padding keeps the number at 18 characters: index 12 ends in 0012.
    r.number = QString::asprintf("11010519800507%04d", i % 10000);
    return r;
}
