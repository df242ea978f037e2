#pragma once
#include "card/recordstore.h"
#include "image/dibimage.h"

#include <QHash>
#include <QScrollArea>
#include <QString>
#include <functional>

class CVostrelDoc;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QFrame;

/// The editable person record beside the card image, with the holder's photograph and the
/// store button.
class CResultView : public QScrollArea {
    Q_OBJECT
public:
    explicit CResultView(CVostrelDoc* doc, QWidget* parent = nullptr);
    ~CResultView() override;

    CVostrelDoc* GetDocument() const { return m_doc; }
    void OnInitialUpdate() { UpdateData(false); }

    /// Moves values between the members and the controls. Reading stops at the first control
    /// that fails its check, tells the operator, focuses it and returns false.
    bool UpdateData(bool save);

    void ShowHeadPhoto(const QString& path);
    void DrawHeadPhoto();
    /// The store button. True when the record was stored.
    bool OnStore();
    /// The store button's work: a form that does not transfer whole, or a number already
    /// stored that the operator does not want twice, stores nothing. `announceSuccess` shows
    /// "入库成功!"; failures are always shown. True when the record was stored.
    bool StoreByHand(bool announceSuccess);
    /// True while the form holds a record (recognised or typed) that was never stored.
    bool HasUnstoredRecord() const;
    /// A line naming the form's card for the operator: image file, name, number.
    QString Describe() const;
    /// Writes the result text file beside the card image; false if it cannot be written.
    bool WriteResultText();
    /// Checks the card and stores it with its card image; the card keeps what the store made of
    /// it. Disables the store button after success.
    StoreResult StoreRecord();
    /// Path of the result text file for the document's image.
    QString ResultTextPath() const;
    void SetFirstFocus();

    QWidget* Control(int id) const { return m_controls.value(id); }

    QPushButton* m_btnStore = nullptr;
    PersonCard m_card; ///< the working copy the controls exchange with
    QString m_strHeadPath;
    DibImage m_headImage;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    /// Asks before a number that is already stored is stored again; false: do not store.
    bool confirmNewNumber();
    CVostrelDoc* m_doc;
    QWidget* m_form = nullptr;
    QFrame* m_photoFrame = nullptr;
    QHash<int, QWidget*> m_controls;
};
