/*
 * Paints the backdrop behind the document windows: a valid colour wins over the bitmap, and with
 * neither the base class paints.
 */
#include "app/mainclient.h"

#include <QPaintEvent>
#include <QPainter>

QString BitmapResourcePath(int id) { return QStringLiteral(":/res/bitmap%1.png").arg(id); }

CMainClient::CMainClient(QWidget* parent) : QMdiArea(parent)
{
    setObjectName(QStringLiteral("mdiClient"));
}

bool CMainClient::SetBitmap(int id)
{
    setUpdatesEnabled(false);
    // Dropped before loading, so a failed load leaves no picture rather than the old one.
    m_pBkBitmap.reset();
    auto bmp = std::make_unique<QPixmap>(BitmapResourcePath(id));
    const bool ok = !bmp->isNull();
    if (ok)
        m_pBkBitmap = std::move(bmp);
    setUpdatesEnabled(true);
    viewport()->update();
    return ok;
}

void CMainClient::paintEvent(QPaintEvent* event)
{
    if (!m_crBack.isValid() && !m_pBkBitmap) {
        QMdiArea::paintEvent(event);
        return;
    }
    // The area scrolls, so painting goes to its viewport, not the widget itself.
    QPainter p(viewport());
    const QRect client = viewport()->rect();
    if (m_crBack.isValid()) {
        p.fillRect(client, m_crBack);
        return;
    }
    // Tile from the top-left corner so a resize never shifts the pattern.
    const int bw = m_pBkBitmap->width();
    const int bh = m_pBkBitmap->height();
    // A 100-pixel tile in a 250-pixel width is drawn at 0, 100 and 200, the last one clipped.
    for (int x = 0; x < client.width(); x += bw)
        for (int y = 0; y < client.height(); y += bh)
            p.drawPixmap(x, y, *m_pBkBitmap);
}

void CMainClient::resizeEvent(QResizeEvent* event)
{
    QMdiArea::resizeEvent(event);
    if (m_pBkBitmap)
        viewport()->update();
}
