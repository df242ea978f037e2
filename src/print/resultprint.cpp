#include "print/resultprint.h"

#include "app/vostrelapp.h"
#include "docview/childframe.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "docview/vostrelview.h"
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

CResultView* resultViewOf(CVostrelView* view) {
    // The form beside this image view; another window's form would pair its fields with
    // this document's image.
    for (QObject* o = view; o; o = o->parent())
        if (auto* frame = qobject_cast<CChildFrame*>(o))
            if (frame->GetResultView())
                return frame->GetResultView();
    CVostrelDoc* doc = view->GetDocument();
    return doc ? doc->GetResultView() : nullptr;
}

/// Paints the page for a printer that is already set up: one page.
bool paintOnePage(QPrinter& printer, CVostrelView* view, PrintRecordFn entry) {
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    CPainterDC dc(&painter, true);
    DrawResultPage(dc, entry, CollectResultPage(view));
    return painter.end();
}

} // namespace

ResultPageData CollectResultPage(CVostrelView* view) {
    ResultPageData data;
    CVostrelDoc* doc = view ? view->GetDocument() : nullptr;
    if (!doc || doc->m_image.IsEmpty() || !doc->m_image.Header())
        return data;
    data.hasImage = true;
    data.imagePath = doc->GetPathName();
    data.imageWidth = doc->m_image.Header()->biWidth;
    data.imageHeight = doc->m_image.Header()->biHeight;
    if (CResultView* form = resultViewOf(view)) {
        form->UpdateData(true); // the page shows what the operator sees, checked or not
        data.name = form->m_strName;
        data.sex = form->m_strSex;
        data.nation = form->m_strNation;
        data.birthYear = form->m_nBirthYear;
        data.birthMonth = form->m_nBirthMonth;
        data.birthDay = form->m_nBirthDay;
        data.address = form->m_strAddress;
        data.number = form->m_strNumber;
    }
    return data;
}

void DrawResultPage(CDC& dc, PrintRecordFn entry, const ResultPageData& data) {
    if (!data.hasImage)
        return;
    const PageLayout layout = ResultPageLayout(ReadDeviceMetrics(dc));
    CRect r = layout.page;

    CFont font;
    font.CreatePointFont(layout.titlePointSize, kTitleFace, &dc);
    CFont* previousFont = dc.SelectObject(&font);
    const std::string title = gb::FromUnicode(QStringLiteral("Tessivar——识别结果输出"));
    const int titleHeight = dc.GetTextExtent(title).cy;
    dc.DrawText(title, &r, DT_CENTER | DT_SINGLELINE);
    r.top += layout.gapBelowTitle + titleHeight;

    CPen pen(PS_SOLID, layout.ruleWidth, RGB(0, 0, 0));
    CPen* previousPen = dc.SelectObject(&pen);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.top);
    r.top += layout.gapBelowRule;

    if (entry) {
        const std::string name = gb::FromUnicode(data.name), sex = gb::FromUnicode(data.sex),
                          nation = gb::FromUnicode(data.nation),
                          date = gb::FromUnicode(
                              ResultDateText(data.birthYear, data.birthMonth, data.birthDay)),
                          address = gb::FromUnicode(data.address),
                          number = gb::FromUnicode(data.number);
        // The readers open the path as the file system spells it.
        const QByteArray path = QFile::encodeName(data.imagePath);
        entry(&dc, &r, name.c_str(), sex.c_str(), nation.c_str(), date.c_str(), address.c_str(),
              number.c_str(), path.constData(), data.imageWidth, data.imageHeight);
    }
    dc.SelectObject(previousFont);
    dc.SelectObject(previousPen);
}

bool RenderResultPrintout(QPagedPaintDevice& device, CVostrelView* view) {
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
    DrawResultPage(dc, entry, CollectResultPage(view));
    dc.EndPage();
    return dc.EndDoc() > 0;
}

void PrintResult(CVostrelView* view, ResultPrintMode mode, QPrinter& printer) {
    if (!view)
        return;
    const PrintRecordFn entry = PrintRecordEntry();
    if (!entry) {
        AfxMessageBox(QString::fromUtf8(kPrintLibraryMissing));
        return;
    }
    CVostrelDoc* doc = view->GetDocument();
    // The job is named after the document, as far as 31 characters.
    printer.setDocName(doc ? doc->GetTitle().left(31) : QStringLiteral("Tessivar"));
    printer.setFromTo(1, 1);

    if (mode == ResultPrintMode::Preview) {
        const PdfResolutionScope resolution(printer);
        QPrintPreviewDialog preview(&printer, view->window());
        preview.setWindowTitle(QStringLiteral("打印预览"));
        // Each showing draws the page again from the form as it is then.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [view, entry](QPrinter* p) {
                             QPainter painter(p);
                             CPainterDC dc(&painter, true);
                             DrawResultPage(dc, entry, CollectResultPage(view));
                         });
        if (auto* widget = preview.findChild<QPrintPreviewWidget*>()) {
            widget->setViewMode(QPrintPreviewWidget::SinglePageView);
            widget->setZoomMode(QPrintPreviewWidget::FitInView);
        }
        preview.exec();
        return;
    }
    if (mode == ResultPrintMode::Dialog) {
        QPrintDialog dialog(&printer, view->window());
        dialog.setMinMax(1, 1);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    const PdfResolutionScope resolution(printer);
    if (!paintOnePage(printer, view, entry))
        AfxMessageBox(QStringLiteral("打印失败！"));
}

void PrintResult(CVostrelView* view, bool preview) {
    if (CVostrelApp* app = AfxGetApp())
        PrintResult(view, preview ? ResultPrintMode::Preview : ResultPrintMode::Dialog,
                    app->Printer());
}

void PrintResultDirect(CVostrelView* view) {
    if (CVostrelApp* app = AfxGetApp())
        PrintResult(view, ResultPrintMode::Direct, app->Printer());
}
