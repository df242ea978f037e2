/*
 * Turns a printer's pixel size and dpi into the rectangle, gaps, pen width and title size of the
 * two printouts. Both layouts work from PrintDeviceMetrics alone; the query layout first asks
 * IsReferencePrinter whether the fixed page applies. The gaps are truncating integer divisions, so
 * a page under 600 pixels high gets a gap of 0 below the title.
 */
#include "print/pagelayout.h"

#include <cstdint>

namespace {
// The page the fixed numbers were made for: 600 dpi, printable A4.
constexpr int kReferenceDpi = 600;
constexpr int kReferenceHeight = 6744;
constexpr int kFixedPageWidth = 4676;
constexpr int kFixedPageHeight = 6744;
// A whole A4 sheet at 600 dpi (210 × 297 mm), rounded up.
constexpr int kA4Width600 = 4961;
constexpr int kA4Height600 = 7016;
constexpr int kReferenceTitle = 195;
} // namespace

PrintDeviceMetrics ReadDeviceMetrics(const CDC& dc) {
    return {dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES), dc.GetDeviceCaps(LOGPIXELSX),
            dc.GetDeviceCaps(LOGPIXELSY)};
}

int PrintScale(const PrintDeviceMetrics& m) {
    // The 64-bit product cannot overflow. At 1200 dpi and 13488 pixels: 1200 × 13488 / 600 =
    // 26976, and 26976 / 6744 = 4.
    const int64_t scaled = int64_t{m.dpiY} * m.height / kReferenceDpi;
    return static_cast<int>(scaled / kReferenceHeight);
}

int ProportionalTitlePointSize(const PrintDeviceMetrics& m) {
    if (m.dpiY <= 0 || m.height <= 0)
        return kReferenceTitle;
    const int64_t p =
        int64_t{kReferenceTitle} * kReferenceDpi * m.height / (int64_t{kReferenceHeight} * m.dpiY);
    // At 300 dpi and 3372 pixels the quotient is 195, as on the reference page; tiny pages get at
    // least 1.
    return p > 0 ? static_cast<int>(p) : 1;
}

int TitlePointSize(const PrintDeviceMetrics& m) {
    const int s = PrintScale(m);
    if (s <= 0)
        return ProportionalTitlePointSize(m);
    // At 600 dpi, 18000 / 92 truncates to 195 before the scale divides it.
    return static_cast<int>(static_cast<double>(m.dpiX * 30 / 92) / s);
}

bool IsReferencePrinter(const PrintDeviceMetrics& m) {
    // The upper bounds keep larger paper at 600 dpi, such as A3, off the fixed page.
    return m.dpiX == kReferenceDpi && m.dpiY == kReferenceDpi && m.width >= kFixedPageWidth &&
           m.height >= kFixedPageHeight && m.width <= kA4Width600 && m.height <= kA4Height600;
}

PageLayout ResultPageLayout(const PrintDeviceMetrics& m) {
    PageLayout l;
    l.page = CRect(0, 0, m.width, m.height);
    l.page.DeflateRect(m.width / 15);
    l.titlePointSize = TitlePointSize(m);
    l.gapBelowTitle = m.height / 600;
    l.ruleWidth = m.dpiX / 92;
    l.gapBelowRule = m.height / 60;
    return l;
}

PageLayout QueryPageLayout(const PrintDeviceMetrics& m) {
    PageLayout l;
    l.fixedPage = IsReferencePrinter(m);
    l.page = l.fixedPage ? CRect(0, 0, kFixedPageWidth, kFixedPageHeight)
                         : CRect(0, 0, m.width, m.height);
    l.page.DeflateRect(m.width / 15);
    l.titlePointSize = l.fixedPage ? TitlePointSize(m) : ProportionalTitlePointSize(m);
    l.gapBelowTitle = m.height / 600;
    l.ruleWidth = m.dpiX / 92;
    l.gapBelowRule = m.width / 60;
    l.separatorGap = m.height / 100;
    return l;
}
