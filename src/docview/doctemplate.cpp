/*
 * Keeps the list of open documents and takes each new one through the same steps: load it, list
 * it, tell the host, then give it a window. Opening by path first looks for a document with the
 * same resolved path, so one file does not get two documents. Before the program ends,
 * SaveAllModified gathers the unstored cards of all windows, asks once, and then stores or
 * discards them one by one.
 */
#include "docview/doctemplate.h"

#include "docview/childframe.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "platform/msgbox.h"

#include <QFileInfo>
#include <QMdiSubWindow>
#include <QPointer>

CDocTemplate& CDocTemplate::Instance()
{
    static CDocTemplate instance;
    return instance;
}

namespace {
// Resolves links and dot segments so that different spellings of one file compare equal.
// canonicalFilePath() is empty for a file that does not exist; the absolute path then stands in,
// so a document whose file has vanished can still be found.
QString canonical(const QString& path)
{
    const QFileInfo fi(path);
    const QString c = fi.canonicalFilePath();
    return c.isEmpty() ? fi.absoluteFilePath() : c;
}
} // namespace

RecogSettings CDocTemplate::Settings() const
{
    return m_host.settings ? m_host.settings() : ReadRecogSettings();
}

QPrinter* CDocTemplate::Printer() const { return m_host.printer ? m_host.printer() : nullptr; }

void CDocTemplate::OpenStoredRecord(QWidget* parent, const QString& number) const
{
    if (m_host.openStoredRecord)
        m_host.openStoredRecord(parent, number);
}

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
    // A document that fails to load is deleted before the list or the host has heard of it.
    if (!doc->OnOpenDocument(path)) {
        delete doc;
        return nullptr;
    }
    // Listed before the host is told, so the callback already finds it in Documents(), though it
    // has no window yet.
    m_docs.append(doc);
    if (m_host.documentOpened)
        m_host.documentOpened(doc);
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
    if (m_host.documentOpened)
        m_host.documentOpened(doc);
    CreateNewFrame(doc);
    return doc;
}

CChildFrame* CDocTemplate::CreateNewFrame(CVostrelDoc* doc)
{
    // The area is null when the host gave none or it has been destroyed; the frame then becomes a
    // window of its own.
    QMdiArea* area = m_host.area;
    auto* frame = new CChildFrame(doc);
    if (area) {
        QMdiSubWindow* sub = area->addSubWindow(frame);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setWindowIcon(area->window()->windowIcon());
        sub->showMaximized();
    } else {
        frame->resize(1000, 700);
        frame->show();
    }
    frame->InitialUpdate();
    if (m_host.framesChanged)
        m_host.framesChanged();
    return frame;
}

bool CDocTemplate::SaveAllModified()
{
    struct Pending {
        QPointer<CVostrelDoc> doc;
        QPointer<CChildFrame> frame;
        QPointer<CResultView> form;
    };
    // Collected before anything is stored or closed, so the loop below does not walk m_docs while
    // closing may shrink it. The guarded pointers turn null if a window goes while the question is
    // open. An entry stands for a form, so a document with two windows can appear twice.
    std::vector<Pending> pending;
    QStringList lines;
    bool anyArchived = false;
    for (CVostrelDoc* doc : m_docs) {
        for (CChildFrame* frame : doc->Frames()) {
            CResultView* form = frame->GetResultView();
            if (form && form->HasUnstoredRecord()) {
                pending.push_back({doc, frame, form});
                lines << form->Describe();
                anyArchived = anyArchived || doc->IsArchivedScan();
            }
        }
    }
    if (pending.empty())
        return true;
    const QString text = QStringLiteral("以下 %1 张身份证已识别或录入，但尚未入库：\n\n%2\n\n"
                                        "是：全部入库\n否：全部放弃%3\n取消：不退出")
                             .arg(pending.size())
                             .arg(lines.join(QLatin1Char('\n')))
                             .arg(anyArchived ? QStringLiteral("（删除未入库的扫描图像）") : QString());
    const int answer = AfxMessageBox(text, MB_YESNOCANCEL | MB_ICONQUESTION);
    // Any answer besides yes and no, such as closing the box, counts as cancel.
    if (answer != IDYES && answer != IDNO)
        return false;
    for (const Pending& p : pending) {
        if (!p.doc || !p.form)
            continue; // closed meanwhile
        if (answer == IDYES) {
            // The first failure ends the run: cards stored before it stay stored, and later ones
            // are not tried.
            if (!p.form->StoreByHand(false)) {
                if (p.frame)
                    p.frame->ActivateFrame();
                return false;
            }
            continue;
        }
        // Discarded cards close at once, so the windows' own close asks nothing more.
        p.doc->DiscardCard();
        p.doc->OnCloseDocument();
    }
    return true;
}
