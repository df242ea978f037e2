// The query printout: rows to pages, the page head, separator and page number, the job's
// steps and failures, the card image paths, and the pages as they come out of a PDF file.
#include "platform/msgbox.h"
#include "platform/progfolder.h"
#include "print/pagelayout.h"
#include "print/queryprint.h"
#include "printfixtures.h"
#include "recordingdc.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// ---- a record entry that only notes its calls and takes a fixed height ----------------------

struct EntryCall {
    QString name, sex, nation, birth, address, number;
    std::string path;
    int width, height;
    // Copied before the fake moves the top, so it shows the space the record was offered, not what
    // was left after it.
    RECT rect;
};
// Filled by fakeEntry, a plain function pointer that can carry no state of its own. The list
// outlives a single job, so RecordedJob empties it; without that, counts and indexes from one job
// would run into the next.
std::vector<EntryCall> g_calls;
constexpr int kFakeRecordHeight = 2200;

// The caller learns where a record ended from the rectangle's top, which the fake moves down by a
// fixed height. Separator and next record can then be checked against exact positions, whatever
// fonts are installed.
void fakeEntry(CDC* dc, RECT* rect, const char* name, const char* sex, const char* nation,
               const char* birth, const char* address, const char* number, const char* path,
               int width, int height) {
    // The texts arrive as GB bytes and are turned back into Unicode, so they compare directly with
    // the strings of the row they came from.
    g_calls.push_back({gb::ToUnicode(name), gb::ToUnicode(sex), gb::ToUnicode(nation),
                       gb::ToUnicode(birth), gb::ToUnicode(address), gb::ToUnicode(number), path,
                       width, height, *rect});
    RECT box{rect->left, rect->top, rect->right, rect->top + kFakeRecordHeight};
    // The line counts checked below rely on this box staying out of the context's recorded lines:
    // three records on two pages must still give three lines.
    dc->Rectangle(box.left, box.top, box.right, box.bottom);
    rect->top += kFakeRecordHeight;
}

// Texts differ by i, so a record printed out of order is noticed. Odd numbers give 男, even ones 女.
// An empty image name makes a record without a picture.
QueryPrintRow row(int i, const QString& image = {}) {
    QueryPrintRow r;
    r.card.name = QStringLiteral("姓名%1").arg(i);
    r.card.sex = i % 2 ? QStringLiteral("男") : QStringLiteral("女");
    r.card.nation = QStringLiteral("汉");
    r.card.birthText = QStringLiteral("1980-1-%1").arg(i);
    r.card.address = QStringLiteral("地址%1号").arg(i);
    // Padding to five digits keeps the length at 18 characters: i = 3 gives 110101198001000003.
    r.card.number = QStringLiteral("1101011980010%1").arg(i, 5, 10, QLatin1Char('0'));
    r.imageName = image;
    return r;
}

std::vector<QueryPrintRow> rows(int n) {
    std::vector<QueryPrintRow> r;
    for (int i = 1; i <= n; ++i)
        r.push_back(row(i));
    return r;
}

void setPage(QPdfWriter& writer, int dpi, QPageSize::PageSizeId size, double marginMm) {
    // On A4, margins of 4.25 mm leave 201.5 × 288.5 mm, which at 600 dpi is about 4760 × 6814
    // pixels. That is how a PDF writer can pass for the example printer.
    writer.setResolution(dpi);
    writer.setPageLayout(QPageLayout(QPageSize(size), QPageLayout::Portrait,
                                     QMarginsF(marginMm, marginMm, marginMm, marginMm),
                                     QPageLayout::Millimeter));
}

/// A job on a PDF writer seen through a recording context that reports the example printer
/// (4760 × 6814 pixels at 600 dpi).
struct RecordedJob {
    // The order of these members matters. The writer needs the folder for its path, the inner
    // context needs the writer, and the recording context wraps the inner one. Destruction runs
    // backwards, so the writer is gone before its folder is removed.
    QTemporaryDir dir;
    QPdfWriter writer{dir.filePath(QStringLiteral("job.pdf"))};
    CPainterDC inner{&writer};
    RecordingDC dc{inner};
    RecordedJob() {
        setPage(writer, 600, QPageSize::A4, 4.25);
        // Fixed values keep the expected pixel positions independent of how the writer rounds its
        // own page size.
        dc.capsWidth = 4760, dc.capsHeight = 6814, dc.capsDpiX = 600, dc.capsDpiY = 600;
        g_calls.clear();
    }
};

// ---- paths and page count -----------------------------------------------------------------

TEST(QueryPrint, CardImagePathIsAPlainNameInsideTheArchive) {
    const std::string folder = "/opt/tessivar";
    // The folder part "/opt/tessivar/ID/" takes 17 bytes. This name has 114, making 131, which is
    // refused; the last case has 110, making exactly 127, which is still accepted.
    const QString longName = QString(110, QLatin1Char('a')) + QStringLiteral(".jpg");
    // A refused name gives an empty path, the same result as a row without a picture. Slashes,
    // backslashes, a line break, "." and ".." are refused, as is an empty name or folder. Leading
    // dots alone are no reason: "..ID000003.jpg" passes because the name as a whole is not "..".
    struct Case {
        std::string folder;
        QString name;
        std::string path;
    } cases[] = {
        {folder, QStringLiteral("ID000003.jpg"), "/opt/tessivar/ID/ID000003.jpg"},
        {folder, QStringLiteral("ID999999.jpg"), "/opt/tessivar/ID/ID999999.jpg"},
        {folder, QStringLiteral("ID1000000.jpg"), "/opt/tessivar/ID/ID1000000.jpg"},
        {folder, QStringLiteral("ID1000001.tif"), "/opt/tessivar/ID/ID1000001.tif"},
        {folder, QStringLiteral("../ID1000000.jpg"), ""},
        {folder, QStringLiteral("sub/ID1000000.jpg"), ""},
        {folder, QStringLiteral("..\\ID1000000.jpg"), ""},
        {folder, QString(), ""},
        {"", QStringLiteral("ID000003.jpg"), ""},
        {folder, QStringLiteral("../Db/ID.mdb"), ""},
        {folder, QStringLiteral(".."), ""},
        {folder, QStringLiteral("."), ""},
        {folder, QStringLiteral("sub/ID000003.jpg"), ""},
        {folder, QStringLiteral("/etc/passwd"), ""},
        {folder, QStringLiteral("..\\ID000003.jpg"), ""},
        {folder, QStringLiteral("ID0000\n03.jpg"), ""},
        {folder, QStringLiteral("..ID000003.jpg"), "/opt/tessivar/ID/..ID000003.jpg"},
        {folder, longName, ""}, // would not fit 127 bytes
        {folder, QString(127 - 17, QLatin1Char('b')), "/opt/tessivar/ID/" + std::string(110, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(QueryCardImagePath(c.folder, c.name), c.path);
    }
}

TEST(QueryPrint, TwoRecordsAPage) {
    // Pairs of record count and page count. An odd count rounds up, so 5 records take 3 pages, and
    // no records take no page at all.
    const int expected[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {200, 100}};
    for (const auto& e : expected)
        EXPECT_EQ(QueryPageCount(e[0]), e[1]) << e[0];
}

// ---- the pages, seen through the recording context ---------------------------------------

TEST(QueryPrint, ThreeRowsMakeTwoPagesWithHeadsSeparatorAndNumbers) {
    RecordedJob job;
    std::vector<QueryPrintRow> three = rows(3);
    // The other two rows keep an empty image name, so their records must still be printed, with an
    // empty path.
    three[0].imageName = QStringLiteral("ID000003.jpg");
    ASSERT_EQ(PrintQueryJob(job.dc, &fakeEntry, three, "/opt/t"), 2);
    EXPECT_EQ(job.dc.docName(), "Tessivar");
    // Each page is closed before the next one starts, and the job ends once, after the last page.
    EXPECT_EQ(job.dc.steps, (std::vector<std::string>{"StartDoc", "StartPage", "EndPage",
                                                      "StartPage", "EndPage", "EndDoc"}));
    // Records in list order, with the list's texts, the fixed size and the archive path.
    ASSERT_EQ(g_calls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_calls[i].name, three[i].card.name);
        EXPECT_EQ(g_calls[i].sex, three[i].card.sex);
        EXPECT_EQ(g_calls[i].nation, three[i].card.nation);
        EXPECT_EQ(g_calls[i].birth, three[i].card.birthText);
        EXPECT_EQ(g_calls[i].address, three[i].card.address);
        EXPECT_EQ(g_calls[i].number, three[i].card.number);
        EXPECT_EQ(g_calls[i].width, 460);
        EXPECT_EQ(g_calls[i].height, 340);
    }
    EXPECT_EQ(g_calls[0].path, "/opt/t/ID/ID000003.jpg");
    EXPECT_EQ(g_calls[1].path, "");
    EXPECT_EQ(g_calls[0].birth, QStringLiteral("1980-1-1"));

    // Page rectangle 4676 × 6744 less 317; below the head: title height + 11, then 79.
    const int margin = 317;
    // Two titles and two page numbers make at least four texts. This has to stop the test on
    // failure, because the first element is used right after it.
    ASSERT_GE(job.dc.texts.size(), 4u);
    const DrawnText& title = job.dc.texts[0];
    EXPECT_EQ(title.text, QStringLiteral("Tessivar——查询结果输出"));
    EXPECT_TRUE(title.format & DT_CENTER);
    EXPECT_EQ(title.rect.left, margin);
    EXPECT_EQ(title.rect.top, margin);
    // The right edge is 4676 - 317 = 4359. It comes from the fixed page rectangle, not from the
    // 4760 pixels the context reports.
    EXPECT_EQ(title.rect.right, 4676 - margin);
    // 19.5 points at 600 dpi are 162.5 pixels. The integer division gives 162, and the tolerance
    // of 1 also admits the rounded-up 163.
    EXPECT_NEAR(title.fontHeight, 195 * 600 / 720, 1);
    // The title's height depends on the installed font, so the rule's place is worked out
    // backwards from the first record's top. The next check then makes sure that the title took up
    // some height.
    const int ruleY = g_calls[0].rect.top - 79;
    EXPECT_GT(ruleY, margin + 11);

    // Lines: rule, separator, rule on page 1 and 2 (no separator on page 2).
    ASSERT_EQ(job.dc.lines.size(), 3u);
    const DrawnLine& rule = job.dc.lines[0];
    EXPECT_EQ(rule.style, PS_SOLID);
    EXPECT_EQ(rule.width, 6);
    EXPECT_EQ(rule.color, RGB(0, 0, 0));
    EXPECT_EQ(rule.y0, ruleY);
    EXPECT_EQ(rule.y1, ruleY);
    EXPECT_EQ(rule.x0, margin);
    EXPECT_EQ(rule.x1, 4676 - margin);
    const DrawnLine& separator = job.dc.lines[1];
    EXPECT_EQ(separator.style, PS_DASHDOTDOT);
    EXPECT_EQ(separator.width, 1);
    EXPECT_EQ(separator.color, RGB(128, 128, 128));
    // The separator lies at the top the entry left behind, 2200 below the first record's start.
    // The second record follows 68 further down, 2268 below the first.
    EXPECT_EQ(separator.y0, g_calls[0].rect.top + kFakeRecordHeight);
    EXPECT_EQ(g_calls[1].rect.top, separator.y0 + 68);
    EXPECT_EQ(job.dc.lines[2].style, PS_SOLID);
    EXPECT_EQ(g_calls[2].rect.top, g_calls[0].rect.top); // page 2 starts like page 1
    for (const EntryCall& c : g_calls) {
        EXPECT_EQ(c.rect.left, margin);
        EXPECT_EQ(c.rect.right, 4676 - margin);
        // The second record on a page gets the same bottom as the first: the entry is offered all
        // the space that remains, not half a page.
        EXPECT_EQ(c.rect.bottom, 6744 - margin);
    }

    // Page numbers, right and bottom, on the line ending at 6744 - 317, in the context's font.
    std::vector<const DrawnText*> numbers;
    // The title starts with "Tessivar", so the first character is enough to tell a page number
    // from it. The pointers hold as long as nothing more is drawn into the context.
    for (const DrawnText& t : job.dc.texts)
        if (t.text.startsWith(QStringLiteral("第")))
            numbers.push_back(&t);
    ASSERT_EQ(numbers.size(), 2u);
    EXPECT_EQ(numbers[0]->text, QStringLiteral("第 1 页"));
    EXPECT_EQ(numbers[1]->text, QStringLiteral("第 2 页"));
    for (const DrawnText* n : numbers) {
        EXPECT_EQ(n->rect.bottom, 6744 - margin);
        EXPECT_EQ(n->rect.right, 4676 - margin);
        EXPECT_TRUE((n->format & DT_RIGHT) && (n->format & DT_BOTTOM));
        // The title's font must be out of the context by the time the number is drawn, or a height
        // near 163 would show here instead of 0.
        EXPECT_EQ(n->fontHeight, 0);
        // The rectangle is exactly one text line high, measured through the same context and with
        // no font selected, as when the number was drawn.
        EXPECT_EQ(n->rect.bottom - n->rect.top, job.dc.GetTextExtent(gb::FromUnicode(n->text)).cy);
    }
    // Two titles, one per page.
    int titles = 0;
    for (const DrawnText& t : job.dc.texts)
        titles += t.text == title.text;
    EXPECT_EQ(titles, 2);
    // A font or pen left selected after the job could be destroyed while the context still points
    // to it.
    EXPECT_EQ(job.dc.selectedFont(), nullptr);
    EXPECT_EQ(job.dc.selectedPen(), nullptr);
}

TEST(QueryPrint, OneRowMakesOnePageWithoutSeparator) {
    RecordedJob job;
    ASSERT_EQ(PrintQueryJob(job.dc, &fakeEntry, rows(1), "/opt/t"), 1);
    EXPECT_EQ(g_calls.size(), 1u);
    // The one line is the rule under the title; a separator needs a second record on the same
    // page.
    ASSERT_EQ(job.dc.lines.size(), 1u);
    EXPECT_EQ(job.dc.lines[0].style, PS_SOLID);
}

TEST(QueryPrint, AFailingStepAbortsTheJob) {
    struct Case {
        const char* what;
        bool failStartDoc, failEndDoc;
        // These give the call that fails, counted from 1, and 0 lets them all succeed. With 2, the
        // first page goes through and the second StartPage fails.
        int failStartPage, failEndPage;
        // A failing step is still listed, and AbortDoc follows it directly. When the end of the
        // job fails, both EndDoc and AbortDoc appear.
        std::vector<std::string> steps;
        // Records drawn before the failure. A page's two records are drawn between its start and
        // end, so a failing first page end already leaves 2, while a failing first page start
        // leaves 0.
        size_t records;
    } cases[] = {
        {"start of job", true, false, 0, 0, {"StartDoc", "AbortDoc"}, 0},
        {"first page start", false, false, 1, 0, {"StartDoc", "StartPage", "AbortDoc"}, 0},
        {"second page start",
         false,
         false,
         2,
         0,
         {"StartDoc", "StartPage", "EndPage", "StartPage", "AbortDoc"},
         2},
        {"first page end", false, false, 0, 1, {"StartDoc", "StartPage", "EndPage", "AbortDoc"}, 2},
        {"end of job",
         false,
         true,
         0,
         0,
         {"StartDoc", "StartPage", "EndPage", "StartPage", "EndPage", "EndDoc", "AbortDoc"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedJob job;
        job.dc.failStartDoc = c.failStartDoc;
        job.dc.failEndDoc = c.failEndDoc;
        job.dc.failStartPage = c.failStartPage;
        job.dc.failEndPage = c.failEndPage;
        // The result is -1 even when whole pages went through before the failure; no partial page
        // count is returned.
        EXPECT_EQ(PrintQueryJob(job.dc, &fakeEntry, rows(3), "/opt/t"), -1);
        EXPECT_EQ(job.dc.steps, c.steps);
        EXPECT_EQ(g_calls.size(), c.records);
    }
    // Without the printing library nothing starts.
    RecordedJob job;
    EXPECT_EQ(PrintQueryJob(job.dc, nullptr, rows(3), "/opt/t"), -1);
    // No StartDoc was issued, so there must be no AbortDoc either.
    EXPECT_TRUE(job.dc.steps.empty());
}

// ---- real pages in PDF files, drawn by the printing library -------------------------------

struct PdfJob {
    QString pdf;
    PrintDeviceMetrics metrics;
    double marginPt;
    int pages;
};

PdfJob printToPdf(const QTemporaryDir& dir, const std::vector<QueryPrintRow>& r, int dpi,
                  QPageSize::PageSizeId size, double marginMm) {
    PdfJob job;
    // Resolution and paper size go into the name, so jobs with different pages can share one
    // folder without overwriting each other.
    job.pdf = dir.filePath(QStringLiteral("query-%1-%2.pdf").arg(dpi).arg(int(size)));
    // PDF positions are in points, 72 to the inch: 4.25 mm become about 12.05 points.
    job.marginPt = marginMm / 25.4 * 72;
    QPdfWriter writer(job.pdf);
    setPage(writer, dpi, size, marginMm);
    // Read after the page is set, since resolution, paper and margins decide these numbers.
    job.metrics = {writer.width(), writer.height(), writer.logicalDpiX(), writer.logicalDpiY()};
    job.pages = RenderQueryPrintout(writer, r);
    return job;
}

class QueryPdf : public ::testing::Test {
protected:
    // The printout is given image names without a folder, so the pictures have to lie in this
    // folder's archive.
    PrintProgramFolder folder;
    QTemporaryDir out;
    std::vector<QueryPrintRow> three;

    void SetUp() override {
        // Set TESSIVAR_KEEP_PRINTS to keep the pages for a look.
        if (qEnvironmentVariableIsSet("TESSIVAR_KEEP_PRINTS")) {
            out.setAutoRemove(false);
            std::printf("pages kept in %s\n", qPrintable(out.path()));
        }
        // A failed assertion during set-up keeps the test body from running without its pictures.
        ASSERT_TRUE(WriteCardPicture(folder.archiveFolder() + QStringLiteral("/ID000001.jpg"), 856, 540,
                                     QColor(200, 210, 230)));
        ASSERT_TRUE(WriteCardPicture(folder.archiveFolder() + QStringLiteral("/ID000002.bmp"), 856, 540,
                                     QColor(230, 210, 200)));
        // Two rows with pictures in different formats fill page 1. The third has none and stands
        // alone on page 2.
        three = {row(1, QStringLiteral("ID000001.jpg")), row(2, QStringLiteral("ID000002.bmp")),
                 row(3)};
        // The names made by row() begin with 姓名, the very word searched for later as the record's
        // label. Real names keep that search unambiguous and show which page a record went to.
        three[0].card.name = QStringLiteral("王小明");
        three[1].card.name = QStringLiteral("李丽");
        three[2].card.name = QStringLiteral("赵大海");
        three[2].card.birthText = QStringLiteral("1980-1-5");
    }
};

TEST_F(QueryPdf, ThreeSelectedRowsGiveTwoPages) {
    const PdfJob job = printToPdf(out, three, 600, QPageSize::A4, 4.25);
    // The fixed positions below apply to the example printer only; on another page size they would
    // be wrong.
    ASSERT_TRUE(IsReferencePrinter(job.metrics))
        << job.metrics.width << " x " << job.metrics.height;
    ASSERT_EQ(job.pages, 2);
    const std::vector<PdfPage> pages = ReadPdf(job.pdf);
    ASSERT_EQ(pages.size(), 2u);
    const QString p1 = pages[0].text(), p2 = pages[1].text();
    for (const QString& s : {QStringLiteral("Tessivar——查询结果输出"), QStringLiteral("王小明"),
                             QStringLiteral("李丽"), QStringLiteral("第 1 页")})
        EXPECT_TRUE(p1.contains(s)) << s.toStdString() << " in " << p1.toStdString();
    for (const QString& s : {QStringLiteral("Tessivar——查询结果输出"), QStringLiteral("赵大海"),
                             QStringLiteral("1980-1-5"), QStringLiteral("第 2 页")})
        EXPECT_TRUE(p2.contains(s)) << s.toStdString() << " in " << p2.toStdString();
    EXPECT_FALSE(p1.contains(QStringLiteral("赵大海")));
    EXPECT_FALSE(p2.contains(QStringLiteral("王小明")));

    // Places, in points: the fixed page's rectangle starts at the writer's margin.
    const double px = 72.0 / 600;
    // One pixel is 0.12 points, so the rectangle runs from about 50.1 to 535.1 points across, and
    // its bottom lies at about 783.3.
    const double left = job.marginPt + 317 * px, right = job.marginPt + (4676 - 317) * px;
    const double bottom = job.marginPt + (6744 - 317) * px;
    for (const PdfPage& page : pages) {
        const PdfWord* title = page.find(QStringLiteral("Tessivar"));
        ASSERT_NE(title, nullptr);
        // This works because the title has no space in it, so the word found spans the whole title
        // and its centre is the title's centre.
        EXPECT_NEAR(title->box.center().x(), (left + right) / 2, 3);
        EXPECT_NEAR(title->box.top(), job.marginPt + 317 * px, 6);
        // The page number does contain spaces, so 页 is a word of its own, and the one that touches
        // the right edge.
        const PdfWord* number = page.find(QStringLiteral("页"));
        ASSERT_NE(number, nullptr);
        EXPECT_NEAR(number->box.right(), right, 3);
        EXPECT_NEAR(number->box.bottom(), bottom, 4);
        // The glyphs may end a little above the rectangle's bottom, but hardly below it, so this
        // side has a tighter limit.
        EXPECT_LE(number->box.bottom(), bottom + 0.5);
    }
}

// Rule and separator, found in the rendered pages.
TEST_F(QueryPdf, RuleUnderTheTitleAndGreySeparatorOnlyBetweenTwoRecords) {
    const PdfJob job = printToPdf(out, three, 600, QPageSize::A4, 4.25);
    ASSERT_EQ(job.pages, 2);
    const std::vector<PdfPage> pages = ReadPdf(job.pdf);
    ASSERT_EQ(pages.size(), 2u);
    const int dpi = 200;
    const double toPx = dpi / 72.0;
    for (int p = 1; p <= 2; ++p) {
        SCOPED_TRACE(p);
        const QString png =
            RenderPdfPage(job.pdf, p, dpi, out.filePath(QStringLiteral("page%1").arg(p)));
        ASSERT_FALSE(png.isEmpty());
        const QImage image(png);
        ASSERT_FALSE(image.isNull());
        // At 200 dpi the span runs from about pixel 139 to 1486, roughly 1347 columns.
        const int left = int((job.marginPt + 317 * 72.0 / 600) * toPx);
        const int right = int((job.marginPt + 4359 * 72.0 / 600) * toPx);
        const PdfWord* title = pages[p - 1].find(QStringLiteral("Tessivar"));
        const PdfWord* name = pages[p - 1].find(QStringLiteral("姓名"));
        ASSERT_TRUE(title && name);
        // The rule: a dark row spanning the page rectangle between the title and the record.
        int ruleRow = -1, greyRows = 0;
        // Starting below the title keeps its own dark glyphs out of the count.
        for (int y = int(title->box.bottom() * toPx); y < image.height(); ++y) {
            int dark = 0, grey = 0;
            for (int x = left; x < right; ++x) {
                const QColor c = image.pixelColor(x, y);
                // value() is the largest of the three channels. Below 80 counts as dark; up to 234
                // counts as grey if the channels lie within 12 of each other. The card pictures
                // differ by 30 between red and blue, so their tint is not taken for the separator.
                if (c.value() < 80)
                    ++dark;
                else if (c.value() < 235 && std::abs(c.red() - c.blue()) < 12 &&
                         std::abs(c.red() - c.green()) < 12)
                    ++grey;
            }
            // Just the first such row is kept. Asking for 95 percent of the width leaves room for
            // blurred ends, yet no line of text fills that much.
            if (ruleRow < 0 && dark > (right - left) * 95 / 100)
                ruleRow = y;
            // A dashed grey line below the first record: many grey pixels, none dark.
            if (ruleRow >= 0 && y > name->box.bottom() * toPx && dark < 5 &&
                grey > (right - left) / 3)
                ++greyRows;
        }
        ASSERT_GE(ruleRow, 0);
        EXPECT_LT(ruleRow, name->box.top() * toPx);
        // Page 1 holds two records and needs the separator; page 2 holds one and must not have it.
        if (p == 1)
            EXPECT_GE(greyRows, 1);
        else
            EXPECT_EQ(greyRows, 0);
    }
}

// Other printers: the page follows the printer's own printable area in the same proportions.
TEST_F(QueryPdf, OtherPrintersGetTheSameProportions) {
    struct Case {
        const char* what;
        int dpi;
        QPageSize::PageSizeId size;
    } cases[] = {
        {"300 dpi A4", 300, QPageSize::A4},
        {"600 dpi letter", 600, QPageSize::Letter},
        {"1200 dpi A4", 1200, QPageSize::A4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PdfJob job = printToPdf(out, three, c.dpi, c.size, 4.25);
        ASSERT_FALSE(IsReferencePrinter(job.metrics));
        ASSERT_EQ(job.pages, 2);
        const std::vector<PdfPage> pages = ReadPdf(job.pdf);
        ASSERT_EQ(pages.size(), 2u);
        const double px = 72.0 / c.dpi;
        // Here the margin is a fifteenth of the printable width, and the whole printable area is
        // used. At 300 dpi on A4, 2380 / 15 gives 158 pixels, about 38 points, as on the example
        // printer.
        const int margin = job.metrics.width / 15;
        const double right = job.marginPt + (job.metrics.width - margin) * px;
        const double bottom = job.marginPt + (job.metrics.height - margin) * px;
        for (const PdfPage& page : pages) {
            const PdfWord* number = page.find(QStringLiteral("页"));
            ASSERT_NE(number, nullptr) << page.text().toStdString();
            EXPECT_NEAR(number->box.right(), right, 3);
            EXPECT_NEAR(number->box.bottom(), bottom, 4);
            // The title is as tall, in points, as on the 600-dpi A4 page, give or take the
            // difference in page height.
            const PdfWord* title = page.find(QStringLiteral("Tessivar"));
            ASSERT_NE(title, nullptr);
            // A 19.5-point font with a line height of 1.2 gives 23.4 points, or 0.028 of an A4
            // page's 842. As a share of the page it can be compared across paper sizes.
            EXPECT_NEAR(title->box.height() / page.height, 0.0 + 19.5 * 1.2 / 842, 0.004);
            // Both records on the page.
            EXPECT_TRUE(page.find(QStringLiteral("公民身份号码")) != nullptr);
        }
        EXPECT_TRUE(pages[0].text().contains(QStringLiteral("李丽")));
    }
}

// ---- the print button ----------------------------------------------------------------------

TEST(QueryPrintButton, NothingSelectedIsTold) {
    MessageBoxRecorder boxes;
    QPrinter printer;
    // No answer to a dialog is prepared here: the empty selection must be reported before the
    // print dialog opens, or the test would hang in it.
    EXPECT_EQ(PrintSelectedRecords({}, printer, nullptr), QueryPrintResult::NothingSelected);
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("请在列表框中选中打印项后再打印！")});
}

/// Answers the print dialog when it shows: checks its page range, then accepts or cancels.
void answerPrintDialog(bool accept, int* minPage, int* maxPage) {
    // Call this before the code that opens the dialog, because that code blocks and the timer then
    // fires inside the dialog's own event loop. The pointers are copied, so the integers must live
    // until the dialog is answered.
    QTimer::singleShot(50, [=] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // The dialog may take longer than 50 ms to show, so the timer is set again until it
            // does. Each call therefore needs one dialog to answer.
            answerPrintDialog(accept, minPage, maxPage);
            return;
        }
        *minPage = dialog->minPage();
        *maxPage = dialog->maxPage();
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
}

TEST(QueryPrintButton, EveryPageIsPrintedWhateverRangeIsChosen) {
    PrintProgramFolder folder;
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("button.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPrintRange(QPrinter::PageRange);
    printer.setFromTo(2, 2);

    MessageBoxRecorder boxes;
    int minPage = 0, maxPage = 0;
    answerPrintDialog(false, &minPage, &maxPage);
    EXPECT_EQ(PrintSelectedRecords(rows(3), printer, nullptr), QueryPrintResult::Cancelled);
    // Cancelling must leave no file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_EQ(minPage, 1);
    EXPECT_EQ(maxPage, 2);

    // The range chosen in the dialog is left behind: a printer that honours ranges (a CUPS
    // queue) would otherwise drop pages.
    printer.setPrintRange(QPrinter::PageRange);
    // Set once more so that the accepted run starts from a narrowed range, whatever the cancelled
    // run did to it.
    printer.setFromTo(2, 2);
    answerPrintDialog(true, &minPage, &maxPage);
    ASSERT_EQ(PrintSelectedRecords(rows(5), printer, nullptr), QueryPrintResult::Printed);
    // Five records need three pages, so the dialog's upper limit follows the selection and is not
    // left at 2 from the run before.
    EXPECT_EQ(maxPage, 3);
    EXPECT_EQ(printer.printRange(), QPrinter::AllPages);
    EXPECT_TRUE(printer.pageRanges().isEmpty());
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    const std::vector<PdfPage> pages = ReadPdf(printer.outputFileName());
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(pages[0].text().contains(QStringLiteral("第 1 页")));
    EXPECT_TRUE(pages[2].text().contains(QStringLiteral("第 3 页")));
    // The fifth record stands alone on the last page, which a range of 2 to 2 would have dropped.
    EXPECT_TRUE(pages[2].text().contains(QStringLiteral("姓名5")));
}

} // namespace
