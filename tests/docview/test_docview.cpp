// Documents, their windows, the image view and the result form.
#include "app/mainclient.h"
#include "app/dlgquery.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "app/vostrelapp.h"
#include "card/persondb.h"
#include "docview/childframe.h"
#include "docview/doctemplate.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "docview/vostrelview.h"
#include "platform/dao.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "recog/inboxjournal.h"
#include "scanjournal.h"
#include "tempprogramfolder.h"
#include "widgets/listctrl.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>
#include <QPainter>
#include <QSplitter>
#include <gtest/gtest.h>

namespace {

// An offscreen program in a folder of its own with the image readers and no core.
class DocviewTest : public ::testing::Test {
protected:
    // The links and the settings have to be in place before the application object exists. The
    // message box recorder is already active as a member, so the report about the missing core is
    // caught here and then cleared; tests start with an empty list.
    void SetUp() override
    {
        m_folder.linkProgramFiles({"tifdll32.so", "jpgdll32.so", "bmpdll32.so"}).keepSettingsInside();
        m_app = std::make_unique<CVostrelApp>();
        ASSERT_TRUE(m_app->InitInstance({}));
        m_boxes.clear(); // the missing core was reported
        QApplication::setActiveWindow(frame()); // focus only moves inside the active window
    }
    // The frame is closed while the recorder still stands, so a question about unstored cards is
    // answered there and not shown on a screen. The application goes next, before the folder it
    // runs in.
    void TearDown() override
    {
        m_app->MainFrame()->close();
        m_app.reset();
    }
    // Writes a coloured gradient, with blue fixed at 128, so that a grey picture on screen can
    // come from nothing but the conversion. The file type follows from the extension. The name may
    // contain a folder, which must exist already, because saving does not create it.
    QString image(int w, int h, const QString& name = QStringLiteral("card.jpg"))
    {
        QImage img(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, qRgb(x % 256, y % 256, 128));
        const QString path = m_folder.filePath(name);
        img.save(path, nullptr, 95);
        return path;
    }
    CMainFrame* frame() { return m_app->MainFrame(); }
    int windows() { return frame()->Client()->subWindowList().size(); }

    // The database and archive a store needs.
    void makeDatabase()
    {
        // Tests that store call this before they save images under ID, since it is what creates
        // that folder. An assertion that fails in here leaves this helper, not the test that
        // called it.
        QDir(m_folder.folderPath()).mkpath(QStringLiteral("Db"));
        QDir(m_folder.folderPath()).mkpath(QStringLiteral("ID"));
        std::string error;
        ASSERT_TRUE(CreatePersonDatabase(m_folder.filePath(QStringLiteral("Db/ID.mdb")).toStdString(), &error)) << error;
    }
    // Uses a connection of its own, so it counts committed rows. The recordset is opened on the
    // table itself because in DAO such a count is complete, while that of a dynaset covers the
    // records visited so far.
    long rowCount()
    {
        CDaoDatabase db;
        db.Open(m_folder.filePath(QStringLiteral("Db/ID.mdb")).toStdString());
        CDaoTableDef def(&db);
        def.Open(kPersonTable);
        CDaoRecordset rs(&db);
        rs.Open(&def);
        return rs.GetRecordCount();
    }
    // Opens `path` and fills its form as recognition does.
    CResultView* recognised(const QString& path, const QString& name, const QString& number)
    {
        frame()->OpenImage(path);
        CResultView* form = frame()->CurrentDocument()->GetResultView();
        form->m_card.name = name;
        form->m_card.sex = QStringLiteral("男");
        form->m_card.nation = QStringLiteral("汉");
        form->m_card.birth.year = 1980;
        form->m_card.birth.month = 1;
        form->m_card.birth.day = 5;
        form->m_card.birthText = QStringLiteral("1980年1月5日");
        form->m_card.address = QStringLiteral("北京市东城区");
        form->m_card.number = number;
        form->UpdateData(false);
        return form;
    }
    // The inbox file a scan in the archive came from, as the watch side records it.
    QString fromInbox(const QString& archivePath)
    {
        QDir(m_folder.folderPath()).mkpath(QStringLiteral("Inbox"));
        const QString inbox = m_folder.filePath(QStringLiteral("Inbox/") + QFileInfo(archivePath).fileName());
        // The copy comes first because the identity recorded below is that of the inbox file,
        // which has to exist by then. The journal entry is filed under the archive path and so
        // links the two files.
        QFile::copy(archivePath, inbox);
        scanjournal::Entry e;
        e.archiveName = QFileInfo(archivePath).fileName().toStdString();
        e.inbox = inbox.toStdString();
        // The helper returns a value, so the fatal ASSERT forms, which need a void function,
        // cannot be used here.
        EXPECT_TRUE(scanjournal::IdentityAt(e.inbox, e.id));
        EXPECT_EQ(scanjournal::Write(archivePath.toStdString(), e), 0);
        return inbox;
    }
    // The cast is unchecked, so the id must be that of a text field. In these tests 1000 is the
    // name, 1003 the year and 1005 the number.
    static QLineEdit* edit(CResultView* form, int id) { return static_cast<QLineEdit*>(form->Control(id)); }
    // The form sits several widgets below its window, so the search asks each window whether it is
    // an ancestor. The result is null when the form is in no window.
    QMdiSubWindow* subWindowOf(CResultView* form)
    {
        for (QMdiSubWindow* sub : frame()->Client()->subWindowList())
            if (sub->isAncestorOf(form))
                return sub;
        return nullptr;
    }

    // Members are destroyed in reverse order: the application first, then the recorder, then the
    // folder. Keep m_app last, so that what it does on its way out still finds the other two.
    TempProgramFolder m_folder;
    MessageBoxRecorder m_boxes;
    std::unique_ptr<CVostrelApp> m_app;
};

TEST_F(DocviewTest, OpenShowsGreyDisplayCopyAndReusesTheDocument)
{
    const QString path = image(1280, 800);
    frame()->OpenImage(path);
    CVostrelDoc* doc = frame()->CurrentDocument();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_nState, 3);
    EXPECT_EQ(doc->m_sizeImage, QSize(1280, 800));
    // The document keeps a display copy 640 wide, so 1280 x 800 becomes 640 x 400, while
    // m_sizeImage goes on giving the size of the file.
    EXPECT_EQ(doc->m_image.Header()->biWidth, 640);
    EXPECT_EQ(doc->m_image.Header()->biHeight, 400);
    frame()->UpdateFrameState();
    EXPECT_EQ(frame()->ResultPane()->text(), res::kResultPaneText);

    // The same path again: the same document, no second window.
    frame()->OpenImage(path);
    EXPECT_EQ(frame()->CurrentDocument(), doc);
    EXPECT_EQ(windows(), 1);
    EXPECT_EQ(doc->m_image.Header()->biHeight, 400);

    // The card fills the pane's width from the top; grey pixels only.
    CVostrelView* view = doc->GetImageView();
    view->resize(800, 700);
    const QImage shot = view->viewport()->grab().toImage();
    // At 800 wide the 640 x 400 copy is drawn 800 * 400 / 640 = 500 high from the top. The point
    // 400, 250 is thus the middle of the card and not the background below it.
    const QRgb px = shot.pixel(400, 250);
    EXPECT_EQ(qRed(px), qGreen(px));
    EXPECT_EQ(qGreen(px), qBlue(px));
}

// The height is width * h / w in whole numbers: 500 * 400 / 640 is 312.5 and gives 312. The pane's
// own height of 900 plays no part. The image pane is 41/50 of the window, cut the same way: 999 *
// 41 / 50 is 819.18 and gives 819.
TEST_F(DocviewTest, FitToWidthTruncates)
{
    struct Case {
        int pane, w, h, height;
    } cases[] = {{800, 640, 400, 500}, {500, 640, 400, 312}, {640, 640, 400, 400}};
    for (const auto& c : cases)
        EXPECT_EQ(CVostrelView::FitToWidth(QRect(0, 0, c.pane, 900), c.w, c.h).height(), c.height) << c.pane;
    EXPECT_EQ(CChildFrame::ImagePaneWidth(1000), 820);
    EXPECT_EQ(CChildFrame::ImagePaneWidth(999), 819);
}

TEST_F(DocviewTest, ClosingTheCurrentDocumentClearsItClosingAnotherDoesNot)
{
    frame()->OpenImage(image(700, 440, QStringLiteral("a.jpg")));
    CVostrelDoc* first = frame()->CurrentDocument();
    frame()->OpenImage(image(700, 440, QStringLiteral("b.jpg")));
    CVostrelDoc* second = frame()->CurrentDocument();
    ASSERT_NE(second, first);
    ASSERT_EQ(windows(), 2);
    // Closing another document (an earlier card whose store ended late) keeps the current one
    // known, so that the next card still replaces its window.
    first->OnCloseDocument();
    EXPECT_EQ(frame()->CurrentDocument(), second);
    // The window itself may leave through the event loop, so events are run before windows are
    // counted. The current document, by contrast, is right as soon as OnCloseDocument returns.
    QCoreApplication::processEvents();
    EXPECT_EQ(windows(), 1);
    second->OnCloseDocument();
    EXPECT_EQ(frame()->CurrentDocument(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(windows(), 0);
}

// The document holds a grey display copy, so writing that back would ruin the scan. Both content
// and time are compared, because rewriting the same bytes would leave the hash equal and change
// just the time.
TEST_F(DocviewTest, SaveLeavesTheImageFileAlone)
{
    const QString path = image(700, 440);
    auto hash = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    };
    const QByteArray before = hash();
    const QDateTime modified = QFileInfo(path).lastModified();
    frame()->OpenImage(path);
    frame()->Action(res::ID_FILE_SAVE)->trigger();
    EXPECT_EQ(hash(), before);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
}

// Covers three guards on one form: the length limit when the form is read back, the same limit
// while typing, and the test for whole numbers.
TEST_F(DocviewTest, ManualEntryFormStartsEmptyAndChecksItsLimits)
{
    frame()->Action(res::ID_FILE_NEW)->trigger();
    ASSERT_EQ(windows(), 1);
    // A blank form comes from the New command, and its document is taken from the template's list,
    // where the newest is last.
    CVostrelDoc* doc = CDocTemplate::Instance().Documents().last();
    EXPECT_EQ(doc->m_nState, 0);
    CResultView* form = doc->GetResultView();
    auto edit = [form](int id) { return static_cast<QLineEdit*>(form->Control(id)); };
    EXPECT_EQ(edit(1000)->text(), QString());
    for (int id : {1003, 1006, 1038, 1008, 1009, 1039})
        EXPECT_EQ(edit(id)->text(), QStringLiteral("0")) << id;

    // Five Chinese characters fit the name; six are refused with the limit named.
    form->m_card.name = QStringLiteral("欧阳司马青");
    form->UpdateData(false);
    EXPECT_TRUE(form->UpdateData(true));
    form->m_card.name = QStringLiteral("欧阳司马青云"); // shown whole, refused on the way back
    form->UpdateData(false);
    EXPECT_FALSE(form->UpdateData(true));
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("“请填入不多于10个的字符。”")});
    // A refused field gets the focus, so the operator lands where the correction is needed.
    EXPECT_EQ(QApplication::focusWidget(), edit(1000));

    // The operator cannot type past the limit.
    edit(1000)->clear();
    // Characters go in one by one, as from a keyboard, so each insertion meets the limit
    // separately. The sixth would bring the count to 12 and is dropped, while the first five stay.
    for (const QString& ch : {QStringLiteral("欧"), QStringLiteral("阳"), QStringLiteral("司"), QStringLiteral("马"),
                              QStringLiteral("青"), QStringLiteral("云")})
        edit(1000)->insert(ch);
    EXPECT_EQ(edit(1000)->text(), QStringLiteral("欧阳司马青"));

    // A year that is no number: the fields before it already hold the new values.
    m_boxes.clear();
    edit(1000)->setText(QStringLiteral("李四"));
    edit(1003)->setText(QStringLiteral("19x5"));
    // Fields are transferred in order and the transfer stops at the first bad one. After a false
    // result m_card is a mixture of new and old values, so it must not be stored.
    EXPECT_FALSE(form->UpdateData(true));
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("“请填入一个整数。”")});
    EXPECT_EQ(form->m_card.name, QStringLiteral("李四"));
    EXPECT_EQ(QApplication::focusWidget(), edit(1003));
}

// WriteResultText works from m_card: the controls are never filled here, yet the file holds the
// values. It also rebuilds birthText from the three numbers, as the last check shows.
TEST_F(DocviewTest, ResultTextFileBesideTheImage)
{
    QDir(m_folder.folderPath()).mkpath(QStringLiteral("ID"));
    const QString path = image(700, 440, QStringLiteral("ID/ID000001.jpg"));
    frame()->OpenImage(path);
    CResultView* form = frame()->CurrentDocument()->GetResultView();
    form->m_card.name = QStringLiteral("张三");
    form->m_card.sex = QStringLiteral("男");
    form->m_card.nation = QStringLiteral("汉");
    form->m_card.birth.year = 1975;
    form->m_card.birth.month = 3;
    form->m_card.birth.day = 8;
    // The percent sign has to arrive unchanged, which it would not if the address were ever used
    // as a format string.
    form->m_card.address = QStringLiteral("北京市东城区100%大街");
    form->m_card.number = QStringLiteral("110101197503080011");
    ASSERT_TRUE(form->WriteResultText());
    EXPECT_EQ(form->ResultTextPath(), m_folder.filePath(QStringLiteral("ID/ID000001_result.txt")));
    QFile f(form->ResultTextPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file is in GB encoding with CR LF between lines and no line end after the last. It is
    // compared byte by byte, so a change in any of these shows up.
    const std::string expected = gb::FromUtf8(
        "姓名:张三\r\n性别:男\r\n民族:汉\r\n生日:1975年3月8日\r\n地址:北京市东城区100%大街\r\n编号:110101197503080011");
    EXPECT_EQ(bytes.toStdString(), expected);
    EXPECT_EQ(form->m_card.birthText, QStringLiteral("1975年3月8日"));
}

TEST_F(DocviewTest, AResultTextThatCannotBeWrittenIsNamedAndTheRecordIsStillStored)
{
    makeDatabase();
    CResultView* form = recognised(image(700, 440, QStringLiteral("ID/ID000001.jpg")), QStringLiteral("张三"),
                                   QStringLiteral("110101198001050011"));
    // A folder where the text file should go: the file cannot be written over it.
    ASSERT_TRUE(QDir().mkpath(form->ResultTextPath()));
    EXPECT_FALSE(form->WriteResultText());
    m_boxes.clear();
    form->m_btnStore->click();
    // The warning about the text file comes first and the success message second: the text file is
    // an extra, and its failure does not hold back the row. The count is asserted because the
    // lines below index both boxes.
    ASSERT_EQ(m_boxes.boxes().size(), 2u);
    EXPECT_EQ(m_boxes.boxes()[0].text,
              QStringLiteral("无法写入结果文件 %1。").arg(QDir::toNativeSeparators(form->ResultTextPath())));
    EXPECT_EQ(m_boxes.boxes()[0].type, MB_ICONWARNING);
    EXPECT_EQ(m_boxes.boxes()[1].text, QStringLiteral("入库成功!"));
    EXPECT_EQ(rowCount(), 1);
}

// The width share is checked after events have run, because the window reaches its size in steps.
// One pixel of tolerance allows for the rounding of the splitter.
TEST_F(DocviewTest, PanesTakeTurnsWithF6AndWindowCommandsWork)
{
    frame()->OpenImage(image(700, 440));
    CChildFrame* child = frame()->CurrentDocument()->FirstFrame();
    QCoreApplication::processEvents();
    // Whatever steps the window took to its size, the image pane has 41/50 of the final width.
    EXPECT_NEAR(child->m_wndSplitter->sizes().first(), CChildFrame::ImagePaneWidth(child->width()), 1);
    EXPECT_GT(child->width(), 600);
    child->GetImageView()->setFocus();
    // Going forward from the image leads to the first field of the form, not to the form as such,
    // so typing can begin at once. Going back leads to the image view.
    child->NextPane(true);
    EXPECT_EQ(QApplication::focusWidget(), child->GetResultView()->Control(1000));
    child->NextPane(false);
    EXPECT_EQ(QApplication::focusWidget(), child->GetImageView());

    // The second window is another frame on the same document, so the document then has two
    // frames. Cascading and tiling must neither add nor close a window.
    frame()->Action(res::ID_WINDOW_NEW)->trigger();
    EXPECT_EQ(windows(), 2);
    EXPECT_EQ(frame()->CurrentDocument()->Frames().size(), 2);
    frame()->Action(res::ID_WINDOW_CASCADE)->trigger();
    frame()->Action(res::ID_WINDOW_TILE_HORZ)->trigger();
    EXPECT_EQ(windows(), 2);
}

TEST_F(DocviewTest, OverlongImagePathIsRefused)
{
    QString folder = m_folder.folderPath();
    // The folder is deepened until its path has at least 130 bytes, so the limit of 127 is passed
    // wherever the temporary folder lies. The length is taken in UTF-8 bytes, not characters.
    while (folder.toUtf8().size() < 130)
        folder += QStringLiteral("/deeper");
    QDir().mkpath(folder);
    // image() puts the program folder in front of the name it gets, so the deep folder is passed
    // relative to it.
    const QString path = image(700, 440, QDir(m_folder.folderPath()).relativeFilePath(folder) + QStringLiteral("/card.jpg"));
    // The file must really be there; otherwise the refusal could be due to a missing image and not
    // to the length of its path.
    ASSERT_TRUE(QFile::exists(path));
    frame()->RecognizeImage(path);
    ASSERT_EQ(m_boxes.texts().size(), 1);
    EXPECT_TRUE(m_boxes.texts()[0].contains(QStringLiteral("127"))) << m_boxes.texts()[0].toStdString();
    EXPECT_EQ(windows(), 0);
}

// The store button reads the form first and writes the text file and the row after that. A field
// that does not transfer therefore stops everything: there is no row and no text file, and the
// button stays enabled for another try.
TEST_F(DocviewTest, AFieldThatDoesNotTransferStoresNothing)
{
    makeDatabase();
    CResultView* form = recognised(image(700, 440, QStringLiteral("ID/ID000001.jpg")), QStringLiteral("张三"),
                                   QStringLiteral("110101198001050011"));
    edit(form, 1000)->setText(QStringLiteral("李四"));
    edit(form, 1003)->setText(QStringLiteral("19b1"));
    m_boxes.clear();
    form->m_btnStore->click();
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("“请填入一个整数。”")});
    EXPECT_EQ(rowCount(), 0);
    EXPECT_TRUE(form->m_btnStore->isEnabled());
    EXPECT_FALSE(QFile::exists(form->ResultTextPath()));
    EXPECT_EQ(QApplication::focusWidget(), edit(form, 1003));

    // Corrected, the same form stores what it shows.
    edit(form, 1003)->setText(QStringLiteral("1981"));
    m_boxes.clear();
    form->m_btnStore->click();
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("入库成功!")});
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(form->m_card.name, QStringLiteral("李四"));
    // The corrected year reaches the text as well: 1981 from the field is joined with month 1 and
    // day 5 from the form.
    EXPECT_EQ(form->m_card.birthText, QStringLiteral("1981年1月5日"));
}

// Walks through the three answers and then the cases with no question. The counts build on each
// other: the discarded card adds no row, so the card stored after it makes the count 1.
TEST_F(DocviewTest, ClosingAWindowWithAnUnstoredCardAsksStoreDiscardOrCancel)
{
    makeDatabase();
    const QString scan = image(700, 440, QStringLiteral("ID/ID000001.jpg"));
    // The photo cut from a scan has the scan's name with Head added. It belongs to the scan and
    // has to go when the scan is discarded.
    const QString head = image(60, 80, QStringLiteral("ID/ID000001Head.jpg"));
    const QString inbox = fromInbox(scan);
    CResultView* form = recognised(scan, QStringLiteral("张三"), QStringLiteral("110101198001050011"));
    QMdiSubWindow* sub = subWindowOf(form);
    ASSERT_TRUE(sub);
    m_boxes.clear();

    // Cancel: nothing closes, nothing is removed.
    m_boxes.setAnswer(IDCANCEL);
    sub->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(windows(), 1);
    EXPECT_TRUE(QFile::exists(inbox));
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].type, MB_YESNOCANCEL | MB_ICONQUESTION);
    // The text names the file, the name and the number, so the operator can tell which card is
    // meant, and it says what each answer does. The part on deleting belongs to this scan, which
    // lies in the archive.
    EXPECT_EQ(m_boxes.boxes()[0].text,
              QStringLiteral("这张身份证已识别或录入，但尚未入库：\n\nID000001.jpg　张三　110101198001050011\n\n"
                             "是：入库\n否：放弃（删除这张扫描图像）\n取消：不关闭"));
    // File → Close asks the same.
    frame()->Action(res::ID_FILE_CLOSE)->trigger();
    EXPECT_EQ(windows(), 1);
    EXPECT_EQ(m_boxes.boxes().size(), 2u);

    // Discard: the window goes with its scan and the photo cut from it; no row.
    m_boxes.setAnswer(IDNO);
    // The pointer is still good, because Cancel kept the window open both times.
    sub->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(windows(), 0);
    EXPECT_FALSE(QFile::exists(scan));
    EXPECT_FALSE(QFile::exists(head));
    EXPECT_EQ(rowCount(), 0);
    // The inbox no longer keeps it.
    EXPECT_FALSE(QFile::exists(inbox));
    // The journal entry has to go along with the inbox file. If it stayed, the scan would still
    // count as a card waiting in the inbox.
    EXPECT_FALSE(HasInboxCard(scan.toStdString()));

    // Store: the same as the store button; the window closes once the row is in.
    const QString second = image(700, 440, QStringLiteral("ID/ID000002.jpg"));
    const QString secondInbox = fromInbox(second);
    form = recognised(second, QStringLiteral("李四"), QStringLiteral("110101198001050038"));
    m_boxes.clear();
    m_boxes.setAnswer(IDYES);
    subWindowOf(form)->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(windows(), 0);
    EXPECT_EQ(rowCount(), 1);
    // The question is the one box here. A store made while closing does not add the success
    // message that the button shows.
    EXPECT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_TRUE(QFile::exists(m_folder.filePath(QStringLiteral("ID/ID000002.jpg"))));
    EXPECT_TRUE(QFile::exists(m_folder.filePath(QStringLiteral("ID/ID000002_result.txt"))));
    // Once the row is in, the card no longer needs its inbox file, while the archived image and
    // the result text stay beside each other.
    EXPECT_FALSE(QFile::exists(secondInbox));

    // A store that fails keeps the window; a stored form and an empty one close without asking.
    form = recognised(image(700, 440, QStringLiteral("ID/ID000003.jpg")), QStringLiteral("王五"),
                      QStringLiteral("1101"));
    m_boxes.clear();
    subWindowOf(form)->close();
    // The answer is still Yes, so the store is tried and fails on a number of four digits. Two
    // boxes result, the question and then the reason, and the window stays open for the
    // correction.
    EXPECT_EQ(m_boxes.texts().size(), 2);
    EXPECT_EQ(m_boxes.texts().value(1), QStringLiteral("身份证号码不正确，不能直接入库!"));
    EXPECT_EQ(windows(), 1);
    edit(form, 1005)->setText(QStringLiteral("110101198001050054"));
    form->m_btnStore->click();
    m_boxes.clear();
    subWindowOf(form)->close();
    // This image is opened but nothing is recognised or typed, so its form is empty. Closing asks
    // nothing and, unlike a discard, leaves the scan where it is.
    frame()->OpenImage(image(700, 440, QStringLiteral("ID/ID000004.jpg")));
    subWindowOf(frame()->CurrentDocument()->GetResultView())->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_boxes.texts().isEmpty());
    EXPECT_EQ(windows(), 0);
    EXPECT_TRUE(QFile::exists(m_folder.filePath(QStringLiteral("ID/ID000004.jpg"))));
}

// One card lies in the archive and one outside it, because discarding treats them differently: the
// archived scan is deleted, while a file the operator opened from elsewhere is kept.
TEST_F(DocviewTest, QuittingWithUnstoredCardsAsksOnceForAll)
{
    makeDatabase();
    const QString archived = image(700, 440, QStringLiteral("ID/ID000001.jpg"));
    const QString imported = image(700, 440, QStringLiteral("elsewhere.jpg"));
    recognised(archived, QStringLiteral("张三"), QStringLiteral("110101198001050011"));
    recognised(imported, QStringLiteral("李四"), QStringLiteral("110101198001050038"));
    m_boxes.clear();
    m_boxes.setAnswer(IDCANCEL);
    // Cancel must stop the whole exit. The frame stays visible, both windows stay open and the
    // scanner is not told to stop, so the program goes on as before.
    frame()->close();
    EXPECT_TRUE(frame()->isVisible());
    EXPECT_EQ(windows(), 2);
    EXPECT_FALSE(m_app->Scanner().StopRequested()); // the inbox is still watched
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text,
              QStringLiteral("以下 2 张身份证已识别或录入，但尚未入库：\n\nID000001.jpg　张三　110101198001050011\n"
                             "elsewhere.jpg　李四　110101198001050038\n\n"
                             "是：全部入库\n否：全部放弃（删除未入库的扫描图像）\n取消：不退出"));

    // Discard all: the archived scan goes, the operator's own file stays; one question only.
    m_boxes.setAnswer(IDNO);
    frame()->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame()->isVisible());
    EXPECT_EQ(windows(), 0);
    // Two attempts to quit give two boxes in all, although two cards were open each time. The
    // question is asked per attempt and not per card.
    EXPECT_EQ(m_boxes.boxes().size(), 2u);
    EXPECT_FALSE(QFile::exists(archived));
    EXPECT_TRUE(QFile::exists(imported));
    EXPECT_EQ(rowCount(), 0);
}

// A Yes stores the cards one after another without further boxes: the count of 1 is the question
// itself, so neither card brings its own success message.
TEST_F(DocviewTest, QuittingCanStoreEveryUnstoredCard)
{
    makeDatabase();
    recognised(image(700, 440, QStringLiteral("ID/ID000001.jpg")), QStringLiteral("张三"), QStringLiteral("110101198001050011"));
    recognised(image(700, 440, QStringLiteral("ID/ID000002.jpg")), QStringLiteral("李四"), QStringLiteral("110101198001050038"));
    m_boxes.clear();
    m_boxes.setAnswer(IDYES);
    frame()->close();
    EXPECT_FALSE(frame()->isVisible());
    EXPECT_EQ(rowCount(), 2);
    EXPECT_EQ(m_boxes.boxes().size(), 1u);
}

// Stores the same number three times over. The first goes in without a question, the second is
// refused and then forced, and the third opens the query dialog on the two stored rows.
TEST_F(DocviewTest, StoringAStoredNumberByHandAsksFirst)
{
    makeDatabase();
    const QString number = QStringLiteral("110101198001050011");
    CResultView* first = recognised(image(700, 440, QStringLiteral("ID/ID000001.jpg")), QStringLiteral("张三"), number);
    first->m_btnStore->click();
    ASSERT_EQ(rowCount(), 1);

    QStringList opened;
    // The host supplies the callback that opens a stored record. It is replaced by one that merely
    // notes the number, and since that one refers to a local list, the real host is put back
    // before the third card.
    const DocumentHost realHost = CDocTemplate::Instance().Host();
    DocumentHost answering = realHost;
    answering.openStoredRecord = [&](QWidget*, const QString& n) { opened << n; };
    CDocTemplate::Instance().SetHost(answering);
    CResultView* again = recognised(image(700, 440, QStringLiteral("ID/ID000002.jpg")), QStringLiteral("张三"), number);
    m_boxes.clear();
    m_boxes.setAnswer(IDNO); // the default: do not store, show the stored one
    again->m_btnStore->click();
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text,
              QStringLiteral("身份证号码 110101198001050011 已经入库（姓名：张三，序号：1）。\n\n"
                             "是：仍然入库，再存一条记录\n否：不入库，打开已存的记录"));
    // The second button, No, is the default, so pressing Enter without reading does not create a
    // duplicate.
    EXPECT_EQ(m_boxes.boxes()[0].type, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    EXPECT_EQ(opened, QStringList{number});
    EXPECT_EQ(rowCount(), 1);
    EXPECT_TRUE(again->m_btnStore->isEnabled());

    m_boxes.setAnswer(IDYES);
    again->m_btnStore->click();
    // Boxes 0 and 1 are the two questions, answered No and then Yes; box 2 is the success message.
    EXPECT_EQ(m_boxes.texts().value(2), QStringLiteral("入库成功!"));
    EXPECT_EQ(rowCount(), 2);

    // The program's own answer: the query dialog opens on the stored rows of that number.
    CDocTemplate::Instance().SetHost(realHost);
    CResultView* third = recognised(image(700, 440, QStringLiteral("ID/ID000003.jpg")), QStringLiteral("张三"), number);
    // Stays -1 if the dialog never appears, which sets that case apart from a dialog that opens
    // with an empty list.
    int listed = -1;
    QString shownNumber;
    QTimer poll;
    poll.setInterval(20);
    int polls = 0;
    // The click further down does not return while the modal dialog is open, so the timer, which
    // runs in the dialog's own event loop, has to look at it and close it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CDlgQuery*>(QApplication::activeModalWidget());
        // Closes as soon as rows are listed, or after more than 100 looks at an empty list. At 20
        // ms each that is about two seconds, so a dialog that finds nothing fails the test and
        // does not hang it.
        if (dlg && (dlg->m_listRecords->GetItemCount() > 0 || ++polls > 100)) {
            listed = dlg->m_listRecords->GetItemCount();
            shownNumber = dlg->m_fields.card.number;
            dlg->reject();
        }
    });
    poll.start();
    m_boxes.setAnswer(IDNO);
    third->m_btnStore->click();
    poll.stop();
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(shownNumber, number);
    EXPECT_EQ(rowCount(), 2);
    // With more than one stored row of the number, the question also gives their count, here 2.
    EXPECT_TRUE(m_boxes.texts().last().contains(QStringLiteral("共 2 条")));
}

} // namespace
