/*
 * Draws the single result page and sends it to a paint device, a printer or a preview.
 * DrawResultPage does the drawing for all of them: title and rule move the top of one rectangle
 * down, and the record entry gets what remains. RenderResultPage runs the document steps itself,
 * while the printer and preview paths draw on a painter that has already begun. The page source is
 * called at each drawing, so the data is not fetched until a page is ready for it.
 */
#include "print/resultprint.h"

#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "print/pagelayout.h"
#include "print/pdfresolution.h"
#include "print/printlibrary.h"

#include <QFile>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

namespace {

const char* const kTitleFace = "Times New Roman";

/// Paints the page for a printer that is already set up: one page.
bool paintOnePage(QPrinter& printer, const ResultPageSource& page, PrintRecordFn entry) {
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    CPainterDC dc(&painter, true);
    DrawResultPage(dc, entry, page());
    // The result of end() counts too, so a failure on closing the output is reported like one on
    // opening it.
    return painter.end();
}

} // namespace

void DrawResultPage(CDC& dc, PrintRecordFn entry, const ResultPageData& data) {
    // Leaves before anything is drawn; the caller has already begun the page, so it comes out
    // blank.
    if (!data.hasImage)
        return;
    const PageLayout layout = ResultPageLayout(ReadDeviceMetrics(dc));
    CRect r = layout.page;

    CFont font;
    font.CreatePointFont(layout.titlePointSize, kTitleFace, &dc);
    CFont* previousFont = dc.SelectObject(&font);
    const std::string title = gb::FromUnicode(QStringLiteral("Tessivar——识别结果输出"));
    // The height depends on the selected font, so the title font must be in place before this.
    const int titleHeight = dc.GetTextExtent(title).cy;
    dc.DrawText(title, &r, DT_CENTER | DT_SINGLELINE);
    r.top += layout.gapBelowTitle + titleHeight;

    CPen pen(PS_SOLID, layout.ruleWidth, RGB(0, 0, 0));
    CPen* previousPen = dc.SelectObject(&pen);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.top);
    r.top += layout.gapBelowRule;

    // Without an entry the title and rule still appear, with no record below them.
    if (entry) {
        const PersonCard& card = data.card;
        const std::string name = gb::FromUnicode(card.name), sex = gb::FromUnicode(card.sex),
                          nation = gb::FromUnicode(card.nation), date = gb::FromUnicode(CnDateText(card.birth)),
                          address = gb::FromUnicode(card.address), number = gb::FromUnicode(card.number);
        // The readers open the path as the file system spells it.
        const QByteArray path = QFile::encodeName(data.imagePath);
        entry(&dc, &r, name.c_str(), sex.c_str(), nation.c_str(), date.c_str(), address.c_str(),
              number.c_str(), path.constData(), data.imageWidth, data.imageHeight);
    }
    // Puts the previous font and pen back before the local ones are destroyed at the end of the
    // function.
    dc.SelectObject(previousFont);
    dc.SelectObject(previousPen);
}

bool RenderResultPage(QPagedPaintDevice& device, const ResultPageSource& page) {
    // Checked first, so a missing library returns false before a document is started on the
    // device.
    const PrintRecordFn entry = PrintRecordEntry();
    if (!entry)
        return false;
    CPainterDC dc(&device);
    if (dc.StartDoc("Tessivar") <= 0)
        return false;
    if (dc.StartPage() <= 0) {
        dc.AbortDoc();
        return false;
    }
    DrawResultPage(dc, entry, page());
    dc.EndPage();
    return dc.EndDoc() > 0;
}

void PrintResultPage(const ResultPageSource& page, const QString& docName, ResultPrintMode mode,
                     QPrinter& printer, QWidget* parent) {
    const PrintRecordFn entry = PrintRecordEntry();
    if (!entry) {
        AfxMessageBox(QString::fromUtf8(kPrintLibraryMissing));
        return;
    }
    // The cut counts UTF-16 units, not bytes: a name of 40 keeps its first 31.
    printer.setDocName(docName.left(31));
    printer.setFromTo(1, 1);

    if (mode == ResultPrintMode::Preview) {
        // Declared before the preview so that it outlives it: a PDF printer stays at 600 dpi for
        // every repaint and gets its old resolution back after the preview is gone.
        const PdfResolutionScope resolution(printer);
        QPrintPreviewDialog preview(&printer, parent);
        preview.setWindowTitle(QStringLiteral("打印预览"));
        // Each showing draws the page again from the form as it is then.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [&page, entry](QPrinter* p) {
                             // Can run several times while the preview is open. The captured
                             // reference to the page source stays valid because exec() below does
                             // not return until the dialog closes.
                             QPainter painter(p);
                             CPainterDC dc(&painter, true);
                             DrawResultPage(dc, entry, page());
                         });
        // The view widget is a child the dialog creates itself; if none is found, the default view
        // modes remain.
        if (auto* widget = preview.findChild<QPrintPreviewWidget*>()) {
            widget->setViewMode(QPrintPreviewWidget::SinglePageView);
            widget->setZoomMode(QPrintPreviewWidget::FitInView);
        }
        preview.exec();
        return;
    }
    if (mode == ResultPrintMode::Dialog) {
        QPrintDialog dialog(&printer, parent);
        dialog.setMinMax(1, 1);
        // Cancelling ends the call silently, before the resolution is changed or anything is
        // painted.
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    // Taken after the dialog, because the operator may switch the printer to PDF output there.
    const PdfResolutionScope resolution(printer);
    if (!paintOnePage(printer, page, entry))
        AfxMessageBox(QStringLiteral("打印失败！"));
}
