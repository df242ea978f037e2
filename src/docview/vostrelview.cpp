/*
 * Paints the document's display copy across the pane's width inside a scroll area, and hands the
 * print commands to the program's shared printer. OnInitialUpdate takes the pane's size as the
 * scroll range, and the range follows later resizes until the first paint after it. Nothing is
 * drawn before the document reaches state 3.
 */
#include "docview/vostrelview.h"

#include "cdc.h"
#include "docview/doctemplate.h"
#include "docview/resultpage.h"
#include "docview/vostreldoc.h"
#include "image/dibimage.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

CVostrelView::CVostrelView(CVostrelDoc* doc, QWidget* parent) : QAbstractScrollArea(parent), m_doc(doc)
{
    setObjectName(QStringLiteral("imageView"));
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

void CVostrelView::OnInitialUpdate()
{
    m_initialised = true;
    m_totalSize = viewport()->size();
    updateScrollBars();
    viewport()->update();
}

void CVostrelView::updateScrollBars()
{
    const QSize page = viewport()->size();
    // A pane that still holds the whole range once its scroll bars are gone shows none; the
    // window settles a pixel or two after it is first shown.
    const QSize room = maximumViewportSize();
    // The slack is 2 pixels each way: a range of 600 by 400 in a room of 599 by 398 shows no bars,
    // while a room 597 wide does.
    if (m_totalSize.width() - room.width() <= 2 && m_totalSize.height() - room.height() <= 2) {
        horizontalScrollBar()->setRange(0, 0);
        verticalScrollBar()->setRange(0, 0);
        return;
    }
    horizontalScrollBar()->setRange(0, qMax(0, m_totalSize.width() - page.width()));
    horizontalScrollBar()->setPageStep(page.width());
    verticalScrollBar()->setRange(0, qMax(0, m_totalSize.height() - page.height()));
    verticalScrollBar()->setPageStep(page.height());
}

void CVostrelView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // The range stays what it was when first shown; before that it follows the pane.
    if (m_totalSize.isEmpty() || !m_initialised || !m_painted)
        m_totalSize = viewport()->size();
    updateScrollBars();
}

// QRect's bottom is the last row inside, hence the -1: a 640 by 400 image in a pane 320 wide from
// top 0 gets 200 rows and bottom 199. Without a positive image width the pane is returned
// unchanged.
QRect CVostrelView::FitToWidth(const QRect& client, int imageWidth, int imageHeight)
{
    QRect dest = client;
    if (imageWidth > 0)
        dest.setBottom(client.top() + imageHeight * client.width() / imageWidth - 1);
    return dest;
}

void CVostrelView::OnDraw(QPainter& painter, const QRect& client)
{
    if (!m_doc || m_doc->m_image.IsEmpty() || m_doc->m_nState != 3)
        return;
    const BITMAPINFOHEADER* header = m_doc->m_image.Header();
    const int w = header->biWidth;
    const int h = header->biHeight;
    const QRect d = FitToWidth(client, w, h);
    CPainterDC dc(&painter);
    // RECT ends one past the last pixel, so 1 is added to QRect's inclusive right and bottom.
    PaintDib(&dc, m_doc->m_image.ImageBlock(), RECT{d.left(), d.top(), d.right() + 1, d.bottom() + 1},
             header, RECT{0, 0, w, h}, m_doc->m_image.Palette());
}

void CVostrelView::paintEvent(QPaintEvent*)
{
    // Becomes true with the first paint after OnInitialUpdate; from then on resizeEvent keeps a
    // non-empty range as it is.
    m_painted = m_initialised;
    QPainter painter(viewport());
    // The shift applies the scroll position, so OnDraw can work from the pane's own rectangle.
    painter.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    OnDraw(painter, viewport()->rect());
}

// The print commands use the printer the program shares; without one nothing is printed.
void CVostrelView::OnFilePrint()
{
    if (QPrinter* printer = CDocTemplate::Instance().Printer())
        PrintResult(this, ResultPrintMode::Dialog, *printer);
}

void CVostrelView::OnFilePrintDirect()
{
    if (QPrinter* printer = CDocTemplate::Instance().Printer())
        PrintResult(this, ResultPrintMode::Direct, *printer);
}

void CVostrelView::OnFilePrintPreview()
{
    if (QPrinter* printer = CDocTemplate::Instance().Printer())
        PrintResult(this, ResultPrintMode::Preview, *printer);
}
