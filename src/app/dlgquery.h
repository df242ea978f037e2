#pragma once
// The query dialog: lists the stored persons, searches them, previews a record's card image,
// and updates, deletes and prints single records, over its own database connection.
#include "card/querybuilder.h"
#include "image/dibimage.h"
#include "platform/dao.h"
#include "print/queryprint.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class CListCtrl;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class PreviewBox;

class CDlgQuery : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 135 };
    // Control ids of template 135.
    enum : int {
        IDC_LIST = 1024, IDC_NAME = 1030, IDC_NATION = 1028, IDC_YEAR = 1031, IDC_MONTH = 1006,
        IDC_DAY = 1029, IDC_SEX = 1027, IDC_ADDRESS = 1032, IDC_NUMBER = 1033, IDC_FUZZY = 1034,
        IDC_QUERY = 1007, IDC_UPDATE = 1045, IDC_DELETE = 1038, IDC_PRINT = 1037, IDC_RESET = 1026,
        IDC_CLOSE = 1040, IDC_PREVIEW = 1039,
    };

    /// `printer`: the printer the program shares; without one the dialog keeps its own.
    explicit CDlgQuery(QWidget* parent = nullptr, QPrinter* printer = nullptr);
    ~CDlgQuery() override;

    /// What the print button hands the selected rows to; the query printout unless replaced.
    using PrintRowsFn =
        std::function<QueryPrintResult(const std::vector<QueryPrintRow>&, QPrinter&, QWidget*)>;
    void SetPrintFunction(PrintRowsFn print) { m_print = std::move(print); }

    /// The control with a template id, or null.
    QWidget* GetDlgItem(int id) const;
    /// Moves values between the members and the controls; reading checks each field in order
    /// and stops at the first that fails, after its prompt.
    bool UpdateData(bool saveAndValidate = true);

    bool OpenDatabase();
    bool CloseDatabase();
    bool FillList(CDaoRecordset* recordset, const char* const* names, int count);
    void ClearPreview();
    void SetRowTip();
    QString ShowRowImage();
    /// The tip the list shows now (empty: none).
    QString RowTip() const { return m_strTip; }

    // Handlers.
    void OnQuery();
    void OnReset();
    void OnClickList();
    void OnKillFocusList();
    void OnUpdateRecord();
    void OnDeleteRecord();
    void OnFuzzy();
    void OnCloseButton();
    void OnPrint();

    // Members, as the dialog's data exchange binds them.
    QString m_strImagePath;
    CListCtrl* m_listRecords = nullptr;
    /// The fields: what is searched for, and what an update writes.
    QueryCriteria m_fields;
    std::unique_ptr<CDaoDatabase> m_pDatabase;
    std::unique_ptr<CDaoTableDef> m_pTableDef;
    std::unique_ptr<CDaoRecordset> m_pRecordset;
    bool m_bDbOpen = false;
    bool m_bToolTipCreated = false;
    DibImage m_preview;

    /// The 56 entries of the nation box, in order.
    static const QStringList& NationEntries();

public slots:
    void accept() override; ///< the OK command does nothing: Enter searches instead
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The one selected row and its serial number; false when none is, or the database is closed.
    bool selectedRecord(int& row, qlonglong& key) const;
    /// Puts the record set on the selected row's record; an engine failure is reported, a row
    /// deleted meanwhile is passed over quietly.
    bool goToSelectedRecord(int& row);
    friend class PreviewBox;
    bool OnInitDialog();
    void buildControls();
    void clearFields();
    void paintPreview(QPainter& painter);
    void reportEngineError(const std::string& engineText);
    /// The card a list row shows (its birth date as the listed text).
    PersonCard cardOfRow(int row) const;

    bool m_bInitialised = false;
    QString m_strTip;
    std::map<int, QWidget*> m_controls;
    QLineEdit* m_editName = nullptr;
    QLineEdit* m_editYear = nullptr;
    QLineEdit* m_editMonth = nullptr;
    QLineEdit* m_editDay = nullptr;
    QLineEdit* m_editNumber = nullptr;
    QPlainTextEdit* m_editAddress = nullptr;
    QComboBox* m_comboNation = nullptr;
    QComboBox* m_comboSex = nullptr;
    QCheckBox* m_checkFuzzy = nullptr;
    PreviewBox* m_previewBox = nullptr;
    QPrinter* m_sharedPrinter = nullptr;
    std::unique_ptr<QPrinter> m_ownPrinter;
    PrintRowsFn m_print = PrintSelectedRecords;
};
