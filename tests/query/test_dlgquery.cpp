// The query dialog against a real database: listing, searching, the click, update, delete,
// preview and the messages, with every box recorded instead of shown.
#include "app/dlgquery.h"
#include "card/persondb.h"
#include "card/personlookup.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "print/queryprint.h"
#include "testfolder.h"
#include "widgets/listctrl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <unistd.h>

namespace {

// One record for addRows. Sex and birth are variants rather than plain values so that a record can
// hold Null in them; false is listed as 男 and true as 女.
struct Seed {
    const char* name;
    COleVariant sex;
    const char* nation;
    COleVariant birth;
    const char* address;
    const char* number;
    const char* image;
};

// Appends the records through a connection of its own. A dialog that is already open keeps the
// list it has read, so tests that add rows later press the reset button before they look for them.
void addRows(const std::string& dbPath, const std::vector<Seed>& seeds)
{
    CDaoDatabase db;
    db.Open(dbPath);
    CDaoTableDef def(&db);
    def.Open(kPersonTable);
    CDaoRecordset rs(&db);
    rs.Open(&def);
    // A record exists only between AddNew and Update: the fields are set on the new record, and
    // Update is what stores it.
    for (const Seed& s : seeds) {
        rs.AddNew();
        rs.SetFieldValue(kFieldName, COleVariant::Text(s.name));
        rs.SetFieldValue(kFieldSex, s.sex);
        rs.SetFieldValue(kFieldNation, COleVariant::Text(s.nation));
        rs.SetFieldValue(kFieldBirth, s.birth);
        rs.SetFieldValue(kFieldAddress, COleVariant::Text(s.address));
        rs.SetFieldValue(kFieldNumber, COleVariant::Text(s.number));
        rs.SetFieldValue(kFieldImage, COleVariant::Text(s.image));
        rs.Update();
    }
}

// Gives each test a fresh program folder with four known records and an open dialog on it. The
// tests address rows by their place in the seed list, so row 0 is 张三 and row 3 is 张三丰; a changed
// order or a new row in SetUp would upset indexes and expected lists throughout.
class QueryDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The records must be stored before the dialog is built, because it lists them on opening.
        // Each covers a different case: a full record with an image, one without an image name,
        // one with a quote in the name and an image path that leaves the archive, and one with
        // Null sex and date whose image file does not exist.
        addRows(folder.database(),
                {{"张三", COleVariant::Bool(false), "汉", COleVariant::Date({1980, 5, 7}), "北京市东城区",
                  "11010519800507001X", "ID000001.bmp"},
                 {"李四", COleVariant::Bool(true), "回", COleVariant::Date({1980, 12, 31}), "上海市",
                  "110105198012310022", ""},
                 {"O'Neil", COleVariant::Bool(true), "满", COleVariant::Date({1981, 1, 1}), "广州",
                  "110105198101010041", "../Db/ID.mdb"},
                 {"张三丰", COleVariant::Null(), "汉", COleVariant::Null(), "武当山", "123456789012345",
                  "missing.jpg"}});
        for (const char* reader : {"/bmpdll32.so", "/jpgdll32.so"})
            ::symlink((std::string(READER_DIR) + reader).c_str(), (folder.path() + reader).c_str());
        // One solid colour lets a single pixel tell whether the image was drawn, and BMP keeps the
        // colour exactly, so the tests can compare for equality.
        QImage red(40, 30, QImage::Format_RGB888);
        red.fill(QColor(255, 0, 0));
        red.save(QString::fromStdString(folder.archive() + "/ID000001.bmp"), "BMP");
        dlg = std::make_unique<CDlgQuery>();
        // The printout is built elsewhere; here the print button's hand-over is recorded.
        dlg->SetPrintFunction([this](const std::vector<QueryPrintRow>& rows, QPrinter&, QWidget*) {
            // The rows are copied because the vector is only borrowed for the call. No printer is
            // touched; the dialog is told that printing succeeded.
            printed = rows;
            return QueryPrintResult::Printed;
        });
        dlg->show();
        // A fatal failure here keeps the test body from running. The window has to be exposed
        // first because tests check the focus, click on rows and grab the preview.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    // The dialog goes first, while everything it uses still exists. Left to the member order,
    // printed would be destroyed before the dialog whose print function writes to it.
    void TearDown() override { dlg.reset(); }

    // The texts of one column from top to bottom as the list shows them, which may differ from
    // what the database holds until the list is read again. An empty list gives an empty result.
    QStringList column(int c) const
    {
        QStringList out;
        for (int i = 0; i < dlg->m_listRecords->GetItemCount(); ++i)
            out << dlg->m_listRecords->GetItemText(i, c);
        return out;
    }
    // The cast gives null when the control is not a W, and the callers use the result unchecked,
    // so the type asked for must fit the id.
    template <typename W> W* item(int id) const { return qobject_cast<W*>(dlg->GetDlgItem(id)); }
    QLineEdit* edit(int id) const { return item<QLineEdit>(id); }
    // Replaces the selection instead of adding to it. Tests that need the fields or the preview
    // filled call OnClickList afterwards.
    void select(std::initializer_list<int> rows)
    {
        dlg->m_listRecords->clearSelection();
        for (int r : rows)
            dlg->m_listRecords->SetItemSelected(r, true);
    }
    void search() { item<QPushButton>(CDlgQuery::IDC_QUERY)->click(); }
    // Renders the preview control and takes its centre pixel, a place that a drawn image covers.
    // With nothing to draw, the tests expect the light grey 192, 192, 192 there.
    QRgb previewPixel() const
    {
        QWidget* box = dlg->GetDlgItem(CDlgQuery::IDC_PREVIEW);
        return box->grab().toImage().pixel(box->width() / 2, box->height() / 2);
    }

    // Declared ahead of the dialog so that it is already recording when the dialog is built; a
    // message shown on opening would otherwise be missed.
    MessageBoxRecorder boxes;
    TestProgramFolder folder;
    std::unique_ptr<CDlgQuery> dlg;
    std::vector<QueryPrintRow> printed; ///< what the print button handed over last
};

TEST_F(QueryDialog, OpensWithItsControlsAndListsEveryRecord)
{
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(dlg->windowTitle(), "身份证查询");
    CListCtrl* list = dlg->m_listRecords;
    ASSERT_EQ(list->GetColumnCount(), 8);
    const QStringList headings = {"序号", "姓名", "性别", "民族", "出生年月", "住址", "编号", "图像"};
    const int widths[] = {50, 80, 50, 70, 100, 230, 170, 120};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(list->GetColumnHeading(c), headings[c]);
        EXPECT_EQ(list->columnWidth(c), widths[c]);
    }
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);

    auto* nation = item<QComboBox>(CDlgQuery::IDC_NATION);
    ASSERT_EQ(nation->count(), 56);
    EXPECT_EQ(nation->itemText(0), "汉");
    // The trailing space belongs to the entry. It also stands before the plain 土 at index 29,
    // which decides what a prefix match finds.
    EXPECT_EQ(nation->itemText(14), "土家 ");
    EXPECT_EQ(nation->itemText(29), "土");
    EXPECT_EQ(nation->itemText(55), "基诺");
    auto* sex = item<QComboBox>(CDlgQuery::IDC_SEX);
    ASSERT_EQ(sex->count(), 2);
    EXPECT_EQ(sex->itemText(0), "男");
    EXPECT_TRUE(item<QPushButton>(CDlgQuery::IDC_QUERY)->isDefault());
    for (int id : {CDlgQuery::IDC_UPDATE, CDlgQuery::IDC_DELETE, CDlgQuery::IDC_PRINT, CDlgQuery::IDC_RESET,
                   CDlgQuery::IDC_CLOSE, CDlgQuery::IDC_FUZZY, CDlgQuery::IDC_ADDRESS})
        EXPECT_NE(dlg->GetDlgItem(id), nullptr) << id;
    // Zero means that no year is given. An empty box would not do, since reading one brings up a
    // prompt.
    EXPECT_EQ(edit(CDlgQuery::IDC_YEAR)->text(), "0");

    EXPECT_EQ(column(0), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(column(1), (QStringList{"张三", "李四", "O'Neil", "张三丰"}));
    // A Null sex is shown as an empty text, not as either of the two values.
    EXPECT_EQ(column(2), (QStringList{"男", "女", "女", ""}));
    // Month and day are written without leading zeros, and a Null date is an empty text.
    EXPECT_EQ(column(4), (QStringList{"1980-5-7", "1980-12-31", "1981-1-1", ""}));
    EXPECT_EQ(column(7)[0], "ID000001.bmp");
}

// All cases run in the same dialog, so each one sets the name, sex, year, month and fuzzy mark
// again and nothing is carried over from the case before.
TEST_F(QueryDialog, SearchesExactlyFuzzilyAndByDate)
{
    struct Case {
        const char* what;
        const char* name;
        const char* sex;
        const char* year;
        const char* month;
        bool fuzzy;
        QStringList want;
    };
    // A month of 0 means the whole year: 1980 finds 1980-5-7 and 1980-12-31 but not 1981-1-1.
    // December checks the step over the year's end, where only 1980-12-31 may match. The record
    // with a Null date drops out once a year is given. Quotes in the name are compared as plain
    // text, so the fourth case finds nothing instead of every record.
    const Case cases[] = {
        {"exact name", "张三", "", "0", "0", false, {"张三"}},
        {"fuzzy name", "张", "", "0", "0", true, {"张三", "张三丰"}},
        {"quote", "O'Neil", "", "0", "0", false, {"O'Neil"}},
        {"quote injection", "x' OR '1'='1", "", "0", "0", false, {}},
        {"female", "", "女", "0", "0", false, {"李四", "O'Neil"}},
        {"whole year", "", "", "1980", "0", false, {"张三", "李四"}},
        {"December", "", "", "1980", "12", false, {"李四"}},
        {"nothing given", "", "", "0", "0", false, {"张三", "李四", "O'Neil", "张三丰"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        item<QCheckBox>(CDlgQuery::IDC_FUZZY)->setChecked(c.fuzzy);
        edit(CDlgQuery::IDC_NAME)->setText(c.name);
        item<QComboBox>(CDlgQuery::IDC_SEX)->setEditText(c.sex);
        edit(CDlgQuery::IDC_YEAR)->setText(c.year);
        edit(CDlgQuery::IDC_MONTH)->setText(c.month);
        search();
        EXPECT_EQ(column(1), c.want);
    }
    // A search that finds nothing is no error: it empties the list without a message.
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(QueryDialog, RefusedSearchesSayWhyAndKeepTheList)
{
    // What is typed, the one message expected, and the id of the box that must have the focus
    // afterwards.
    struct Case {
        const char* sex;
        const char* year;
        const char* month;
        const char* day;
        const char* message;
        int focus; // 0: none
    };
    // The first case has a bad sex and a bad year, and only the sex is reported, so the sex is
    // checked first and checking stops at the first fault. The sex is not trimmed: a leading space
    // is enough to refuse 男. For February 30 the focus goes to the year box, not the day box.
    const Case cases[] = {
        {"x", "80", "0", "0", "对不起! 性别输入不正确!", 0},
        {" 男", "0", "0", "0", "对不起! 性别输入不正确!", 0},
        {"", "80", "0", "0", "对不起! 请您输入四位数格式的合法年份!", CDlgQuery::IDC_YEAR},
        {"", "10000", "0", "0", "对不起! 请您输入四位数格式的合法年份!", CDlgQuery::IDC_YEAR},
        {"", "1980", "13", "0", "对不起! 输入出生月份不合法!", CDlgQuery::IDC_MONTH},
        {"", "1980", "2", "30", "对不起! 输入出生日期不合法!", CDlgQuery::IDC_YEAR},
        {"", "1980", "0", "7", "对不起! 请输入出生月份!", CDlgQuery::IDC_MONTH},
    };
    // Narrows the list to one row first. A refused search that still emptied or refilled the list
    // would then show up in the comparison below.
    edit(CDlgQuery::IDC_NAME)->setText("张三");
    search();
    ASSERT_EQ(column(1), QStringList{"张三"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.clear();
        // The focus starts in a box that no case expects, so finding it elsewhere proves that the
        // refusal moved it.
        edit(CDlgQuery::IDC_NAME)->setFocus();
        item<QComboBox>(CDlgQuery::IDC_SEX)->setEditText(c.sex);
        edit(CDlgQuery::IDC_YEAR)->setText(c.year);
        edit(CDlgQuery::IDC_MONTH)->setText(c.month);
        edit(CDlgQuery::IDC_DAY)->setText(c.day);
        search();
        EXPECT_EQ(boxes.texts(), QStringList{c.message});
        EXPECT_EQ(boxes.boxes()[0].type, MB_OK);
        EXPECT_EQ(column(1), QStringList{"张三"});
        if (c.focus) {
            EXPECT_EQ(dlg->focusWidget(), dlg->GetDlgItem(c.focus));
            // The whole entry is selected, so that typing replaces it at once.
            EXPECT_EQ(edit(c.focus)->selectedText(), edit(c.focus)->text());
        }
    }
}

TEST_F(QueryDialog, AnEmptyDateBoxPromptsAndTheSearchGoesOnWithEarlierValues)
{
    // The boxes are read in a fixed order and reading stops at the first one that fails. The boxes
    // after it keep their earlier values in the fields, and the search runs with those.
    edit(CDlgQuery::IDC_MONTH)->setText("");
    edit(CDlgQuery::IDC_NAME)->setText("李四");
    search();
    // The month box fails before the name is read, so the name criterion is still empty.
    EXPECT_EQ(boxes.texts(), QStringList{"“请填入一个正整数。”"});
    EXPECT_EQ(column(1).size(), 4);
    boxes.clear();
    // Blanks around a number are accepted, so this time the reading gets as far as the name.
    edit(CDlgQuery::IDC_MONTH)->setText(" 0 ");
    // The limit of 30 counts bytes, two for each Chinese character, not characters: 15 of them
    // would fit and 16 do not.
    edit(CDlgQuery::IDC_NAME)->setText(QString(16, QChar(0x5F20))); // 32 bytes
    search();
    EXPECT_EQ(boxes.texts(), QStringList{"“请填入不多于30个的字符。”"});
}

TEST_F(QueryDialog, ClickLoadsTheRowTipAndPreview)
{
    select({0});
    dlg->OnClickList();
    // The click fills the fields as well as the boxes on screen, so both are checked here and
    // below.
    EXPECT_EQ(dlg->m_fields.card.name, "张三");
    EXPECT_EQ(dlg->m_fields.birth.year, 1980u);
    EXPECT_EQ(dlg->m_fields.birth.month, 5u);
    EXPECT_EQ(dlg->m_fields.birth.day, 7u);
    EXPECT_EQ(edit(CDlgQuery::IDC_DAY)->text(), "7");
    EXPECT_EQ(item<QComboBox>(CDlgQuery::IDC_NATION)->currentText(), "汉");
    EXPECT_EQ(dlg->RowTip(), "姓名：张三\n性别：男\n住址：北京市东城区\n编号：11010519800507001X");
    EXPECT_EQ(dlg->m_strImagePath, QString::fromStdString(folder.archive() + "/ID000001.bmp"));
    EXPECT_EQ(QColor(previewPixel()), QColor(255, 0, 0));

    // A row without a date clears the date; its missing image leaves the path but draws nothing.
    select({3});
    dlg->OnClickList();
    // Without the clearing, the 1980-5-7 of the row clicked before would stay and could be taken
    // for this record's date.
    EXPECT_EQ(dlg->m_fields.birth.year, 0u);
    EXPECT_EQ(dlg->m_fields.birth.day, 0u);
    EXPECT_TRUE(dlg->m_preview.IsEmpty());
    EXPECT_TRUE(dlg->m_strImagePath.endsWith("/ID/missing.jpg"));

    // A row without an image name: light grey.
    select({1});
    dlg->OnClickList();
    EXPECT_TRUE(dlg->m_strImagePath.isEmpty());
    EXPECT_EQ(QColor(previewPixel()), QColor(192, 192, 192));

    // An image name that leaves the archive is never opened.
    select({2});
    dlg->OnClickList();
    EXPECT_TRUE(dlg->m_strImagePath.isEmpty());
    EXPECT_EQ(QColor(previewPixel()), QColor(192, 192, 192));

    // Two rows: fields and preview cleared.
    select({0, 1});
    dlg->OnClickList();
    EXPECT_TRUE(dlg->m_fields.card.name.isEmpty());
    // A cleared number box shows 0, not an empty text, so the next reading of the boxes succeeds.
    EXPECT_EQ(edit(CDlgQuery::IDC_YEAR)->text(), "0");

    // A real mouse click on a row goes through the same handler.
    CListCtrl* list = dlg->m_listRecords;
    // The rectangle of an item is in viewport coordinates, which is why the click is sent to the
    // viewport and not to the list itself.
    const QRect r = list->visualRect(list->model()->index(1, 1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
    QCoreApplication::processEvents();
    EXPECT_EQ(list->GetSelectedCount(), 1);
    EXPECT_EQ(dlg->m_fields.card.name, "李四");
    EXPECT_TRUE(boxes.texts().isEmpty());
}

TEST_F(QueryDialog, ASevenDigitArchiveNameIsPreviewedAndPrinted)
{
    // Past ID999999 the archive names have seven digits; they are read like any other.
    QImage blue(40, 30, QImage::Format_RGB888);
    blue.fill(QColor(0, 0, 255));
    blue.save(QString::fromStdString(folder.archive() + "/ID1000000.bmp"), "BMP");
    addRows(folder.database(), {{"赵六", COleVariant::Bool(false), "汉", COleVariant::Date({1990, 1, 2}), "天津",
                                 "120101199001020013", "ID1000000.bmp"}});
    // The record was added behind the open dialog's back; the reset reads the table again and puts
    // it at row 4, after the four seeds.
    item<QPushButton>(CDlgQuery::IDC_RESET)->click();
    select({4});
    dlg->OnClickList();
    EXPECT_EQ(dlg->m_strImagePath, QString::fromStdString(folder.archive() + "/ID1000000.bmp"));
    EXPECT_EQ(QColor(previewPixel()), QColor(0, 0, 255));
    // Emptied so that the size below counts this print only.
    printed.clear();
    item<QPushButton>(CDlgQuery::IDC_PRINT)->click();
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].imageName, "ID1000000.bmp");
    EXPECT_TRUE(boxes.texts().isEmpty());
}

// The box is set by the first entry that begins with the stored text. For 土 that is 土家 at index
// 14, ahead of the exact entry at index 29.
TEST_F(QueryDialog, ANationPrefixSelectsItsFirstEntry)
{
    addRows(folder.database(), {{"覃", COleVariant::Bool(false), "土", COleVariant::Null(), "", "", ""}});
    item<QPushButton>(CDlgQuery::IDC_RESET)->click();
    select({4});
    dlg->OnClickList();
    EXPECT_EQ(item<QComboBox>(CDlgQuery::IDC_NATION)->currentText(), "土家 ");
    // The search takes its criterion from the box, not from the record clicked. It therefore looks
    // for 土家 with its space, and no record holds that, not even the one just loaded.
    search();
    EXPECT_EQ(dlg->m_fields.card.nation, "土家 ");
    EXPECT_TRUE(column(1).isEmpty());
}

TEST_F(QueryDialog, UpdateWritesTheFieldsAndSaysWhyADateWasNot)
{
    // This record has no date, so the click loads zeros into the date boxes.
    select({3});
    dlg->OnClickList();
    edit(CDlgQuery::IDC_NAME)->setText("  张三丰2 ");
    item<QComboBox>(CDlgQuery::IDC_SEX)->setEditText("");
    item<QPushButton>(CDlgQuery::IDC_UPDATE)->click();
    // The year 0 is refused, but only the date is left out: the name is written all the same, as
    // the list shows.
    EXPECT_EQ(boxes.texts(), QStringList{"修改后的日期年份不是四位格式不能入库，请重新修改！"});
    EXPECT_EQ(boxes.boxes()[0].type, MB_ICONWARNING);
    // The name is trimmed for the record and the list, while the edit box keeps what was typed.
    EXPECT_EQ(dlg->m_listRecords->GetItemText(3, 1), "张三丰2");
    EXPECT_EQ(dlg->m_listRecords->GetItemText(3, 2), "");
    EXPECT_EQ(edit(CDlgQuery::IDC_NAME)->text(), "  张三丰2 ");

    boxes.clear();
    edit(CDlgQuery::IDC_YEAR)->setText("1981");
    edit(CDlgQuery::IDC_MONTH)->setText("2");
    // 1981 is not a leap year, so February 29 is refused. Changing only the year to 1980, which is
    // one, makes the same day valid in the next step.
    edit(CDlgQuery::IDC_DAY)->setText("29");
    item<QPushButton>(CDlgQuery::IDC_UPDATE)->click();
    EXPECT_EQ(boxes.texts(), QStringList{"修改后的日期不合法，请重新修改！"});
    EXPECT_EQ(dlg->m_listRecords->GetItemText(3, 4), "");

    boxes.clear();
    edit(CDlgQuery::IDC_YEAR)->setText("1980");
    item<QPushButton>(CDlgQuery::IDC_UPDATE)->click();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_EQ(dlg->m_listRecords->GetItemText(3, 4), "1980-2-29");

    // What the database now holds, seen after a reset.
    item<QPushButton>(CDlgQuery::IDC_RESET)->click();
    EXPECT_EQ(column(1)[3], "张三丰2");
    EXPECT_EQ(column(2)[3], "女"); // an empty sex text is stored as true
    EXPECT_EQ(column(4)[3], "1980-2-29");
}

TEST_F(QueryDialog, DeleteRemovesTheRowButNotTheImage)
{
    // An exact search leaves 张三 alone in the list, so row 0 is the record and an empty list
    // afterwards proves that its row was removed.
    edit(CDlgQuery::IDC_NAME)->setText("张三");
    search();
    select({0});
    dlg->OnClickList();
    // Asked first, no by default: answering no keeps the record.
    boxes.setAnswer(IDNO);
    item<QPushButton>(CDlgQuery::IDC_DELETE)->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("确实要删除这条记录吗？\n\n姓名：张三\n编号：11010519800507001X"));
    EXPECT_EQ(boxes.boxes()[0].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(dlg->m_listRecords->GetItemCount(), 1);
    EXPECT_EQ(dlg->m_fields.card.name, QStringLiteral("张三"));
    // The lookup opens the database by its path, so it checks what is stored and not what the list
    // shows. Names come back in the database's GB encoding, hence the conversion of the expected
    // text.
    EXPECT_EQ(FindStoredNumberIn(folder.database(), "11010519800507001X")->name, gb::FromUtf8("张三"));
    boxes.setAnswer(IDYES);
    item<QPushButton>(CDlgQuery::IDC_DELETE)->click();
    // The recorder was not cleared, so this is the first question plus the second one; a
    // successful delete adds no message of its own.
    EXPECT_EQ(boxes.boxes().size(), 2u);
    EXPECT_FALSE(FindStoredNumberIn(folder.database(), "11010519800507001X"));
    EXPECT_EQ(dlg->m_listRecords->GetItemCount(), 0);
    EXPECT_TRUE(dlg->m_fields.card.name.isEmpty());
    EXPECT_EQ(QColor(previewPixel()), QColor(192, 192, 192));
    EXPECT_TRUE(std::filesystem::exists(folder.archive() + "/ID000001.bmp"));
    item<QPushButton>(CDlgQuery::IDC_RESET)->click();
    EXPECT_EQ(column(1), (QStringList{"李四", "O'Neil", "张三丰"}));
    // Nothing selected: nothing happens.
    dlg->m_listRecords->clearSelection();
    item<QPushButton>(CDlgQuery::IDC_DELETE)->click();
    // Three rows are left after the delete, and without a selection none of them may go.
    EXPECT_EQ(dlg->m_listRecords->GetItemCount(), 3);
}

TEST_F(QueryDialog, AFailedUpdateOrDeleteIsToldAndTheRowStaysAsItWas)
{
    // Another program's rules refuse every change to the table.
    sqlite3* other = nullptr;
    // The triggers are stored in the database file, so they also act on the dialog's connection.
    // RAISE(ABORT) makes the statement fail with the given text, and the messages are expected to
    // pass that text on.
    ASSERT_EQ(sqlite3_open(folder.database().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other,
                           "CREATE TRIGGER keep BEFORE UPDATE ON PersonInfor BEGIN SELECT RAISE(ABORT, 'kept'); END;"
                           "CREATE TRIGGER stay BEFORE DELETE ON PersonInfor BEGIN SELECT RAISE(ABORT, 'stays'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);

    select({0});
    dlg->OnClickList();
    edit(CDlgQuery::IDC_NAME)->setText("王五");
    item<QPushButton>(CDlgQuery::IDC_UPDATE)->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("记录未能更新：数据库出错（"))) << boxes.boxes()[0].text.toStdString();
    EXPECT_TRUE(boxes.boxes()[0].text.contains(QStringLiteral("kept")));
    EXPECT_EQ(boxes.boxes()[0].type, MB_ICONERROR);
    // The list row changes only when the database has accepted the update, so after a failure both
    // still hold the old name.
    EXPECT_EQ(dlg->m_listRecords->GetItemText(0, 1), QStringLiteral("张三"));
    EXPECT_EQ(FindStoredNumberIn(folder.database(), "11010519800507001X")->name, gb::FromUtf8("张三"));

    boxes.clear();
    // Without a yes the dialog would stop at the question and never reach the delete that the
    // trigger refuses.
    boxes.setAnswer(IDYES);
    item<QPushButton>(CDlgQuery::IDC_DELETE)->click();
    ASSERT_EQ(boxes.boxes().size(), 2u); // the question, then why nothing was deleted
    EXPECT_TRUE(boxes.boxes()[1].text.startsWith(QStringLiteral("记录未能删除：数据库出错（"))) << boxes.boxes()[1].text.toStdString();
    EXPECT_TRUE(boxes.boxes()[1].text.contains(QStringLiteral("stays")));
    EXPECT_EQ(boxes.boxes()[1].type, MB_ICONERROR);
    EXPECT_EQ(dlg->m_listRecords->GetItemCount(), 4);
    EXPECT_EQ(dlg->m_fields.card.name, QStringLiteral("王五")); // the fields are not cleared
    EXPECT_TRUE(FindStoredNumberIn(folder.database(), "11010519800507001X"));
}

TEST_F(QueryDialog, StoredNumbersAreFoundWhateverTheCaseOfTheCheckCharacter)
{
    // A second record with the same number but another image, so that the lookup has to choose one
    // and count both.
    addRows(folder.database(), {{"张三", COleVariant::Bool(false), "汉", COleVariant::Date({1980, 5, 7}), "北京市",
                                 "11010519800507001X", "ID000009.jpg"}});
    DbResult error;
    // Blanks around the number and the case of the final X make no difference. The first record
    // stored is the one returned, with serial 1 and its own image, while count gives the 2 records
    // that share the number.
    for (const char* spelling : {"11010519800507001X", " 11010519800507001x "}) {
        const auto found = FindStoredNumberIn(folder.database(), spelling, &error);
        ASSERT_TRUE(found) << spelling;
        EXPECT_EQ(found->serial, 1);
        EXPECT_EQ(found->name, gb::FromUtf8("张三"));
        EXPECT_EQ(found->imageFile, "ID000001.bmp");
        EXPECT_EQ(found->count, 2);
    }
    EXPECT_FALSE(FindStoredNumberIn(folder.database(), "110105198012310030", &error));
    // Nothing found is not an error. Callers tell an unknown number from an unreadable database by
    // this result, because the lookup itself returns empty in both cases.
    EXPECT_TRUE(error.Ok());
    EXPECT_FALSE(FindStoredNumberIn(folder.database(), "   ", &error));
    // The answer has three states: stored, not stored, and no value when the database cannot be
    // read. The comparison is with a full optional because testing it as a condition would only
    // tell whether there was an answer.
    EXPECT_EQ(IsImageStoredIn(folder.database(), "ID000009.jpg"), std::optional<bool>(true));
    EXPECT_EQ(IsImageStoredIn(folder.database(), "ID000010.jpg"), std::optional<bool>(false));
    EXPECT_FALSE(IsImageStoredIn(folder.path() + "/Db/none.mdb", "ID000009.jpg").has_value());
    // A database that cannot be read finds nothing and says why.
    EXPECT_FALSE(FindStoredNumberIn(folder.path() + "/Db/none.mdb", "11010519800507001X", &error));
    EXPECT_FALSE(error.Ok());
    EXPECT_EQ(error.error, DbError::NoDatabase) << error.detail;
    EXPECT_FALSE(error.detail.empty());
}

TEST_F(QueryDialog, FuzzyToggleEnterAndClose)
{
    edit(CDlgQuery::IDC_NAME)->setText("张");
    // The click switches the mode and empties the name box, but does not search.
    item<QCheckBox>(CDlgQuery::IDC_FUZZY)->click();
    EXPECT_TRUE(dlg->m_fields.fuzzy);
    EXPECT_TRUE(item<QCheckBox>(CDlgQuery::IDC_FUZZY)->isChecked());
    EXPECT_TRUE(edit(CDlgQuery::IDC_NAME)->text().isEmpty());
    EXPECT_EQ(dlg->m_listRecords->GetItemCount(), 4); // the list stays

    edit(CDlgQuery::IDC_NAME)->setText("三");
    edit(CDlgQuery::IDC_NAME)->setFocus();
    // Return in an edit box presses the default button, which is the query button, so it searches
    // and leaves the dialog open.
    QTest::keyClick(edit(CDlgQuery::IDC_NAME), Qt::Key_Return);
    EXPECT_EQ(column(1), (QStringList{"张三", "张三丰"}));
    EXPECT_TRUE(dlg->isVisible());

    // Closing reads the boxes first. One that cannot be read brings up its prompt and keeps the
    // dialog open until it is corrected.
    edit(CDlgQuery::IDC_YEAR)->setText("");
    item<QPushButton>(CDlgQuery::IDC_CLOSE)->click();
    EXPECT_EQ(boxes.texts(), QStringList{"“请填入一个正整数。”"});
    EXPECT_TRUE(dlg->isVisible());
    edit(CDlgQuery::IDC_YEAR)->setText("0");
    item<QPushButton>(CDlgQuery::IDC_CLOSE)->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    // The database is closed together with the dialog.
    EXPECT_FALSE(dlg->m_bDbOpen);
}

TEST_F(QueryDialog, PrintHandsOverTheSelectedRowsInListOrder)
{
    printed.clear();
    // Selected in the reverse order on purpose: the rows handed over follow the list, row 0 before
    // row 3, not the order of selection.
    select({3, 0});
    item<QPushButton>(CDlgQuery::IDC_PRINT)->click();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0].card.name, "张三");
    EXPECT_EQ(printed[0].card.birthText, "1980-5-7");
    EXPECT_EQ(printed[0].imageName, "ID000001.bmp");
    EXPECT_EQ(printed[1].card.name, "张三丰");
}

// Does without the fixture because the database has to be moved away before the dialog is built.
TEST(QueryDialogNoDatabase, SaysSoAndReconnectsOnReset)
{
    MessageBoxRecorder boxes;
    TestProgramFolder folder;
    std::filesystem::rename(folder.database(), folder.path() + "/away.mdb");
    CDlgQuery dlg;
    dlg.show();
    EXPECT_EQ(boxes.texts(), QStringList{"打开数据库出错!"});
    EXPECT_EQ(boxes.boxes()[0].type, MB_ICONWARNING);
    EXPECT_FALSE(dlg.m_bDbOpen);
    EXPECT_EQ(dlg.m_listRecords->GetItemCount(), 0);

    // A search now says the database is not open and changes nothing.
    boxes.clear();
    qobject_cast<QLineEdit*>(dlg.GetDlgItem(CDlgQuery::IDC_NAME))->setText("张");
    // With no database open the search ends before the boxes are read, so the typed name does not
    // reach the fields.
    dlg.OnQuery();
    EXPECT_EQ(boxes.texts(), QStringList{"打开数据库出错!"});
    EXPECT_TRUE(dlg.m_fields.card.name.isEmpty());

    boxes.clear();
    dlg.OnReset();
    EXPECT_EQ(boxes.texts(), QStringList{"打开数据库出错!"});
    // The same text as on opening, but as a plain box without the warning icon. A reset that fails
    // also leaves the typed name alone.
    EXPECT_EQ(boxes.boxes()[0].type, MB_OK);
    EXPECT_EQ(qobject_cast<QLineEdit*>(dlg.GetDlgItem(CDlgQuery::IDC_NAME))->text(), "张");

    std::filesystem::rename(folder.path() + "/away.mdb", folder.database());
    addRows(folder.database(), {{"王五", COleVariant::Bool(false), "汉", COleVariant::Null(), "", "", ""}});
    boxes.clear();
    // The reset opens the database itself when it is not open, so the dialog recovers without
    // being built again. Only a reset that succeeds clears the boxes.
    dlg.OnReset();
    EXPECT_TRUE(boxes.texts().isEmpty());
    EXPECT_TRUE(dlg.m_bDbOpen);
    EXPECT_EQ(dlg.m_listRecords->GetItemCount(), 1);
    EXPECT_TRUE(qobject_cast<QLineEdit*>(dlg.GetDlgItem(CDlgQuery::IDC_NAME))->text().isEmpty());
}

TEST(ListControl, RowsInsertedWholeOrByCellReadBackAlike)
{
    CListCtrl list;
    list.InsertColumn(0, "a");
    list.InsertColumn(1, "b");
    list.InsertColumn(2, "c");
    const std::string_view cells[] = {"1", "张三", ""};
    // The row asked for lies past the end of an empty list, so the row is appended and its real
    // index, 0, is returned.
    EXPECT_EQ(list.InsertItemUtf8(5, cells, 2), 0); // clamped to the row count
    // Inserting at 0 pushes the earlier row down to index 1, where the checks below look for it.
    EXPECT_EQ(list.InsertItem(0, "x"), 0);
    EXPECT_TRUE(list.SetItemText(0, 2, "尾"));
    // Writing outside the existing rows and columns is refused; the list does not grow to fit.
    EXPECT_FALSE(list.SetItemText(0, 3, "no such column"));
    EXPECT_FALSE(list.SetItemText(2, 0, "no such row"));
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(0, 0), "x");
    // InsertItem sets the first column only, so the cells not written read as empty.
    EXPECT_EQ(list.GetItemText(0, 1), "");
    EXPECT_EQ(list.GetItemText(0, 2), "尾");
    EXPECT_EQ(list.GetItemText(1, 0), "1");
    EXPECT_EQ(list.GetItemText(1, 1), "张三");
    EXPECT_EQ(list.GetItemText(1, 2), "");
    // Reading past the last column gives an empty text, not an error.
    EXPECT_EQ(list.GetItemText(1, 9), "");
    // The model behind the view must give the same text as GetItemText, since the model is what
    // gets drawn.
    EXPECT_EQ(list.model()->index(1, 1).data().toString(), "张三");

    // A column put in front moves every row's texts one place on.
    list.InsertColumn(0, "first");
    EXPECT_EQ(list.GetItemText(1, 0), "");
    EXPECT_EQ(list.GetItemText(1, 2), "张三");
    EXPECT_EQ(list.GetItemText(0, 3), "尾");

    // Writing must use the new positions as well: index 2 is now the cell that held 张三, and its
    // neighbour at index 1 stays as it was.
    EXPECT_TRUE(list.SetItemText(1, 2, "李四"));
    EXPECT_EQ(list.GetItemText(1, 1), "1");
    EXPECT_EQ(list.GetItemText(1, 2), "李四");
    EXPECT_TRUE(list.DeleteItem(0));
    // Deleting row 0 moves the other row up to index 0 with its texts.
    EXPECT_EQ(list.GetItemText(0, 2), "李四");
    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
    // DeleteAllItems removes the rows but keeps the columns, so a new row can be filled and read
    // at once.
    EXPECT_EQ(list.InsertItem(0, "again"), 0);
    EXPECT_EQ(list.GetItemText(0, 0), "again");
}

} // namespace
