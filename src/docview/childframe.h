#pragma once
#include <QWidget>

class CResultView;
class CVostrelDoc;
class CVostrelView;
class QSplitter;

/// A document window: the image view on the left, the result form on the right.
class CChildFrame : public QWidget {
    Q_OBJECT
public:
    explicit CChildFrame(CVostrelDoc* doc, QWidget* parent = nullptr);
    ~CChildFrame() override;

    CVostrelDoc* GetDocument() const { return m_doc; }
    CVostrelView* GetImageView() const { return m_imageView; }
    /// The pane at row 0, column 1.
    CResultView* GetResultView() const { return m_resultView; }

    /// Width of the image pane for a client `width`: 41/50 of it, truncated.
    static int ImagePaneWidth(int width) { return width * 41 / 50; }

    void InitialUpdate();
    /// Splits the window's present width: the image pane gets 41/50 of it.
    void SizePanes();
    void UpdateViews();
    void ActivateFrame();
    /// Closes the window without asking (the document is going).
    void DestroyFrame();
    /// F6 and Shift+F6: the keyboard focus to the other pane.
    void NextPane(bool forward);

    QSplitter* m_wndSplitter = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    CVostrelDoc* m_doc;
    CVostrelView* m_imageView = nullptr;
    CResultView* m_resultView = nullptr;
    bool m_userSplit = false;
    bool m_destroying = false;
};
