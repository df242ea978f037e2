#pragma once
#include <QAbstractScrollArea>

class CVostrelDoc;
class QPainter;
class QPrinter;

/// The card image, fitted to the pane's width.
class CVostrelView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CVostrelView(CVostrelDoc* doc, QWidget* parent = nullptr);

    CVostrelDoc* GetDocument() const { return m_doc; }
    /// The scroll range becomes the pane's size as it is now.
    void OnInitialUpdate();
    /// Draws the display copy into a pane of `clientWidth`; the printer branch lives in the
    /// printout.
    void OnDraw(QPainter& painter, const QRect& client);
    /// Destination of the image in a pane: the pane's width, proportional height, from the top.
    static QRect FitToWidth(const QRect& client, int imageWidth, int imageHeight);

    void OnFilePrint();
    /// Prints on the current printer without asking.
    void OnFilePrintDirect();
    void OnFilePrintPreview();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void updateScrollBars();
    CVostrelDoc* m_doc;
    QSize m_totalSize;
    bool m_initialised = false;
    bool m_painted = false;
};
