#include "docview/childframe.h"

#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "docview/vostrelview.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>

CChildFrame::CChildFrame(CVostrelDoc* doc, QWidget* parent) : QWidget(parent), m_doc(doc)
{
    setObjectName(QStringLiteral("childFrame"));
    setWindowTitle(doc->GetTitle());
    m_wndSplitter = new QSplitter(Qt::Horizontal, this);
    m_wndSplitter->setChildrenCollapsible(false);
    m_imageView = new CVostrelView(doc, m_wndSplitter);
    m_resultView = new CResultView(doc, m_wndSplitter);
    m_wndSplitter->addWidget(m_imageView);
    m_wndSplitter->addWidget(m_resultView);
    // The image pane keeps its first width; the form takes whatever the window gains or loses.
    m_wndSplitter->setStretchFactor(0, 0);
    m_wndSplitter->setStretchFactor(1, 1);
    connect(m_wndSplitter, &QSplitter::splitterMoved, this, [this] { m_userSplit = true; });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wndSplitter);

    auto* next = new QShortcut(QKeySequence(Qt::Key_F6), this);
    connect(next, &QShortcut::activated, this, [this] { NextPane(true); });
    auto* prev = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6), this);
    connect(prev, &QShortcut::activated, this, [this] { NextPane(false); });
    doc->AddFrame(this);
}

CChildFrame::~CChildFrame()
{
    if (!m_destroying && m_doc)
        m_doc->RemoveFrame(this);
}

void CChildFrame::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The window reaches its final width in steps (hidden frame, maximising); the split follows
    // it until the operator moves the divider.
    if (!m_userSplit)
        SizePanes();
}

void CChildFrame::SizePanes()
{
    const int w = width();
    const int left = ImagePaneWidth(w);
    m_wndSplitter->setSizes({left, w - left});
}

void CChildFrame::InitialUpdate()
{
    m_resultView->OnInitialUpdate();
    // The image pane takes its scroll range once the window has settled at its final size.
    QTimer::singleShot(0, m_imageView, [view = m_imageView] { view->OnInitialUpdate(); });
}

void CChildFrame::UpdateViews()
{
    setWindowTitle(m_doc->GetTitle());
    m_imageView->viewport()->update();
    m_resultView->update();
}

void CChildFrame::ActivateFrame()
{
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        if (QMdiArea* area = sub->mdiArea())
            area->setActiveSubWindow(sub);
        sub->showMaximized();
    }
    activateWindow();
}

void CChildFrame::DestroyFrame()
{
    m_destroying = true;
    m_doc = nullptr;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget())) {
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->close();
    } else {
        deleteLater();
    }
}

void CChildFrame::closeEvent(QCloseEvent* e)
{
    // The image file is never modified, but a card recognised and never stored would be lost.
    if (!m_destroying && m_doc && !m_doc->CanCloseFrame(this)) {
        e->ignore();
        return;
    }
    e->accept();
}

void CChildFrame::NextPane(bool forward)
{
    Q_UNUSED(forward); // two panes: either direction reaches the other one
    if (m_imageView->isAncestorOf(focusWidget()) || focusWidget() == m_imageView)
        m_resultView->SetFirstFocus();
    else
        m_imageView->setFocus(Qt::OtherFocusReason);
}
