#include "docview/doctemplate.h"

#include "app/mainclient.h"
#include "app/mainframe.h"
#include "app/vostrelapp.h"
#include "docview/childframe.h"
#include "docview/vostreldoc.h"

#include <QFileInfo>
#include <QMdiSubWindow>

CDocTemplate& CDocTemplate::Instance()
{
    static CDocTemplate instance;
    return instance;
}

namespace {
QString canonical(const QString& path)
{
    const QFileInfo fi(path);
    const QString c = fi.canonicalFilePath();
    return c.isEmpty() ? fi.absoluteFilePath() : c;
}
} // namespace

CVostrelDoc* CDocTemplate::FindDocument(const QString& path) const
{
    const QString want = canonical(path);
    for (CVostrelDoc* doc : m_docs)
        if (!doc->GetPathName().isEmpty() && canonical(doc->GetPathName()) == want)
            return doc;
    return nullptr;
}

CVostrelDoc* CDocTemplate::OpenDocumentFile(const QString& path)
{
    if (CVostrelDoc* doc = FindDocument(path)) {
        if (CChildFrame* frame = doc->FirstFrame())
            frame->ActivateFrame();
        return doc;
    }
    auto* doc = new CVostrelDoc;
    if (!doc->OnOpenDocument(path)) {
        delete doc;
        return nullptr;
    }
    m_docs.append(doc);
    CreateNewFrame(doc);
    return doc;
}

CVostrelDoc* CDocTemplate::OpenNewDocument()
{
    auto* doc = new CVostrelDoc;
    if (!doc->OnNewDocument()) {
        delete doc;
        return nullptr;
    }
    m_docs.append(doc);
    CreateNewFrame(doc);
    return doc;
}

CChildFrame* CDocTemplate::CreateNewFrame(CVostrelDoc* doc)
{
    CMainFrame* main = AfxGetApp() ? AfxGetApp()->MainFrame() : nullptr;
    auto* frame = new CChildFrame(doc);
    if (main && main->Client()) {
        QMdiSubWindow* sub = main->Client()->addSubWindow(frame);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setWindowIcon(main->windowIcon());
        sub->showMaximized();
    } else {
        frame->resize(1000, 700);
        frame->show();
    }
    frame->InitialUpdate();
    if (main)
        main->UpdateFrameState();
    return frame;
}
