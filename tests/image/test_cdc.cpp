// The device context over QPainter: metrics, fonts, text placement, pens, print jobs.
#include "cdc.h"
#include "platform/gbtext.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Anything not exactly white counts as ink, so the faint edge pixels of smoothed text widen the
// result. The box grows by uniting 1 × 1 rectangles, and a blank image leaves it null, for which
// isEmpty() is true. As with any QRect, right() and bottom() name the last inked pixel, not the
// one after it.
QRect inkBounds(const QImage& image) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

/// A white canvas at a chosen resolution with a context drawing on it.
struct Canvas {
    // QImage stores its resolution in dots per metre, so 600 dpi becomes 600 / 0.0254 ≈ 23622. It
    // is set before the painter begins, so the context sees the chosen resolution from the start.
    explicit Canvas(int w, int h, int dpi = 96) : image(w, h, QImage::Format_RGB32) {
        image.fill(Qt::white);
        image.setDotsPerMeterX(qRound(dpi / 0.0254));
        image.setDotsPerMeterY(qRound(dpi / 0.0254));
        painter.begin(&image);
        dc = std::make_unique<CPainterDC>(&painter);
    }
    // Ends drawing and hands back the picture. The context goes first because it works through the
    // painter. Afterwards dc is null, so a test must do its measuring and drawing before this
    // call.
    QImage done() {
        dc.reset();
        painter.end();
        return image;
    }
    // Members are destroyed in reverse order, so a test that skips done() still drops the context
    // before the painter and the painter before the image it paints on. Keep this order.
    QImage image;
    QPainter painter;
    std::unique_ptr<CPainterDC> dc;
};

TEST(CdcTest, ReportsTheDeviceSizeAndResolution) {
    Canvas c(4760, 100, 600);
    EXPECT_EQ(c.dc->GetDeviceCaps(HORZRES), 4760);
    EXPECT_EQ(c.dc->GetDeviceCaps(VERTRES), 100);
    EXPECT_EQ(c.dc->GetDeviceCaps(LOGPIXELSX), 600);
    EXPECT_EQ(c.dc->GetDeviceCaps(LOGPIXELSY), 600);
    EXPECT_FALSE(c.dc->IsPrinting());

    QTemporaryDir dir;
    QPdfWriter pdf(dir.filePath("caps.pdf"));
    pdf.setResolution(600);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    // Without margins the printable area is the whole sheet: 210 mm / 25.4 × 600 ≈ 4961 across and
    // 297 mm / 25.4 × 600 ≈ 7016 down. The tolerance of 2 below absorbs rounding.
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    CPainterDC printer(&pdf);
    EXPECT_TRUE(printer.IsPrinting());
    EXPECT_EQ(printer.GetDeviceCaps(LOGPIXELSY), 600);
    EXPECT_NEAR(printer.GetDeviceCaps(HORZRES), 4960, 2) << "A4 across at 600 dpi";
    EXPECT_NEAR(printer.GetDeviceCaps(VERTRES), 7016, 2);
}

TEST(CdcTest, PointFontsAreSizedForTheContextTheyAreMadeFor) {
    Canvas c(100, 100, 600);
    CFont font;
    // Sizes are in tenths of a point: 19.5 × 600 / 72 = 162.5, rounded up to 163. Without a
    // context the font is sized for 96 dpi, so 120 gives 12 × 96 / 72 = 16.
    ASSERT_TRUE(font.CreatePointFont(195, "Times New Roman", c.dc.get()));
    EXPECT_EQ(font.Height(), 163) << "19.5 points at 600 dpi";
    CFont screen;
    screen.CreatePointFont(120, "Times New Roman");
    EXPECT_EQ(screen.Height(), 16) << "12 points at 96 dpi";

    // SelectObject returns the font that was selected before, and null when there was none. The
    // three calls in this test follow that chain.
    EXPECT_EQ(c.dc->SelectObject(&font), nullptr);
    const CSize big = c.dc->GetTextExtent("Tessivar");
    EXPECT_GE(big.cy, 163);
    EXPECT_EQ(c.dc->SelectObject(&screen), &font);
    // The small font is about a tenth of the big one's height (16 against 163), so a fifth leaves
    // room for rounded glyph widths.
    EXPECT_LT(c.dc->GetTextExtent("Tessivar").cx, big.cx / 5);
    EXPECT_EQ(c.dc->SelectObject(static_cast<CFont*>(nullptr)), &screen);
}

TEST(CdcTest, DrawTextPlacesSingleLinesByTheAlignmentFlags) {
    struct Case {
        unsigned format;
        const char* what;
    };
    // The rectangle is 320 × 100 with its centre at (200, 70). Its right edge is exclusive, so
    // right-aligned ink should end near 359.
    const RECT rect{40, 20, 360, 120};
    for (const Case& k : {Case{DT_LEFT | DT_SINGLELINE, "left"}, Case{DT_CENTER, "centre"},
                          Case{DT_RIGHT | DT_SINGLELINE, "right"},
                          Case{DT_CENTER | DT_SINGLELINE | DT_VCENTER, "middle"},
                          Case{DT_RIGHT | DT_SINGLELINE | DT_BOTTOM, "bottom"}}) {
        SCOPED_TRACE(k.what);
        Canvas c(400, 140);
        CFont font;
        font.CreateFont(24, FW_NORMAL, "DejaVu Sans");
        c.dc->SelectObject(&font);
        RECT r = rect;
        const int height = c.dc->DrawText("IIIIII", -1, &r, k.format);
        EXPECT_GT(height, 20);
        const QRect ink = inkBounds(c.done());
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_TRUE(QRect(40, 20, 320, 100).contains(ink));
        // The six equal letters are symmetric, so the middle of the ink stands for the middle of
        // the text. The tolerances cover the blank space around the glyphs.
        const int centreX = (ink.left() + ink.right()) / 2,
                  centreY = (ink.top() + ink.bottom()) / 2;
        // DT_LEFT is zero and cannot be tested as a bit, so left alignment is what remains when
        // neither centre nor right is set. The vertical checks treat top alignment the same way.
        if (k.format & DT_CENTER)
            EXPECT_NEAR(centreX, 200, 4);
        else if (k.format & DT_RIGHT)
            EXPECT_NEAR(ink.right(), 359, 4);
        else
            EXPECT_NEAR(ink.left(), 40, 4);
        if (k.format & DT_VCENTER)
            EXPECT_NEAR(centreY, 70, 6);
        else if (k.format & DT_BOTTOM)
            EXPECT_GT(ink.bottom(), 110);
        else
            EXPECT_LT(ink.top(), 32);
    }
}

TEST(CdcTest, WordBreakWrapsAndCalcRectMeasuresWithoutDrawing) {
    Canvas c(300, 300);
    CFont font;
    font.CreateFont(20, FW_NORMAL, "DejaVu Sans");
    c.dc->SelectObject(&font);
    const char* text = "one two three four five six seven eight";
    // The rectangle starts with no height, so the bottom checked below can only come from the
    // measuring call. Its width of 100 is the column the words must wrap into.
    RECT measured{10, 10, 110, 10};
    const int height = c.dc->DrawText(text, -1, &measured, DT_WORDBREAK | DT_CALCRECT);
    const int line = c.dc->GetTextExtent("one").cy;
    EXPECT_GE(height, 3 * line) << "a 100-pixel column breaks this into several lines";
    EXPECT_EQ(measured.bottom - measured.top, height);
    EXPECT_LE(measured.right, 110);
    // One pixel wide on purpose: with DT_SINGLELINE the text must not wrap, and measuring widens
    // the rectangle to the full extent instead.
    RECT single{10, 10, 11, 11};
    EXPECT_EQ(c.dc->DrawText(text, -1, &single, DT_SINGLELINE | DT_CALCRECT), line);
    EXPECT_EQ(single.right - single.left, c.dc->GetTextExtent(text).cx);
    EXPECT_TRUE(inkBounds(c.done()).isEmpty()) << "measuring draws nothing";
}

TEST(CdcTest, ChineseTextIsDrawnFromGb18030) {
    Canvas c(400, 80);
    CFont font;
    font.CreateFont(32, FW_NORMAL, "Times New Roman");
    c.dc->SelectObject(&font);
    const std::string title = gb::FromUtf8("识别结果输出");
    const CSize extent = c.dc->GetTextExtent(title);
    // A full-width character advances by the font height, so six of them at 32 take 192 pixels.
    EXPECT_NEAR(extent.cx, 6 * 32, 16) << "six full-width characters";
    EXPECT_TRUE(c.dc->TextOut(10, 10, title));
    const QRect ink = inkBounds(c.done());
    EXPECT_GT(ink.width(), 150);
    EXPECT_GE(ink.top(), 10) << "TextOut places the top of the text at y";
}

TEST(CdcTest, PensDrawSolidAndDashDotDotLines) {
    Canvas c(300, 60);
    CPen thick(PS_SOLID, 6, RGB(0, 0, 0));
    CPen grey(PS_DASHDOTDOT, 1, RGB(128, 128, 128));
    EXPECT_EQ(c.dc->SelectObject(&thick), nullptr);
    // A 6-pixel pen centred on y 10 stays well inside the 30 rows counted below, and the dashed
    // line at y 40 stays outside them.
    c.dc->MoveTo(10, 10);
    EXPECT_TRUE(c.dc->LineTo(290, 10));
    EXPECT_EQ(c.dc->SelectObject(&grey), &thick);
    // MoveTo returns the position it leaves. Getting 290 shows that LineTo moved the current
    // position to its end point.
    const CPoint previous = c.dc->MoveTo(10, 40);
    EXPECT_EQ(previous.x, 290);
    c.dc->LineTo(290, 40);
    const QImage out = c.done();
    int thickRows = 0;
    // Each comparison adds 0 or 1, which counts the black rows at x 150, far from the line's ends.
    for (int y = 0; y < 30; ++y)
        thickRows += out.pixel(150, y) == qRgb(0, 0, 0);
    EXPECT_EQ(thickRows, 6);
    int drawn = 0, gaps = 0;
    // Each of the 280 columns must hold either the pen's exact grey or the untouched white, so a
    // smoothed line fails here.
    for (int x = 10; x < 290; ++x) {
        const QRgb px = out.pixel(x, 40);
        if (px == qRgb(128, 128, 128))
            ++drawn;
        else if (px == qRgb(255, 255, 255))
            ++gaps;
        else
            ADD_FAILURE() << "unexpected colour at " << x;
    }
    EXPECT_GT(drawn, 80);
    EXPECT_GT(gaps, 40) << "a dashed line has gaps";
}

TEST(CdcTest, RectangleOutlinesAndFillSolidRectFills) {
    Canvas c(50, 50);
    c.dc->FillSolidRect(RECT{5, 5, 15, 15}, RGB(255, 0, 0));
    // The outline runs through 20 and 39 and leaves 40 white, as right and bottom are exclusive
    // here too.
    EXPECT_TRUE(c.dc->Rectangle(20, 20, 40, 40));
    const QImage out = c.done();
    EXPECT_EQ(out.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(14, 14), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(15, 15), qRgb(255, 255, 255)) << "right and bottom are exclusive";
    EXPECT_EQ(out.pixel(20, 20), qRgb(0, 0, 0));
    EXPECT_EQ(out.pixel(39, 39), qRgb(0, 0, 0));
    EXPECT_EQ(out.pixel(40, 40), qRgb(255, 255, 255));
    EXPECT_EQ(out.pixel(30, 30), qRgb(255, 255, 255)) << "the inside is left alone";
}

TEST(CdcTest, DibDrawingCountsSourceRowsFromTheBottom) {
    // A 2 × 3 bottom-up bitmap: rows bottom to top are red, green, blue.
    const size_t stride = DibStride(2, 24);
    // Two pixels take 6 bytes, padded to a stride of 8, so the three rows need 24 bytes.
    std::vector<uint8_t> bits(stride * 3, 0);
    const uint8_t colours[3][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}; // B, G, R
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 2; ++x)
            std::memcpy(&bits[size_t(row) * stride + 3 * size_t(x)], colours[row], 3);
    BITMAPINFOHEADER h{};
    h.biSize = 40, h.biWidth = 2, h.biHeight = 3, h.biPlanes = 1, h.biBitCount = 24;

    Canvas c(20, 20);
    // The result is the number of rows supplied, not the number drawn: the next call draws two and
    // still returns 3.
    EXPECT_EQ(c.dc->SetDIBitsToDevice(0, 0, 2, 3, 0, 0, 0, 3, bits.data(), &h, DIB_RGB_COLORS), 3);
    // Only the lower two rows (source y 0 from the bottom, height 2): green above red.
    EXPECT_EQ(c.dc->SetDIBitsToDevice(5, 0, 2, 2, 0, 0, 0, 3, bits.data(), &h, DIB_RGB_COLORS), 3);
    // Each call returns the mode it replaces. The pair ends on COLORONCOLOR again, which the exact
    // colours of the stretched copy depend on, since HALFTONE may blend rows.
    EXPECT_EQ(c.dc->SetStretchBltMode(HALFTONE), COLORONCOLOR);
    EXPECT_EQ(c.dc->SetStretchBltMode(COLORONCOLOR), HALFTONE);
    EXPECT_EQ(
        c.dc->StretchDIBits(10, 0, 4, 6, 0, 0, 2, 3, bits.data(), &h, DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(c.dc->StretchDIBits(0, 0, 4, 6, 0, 0, 2, 4, bits.data(), &h, DIB_RGB_COLORS, SRCCOPY),
              0)
        << "a source beyond the bitmap";
    // The same pixels under a 32-bit header are refused with 0. This call and the refused stretch
    // before it both aim at the corner whose colours are checked below.
    h.biBitCount = 32;
    EXPECT_EQ(c.dc->SetDIBitsToDevice(0, 0, 2, 3, 0, 0, 0, 3, bits.data(), &h, DIB_RGB_COLORS), 0);
    const QImage out = c.done();
    EXPECT_EQ(out.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(out.pixel(1, 2), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(5, 0), qRgb(0, 255, 0));
    EXPECT_EQ(out.pixel(5, 1), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(5, 2), qRgb(255, 255, 255));
    // Three rows stretched over six lines give two lines each, with the last stored row, blue, on
    // top. Column 13 is the last one of the copy.
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(out.pixel(13, y), y < 2   ? qRgb(0, 0, 255)
                                    : y < 4 ? qRgb(0, 255, 0)
                                            : qRgb(255, 0, 0));
}

TEST(CdcTest, PrintJobsMakeOnePdfPagePerStartedPage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("job.pdf");
    {
        // The inner block destroys the context and then the writer before pdftotext opens the
        // file, so the PDF is complete by then.
        QPdfWriter pdf(path);
        pdf.setResolution(300);
        CPainterDC dc(&pdf);
        EXPECT_LE(dc.StartPage(), 0) << "no page before the job";
        ASSERT_GT(dc.StartDoc("Tessivar"), 0);
        CFont font;
        font.CreatePointFont(120, "Times New Roman", &dc);
        CFont* old = dc.SelectObject(&font);
        for (int page = 1; page <= 2; ++page) {
            ASSERT_GT(dc.StartPage(), 0);
            const std::string text = gb::FromUtf8("第 " + std::to_string(page) + " 页");
            RECT r{100, 100, 2000, 400};
            dc.DrawText(text, &r, DT_RIGHT);
            ASSERT_GT(dc.EndPage(), 0);
        }
        // The font is declared after the context and so is destroyed before it. Selecting the old
        // one back keeps the context from holding a font that is gone.
        dc.SelectObject(old);
        ASSERT_GT(dc.EndDoc(), 0);
        EXPECT_LE(dc.EndDoc(), 0) << "the job is over";
    }
    // The final dash sends the extracted text to standard output, where the pipe picks it up.
    const QString text = QString::fromLatin1("pdftotext '%1' -").arg(path);
    std::FILE* pipe = popen(text.toLocal8Bit().constData(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    // The text layer keeps no blanks between Chinese characters.
    std::erase(out, ' ');
    EXPECT_NE(out.find("第1页"), std::string::npos) << out;
    EXPECT_NE(out.find("第2页"), std::string::npos) << out;
    EXPECT_NE(out.find('\f'), std::string::npos) << "two pages";
}

} // namespace
