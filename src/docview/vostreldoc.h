#pragma once
#include "image/dibimage.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

class CChildFrame;
class CResultView;
class CVostrelView;
class QWidget;

/// One opened card image (or an empty record for manual entry). Holds the image in grey and
/// its 640-pixel-wide display copy; the recognised fields live in the result form.
class CVostrelDoc : public QObject {
    Q_OBJECT
public:
    CVostrelDoc();
    ~CVostrelDoc() override;

    bool OnNewDocument();
    bool OnOpenDocument(const QString& path);
    /// Closes every window of the document and deletes it; `closing` goes out first.
    void OnCloseDocument();
    /// The document has no stored form: saving leaves the image file as it is.
    void Serialize() {}
    void DoFileSave() {}

    /// Before the document closes: each of its forms holding a card that was never stored asks
    /// to store it, discard it or cancel. False: cancelled (or a store failed), keep it open.
    bool SaveModified();
    /// Before one of its windows closes (the last one: `SaveModified`).
    bool CanCloseFrame(CChildFrame* frame);
    /// The card was stored by hand: the inbox no longer needs to keep it.
    void CardSettled();
    /// The card is given up: a scan in the archive that no row names is removed (with the
    /// photo and result text made for it) and the inbox copy is released. A file elsewhere
    /// is the operator's own and stays.
    void DiscardCard();
    /// True when the image lies in the program folder's archive.
    bool IsArchivedScan() const;

    /// Builds the 640-pixel-wide display copy and updates the views.
    void ScaleForDisplay();
    void UpdateAllViews();

    const QString& GetPathName() const { return m_strPathName; }
    QString GetTitle() const;

    /// The document shown in a child window (or any widget inside one).
    static CVostrelDoc* FromWindow(QWidget* w);

    // Windows of the document, in the order they were made.
    void AddFrame(CChildFrame* frame) { m_frames.append(frame); }
    void RemoveFrame(CChildFrame* frame);
    CChildFrame* FirstFrame() const { return m_frames.isEmpty() ? nullptr : m_frames.first(); }
    const QList<CChildFrame*>& Frames() const { return m_frames; }
    /// The image view and the result form of the first window.
    CVostrelView* GetImageView() const;
    CResultView* GetResultView() const;
    void OpenNewWindow();

signals:
    /// The document is about to close and be deleted.
    void closing(CVostrelDoc* doc);

public:
    int m_nState = 0; ///< 0 no image, 1 image read, 3 display copy ready
    DibImage m_image;
    QSize m_sizeImage{1, 1};

private:
    static void ReleaseInboxCopy(const QString& archivePath);
    QString m_strPathName;
    QList<CChildFrame*> m_frames;
    bool m_closing = false;
};
