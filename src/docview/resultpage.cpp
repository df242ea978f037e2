#include "docview/resultpage.h"

#include "docview/childframe.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "docview/vostrelview.h"

namespace {

CResultView* resultViewOf(CVostrelView* view)
{
    // The form beside this image view; another window's form would pair its fields with
    // this document's image.
    for (QObject* o = view; o; o = o->parent())
        if (auto* frame = qobject_cast<CChildFrame*>(o))
            if (frame->GetResultView())
                return frame->GetResultView();
    CVostrelDoc* doc = view->GetDocument();
    return doc ? doc->GetResultView() : nullptr;
}

} // namespace

ResultPageData CollectResultPage(CVostrelView* view)
{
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
        data.card = form->m_card;
    }
    return data;
}

bool RenderResultPrintout(QPagedPaintDevice& device, CVostrelView* view)
{
    return RenderResultPage(device, [view] { return CollectResultPage(view); });
}

void PrintResult(CVostrelView* view, ResultPrintMode mode, QPrinter& printer)
{
    if (!view)
        return;
    CVostrelDoc* doc = view->GetDocument();
    // The job is named after the document.
    const QString docName = doc ? doc->GetTitle() : QStringLiteral("Tessivar");
    PrintResultPage([view] { return CollectResultPage(view); }, docName, mode, printer, view->window());
}
