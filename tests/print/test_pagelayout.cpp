// The page arithmetic of both printouts, on the printers the program meets.
#include "card/carddate.h"
#include "print/pagelayout.h"

#include <gtest/gtest.h>

namespace {

// The metrics are given as width, height and the two resolutions, in device pixels and dots per
// inch.
struct Printer {
    const char* what;
    PrintDeviceMetrics m;
    int scale;
    int title; // tenths of a point
};

// Where the scale is 0, the title follows the page's height against the reference: 195 × 6400 /
// 6744 is about 185 for letter, and 195 × 3407 / 6744 × 600 / 300 is about 197 at 300 dpi.
const Printer kPrinters[] = {
    {"600 dpi A4", {4760, 6814, 600, 600}, 1, 195},
    {"1200 dpi A4", {9520, 13628, 1200, 1200}, 4, 97},
    // Scale 0: the title keeps its share of the page's height.
    {"300 dpi A4", {2380, 3407, 300, 300}, 0, 197},
    {"600 dpi letter", {4900, 6400, 600, 600}, 0, 185},
    {"nothing known", {0, 0, 0, 0}, 0, 195},
};

TEST(PageLayout, ScaleAndTitleSize) {
    for (const Printer& p : kPrinters) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(PrintScale(p.m), p.scale);
        EXPECT_EQ(TitlePointSize(p.m), p.title);
    }
}

TEST(PageLayout, TitleKeepsItsShareOfThePageWhenScaleIsZero) {
    // Height of the title in pixels over the page's height, as on the 600-dpi A4 page.
    const double reference = 195.0 * 600 / 720 / 6744;
    for (const PrintDeviceMetrics& m :
         {PrintDeviceMetrics{2380, 3407, 300, 300}, PrintDeviceMetrics{4900, 6400, 600, 600},
          PrintDeviceMetrics{1190, 1700, 150, 150}}) {
        // The share is kept only at scale 0, so the test stops if a printer chosen here no longer
        // falls under that rule.
        ASSERT_EQ(PrintScale(m), 0);
        // Tenths of a point become pixels through dpi / 720. At 300 dpi a size of 197 is about 82
        // pixels, or 0.0241 of 3407, the same share as the reference. The one per cent allowed
        // below covers rounding to whole tenths.
        const double share = double(TitlePointSize(m)) * m.dpiY / 720 / m.height;
        EXPECT_NEAR(share, reference, reference * 0.01);
    }
}

TEST(PageLayout, ResultPageOnTheReferencePrinter) {
    // The margin is a fifteenth of the width, 4760 / 15 = 317, on all four sides: the right edge
    // is 4760 - 317 = 4443 and the bottom 6814 - 317 = 6497.
    const PageLayout l = ResultPageLayout({4760, 6814, 600, 600});
    EXPECT_EQ(l.page.left, 317);
    EXPECT_EQ(l.page.top, 317);
    EXPECT_EQ(l.page.right, 4443);
    EXPECT_EQ(l.page.bottom, 6497);
    EXPECT_EQ(l.titlePointSize, 195);
    EXPECT_EQ(l.gapBelowTitle, 11);
    EXPECT_EQ(l.ruleWidth, 6);
    EXPECT_EQ(l.gapBelowRule, 113);
}

TEST(PageLayout, QueryPageUsesTheFixedPageOnlyOnA600DpiA4Printer) {
    const PageLayout fixed = QueryPageLayout({4760, 6814, 600, 600});
    EXPECT_TRUE(fixed.fixedPage);
    EXPECT_EQ(fixed.page.left, 317);
    EXPECT_EQ(fixed.page.top, 317);
    // Right and bottom are measured from a page of 4676 by 6744, not from the printer's 4760 by
    // 6814. That gives 4359 and 6427, narrower and shorter than the result page.
    EXPECT_EQ(fixed.page.right, 4676 - 317);
    EXPECT_EQ(fixed.page.bottom, 6744 - 317);
    EXPECT_EQ(fixed.titlePointSize, 195);
    EXPECT_EQ(fixed.gapBelowTitle, 11);
    EXPECT_EQ(fixed.ruleWidth, 6);
    // The two gaps agree with the printer's own size: 4760 / 60 = 79 and 6814 / 100 = 68.
    EXPECT_EQ(fixed.gapBelowRule, 79);
    EXPECT_EQ(fixed.separatorGap, 68);

    // Elsewhere the page is the printer's own, in the same proportions.
    struct Case {
        const char* what;
        PrintDeviceMetrics m;
    } others[] = {
        {"300 dpi A4", {2380, 3407, 300, 300}},
        {"1200 dpi A4", {9520, 13628, 1200, 1200}},
        {"600 dpi letter", {4900, 6400, 600, 600}},
        {"600 dpi A4, narrow printable area", {4600, 6814, 600, 600}},
        {"600 dpi A3", {6800, 9700, 600, 600}},
    };
    // A resolution of 600 dpi is not enough for the fixed page. The narrow A4 printer offers 4600
    // pixels across, less than the fixed 4676, and A3 is far larger.
    for (const Case& c : others) {
        SCOPED_TRACE(c.what);
        const PageLayout l = QueryPageLayout(c.m);
        EXPECT_FALSE(l.fixedPage);
        // The division drops the remainder: 2380 / 15 = 158, so the 300-dpi page runs from 158 to
        // 2222 across and ends at 3249.
        const int margin = c.m.width / 15;
        EXPECT_EQ(l.page.left, margin);
        EXPECT_EQ(l.page.top, margin);
        EXPECT_EQ(l.page.right, c.m.width - margin);
        EXPECT_EQ(l.page.bottom, c.m.height - margin);
        EXPECT_EQ(l.titlePointSize, ProportionalTitlePointSize(c.m));
        EXPECT_EQ(l.gapBelowRule, c.m.width / 60);
        EXPECT_EQ(l.separatorGap, c.m.height / 100);
    }
}

TEST(PageLayout, ResultDateHasNoLeadingZeros) {
    EXPECT_EQ(CnDateText({1980, 1, 5}), QStringLiteral("1980年1月5日"));
    EXPECT_EQ(CnDateText({1975, 12, 31}), QStringLiteral("1975年12月31日"));
    // Zero parts are printed as they are, not left out.
    EXPECT_EQ(CnDateText({0, 0, 0}), QStringLiteral("0年0月0日"));
}

} // namespace
