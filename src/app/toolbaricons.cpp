/*
 * Paints the program's icons at run time, so no image files are needed. Both public functions draw
 * on a transparent canvas in the same few colours, and they share drawCard, which scales its card
 * to the rectangle it is given.
 */
#include "app/toolbaricons.h"

#include "app/resource.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

const QColor kInk(40, 60, 90);
const QColor kBlue(52, 110, 190);
const QColor kPaper(250, 250, 246);

// The fill is needed because a new QPixmap starts with undefined contents.
QPixmap canvas(int size = 16)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// All parts are fractions of r, so one routine serves every size. It leaves its own pen and brush
// set on the painter; a caller that draws on must choose its own.
void drawCard(QPainter& p, const QRectF& r)
{
    p.setPen(QPen(kInk, 1));
    p.setBrush(QColor(225, 236, 250));
    p.drawRoundedRect(r, 1.5, 1.5);
    p.setBrush(kBlue);
    p.setPen(Qt::NoPen);
    const qreal w = r.width(), h = r.height();
    // For the 10 x 6 card at (3.5, 2.5) in the open icon, the photo box starts at (9.9, 3.7) and
    // is 2.6 wide and 3.3 high.
    p.drawRect(QRectF(r.left() + w * 0.64, r.top() + h * 0.2, w * 0.26, h * 0.55));
    p.setPen(QPen(kInk, 1));
    for (int i = 0; i < 3; ++i) {
        // Text lines lie at 30, 50 and 70 percent of the height and end at 55 percent of the
        // width, short of the photo box at 64.
        const qreal y = r.top() + h * (0.3 + 0.2 * i);
        p.drawLine(QPointF(r.left() + w * 0.12, y), QPointF(r.left() + w * 0.55, y));
    }
}

} // namespace

// Coordinates are in pixels of the 16 x 16 canvas. Many edges lie on halves because a pen one
// pixel wide centred there fills exactly one pixel row or column and stays sharp under
// antialiasing.
QIcon ToolBarIcon(int command)
{
    QPixmap pm = canvas();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (command) {
    case res::ID_FILE_NEW: // a form and a pen
        p.setPen(QPen(kInk, 1));
        p.setBrush(kPaper);
        p.drawRect(QRectF(2.5, 1.5, 9, 13));
        p.drawLine(QPointF(4.5, 5), QPointF(9.5, 5));
        p.drawLine(QPointF(4.5, 8), QPointF(9.5, 8));
        p.setPen(QPen(kBlue, 2));
        p.drawLine(QPointF(8, 13), QPointF(14, 7));
        break;
    case res::ID_FILE_OPEN: // a card coming out of a folder
        p.setPen(QPen(QColor(140, 100, 20), 1));
        p.setBrush(QColor(240, 200, 90));
        p.drawRect(QRectF(1.5, 5.5, 13, 9));
        drawCard(p, QRectF(3.5, 2.5, 10, 6));
        break;
    case res::ID_SCAN_RECOGNIZE: // a scanner with its light bar
        p.setPen(QPen(kInk, 1));
        p.setBrush(QColor(200, 205, 215));
        p.drawRect(QRectF(1.5, 7.5, 13, 6));
        p.setBrush(kPaper);
        p.drawRect(QRectF(3.5, 2.5, 9, 5));
        p.setPen(QPen(QColor(60, 200, 90), 2));
        p.drawLine(QPointF(3, 10.5), QPointF(13, 10.5));
        break;
    case res::ID_FILE_PRINT: // a printer
        p.setPen(QPen(kInk, 1));
        p.setBrush(kPaper);
        p.drawRect(QRectF(4.5, 1.5, 7, 5));
        p.setBrush(QColor(170, 175, 185));
        p.drawRect(QRectF(1.5, 6.5, 13, 6));
        p.setBrush(kPaper);
        p.drawRect(QRectF(4.5, 10.5, 7, 4));
        break;
    case res::ID_QUERY: { // a magnifier over a card
        drawCard(p, QRectF(0.5, 1.5, 11, 7));
        p.setPen(QPen(kInk, 1.6));
        // Partly transparent, so the card drawn first still shows through the lens.
        p.setBrush(QColor(255, 255, 255, 160));
        p.drawEllipse(QPointF(9, 9), 3.5, 3.5);
        p.setPen(QPen(kInk, 2.2));
        p.drawLine(QPointF(11.5, 11.5), QPointF(15, 15));
        break;
    }
    case res::ID_RECOG_SETTINGS: // three sliders
        p.setPen(QPen(kInk, 1));
        for (int i = 0; i < 3; ++i) {
            // Gives y = 3.5, 8 and 12.5. The knobs below are 3 high with tops at 2, 6.5 and 11,
            // which centres each on its line; a changed spacing must be made in both places.
            const qreal y = 3.5 + 4.5 * i;
            p.drawLine(QPointF(1.5, y), QPointF(14.5, y));
        }
        p.setBrush(kBlue);
        p.drawRect(QRectF(9.5, 2, 3, 3));
        p.drawRect(QRectF(3.5, 6.5, 3, 3));
        p.drawRect(QRectF(7.5, 11, 3, 3));
        break;
    case res::ID_HELP_TOPICS: { // a question mark in a circle
        p.setPen(QPen(kBlue, 1));
        p.setBrush(QColor(220, 232, 250));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        QFont f = p.font();
        // A size in pixels keeps the mark inside the circle whatever the screen's resolution; a
        // point size would grow with it.
        f.setPixelSize(11);
        f.setBold(true);
        p.setFont(f);
        p.setPen(kBlue);
        p.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    // An unknown command gets a blank, fully transparent icon rather than a null one.
    default:
        break;
    }
    return QIcon(pm);
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Each size is drawn afresh instead of scaled from one picture, so the outline stays one pixel
    // wide in all three.
    for (int size : {16, 32, 48}) {
        QPixmap pm = canvas(size);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // Scales the 16-pixel layout: at size 32, m is 2 and the card is 29 x 20 at (1, 6).
        const qreal m = size / 16.0;
        drawCard(p, QRectF(0.5 * m, 3.0 * m, 15.0 * m - 1, 10.0 * m));
        icon.addPixmap(pm);
    }
    return icon;
}
