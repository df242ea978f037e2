#pragma once
#include <QColor>
#include <QMdiArea>
#include <QPixmap>
#include <memory>

/// The area behind the document windows; paints a tiled background picture.
class CMainClient : public QMdiArea {
    Q_OBJECT
public:
    explicit CMainClient(QWidget* parent = nullptr);

    /// Loads bitmap resource `id` as the background; false (and no bitmap) if it cannot load.
    bool SetBitmap(int id);

    std::unique_ptr<QPixmap> m_pBkBitmap;
    QColor m_crBack; ///< invalid means no colour

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

/// Path of a bitmap resource in the program's resources.
QString BitmapResourcePath(int id);
