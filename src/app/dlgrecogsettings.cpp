/*
 * Lets the operator edit a copy of the recognition settings and hands the answer back through
 * public members. The constructor builds the controls, fills the members from the given settings
 * and pushes them into the controls. OK pulls the controls back into the members before the dialog
 * closes; Cancel leaves the members as they started. The caller's settings are not written here.
 */
#include "app/dlgrecogsettings.h"

#include "app/resource.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
// Brings any nonzero setting to 1, so a stored 5 becomes 1, the same value a checked box gives
// back.
int flag(int v) { return v != 0 ? 1 : 0; }
} // namespace

CDlgRecogSettings::CDlgRecogSettings(const RecogSettings& settings, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("识别设置"));
    setObjectName(QStringLiteral("dialog%1").arg(res::IDD_RECOG_SETTINGS));

    auto* handGroup = new QGroupBox(QStringLiteral("印刷/手写"), this);
    auto* handLayout = new QVBoxLayout(handGroup);
    // A plain button group lets no radio be checked, as a value outside 0..2 needs.
    auto* radios = new QButtonGroup(this);
    radios->setExclusive(false);
    const char* radioTexts[] = {"自动判定", "印刷证", "手写证"};
    for (int i = 0; i < 3; ++i) {
        m_radio[i] = new QRadioButton(QString::fromUtf8(radioTexts[i]), handGroup);
        m_radio[i]->setObjectName(QStringLiteral("control%1").arg(1016 + i));
        // Radios with a common parent exclude each other by default, whatever the button group
        // says, so this has to be off as well for all three to stay clear.
        m_radio[i]->setAutoExclusive(false);
        handLayout->addWidget(m_radio[i]);
        // Does the exclusion by hand. A click on the radio already checked would toggle it off;
        // this sets it again, so a click always leaves exactly one checked.
        connect(m_radio[i], &QRadioButton::clicked, this, [this, i] {
            for (int k = 0; k < 3; ++k)
                m_radio[k]->setChecked(k == i);
        });
    }

    auto* fieldGroup = new QGroupBox(QStringLiteral("识别内容"), this);
    auto* fieldLayout = new QVBoxLayout(fieldGroup);
    auto check = [&](int id, const char* text) {
        auto* c = new QCheckBox(QString::fromUtf8(text), fieldGroup);
        c->setObjectName(QStringLiteral("control%1").arg(id));
        fieldLayout->addWidget(c);
        return c;
    };
    m_chkName = check(1019, "姓名");
    m_chkGenderNation = check(1020, "性别、民族");
    m_chkBirthday = check(1021, "生日");
    m_chkAddress = check(1022, "地址");
    m_chkNumber = check(1023, "编号");
    // Shown but not for the operator to change.
    m_chkName->setEnabled(false);
    m_chkGenderNation->setEnabled(false);

    m_chkDirectToDb = new QCheckBox(QStringLiteral("识别完后直接入库"), this);
    m_chkDirectToDb->setObjectName(QStringLiteral("control1036"));

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("control1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("control2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CDlgRecogSettings::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDlgRecogSettings::reject);

    auto* groups = new QHBoxLayout;
    groups->addWidget(handGroup);
    groups->addWidget(fieldGroup);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(groups);
    layout->addWidget(m_chkDirectToDb);
    layout->addWidget(buttons);

    // Start from the settings in force.
    const RecogSettings& s = settings;
    // Kept as it is, without flag(): 0 to 2 pick a radio, anything else leaves all three clear.
    m_HandorPrint = s.HandorPrint;
    m_Name = flag(s.Name);
    m_GenderAndNation = flag(s.GenderAndNation);
    m_Birthday = flag(s.Birthday);
    m_Address = flag(s.Address);
    m_Number = flag(s.Number);
    m_DirectToDb = flag(s.DirectToDb);
    UpdateData(false);
    m_radio[0]->setFocus();
}

QAbstractButton* CDlgRecogSettings::Control(int id) const
{
    // Relies on the object names given in the constructor: 1017 finds the second radio, and a
    // number no button carries gives null.
    return findChild<QAbstractButton*>(QStringLiteral("control%1").arg(id));
}

void CDlgRecogSettings::UpdateData(bool save)
{
    if (save) {
        // Stays -1 when no radio is checked, so a setting of 7 comes back as -1 after OK.
        m_HandorPrint = -1;
        for (int i = 0; i < 3; ++i)
            if (m_radio[i]->isChecked())
                m_HandorPrint = i;
        // Disabled boxes are read too; the operator cannot change them, so their starting values
        // return unchanged.
        m_Name = m_chkName->isChecked();
        m_Number = m_chkNumber->isChecked();
        m_GenderAndNation = m_chkGenderNation->isChecked();
        m_Birthday = m_chkBirthday->isChecked();
        m_Address = m_chkAddress->isChecked();
        m_DirectToDb = m_chkDirectToDb->isChecked();
        return;
    }
    for (int i = 0; i < 3; ++i)
        m_radio[i]->setChecked(m_HandorPrint == i);
    m_chkName->setChecked(m_Name);
    m_chkNumber->setChecked(m_Number);
    m_chkGenderNation->setChecked(m_GenderAndNation);
    m_chkBirthday->setChecked(m_Birthday);
    m_chkAddress->setChecked(m_Address);
    m_chkDirectToDb->setChecked(m_DirectToDb);
}

void CDlgRecogSettings::accept()
{
    // Has to come before the base call, which ends the dialog with the members as its answer.
    UpdateData(true);
    QDialog::accept();
}
