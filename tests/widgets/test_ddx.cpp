// Form data exchange: numbers as typed, texts within their byte limits, combo boxes, and the
// first control that fails being reported, focused and selected.
#include "platform/msgbox.h"
#include "widgets/ddx.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(FormNumbers, IntegersAndUnsignedAsTyped)
{
    struct Case {
        const char* text;
        bool intOk;
        int intValue;
        bool unsignedOk;
        unsigned unsignedValue;
    };
    const Case cases[] = {
        {"12", true, 12, true, 12},
        {" 12 ", true, 12, true, 12},
        {"+7", true, 7, false, 0},
        {"-7", true, -7, false, 0},
        {"", false, 0, false, 0},
        {"1 2", false, 0, false, 0},
        {"12a", false, 0, false, 0},
        {"2147483647", true, INT_MAX, true, 2147483647u},
        {"2147483648", false, 0, true, 2147483648u},
        {"4294967295", false, 0, true, UINT_MAX},
        {"4294967296", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int i = 99;
        unsigned u = 99;
        EXPECT_EQ(ParseFormInt(QString::fromUtf8(c.text), i), c.intOk);
        EXPECT_EQ(i, c.intOk ? c.intValue : 99); // a failed read leaves the value alone
        EXPECT_EQ(ParseFormUnsigned(QString::fromUtf8(c.text), u), c.unsignedOk);
        EXPECT_EQ(u, c.unsignedOk ? c.unsignedValue : 99u);
    }
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{name, year, combo, address, form})
            layout->addWidget(w);
        combo->setEditable(true);
        combo->addItems({QStringLiteral("汉"), QStringLiteral("土家 "), QStringLiteral("土"), QStringLiteral("Abc")});
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The fields as a dialog would bind them; false when one failed.
    bool exchange(bool save)
    {
        CDataExchange dx(save);
        dx.Text(name, m_name, 10);
        dx.Unsigned(year, m_year);
        dx.Combo(combo, m_nation, 10);
        dx.TextRefusingPastLimit(address, m_address, 8);
        dx.Text(form, m_form, 8);
        return !dx.Failed();
    }

    MessageBoxRecorder boxes;
    QWidget window;
    QLineEdit* name = new QLineEdit;
    QLineEdit* year = new QLineEdit;
    QComboBox* combo = new QComboBox;
    QPlainTextEdit* address = new QPlainTextEdit;
    QPlainTextEdit* form = new QPlainTextEdit;
    QString m_name, m_nation, m_address, m_form;
    unsigned m_year = 0;
};

TEST_F(Exchange, ValuesGoToTheControlsAndBack)
{
    m_name = QStringLiteral("张三");
    m_year = 1980;
    m_nation = QStringLiteral("土"); // the first entry that starts with it
    m_address = QStringLiteral("北京");
    m_form = QStringLiteral("东城");
    ASSERT_TRUE(exchange(false));
    EXPECT_EQ(name->text(), QStringLiteral("张三"));
    EXPECT_EQ(year->text(), QStringLiteral("1980"));
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(combo->currentText(), QStringLiteral("土家 "));
    EXPECT_EQ(address->toPlainText(), QStringLiteral("北京"));

    m_nation = QStringLiteral("abc"); // any case
    exchange(false);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Abc"));
    m_nation = QStringLiteral("俄罗斯"); // not an entry: shown as it is
    exchange(false);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_EQ(combo->currentText(), QStringLiteral("俄罗斯"));
    m_nation.clear();
    exchange(false);
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_TRUE(combo->currentText().isEmpty());

    name->setText(QStringLiteral("李四"));
    year->setText(QStringLiteral(" 1981 "));
    combo->setEditText(QStringLiteral("回"));
    ASSERT_TRUE(exchange(true));
    EXPECT_EQ(m_name, QStringLiteral("李四"));
    EXPECT_EQ(m_year, 1981u);
    EXPECT_EQ(m_nation, QStringLiteral("回"));
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(Exchange, TheFirstFailingControlIsToldFocusedAndSelected)
{
    ASSERT_TRUE(exchange(false));
    // A number that is not one: the fields before it hold the new values, those after it not.
    name->setText(QStringLiteral("李四"));
    year->setText(QStringLiteral("-1"));
    combo->setEditText(QStringLiteral("回"));
    EXPECT_FALSE(exchange(true));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("“请填入一个正整数。”")});
    EXPECT_EQ(boxes.boxes()[0].type, MB_ICONWARNING);
    EXPECT_EQ(m_name, QStringLiteral("李四"));
    EXPECT_TRUE(m_nation.isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), year);
    EXPECT_EQ(year->selectedText(), QStringLiteral("-1"));

    // A combo text past its limit: the long text is kept, the box's text selected.
    boxes.clear();
    year->setText(QStringLiteral("1980"));
    combo->setEditText(QStringLiteral("乌孜别克族人"));
    EXPECT_FALSE(exchange(true));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("“请填入不多于10个的字符。”")});
    EXPECT_EQ(m_nation, QStringLiteral("乌孜别克族人"));
    EXPECT_EQ(combo->lineEdit()->selectedText(), QStringLiteral("乌孜别克族人"));

    // A text box loaded past its limit fails on the way back, selected whole.
    boxes.clear();
    combo->setEditText(QStringLiteral("回"));
    m_form = QStringLiteral("北京市东城区"); // 12 bytes, shown whole
    CDataExchange(false).Text(form, m_form, 8);
    EXPECT_EQ(form->toPlainText(), QStringLiteral("北京市东城区"));
    EXPECT_FALSE(exchange(true));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("“请填入不多于8个的字符。”")});
    EXPECT_EQ(QApplication::focusWidget(), form);
    EXPECT_EQ(form->textCursor().selectedText(), QStringLiteral("北京市东城区"));
}

TEST_F(Exchange, ABoxThatRefusesPastItsLimitKeepsItsText)
{
    m_address = QStringLiteral("北京");
    ASSERT_TRUE(exchange(false));
    address->moveCursor(QTextCursor::Start);
    QTest::keyClicks(address, QStringLiteral("ab"));
    EXPECT_EQ(address->toPlainText(), QStringLiteral("ab北京"));
    address->insertPlainText(QStringLiteral("东城")); // would make 10 bytes
    EXPECT_EQ(address->toPlainText(), QStringLiteral("ab北京"));
    EXPECT_EQ(address->textCursor().position(), address->toPlainText().size());
    // A value past the limit going to the box is refused the same way.
    m_address = QStringLiteral("北京市东城区");
    exchange(false);
    EXPECT_EQ(address->toPlainText(), QStringLiteral("ab北京"));
    // The other kind of box cuts what is typed at its limit instead.
    SetByteLimit(form, 8);
    m_form.clear();
    exchange(false);
    form->insertPlainText(QStringLiteral("北京市东城区"));
    EXPECT_EQ(form->toPlainText(), QStringLiteral("北京市东"));
}

} // namespace
