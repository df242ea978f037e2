#pragma once
// The arithmetic of the two printout pages, apart from any drawing so it can be checked alone.
#include "cdc.h"

#include <QString>

/// What a printer tells about its page: printable size in pixels and dots per inch.
struct PrintDeviceMetrics {
    int width = 0;  ///< HORZRES
    int height = 0; ///< VERTRES
    int dpiX = 0;   ///< LOGPIXELSX
    int dpiY = 0;   ///< LOGPIXELSY
};

PrintDeviceMetrics ReadDeviceMetrics(const CDC& dc);

/// (dpiY × height / 600) / 6744: 1 for a 600-dpi A4 page, 4 at 1200 dpi, 0 below 600 dpi or
/// on a page shorter than A4.
int PrintScale(const PrintDeviceMetrics& m);

/// Title size in tenths of a point. With a scale of 1 or more: (dpiX × 30 / 92) / scale, the
/// division in floating point and truncated. With scale 0 that is undefined, so the title
/// gets the share of the page's height it has on a 600-dpi A4 page (19.5 points on 6744
/// pixels): 195 × 600 × height / (6744 × dpiY).
int TitlePointSize(const PrintDeviceMetrics& m);
/// The page-proportional title size used whenever the scale does not apply.
int ProportionalTitlePointSize(const PrintDeviceMetrics& m);

/// The places of the page head and the record area.
struct PageLayout {
    CRect page;             ///< the page rectangle after the margins
    int titlePointSize = 0; ///< tenths of a point
    int gapBelowTitle = 0;  ///< added to the title's height
    int ruleWidth = 0;      ///< pen width of the rule under the title
    int gapBelowRule = 0;
    int separatorGap = 0;   ///< below the separator between two records (query page only)
    bool fixedPage = false; ///< the query page's fixed 4676 × 6744 pixels are in use
};

/// The result page: the printable area less W/15 on every side, gaps H/600 and H/60.
PageLayout ResultPageLayout(const PrintDeviceMetrics& m);

/// The query page. On a 600-dpi A4 printer whose printable area holds 4676 × 6744 pixels, that
/// fixed page less W/15 on every side, gaps H/600, W/60 and H/100. On any other printer the
/// same proportions of its own printable area, with the page-proportional title size.
PageLayout QueryPageLayout(const PrintDeviceMetrics& m);

/// True for a 600-dpi A4 printer whose printable area holds the fixed query page.
bool IsReferencePrinter(const PrintDeviceMetrics& m);
