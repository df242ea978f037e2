/*
 * Carries out classic device-context drawing calls with a QPainter. A context either borrows a
 * running painter or is given a paged device, for which StartDoc creates a painter that EndDoc or
 * the destructor ends. Font, pen, text colour, stretch mode and line position are kept in the
 * context, so they can be set, and text measured, before a painter exists. Drawing without an
 * active painter does nothing, and calls with a result then return 0 or false. Printing runs
 * StartDoc, StartPage, drawing, EndPage and finally EndDoc.
 */
#include "cdc.h"

#include "platform/gbtext.h"

#include <QFontMetrics>
#include <QImage>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <climits>

namespace {

// A negative count means the text ends at its zero byte; otherwise count is a number of encoded
// bytes, not of characters.
QString unicode(const char* text, int count) {
    if (!text)
        return {};
    const size_t length = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    return gb::ToUnicode(std::string_view(text, length));
}

// The right and bottom edges lie just outside the rectangle, so the plain differences are its
// width and height.
QRect toQRect(const RECT& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

QColor toQColor(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

Qt::PenStyle penStyle(int style) {
    switch (style) {
    case PS_DASH:
        return Qt::DashLine;
    case PS_DOT:
        return Qt::DotLine;
    case PS_DASHDOT:
        return Qt::DashDotLine;
    case PS_DASHDOTDOT:
        return Qt::DashDotDotLine;
    case PS_NULL:
        return Qt::NoPen;
    default:
        return Qt::SolidLine;
    }
}

QFont fontFor(const CFont* font, const QPaintDevice* device) {
    QFont f;
    if (font && font->Height() > 0) {
        const QString face = gb::ToUnicode(font->FaceName());
        QStringList families;
        if (!face.isEmpty())
            families << face;
        // The CJK family stays in the list behind the chosen face, so Qt can take from it the
        // characters that face lacks.
        families << QString::fromLatin1(kCjkFontFamily);
        f.setFamilies(families);
        f.setPixelSize(font->Height());
        f.setWeight(static_cast<QFont::Weight>(std::clamp(font->Weight(), 100, 900)));
    } else {
        // The context's own font: 10 points at the device's resolution.
        f.setFamilies({QString::fromLatin1(kCjkFontFamily)});
        // Adding 36, half of 72, rounds to the nearest pixel: at 96 dpi (960 + 36) / 72 gives 13.
        const int dpi = device ? device->logicalDpiY() : 96;
        f.setPixelSize(std::max(1, (10 * dpi + 36) / 72));
    }
    return f;
}

// Without a selected pen, lines are solid black and one pixel wide. Widths below 1 are raised to
// 1.
QPen penFor(const CPen* pen) {
    if (!pen)
        return QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap);
    QPen p(toQColor(pen->Color()), std::max(1, pen->Width()), penStyle(pen->Style()), Qt::FlatCap);
    return p;
}

/// The part of a 24-bit bitmap named by a source rectangle, top line first, or a null image
/// when the bitmap or the rectangle is unusable. (xSrc, ySrc) counts from the lower-left
/// corner of a bottom-up bitmap and from the top-left corner of a top-down one.
QImage sourceImage(const void* bits, const BITMAPINFOHEADER* header, int xSrc, int ySrc, int width,
                   int height) {
    if (!bits || !header || header->biBitCount != 24 || header->biCompression != BI_RGB)
        return {};
    const int w = header->biWidth;
    // Widened to 64 bits before the sign is dropped, because the lowest 32-bit value has no
    // positive counterpart.
    const int64_t h = header->biHeight < 0 ? -int64_t{header->biHeight} : header->biHeight;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxDibPixels)
        return {};
    const QRect wanted(xSrc, ySrc, width, height);
    // A part reaching outside the bitmap is refused whole rather than clipped; copy() would fill
    // the outside area with blank pixels.
    if (width <= 0 || height <= 0 || !QRect(0, 0, w, int(h)).contains(wanted))
        return {};
    const auto stride = static_cast<qsizetype>(DibStride(w, 24));
    // A view of the caller's rows in storage order; copy() makes the part we keep our own.
    const QImage rows(static_cast<const uchar*>(bits), w, int(h), stride, QImage::Format_BGR888);
    // Storage row 0 is the bottom line of a bottom-up bitmap, so ySrc serves as a storage index
    // for both orders. With ySrc 10 and height 20, rows 10 to 29 are taken, and the flip then puts
    // row 29 on top.
    QImage part = rows.copy(wanted);
    if (header->biHeight > 0)
        part.mirror(false, true);
    return part;
}

} // namespace

// The painter stays the caller's: the context neither ends nor deletes it.
CPainterDC::CPainterDC(QPainter* painter, bool printing)
    : m_painter(painter), m_printing(printing) {
    if (m_painter) {
        applyFont();
        applyPen();
    }
}

// No painter exists until StartDoc, but device() already answers, so page size and text extents
// can be asked for beforehand.
CPainterDC::CPainterDC(QPagedPaintDevice* device) : m_pagedDevice(device), m_printing(true) {}

CPainterDC::~CPainterDC() {
    if (m_ownedPainter) {
        m_ownedPainter->end();
        delete m_ownedPainter;
    }
}

QPaintDevice* CPainterDC::device() const {
    if (m_painter && m_painter->device())
        return m_painter->device();
    return m_pagedDevice;
}

int CPainterDC::GetDeviceCaps(int index) const {
    const QPaintDevice* d = device();
    if (!d)
        return 0;
    switch (index) {
    case HORZRES:
        return d->width();
    case VERTRES:
        return d->height();
    case LOGPIXELSX:
        return d->logicalDpiX();
    case LOGPIXELSY:
        return d->logicalDpiY();
    default:
        return 0;
    }
}

// Does nothing while no painter is active; m_font keeps the choice and StartDoc calls this again
// once its painter runs.
void CPainterDC::applyFont() {
    if (m_painter && m_painter->isActive())
        m_painter->setFont(fontFor(m_font, device()));
}

void CPainterDC::applyPen() {
    if (m_painter && m_painter->isActive())
        m_painter->setPen(penFor(m_pen));
}

// The pointer is kept and read again at later text calls, so the font must live as long as it is
// selected. The previous pointer is returned for the caller to put back; null selects the
// context's own font.
CFont* CPainterDC::SelectObject(CFont* font) {
    CFont* previous = m_font;
    m_font = font;
    applyFont();
    return previous;
}

CPen* CPainterDC::SelectObject(CPen* pen) {
    CPen* previous = m_pen;
    m_pen = pen;
    applyPen();
    return previous;
}

// Qt draws text with the painter's pen, so this colour is held apart; DrawText and TextOut set it
// for one call and leave the line pen as it was.
COLORREF CPainterDC::SetTextColor(COLORREF color) {
    const COLORREF previous = m_textColor;
    m_textColor = color;
    return previous;
}

CSize CPainterDC::GetTextExtent(const char* text, int count) const {
    const QFontMetrics metrics(fontFor(m_font, device()), device());
    return CSize(metrics.horizontalAdvance(unicode(text, count)), metrics.height());
}

// Single-line mode switches wrapping off, and vertical placement applies to it alone. With
// DT_CALCRECT nothing is drawn and no painter is needed: the right and bottom of the rectangle are
// moved to fit the text.
int CPainterDC::DrawText(const char* text, int count, RECT* rect, unsigned format) {
    if (!rect)
        return 0;
    const QString s = unicode(text, count);
    const QFont font = fontFor(m_font, device());
    const bool singleLine = format & DT_SINGLELINE;
    const bool wrap = (format & DT_WORDBREAK) && !singleLine;
    int flags = (format & DT_CENTER)  ? Qt::AlignHCenter
                : (format & DT_RIGHT) ? Qt::AlignRight
                                      : Qt::AlignLeft;
    const bool placedVertically = singleLine && (format & (DT_VCENTER | DT_BOTTOM));
    if (singleLine) {
        flags |= Qt::TextSingleLine;
        flags |= (format & DT_VCENTER)  ? Qt::AlignVCenter
                 : (format & DT_BOTTOM) ? Qt::AlignBottom
                                        : Qt::AlignTop;
    } else {
        flags |= Qt::AlignTop;
    }
    if (wrap)
        flags |= Qt::TextWordWrap;

    if (format & DT_CALCRECT) {
        const QFontMetrics metrics(font, device());
        if (singleLine || (!wrap && !s.contains(QLatin1Char('\n')))) {
            // One line measures exactly as GetTextExtent does.
            rect->right = rect->left + metrics.horizontalAdvance(s);
            rect->bottom = rect->top + metrics.height();
            return metrics.height();
        }
        // Unwrapped text gets a practically endless width; a quarter of INT_MAX leaves room for
        // adding the rectangle's position without overflow.
        const int width = wrap ? std::max(1, rect->right - rect->left) : INT_MAX / 4;
        const QRect bound =
            metrics.boundingRect(QRect(rect->left, rect->top, width, INT_MAX / 4),
                                 Qt::AlignLeft | Qt::AlignTop | (wrap ? Qt::TextWordWrap : 0), s);
        rect->right = rect->left + bound.width();
        rect->bottom = rect->top + bound.height();
        return bound.height();
    }
    if (!m_painter || !m_painter->isActive())
        return 0;
    m_painter->save();
    m_painter->setFont(font);
    m_painter->setPen(toQColor(m_textColor));
    const QRect target = toQRect(*rect);
    // Intersecting keeps a clip the painter already had; restore() below brings that one back.
    if (!(format & DT_NOCLIP))
        m_painter->setClipRect(target, Qt::IntersectClip);
    QRect drawn;
    m_painter->drawText(target, flags, s, &drawn);
    m_painter->restore();
    // Centred or bottom text returns the distance from the rectangle's top to the text's lower
    // edge. With top 100 and a 20-pixel line centred in 60 pixels, it covers rows 120 to 139, so
    // the result is 139 + 1 - 100 = 40.
    return placedVertically ? drawn.bottom() + 1 - rect->top : drawn.height();
}

bool CPainterDC::TextOut(int x, int y, const char* text, int count) {
    if (!m_painter || !m_painter->isActive())
        return false;
    const QFont font = fontFor(m_font, device());
    const QFontMetrics metrics(font, device());
    m_painter->save();
    m_painter->setFont(font);
    m_painter->setPen(toQColor(m_textColor));
    // The caller's y is the top of the text while Qt wants the baseline, so the ascent is added: y
    // 50 with ascent 12 draws at 62.
    m_painter->drawText(QPoint(x, y + metrics.ascent()), unicode(text, count));
    m_painter->restore();
    return true;
}

CPoint CPainterDC::MoveTo(int x, int y) {
    const CPoint previous = m_position;
    m_position = CPoint(x, y);
    return previous;
}

// The end point becomes the new position, so successive calls draw a connected line.
bool CPainterDC::LineTo(int x, int y) {
    if (!m_painter || !m_painter->isActive())
        return false;
    m_painter->drawLine(QPoint(m_position.x, m_position.y), QPoint(x, y));
    m_position = CPoint(x, y);
    return true;
}

bool CPainterDC::Rectangle(int left, int top, int right, int bottom) {
    if (!m_painter || !m_painter->isActive() || right <= left || bottom <= top)
        return false;
    m_painter->save();
    m_painter->setBrush(Qt::NoBrush);
    // Qt's one-pixel outline covers one column and row more than the size it is given. For left 10
    // and right 20 the width passed is 9, and the outline runs from column 10 to 19.
    m_painter->drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
    m_painter->restore();
    return true;
}

void CPainterDC::FillSolidRect(const RECT& rect, COLORREF color) {
    if (m_painter && m_painter->isActive())
        m_painter->fillRect(toQRect(rect), toQColor(color));
}

// A mode out of range is ignored, and the mode in force is still returned.
int CPainterDC::SetStretchBltMode(int mode) {
    const int previous = m_stretchMode;
    if (mode >= BLACKONWHITE && mode <= HALFTONE)
        m_stretchMode = mode;
    return previous;
}

int CPainterDC::SetDIBitsToDevice(int xDest, int yDest, int width, int height, int xSrc, int ySrc,
                                  unsigned startScan, unsigned scanLines, const void* bits,
                                  const BITMAPINFOHEADER* header, unsigned colorUse) {
    // Banded drawing (a start line other than 0) is not used by this program.
    if (!m_painter || !m_painter->isActive() || colorUse != DIB_RGB_COLORS || startScan != 0)
        return 0;
    const QImage part = sourceImage(bits, header, xSrc, ySrc, width, height);
    if (part.isNull())
        return 0;
    m_painter->drawImage(QPoint(xDest, yDest), part);
    return static_cast<int>(scanLines);
}

int CPainterDC::StretchDIBits(int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                              int ySrc, int srcWidth, int srcHeight, const void* bits,
                              const BITMAPINFOHEADER* header, unsigned colorUse, uint32_t rop) {
    if (!m_painter || !m_painter->isActive() || colorUse != DIB_RGB_COLORS || rop != SRCCOPY ||
        destWidth <= 0 || destHeight <= 0)
        return 0;
    const QImage part = sourceImage(bits, header, xSrc, ySrc, srcWidth, srcHeight);
    if (part.isNull())
        return 0;
    m_painter->save();
    // HALFTONE alone asks for smooth scaling. The hint is set between save() and restore() so that
    // it does not stay on a borrowed painter.
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform, m_stretchMode == HALFTONE);
    m_painter->drawImage(QRect(xDest, yDest, destWidth, destHeight), part);
    m_painter->restore();
    return srcHeight;
}

int CPainterDC::StartDoc(const char*) {
    if (m_inDoc)
        return 0;
    if (!m_painter) {
        if (!m_pagedDevice)
            return 0;
        auto* painter = new QPainter;
        // The new painter is stored in the context after begin() succeeds, so a failure leaves the
        // context as it was and StartDoc can be tried again.
        if (!painter->begin(m_pagedDevice)) {
            delete painter;
            return 0;
        }
        m_ownedPainter = m_painter = painter;
        // A font or pen selected before this point had no painter to go to, so both are applied
        // now.
        applyFont();
        applyPen();
    }
    m_inDoc = true;
    m_pagesStarted = 0;
    return 1;
}

int CPainterDC::StartPage() {
    if (!m_inDoc)
        return 0;
    // The paged device already has its first page when painting begins; asking for a new one there
    // would leave a blank sheet in front.
    if (m_pagesStarted > 0) {
        auto* paged = dynamic_cast<QPagedPaintDevice*>(device());
        if (!paged || !paged->newPage())
            return 0;
    }
    ++m_pagesStarted;
    return 1;
}

// Nothing is sent here: the page is closed by the next StartPage or by EndDoc.
int CPainterDC::EndPage() {
    return m_inDoc ? 1 : 0;
}

int CPainterDC::EndDoc() {
    if (!m_inDoc)
        return 0;
    m_inDoc = false;
    if (!m_ownedPainter)
        return 1;
    const bool ended = m_ownedPainter->end();
    delete m_ownedPainter;
    // Both pointers name the same painter and must be cleared together; a later StartDoc then
    // makes a new one and the destructor has nothing left to delete.
    m_ownedPainter = m_painter = nullptr;
    return ended ? 1 : 0;
}

int CPainterDC::AbortDoc() {
    // What was drawn stays with the device; a printer's own abort is its owner's call.
    const bool wasInDoc = m_inDoc;
    EndDoc();
    return wasInDoc ? 1 : 0;
}
