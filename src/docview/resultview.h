#pragma once
#include "image/dibimage.h"

#include <QHash>
#include <QScrollArea>
#include <QString>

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
    void OnStore();
    /// Writes the result text file beside the card image; false if it cannot be written.
    bool WriteResultText();
    /// Checks the record and stores it with its card image; 0 stored, 1 failed, -1..-4 a check
    /// failed. Disables the store button after success.
    int StoreRecord();
    /// Path of the result text file for the document's image.
    QString ResultTextPath() const;
    void SetFirstFocus();

    QWidget* Control(int id) const { return m_controls.value(id); }

    QPushButton* m_btnStore = nullptr;
    QString m_strName;
    QString m_strSex;
    QString m_strNation;
    QString m_strAddress;
    QString m_strNumber;
    int m_nBirthYear = 0;
    int m_nBirthDay = 0;
    int m_nBirthMonth = 0;
    int m_nSignDay = 0;
    int m_nSignMonth = 0;
    int m_nSignYear = 0;
    QString m_strValidity;
    QString m_strHeadPath;
    QString m_strBirthday;
    DibImage m_headImage;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    CVostrelDoc* m_doc;
    QWidget* m_form = nullptr;
    QFrame* m_photoFrame = nullptr;
    QHash<int, QWidget*> m_controls;
};
