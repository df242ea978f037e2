#pragma once
#include "card/recogsettings.h"

#include <QDialog>

class QAbstractButton;
class QCheckBox;
class QRadioButton;

/// Which fields to read, printed or handwritten cards, and direct storing.
class CDlgRecogSettings : public QDialog {
    Q_OBJECT
public:
    /// Shows `settings`, the ones in force; the caller takes the answer from the members.
    CDlgRecogSettings(const RecogSettings& settings, QWidget* parent);

    /// Control of a given number, for tests and focus handling.
    QAbstractButton* Control(int id) const;

    int m_HandorPrint = -1;
    int m_Name = 0;
    int m_Number = 0;
    int m_GenderAndNation = 0;
    int m_Birthday = 0;
    int m_Address = 0;
    int m_DirectToDb = 0;

    void accept() override;

private:
    /// Moves values between members and controls; `save` reads the controls.
    void UpdateData(bool save);

    QRadioButton* m_radio[3] = {};
    QCheckBox* m_chkName = nullptr;
    QCheckBox* m_chkGenderNation = nullptr;
    QCheckBox* m_chkBirthday = nullptr;
    QCheckBox* m_chkAddress = nullptr;
    QCheckBox* m_chkNumber = nullptr;
    QCheckBox* m_chkDirectToDb = nullptr;
};
