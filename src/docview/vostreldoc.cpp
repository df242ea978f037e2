#include "docview/vostreldoc.h"

#include "app/mainframe.h"
#include "app/vostrelapp.h"
#include "docview/childframe.h"
#include "docview/doctemplate.h"
#include "docview/resultview.h"
#include "docview/vostrelview.h"
#include "platform/msgbox.h"

#include <QFile>
#include <QFileInfo>

CVostrelDoc::CVostrelDoc() = default;

CVostrelDoc::~CVostrelDoc()
{
    m_image.Free();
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
    if (!file.open(QIODevice::ReadOnly)) {
        AfxMessageBox(QStringLiteral("无法打开文件 %1。").arg(QFileInfo(path).fileName()));
        return false;
    }
    file.close();
    if (!m_image.Load(QFile::encodeName(path).constData(), true, true))
        return false;
    m_sizeImage = QSize(m_image.RowsWidth(), m_image.RowsHeight());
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
    if (m_closing)
        return;
    m_closing = true;
    if (CVostrelApp* app = AfxGetApp(); app && app->MainFrame())
        app->MainFrame()->m_pCurDoc = nullptr;
    CDocTemplate::Instance().RemoveDocument(this);
    const QList<CChildFrame*> frames = m_frames;
    for (CChildFrame* frame : frames)
        frame->DestroyFrame();
    m_frames.clear();
    delete this;
}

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
