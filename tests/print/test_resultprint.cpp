// The result printout: the page's arithmetic as drawn, the form's current values, a blank page
// without an image, PDF output, and the print, direct print and preview commands.
#include "docview/childframe.h"
#include "docview/resultpage.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "docview/vostrelview.h"
#include "platform/msgbox.h"
#include "print/pagelayout.h"
#include "print/printlibrary.h"
#include "print/resultprint.h"
#include "printfixtures.h"
#include "recordingdc.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The unnamed namespace keeps this type, the list and the fake entry local, so another test source
// can define its own under the same names.
struct EntryCall {
    QString name, sex, nation, birth, address, number;
    std::string path;
    int width, height;
    RECT rect;
};
// Has to be emptied before each drawing whose calls are counted, as it keeps its contents from
// test to test.
std::vector<EntryCall> g_calls;

// Draws nothing, so the texts and lines found in the recording context come from the page itself.
void fakeEntry(CDC*, RECT* rect, const char* name, const char* sex, const char* nation,
               const char* birth, const char* address, const char* number, const char* path,
               int width, int height) {
    g_calls.push_back({gb::ToUnicode(name), gb::ToUnicode(sex), gb::ToUnicode(nation),
                       gb::ToUnicode(birth), gb::ToUnicode(address), gb::ToUnicode(number), path,
                       width, height, *rect});
    // The top moves after the call is noted, so the recorded rectangle still shows where the
    // record began.
    rect->top += 1000;
}

ResultPageData sampleData() {
    ResultPageData d;
    d.hasImage = true;
    d.card.name = QStringLiteral("张三");
    d.card.sex = QStringLiteral("男");
    d.card.nation = QStringLiteral("汉");
    // Given as numbers, unlike the query list's ready-made text, so the page has to put the date
    // into words itself.
    d.card.birth = {1980, 1, 5};
    d.card.address = QStringLiteral("北京市东城区景山前街4号");
    d.card.number = QStringLiteral("110101198001051234");
    // The fake entry just notes the path, so no such file needs to exist.
    d.imagePath = QStringLiteral("/data/ID/ID000001.jpg");
    d.imageWidth = 640, d.imageHeight = 404;
    return d;
}

void setPage(QPdfWriter& writer, int dpi, QPageSize::PageSizeId size) {
    writer.setResolution(dpi);
    writer.setPageLayout(QPageLayout(QPageSize(size), QPageLayout::Portrait,
                                     QMarginsF(4.25, 4.25, 4.25, 4.25), QPageLayout::Millimeter));
}

TEST(ResultPage, ArithmeticOnTheExamplePrinter) {
    QTemporaryDir dir;
    QPdfWriter writer(dir.filePath(QStringLiteral("page.pdf")));
    setPage(writer, 600, QPageSize::A4);
    CPainterDC inner(&writer);
    // Drawing the page does not start or end the job; the caller does both. Without an open page
    // there would be nothing to draw or measure on.
    ASSERT_GT(inner.StartDoc("t"), 0);
    ASSERT_GT(inner.StartPage(), 0);
    RecordingDC dc(inner);
    dc.capsWidth = 4760, dc.capsHeight = 6814, dc.capsDpiX = 600, dc.capsDpiY = 600;
    g_calls.clear();
    DrawResultPage(dc, &fakeEntry, sampleData());

    // The title's height, measured as the page measures it: 19.5 points at 600 dpi.
    CFont font;
    // The size is in tenths of a point: 195 is 19.5 points, or 162.5 pixels at 600 dpi, rounded up
    // to 163.
    font.CreatePointFont(195, "Times New Roman", &dc);
    EXPECT_EQ(font.Height(), 163);
    dc.SelectObject(&font);
    // The line height depends on the font installed, so it is measured with the same font and text
    // instead of being written down as a number.
    const int th = dc.GetTextExtent(gb::FromUnicode(QStringLiteral("Tessivar——识别结果输出"))).cy;
    // The font is destroyed before the context, which must not be left pointing to it.
    dc.SelectObject(static_cast<CFont*>(nullptr));

    ASSERT_FALSE(dc.texts.empty());
    const DrawnText& title = dc.texts.front();
    EXPECT_EQ(title.text, QStringLiteral("Tessivar——识别结果输出"));
    EXPECT_EQ(title.fontHeight, 163);
    EXPECT_TRUE(title.format & DT_CENTER);
    EXPECT_EQ(title.rect.left, 317);
    EXPECT_EQ(title.rect.top, 317);
    // The right edge is 4760 - 317 = 4443, and the bottom further down is 6814 - 317 = 6497.
    // Unlike the query printout, this page uses the full size the context reports.
    EXPECT_EQ(title.rect.right, 4443);

    ASSERT_EQ(dc.lines.size(), 1u);
    EXPECT_EQ(dc.lines[0].width, 6);
    EXPECT_EQ(dc.lines[0].style, PS_SOLID);
    EXPECT_EQ(dc.lines[0].y0, 317 + th + 11);
    EXPECT_EQ(dc.lines[0].x0, 317);
    EXPECT_EQ(dc.lines[0].x1, 4443);

    ASSERT_EQ(g_calls.size(), 1u);
    const EntryCall& c = g_calls[0];
    EXPECT_EQ(c.rect.left, 317);
    // The record starts 113 pixels below the rule, which itself lies 11 below the title.
    EXPECT_EQ(c.rect.top, 317 + th + 11 + 113);
    EXPECT_EQ(c.rect.right, 4443);
    EXPECT_EQ(c.rect.bottom, 6497);
    EXPECT_EQ(c.birth, QStringLiteral("1980年1月5日"));
    EXPECT_EQ(c.name, QStringLiteral("张三"));
    EXPECT_EQ(c.address, QStringLiteral("北京市东城区景山前街4号"));
    EXPECT_EQ(c.number, QStringLiteral("110101198001051234"));
    EXPECT_EQ(c.path, "/data/ID/ID000001.jpg");
    EXPECT_EQ(c.width, 640);
    EXPECT_EQ(c.height, 404);
    EXPECT_EQ(dc.selectedFont(), nullptr);
    EXPECT_EQ(dc.selectedPen(), nullptr);
    inner.EndDoc();
}

TEST(ResultPage, TitleSizeOnOtherPrinters) {
    struct Case {
        const char* what;
        int w, h, dpi;
        // The expected title size in tenths of a point, so 97 stands for 9.7 points.
        int titleTenths;
    } cases[] = {
        {"1200 dpi A4: scale 4", 9520, 13628, 1200, 97},
        {"300 dpi A4: scale 0, the page's share", 2380, 3407, 300, 197},
        {"600 dpi letter: scale 0", 4900, 6400, 600, 185},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        QTemporaryDir dir;
        QPdfWriter writer(dir.filePath(QStringLiteral("page.pdf")));
        // The writer stays on A4 even for the letter case; the page takes its size from the values
        // set on the recording context.
        setPage(writer, k.dpi, QPageSize::A4);
        CPainterDC inner(&writer);
        ASSERT_GT(inner.StartDoc("t"), 0);
        ASSERT_GT(inner.StartPage(), 0);
        RecordingDC dc(inner);
        dc.capsWidth = k.w, dc.capsHeight = k.h, dc.capsDpiX = k.dpi, dc.capsDpiY = k.dpi;
        g_calls.clear();
        DrawResultPage(dc, &fakeEntry, sampleData());
        ASSERT_FALSE(dc.texts.empty());
        // Adding 360 before dividing by 720 rounds to the nearest pixel. The cases give 162, 82
        // and 154: at 1200 dpi the title has about as many pixels as at 600, and so is half as
        // tall on paper.
        EXPECT_EQ(dc.texts.front().fontHeight, (k.titleTenths * k.dpi + 360) / 720);
        ASSERT_EQ(g_calls.size(), 1u);
        // A fifteenth of the width, rounded down, is the margin on all sides checked: 634, 158 and
        // 326 pixels for the three cases.
        EXPECT_EQ(g_calls[0].rect.left, k.w / 15);
        EXPECT_EQ(g_calls[0].rect.bottom, k.h - k.w / 15);
        inner.EndDoc();
    }
}

TEST(ResultPage, NoImageDrawsNothing) {
    QImage image(200, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    CPainterDC inner(&painter, true);
    RecordingDC dc(inner);
    g_calls.clear();
    ResultPageData data = sampleData();
    // The card's texts and the image path stay filled in, so it is this flag alone that keeps the
    // page empty.
    data.hasImage = false;
    DrawResultPage(dc, &fakeEntry, data);
    EXPECT_TRUE(dc.texts.empty());
    EXPECT_TRUE(dc.lines.empty());
    EXPECT_TRUE(g_calls.empty());
}

// ---- with a real document, form and printing library --------------------------------------

class ResultWindow : public ::testing::Test {
protected:
    PrintProgramFolder folder;
    QTemporaryDir out;
    // Owned here until a frame exists. From then on the frame's closing deletes the document, so
    // TearDown gives up this pointer first; otherwise it would be deleted twice.
    std::unique_ptr<CVostrelDoc> doc = std::make_unique<CVostrelDoc>();
    std::unique_ptr<CChildFrame> frame;
    MessageBoxRecorder boxes;

    void SetUp() override {
        if (qEnvironmentVariableIsSet("TESSIVAR_KEEP_PRINTS")) {
            out.setAutoRemove(false);
            std::printf("pages kept in %s\n", qPrintable(out.path()));
        }
    }
    void TearDown() override {
        // The last window closing takes its document with it.
        if (frame)
            doc.release();
        frame.reset();
    }

    void openCard() {
        const QString card = folder.archiveFolder() + QStringLiteral("/ID000001.jpg");
        ASSERT_TRUE(WriteCardPicture(card, 1712, 1080, QColor(190, 205, 225)));
        ASSERT_TRUE(doc->OnOpenDocument(card));
        // The document is scaled after opening and before the frame is built; the state is checked
        // once both steps are done.
        doc->ScaleForDisplay();
        ASSERT_EQ(doc->m_nState, 3);
        frame = std::make_unique<CChildFrame>(doc.get());
        CResultView* form = frame->GetResultView();
        form->m_card.name = QStringLiteral("张三");
        form->m_card.sex = QStringLiteral("男");
        form->m_card.nation = QStringLiteral("汉");
        form->m_card.birth = {1980, 1, 5};
        form->m_card.address = QStringLiteral("北京市东城区景山前街4号");
        form->m_card.number = QStringLiteral("110101198001051234");
        // Copies the card's values into the form's controls. The correction that follows changes
        // just the control, so the card still says 张三 until something reads the form back.
        form->UpdateData(false);
        // The operator corrects the name after recognition.
        qobject_cast<QLineEdit*>(form->Control(1000))->setText(QStringLiteral("李四"));
    }

    QString pdf(const char* name) const { return out.filePath(QLatin1String(name)); }
};

TEST_F(ResultWindow, PrintsTheFormAsEditedOnOnePage) {
    openCard();
    const QString file = pdf("result.pdf");
    {
        // The inner block ends the writer's life, so the file is complete before it is read.
        QPdfWriter writer(file);
        setPage(writer, 600, QPageSize::A4);
        // The image view is passed, not the form, so the printout has to find its way from there
        // to the values being edited.
        ASSERT_TRUE(RenderResultPrintout(writer, frame->GetImageView()));
    }
    const std::vector<PdfPage> pages = ReadPdf(file);
    ASSERT_EQ(pages.size(), 1u);
    const QString text = pages[0].text();
    for (const char* part : {"Tessivar——识别结果输出", "李四", "男", "汉", "1980年1月5日",
                             "北京市东城区景山前街4号", "110101198001051234"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part << " in " << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("张三")));
    // Printing has read the controls back into the card, so the correction is in the data as well
    // as on paper.
    EXPECT_EQ(frame->GetResultView()->m_card.name, QStringLiteral("李四"));
    EXPECT_TRUE(boxes.texts().isEmpty());

    // Title centred over the page rectangle at its top; the record below the rule.
    const double pt = 72.0 / 600, margin = 4.25 / 25.4 * 72;
    // A second writer with the same page settings, used just to learn the width; nothing is drawn
    // on it.
    QPdfWriter probe(pdf("probe.pdf"));
    setPage(probe, 600, QPageSize::A4);
    const int w = probe.width();
    const PdfWord* title = pages[0].find(QStringLiteral("Tessivar"));
    ASSERT_NE(title, nullptr);
    // Half of about 4760 pixels plus the margin is some 297.6 points, the middle of an A4 sheet.
    EXPECT_NEAR(title->box.center().x(), margin + w / 2 * pt, 3);
    EXPECT_NEAR(title->box.top(), margin + w / 15 * pt, 6);
    const PdfWord* label = pages[0].find(QStringLiteral("姓名"));
    ASSERT_NE(label, nullptr);
    // The gap of 113 pixels is 13.56 points; one point is allowed for the glyph boxes.
    EXPECT_GT(label->box.top(), title->box.bottom() + 113 * pt - 1);
    EXPECT_LT(label->box.bottom(), pages[0].height / 2);

    // The rule: a dark line across the page rectangle between title and record.
    const QString png = RenderPdfPage(file, 1, 150, pdf("result"));
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    const double toPx = 150 / 72.0;
    // Two pixels are taken off at both ends, so a blurred line end is not counted as missing.
    const int left = int((margin + w / 15 * pt) * toPx) + 2;
    const int right = int((margin + (w - w / 15) * pt) * toPx) - 2;
    int ruleRow = -1;
    for (int y = int(title->box.bottom() * toPx); y < int(label->box.top() * toPx) && ruleRow < 0;
         ++y) {
        int dark = 0;
        for (int x = left; x < right; ++x)
            dark += image.pixelColor(x, y).value() < 80;
        if (dark > (right - left) * 95 / 100)
            ruleRow = y;
    }
    EXPECT_GE(ruleRow, 0);
}

TEST_F(ResultWindow, DocumentWithoutImagePrintsABlankPage) {
    ASSERT_TRUE(doc->OnNewDocument());
    frame = std::make_unique<CChildFrame>(doc.get());
    const QString file = pdf("blank.pdf");
    {
        QPdfWriter writer(file);
        setPage(writer, 600, QPageSize::A4);
        // A page with nothing to draw still counts as a successful printout, and the file must
        // hold exactly that one page.
        ASSERT_TRUE(RenderResultPrintout(writer, frame->GetImageView()));
    }
    const std::vector<PdfPage> pages = ReadPdf(file);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].words.empty()) << pages[0].text().toStdString();
}

/// Acts on the modal window of type T when it shows.
template <typename T, typename F> void whenShown(F act) {
    QTimer::singleShot(50, [act] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()))
            act(w);
        else
            whenShown<T>(act);
    });
}

// The caller owns the printer returned.
QPrinter* pdfPrinter(const QString& file) {
    auto* printer = new QPrinter(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    // Deliberately not 600, so the test can tell that a PDF is laid out at 600 dpi and that the
    // printer gets its own value back afterwards.
    printer->setResolution(1200);
    printer->setOutputFileName(file);
    return printer;
}

TEST_F(ResultWindow, PrintDirectPrintAndPreview) {
    openCard();
    // Print: the dialog allows one page; cancelling prints nothing.
    const QString printed = pdf("print.pdf");
    std::unique_ptr<QPrinter> printer(pdfPrinter(printed));
    int maxPage = 0;
    whenShown<QPrintDialog>([&](QPrintDialog* d) { maxPage = d->maxPage(), d->reject(); });
    PrintResult(frame->GetImageView(), ResultPrintMode::Dialog, *printer);
    EXPECT_FALSE(QFile::exists(printed));
    EXPECT_EQ(maxPage, 1);
    whenShown<QPrintDialog>([](QPrintDialog* d) { d->accept(); });
    // The same printer is used again after the cancelled run, which must not have left it unable
    // to print.
    PrintResult(frame->GetImageView(), ResultPrintMode::Dialog, *printer);
    std::vector<PdfPage> pages = ReadPdf(printer->outputFileName());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].text().contains(QStringLiteral("李四")));
    // A PDF file is laid out at 600 dpi: the title at 19.5 points, taller than the record's
    // text, whatever resolution the printer object was made with.
    const PdfWord* title = pages[0].find(QStringLiteral("Tessivar"));
    const PdfWord* label = pages[0].find(QStringLiteral("姓名"));
    ASSERT_TRUE(title && label);
    // At 1200 dpi the title would shrink to 9.7 points, as the case for that resolution shows, and
    // would not pass this comparison.
    EXPECT_GT(title->box.height(), label->box.height() * 1.3);
    EXPECT_EQ(printer->resolution(), 1200);
    // The job is named after the document's file, without its folder.
    EXPECT_EQ(printer->docName(), QStringLiteral("ID000001.jpg"));

    // Direct print: no dialog.
    const QString direct = pdf("direct.pdf");
    printer->setOutputFileName(direct);
    // No answer is prepared, so a dialog opening here would block the test.
    PrintResult(frame->GetImageView(), ResultPrintMode::Direct, *printer);
    pages = ReadPdf(direct);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].text().contains(QStringLiteral("1980年1月5日")));

    // Preview: exactly one page, laid out on the same printer's page.
    int previewPages = -1;
    QSizeF previewPaper;
    whenShown<QPrintPreviewDialog>([&](QPrintPreviewDialog* d) {
        if (auto* widget = d->findChild<QPrintPreviewWidget*>()) {
            // The pages have to be generated before they can be counted.
            widget->updatePreview();
            previewPages = widget->pageCount();
        }
        // Read while the preview is still open, so it shows the layout in use then; 210 mm is the
        // width of A4.
        previewPaper = printer->pageLayout().fullRect(QPageLayout::Millimeter).size();
        d->reject();
    });
    PrintResult(frame->GetImageView(), ResultPrintMode::Preview, *printer);
    EXPECT_EQ(previewPages, 1);
    EXPECT_NEAR(previewPaper.width(), 210, 1);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
