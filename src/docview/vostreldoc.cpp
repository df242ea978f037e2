/*
 * Keeps one card image together with the windows that show it, and decides when they may go away.
 * Opening a file loads the image and sets state 1; building the display copy raises it to 3, the
 * state the image view needs for drawing. Before a close, SaveModified or CanCloseFrame asks about
 * unstored forms, and OnCloseDocument then destroys the windows and deletes the document. The
 * questions let events run, so guarded pointers are tested before the work goes on.
 */
#include "docview/vostreldoc.h"

#include "card/makenextfilename.h"
#include "card/persondb.h"
#include "card/personlookup.h"
#include "docview/childframe.h"
#include "docview/doctemplate.h"
#include "docview/resultview.h"
#include "docview/vostrelview.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"
#include "platform/programlayout.h"
#include "recog/inboxjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

CVostrelDoc::CVostrelDoc() = default;

CVostrelDoc::~CVostrelDoc()
{
    m_image.Free();
    // OnCloseDocument has already made this call on the usual way out; here it also covers a
    // document deleted directly.
    CDocTemplate::Instance().RemoveDocument(this);
}

bool CVostrelDoc::OnNewDocument()
{
    m_strPathName.clear();
    return true;
}

bool CVostrelDoc::OnOpenDocument(const QString& path)
{
    // The framework's open: the file must be readable.
    QFile file(path);
    // The file is opened only to test that it can be read, which gives a clear message before the
    // image reader is tried.
    if (!file.open(QIODevice::ReadOnly)) {
        AfxMessageBox(QStringLiteral("无法打开文件 %1。").arg(QFileInfo(path).fileName()));
        return false;
    }
    file.close();
    if (!m_image.Load(QFile::encodeName(path).constData(), true, true))
        return false;
    // This is the size of the full image; ScaleForDisplay does not change it.
    m_sizeImage = QSize(m_image.RowsWidth(), m_image.RowsHeight());
    // The absolute form keeps the archive test and the later deletions independent of the current
    // folder.
    m_strPathName = QFileInfo(path).absoluteFilePath();
    m_nState = 1;
    return true;
}

QString CVostrelDoc::GetTitle() const
{
    return m_strPathName.isEmpty() ? QStringLiteral("IDCard") : QFileInfo(m_strPathName).fileName();
}

void CVostrelDoc::OnCloseDocument()
{
    // Destroying the last frame can lead back here through RemoveFrame; the flag keeps the
    // document from being deleted twice.
    if (m_closing)
        return;
    m_closing = true;
    emit closing(this);
    CDocTemplate::Instance().RemoveDocument(this);
    // The loop walks a copy because RemoveFrame takes entries out of m_frames.
    const QList<CChildFrame*> frames = m_frames;
    for (CChildFrame* frame : frames)
        frame->DestroyFrame();
    m_frames.clear();
    // The object ends here, so a caller must not touch the document after this method returns.
    delete this;
}

// May delete the document when the last window goes, so the caller must not use it afterwards.
void CVostrelDoc::RemoveFrame(CChildFrame* frame)
{
    m_frames.removeAll(frame);
    // The last window closed by the operator closes the document.
    if (m_frames.isEmpty() && !m_closing)
        OnCloseDocument();
}

void CVostrelDoc::ScaleForDisplay()
{
    if (m_nState == 0)
        return;
    switch (ScaleDibForDisplay(m_image)) {
    case kDisplayCopyDone:
        break;
    case kDisplayCopyLockFailed:
        AfxMessageBox(QStringLiteral("error locking memory!"));
        return;
    case kDisplayCopyNoMemory:
        AfxMessageBox(QStringLiteral("系统申请内存空间失败！"));
        return;
    case kDisplayCopyNoImage:
        return;
    }
    // The state has to be 3 before the views are updated, since OnDraw draws nothing in another
    // state. A failed copy returns earlier and leaves the state as it was.
    m_nState = 3;
    UpdateAllViews();
}

void CVostrelDoc::UpdateAllViews()
{
    for (CChildFrame* frame : m_frames)
        frame->UpdateViews();
}

CVostrelDoc* CVostrelDoc::FromWindow(QWidget* w)
{
    // Starts with the widget itself and climbs its parents to the nearest child frame; null when
    // there is none.
    for (; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildFrame*>(w))
            return frame->GetDocument();
    return nullptr;
}

CVostrelView* CVostrelDoc::GetImageView() const
{
    return m_frames.isEmpty() ? nullptr : m_frames.first()->GetImageView();
}

CResultView* CVostrelDoc::GetResultView() const
{
    return m_frames.isEmpty() ? nullptr : m_frames.first()->GetResultView();
}

void CVostrelDoc::OpenNewWindow() { CDocTemplate::Instance().CreateNewFrame(this); }

namespace {

enum class Choice { Store, Discard, Cancel };

// `archived` adds the warning that giving up deletes the scan. An answer other than yes or no
// counts as Cancel, which keeps the window open.
Choice askAboutUnstored(const QString& card, bool archived)
{
    const QString text = QStringLiteral("这张身份证已识别或录入，但尚未入库：\n\n%1\n\n"
                                        "是：入库\n否：放弃%2\n取消：不关闭")
                             .arg(card, archived ? QStringLiteral("（删除这张扫描图像）") : QString());
    switch (AfxMessageBox(text, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        return Choice::Store;
    case IDNO:
        return Choice::Discard;
    default:
        return Choice::Cancel;
    }
}

} // namespace

bool CVostrelDoc::SaveModified()
{
    QPointer<CVostrelDoc> self(this);
    // Discarding is only noted inside the loop. If the first window answers No and the second
    // Cancel, the method returns false and no file has been removed.
    bool discard = false;
    for (CChildFrame* frame : QList<CChildFrame*>(m_frames)) {
        QPointer<CResultView> form = frame->GetResultView();
        if (!form || !form->HasUnstoredRecord())
            continue;
        const Choice choice = askAboutUnstored(form->Describe(), IsArchivedScan());
        // The question let events run: the document or its window may be gone by now.
        if (!self || !form)
            return false;
        if (choice == Choice::Cancel)
            return false;
        if (choice == Choice::Store && !form->StoreByHand(false))
            return false; // its message was shown; the window stays for correction
        if (choice == Choice::Discard)
            discard = true;
        if (!self)
            return false;
    }
    if (discard)
        DiscardCard();
    return true;
}

bool CVostrelDoc::CanCloseFrame(CChildFrame* frame)
{
    // With the last window the whole document is at stake, so the question may end in DiscardCard.
    if (m_frames.size() <= 1)
        return SaveModified();
    // Another window still shows the card: only this window's form is at stake.
    QPointer<CResultView> form = frame->GetResultView();
    if (!form || !form->HasUnstoredRecord())
        return true;
    // Passes false because giving up one of several windows removes no file, so the text must not
    // announce a deletion.
    const Choice choice = askAboutUnstored(form->Describe(), false);
    if (!form || choice == Choice::Cancel)
        return false;
    return choice == Choice::Discard || form->StoreByHand(false);
}

bool CVostrelDoc::IsArchivedScan() const
{
    if (m_strPathName.isEmpty())
        return false;
    const ProgramLayout layout = ProgramLayout::OfRunningExecutable();
    if (layout.Folder().empty())
        return false;
    // Canonical paths resolve links and "..", so two spellings of one folder compare equal. They
    // are empty for a folder that does not exist, hence the test for an empty archive path below.
    // Only the folder itself matches: with archive /p/a, /p/a/1.jpg counts and /p/a/b/1.jpg does
    // not.
    const QString archive = QFileInfo(QString::fromLocal8Bit(layout.ArchiveFolder().c_str())).canonicalFilePath();
    const QString here = QFileInfo(QFileInfo(m_strPathName).absolutePath()).canonicalFilePath();
    return !archive.isEmpty() && here == archive;
}

void CVostrelDoc::CardSettled() { ReleaseInboxCopy(m_strPathName); }

void CVostrelDoc::DiscardCard()
{
    if (!IsArchivedScan())
        return; // an imported file or a manual entry: nothing of ours to remove
    const QString path = m_strPathName;
    // The database is asked by bare file name. The comparison below lets only a definite "not
    // stored" through; "stored" and "unknown" both keep the files.
    const QString file = QFileInfo(path).fileName();
    // Only a scan no row names is removed; if that cannot be known, it stays.
    if (IsImageStored(QFile::encodeName(file).toStdString()) != std::optional<bool>(false))
        return;
    const QString head = QFile::decodeName(HeadPhotoPath(QFile::encodeName(path).toStdString()).c_str());
    const QString text = path.left(path.size() - 4) + QStringLiteral("_result.txt");
    // The derived files go first and the image last; the comparison with `path` keeps the image
    // itself out of this loop. A file that does not exist is passed over, as the result of
    // remove() is not used.
    for (const QString& f : {head, text}) {
        if (f != path)
            QFile::remove(f);
    }
    QFile::remove(path);
    ReleaseInboxCopy(path);
}

void CVostrelDoc::ReleaseInboxCopy(const QString& archivePath)
{
    // A manual entry has no image path and therefore nothing to release.
    if (archivePath.isEmpty())
        return;
    // The inbox keeps each card until its window is stored or discarded.
    ReleaseInboxCard(QFile::encodeName(archivePath).toStdString());
}
