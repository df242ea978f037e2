/*
 * Prints the selected query rows, two records to a page. PrintSelectedRecords talks to the
 * operator and prepares the printer, RenderQueryPrintout skips the dialogs, and both hand a
 * drawing context to PrintQueryJob, which runs the document and its pages. On a page one rectangle
 * is passed from helper to helper: the head and the separator move its top down, and whatever
 * follows is placed from there. The page number comes last because it resets that top.
 */
#include "print/queryprint.h"

#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"
#include "platform/programlayout.h"
#include "print/pagelayout.h"
#include "print/pdfresolution.h"
#include "print/printlibrary.h"

#include <QFile>
#include <QPageRanges>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

namespace {

// The image size every query record is drawn in proportion to.
constexpr int kQueryImageWidth = 460;
constexpr int kQueryImageHeight = 340;

const char* const kTitleFace = "Times New Roman";

std::string gbText(const QString& s) {
    return gb::FromUnicode(s);
}

/// Title and rule at the top of `r`; `r.top` ends below the rule's gap.
void drawPageHead(CDC& dc, const PageLayout& layout, CRect& r) {
    CFont font;
    font.CreatePointFont(layout.titlePointSize, kTitleFace, &dc);
    CFont* previousFont = dc.SelectObject(&font);
    const std::string title = gbText(QStringLiteral("Tessivar——查询结果输出"));
    // Measured while the title font is selected, since the extent depends on the current font.
    const int titleHeight = dc.GetTextExtent(title).cy;
    dc.DrawText(title, &r, DT_CENTER | DT_SINGLELINE);
    r.top += layout.gapBelowTitle + titleHeight;

    CPen pen(PS_SOLID, layout.ruleWidth, RGB(0, 0, 0));
    CPen* previousPen = dc.SelectObject(&pen);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.top);
    r.top += layout.gapBelowRule;
    // The font and pen are locals, so the context gets its previous objects back before they are
    // destroyed. The records that follow also start from the previous font.
    dc.SelectObject(previousFont);
    dc.SelectObject(previousPen);
}

void drawSeparator(CDC& dc, const PageLayout& layout, CRect& r) {
    CPen pen(PS_DASHDOTDOT, 1, RGB(128, 128, 128));
    CPen* previousPen = dc.SelectObject(&pen);
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.top);
    dc.SelectObject(previousPen);
    r.top += layout.separatorGap;
}

void drawPageNumber(CDC& dc, int page, CRect& r) {
    const std::string text = gbText(QStringLiteral("第 %1 页").arg(page));
    const int height = dc.GetTextExtent(text).cy;
    // Shrinks the rectangle to one text line at the bottom margin, so nothing can be placed from
    // r.top afterwards.
    r.top = r.bottom - height;
    dc.DrawText(text, &r, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE);
}

void drawRecord(CDC& dc, PrintRecordFn entry, CRect& r, const QueryPrintRow& row,
                const std::string& programFolder) {
    const PersonCard& card = row.card;
    // The converted texts need names of their own: the c_str() pointers passed below must stay
    // valid throughout the call.
    const std::string name = gbText(card.name), sex = gbText(card.sex), nation = gbText(card.nation),
                      birth = gbText(card.birthText), address = gbText(card.address),
                      number = gbText(card.number);
    // A rejected image name gives an empty path here, and the record is still passed on with its
    // texts.
    const std::string path = QueryCardImagePath(programFolder, row.imageName);
    entry(&dc, &r, name.c_str(), sex.c_str(), nation.c_str(), birth.c_str(), address.c_str(),
          number.c_str(), path.c_str(), kQueryImageWidth, kQueryImageHeight);
}

} // namespace

std::string QueryCardImagePath(const std::string& programFolder, const QString& imageName) {
    if (programFolder.empty() || imageName.isEmpty() || imageName == QLatin1String(".") ||
        imageName == QLatin1String(".."))
        return {};
    // Only a plain file name inside the archive: nothing that climbs out of it.
    for (const QChar c : imageName)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return {};
    // The readers open the name as the file system spells it.
    const std::string path =
        ProgramLayout(programFolder).ArchiveFile(QFile::encodeName(imageName).toStdString());
    // Counts encoded bytes of the folder, "/ID/" and the name together: 127 pass, 128 give an
    // empty path.
    if (path.size() > size_t(kPathBufferSize - 1))
        return {};
    return path;
}

int QueryPageCount(int rows) {
    // Three rows give 4 / 2 = 2 pages, four give 5 / 2 = 2; zero or negative counts give 0.
    return rows > 0 ? (rows + 1) / 2 : 0;
}

int PrintQueryJob(CDC& dc, PrintRecordFn entry, const std::vector<QueryPrintRow>& rows,
                  const std::string& programFolder, const char* docName) {
    if (!entry)
        return -1;
    const PrintDeviceMetrics metrics = ReadDeviceMetrics(dc);
    const PageLayout layout = QueryPageLayout(metrics);
    const int n = static_cast<int>(rows.size());
    const int pages = QueryPageCount(n);

    if (dc.StartDoc(docName) <= 0) {
        dc.AbortDoc();
        return -1;
    }
    bool going = true;
    // Counts pages whose EndPage succeeded; it is returned only if EndDoc succeeds too.
    int finished = 0;
    for (int p = 1; p <= pages && going; ++p) {
        if (dc.StartPage() <= 0) {
            going = false;
            break;
        }
        // Each page starts from a fresh copy, because drawing changes the rectangle.
        CRect r = layout.page;
        // Rows are counted from 1 here: with 3 rows, page 2 runs from i = 3 towards 4 and stops at
        // n = 3.
        for (int i = 2 * p - 1; i <= 2 * p && i <= n; ++i) {
            const bool first = i == 2 * p - 1;
            if (first)
                drawPageHead(dc, layout, r);
            // The rectangle goes to the entry by address, so the separator and the second record
            // are placed from whatever top it leaves.
            drawRecord(dc, entry, r, rows[size_t(i - 1)], programFolder);
            // A last page with a single record gets no separator.
            if (first && i + 1 <= n)
                drawSeparator(dc, layout, r);
        }
        drawPageNumber(dc, p, r);
        if (dc.EndPage() <= 0)
            going = false;
        else
            ++finished;
    }
    if (going) {
        if (dc.EndDoc() > 0)
            return finished;
    }
    // Reached after a failed StartPage, EndPage or EndDoc: the job is dropped even if earlier
    // pages were finished.
    dc.AbortDoc();
    return -1;
}

int RenderQueryPrintout(QPagedPaintDevice& device, const std::vector<QueryPrintRow>& rows) {
    CPainterDC dc(&device);
    // A null entry makes PrintQueryJob return -1 before it starts a document.
    return PrintQueryJob(dc, PrintRecordEntry(), rows, ProgramLayout::OfRunningExecutable().Folder());
}

QueryPrintResult PrintSelectedRecords(const std::vector<QueryPrintRow>& rows, QPrinter& printer,
                                      QWidget* parent) {
    if (rows.empty()) {
        AfxMessageBox(QStringLiteral("请在列表框中选中打印项后再打印！"));
        return QueryPrintResult::NothingSelected;
    }
    // Looked up before the dialog, so the operator is not asked to set up a job that cannot be
    // drawn.
    const PrintRecordFn entry = PrintRecordEntry();
    if (!entry) {
        AfxMessageBox(QString::fromUtf8(kPrintLibraryMissing));
        return QueryPrintResult::Failed;
    }
    const int pages = QueryPageCount(static_cast<int>(rows.size()));
    // The job is named after the application (a file's name is offered from it too).
    printer.setDocName(QStringLiteral("Tessivar"));
    {
        QPrintDialog dialog(&printer, parent);
        dialog.setMinMax(1, pages);
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
        if (dialog.exec() != QDialog::Accepted)
            return QueryPrintResult::Cancelled;
    }
    // Every page goes out whatever range was chosen; the printer must not filter them either.
    printer.setPrintRange(QPrinter::AllPages);
    printer.setPageRanges(QPageRanges());

    // Set after the dialog, where the output format may change, and before the painter begins,
    // because the page metrics are read from the active device. Declared ahead of the painter, it
    // restores the old resolution only once the painter is gone.
    const PdfResolutionScope resolution(printer);
    QPainter painter;
    bool printed = false;
    if (painter.begin(&printer)) {
        CPainterDC dc(&painter, true);
        printed = PrintQueryJob(dc, entry, rows, ProgramLayout::OfRunningExecutable().Folder()) >= 0;
        // Aborted while the painter is still active, ahead of end(), which would otherwise
        // complete the output.
        if (!printed)
            printer.abort();
        painter.end();
    }
    // Covers both a painter that could not begin and a job that returned -1.
    if (!printed) {
        AfxMessageBox(QStringLiteral("打印失败！"));
        return QueryPrintResult::Failed;
    }
    return QueryPrintResult::Printed;
}
