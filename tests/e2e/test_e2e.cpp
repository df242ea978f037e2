// Cards dropped into the inbox or imported, recognised by the real core, and stored.
#include "app/mainclient.h"
#include "app/mainframe.h"
#include "app/vostrelapp.h"
#include "card/persondb.h"
#include "card/recogsettings.h"
#include "docview/doctemplate.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "idcardapi.h"
#include "platform/msgbox.h"
#include "scanjournal.h"
#include "tempprogramfolder.h"
#include "waitfor.h"

#include <QApplication>
#include <QImage>
#include <QStatusBar>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Row {
    int serial;
    QString name, nation, birth, address, number, image;
    int sex;
};

// A program folder of its own: the built libraries and models linked in, empty data.
class Desk {
public:
    explicit Desk(const QString& core = QStringLiteral(PROGRAM_DIR "/idcarddll.so"), int directToDb = 1)
    {
        m_folder.makeFolders({"Inbox/open"}).createDatabase().keepSettingsInside();
        // A copy, not a link: the loader would hand back a core still loaded from another folder.
        QFile::copy(core, m_folder.filePath(QStringLiteral("idcarddll.so")));
        m_folder.linkProgramFiles({"tifdll32.so", "jpgdll32.so", "bmpdll32.so", "convertImg.so", "tessdata",
                                   "regions.json", "idcard.ini"});
        RecogSettings s;
        s.DirectToDb = directToDb;
        WriteRecogSettings(s);
    }
    QString path(const QString& rel = {}) const { return rel.isEmpty() ? m_folder.folderPath() : m_folder.filePath(rel); }

    // Drops a file into the inbox the way a copy tool should: whole, then renamed in.
    void drop(const QString& file, const QString& sub = QStringLiteral("Inbox")) const
    {
        const QString name = QFileInfo(file).fileName();
        const QString part = path(sub + QStringLiteral("/.") + name + QStringLiteral(".part"));
        ASSERT_TRUE(QFile::copy(file, part));
        ASSERT_TRUE(QFile::rename(part, path(sub + QLatin1Char('/') + name)));
    }

    std::vector<Row> rows() const
    {
        std::vector<Row> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path(QStringLiteral("Db/ID.mdb")).toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT 序号, 姓名, 性别, 民族, 出生年月, 住址, 编号, 图像 FROM PersonInfor ORDER BY 序号", -1, &st, nullptr);
        auto text = [&](int c) { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, c))); };
        while (st && sqlite3_step(st) == SQLITE_ROW)
            out.push_back({sqlite3_column_int(st, 0), text(1), text(3), text(4), text(5), text(6), text(7), sqlite3_column_int(st, 2)});
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

private:
    TempProgramFolder m_folder;
};

// Synthetic card scans with their truth, made once for the whole run.
class Cards {
public:
    static Cards& get()
    {
        static Cards cards;
        return cards;
    }
    QString image(int i) const { return m_dir.path() + QStringLiteral("/card%1.jpg").arg(i, 4, 10, QLatin1Char('0')); }
    QJsonObject truth(int i) const
    {
        QFile f(m_dir.path() + QStringLiteral("/card%1.json").arg(i, 4, 10, QLatin1Char('0')));
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object();
    }

private:
    Cards()
    {
        QProcess gen;
        gen.start(QStringLiteral(PROGRAM_DIR "/cardgen"),
                  {QStringLiteral("--seed"), QStringLiteral("20261215"), QStringLiteral("--count"), QStringLiteral("4"),
                   QStringLiteral("--out"), m_dir.path()});
        gen.waitForFinished(120000);
    }
    QTemporaryDir m_dir;
};

int windows(CVostrelApp& app) { return app.MainFrame()->Client()->subWindowList().size(); }

TEST(Inbox, DirectStoreKeepsOneWindowAndStoresEachCard)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_TRUE(app.Scanner().Core().m_bStarted) << boxes.texts().join(QLatin1Char('|')).toStdString();

    for (int i = 1; i <= 3; ++i) {
        desk.drop(Cards::get().image(i));
        ASSERT_TRUE(WaitFor([&] { return desk.rows().size() == static_cast<size_t>(i); })) << i;
    }
    EXPECT_TRUE(WaitFor([&] { return windows(app) == 1; }));
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();

    const auto rows = desk.rows();
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        const Row& r = rows[static_cast<size_t>(i - 1)];
        const QJsonObject t = Cards::get().truth(i);
        EXPECT_EQ(r.serial, i);
        // Names are read nearly always right; how often is the benchmark's business.
        EXPECT_FALSE(r.name.isEmpty());
        EXPECT_EQ(r.number, t.value(QStringLiteral("number")).toString());
        EXPECT_EQ(r.sex, t.value(QStringLiteral("sex")).toString() == QStringLiteral("女") ? -1 : 0);
        // The scan went into the archive under the next number; the inbox is empty again.
        EXPECT_EQ(r.image, QStringLiteral("ID%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
        EXPECT_TRUE(QFileInfo(desk.path(QStringLiteral("ID/") + r.image)).size() > 1000);
    }
    // Each inbox file goes once its row is in (the row is committed a moment before).
    EXPECT_TRUE(WaitFor([&] { return QDir(desk.path(QStringLiteral("Inbox"))).entryList(QDir::Files).isEmpty(); }));
    app.MainFrame()->close();
}

TEST(Inbox, TwoCardsArrivingTogetherOpenInTurn)
{
    Desk desk(QStringLiteral(PROGRAM_DIR "/idcarddll.so"), 0);
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    desk.drop(Cards::get().image(2));
    desk.drop(Cards::get().image(3));
    ASSERT_TRUE(WaitFor([&] { return windows(app) == 2; }));
    QStringList numbers;
    for (CVostrelDoc* doc : CDocTemplate::Instance().Documents())
        numbers << doc->GetResultView()->m_card.number;
    numbers.sort();
    QStringList expected{Cards::get().truth(2).value(QStringLiteral("number")).toString(),
                         Cards::get().truth(3).value(QStringLiteral("number")).toString()};
    expected.sort();
    EXPECT_EQ(numbers, expected);
    EXPECT_TRUE(desk.rows().empty()); // nothing stored without direct storing
    EXPECT_TRUE(QFile::exists(desk.path(QStringLiteral("ID/ID000001.jpg"))));
    EXPECT_TRUE(QFile::exists(desk.path(QStringLiteral("ID/ID000002.jpg"))));
    app.MainFrame()->close();
}

TEST(Inbox, OpenOnlyShowsTheScanWithoutReadingIt)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    desk.drop(Cards::get().image(1), QStringLiteral("Inbox/open"));
    ASSERT_TRUE(WaitFor([&] { return windows(app) == 1; }));
    CVostrelDoc* doc = app.MainFrame()->CurrentDocument();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_nState, 3);
    EXPECT_TRUE(doc->GetPathName().endsWith(QStringLiteral("/ID/ID000001.tif")));
    EXPECT_TRUE(doc->GetResultView()->m_card.name.isEmpty());
    EXPECT_TRUE(desk.rows().empty());
    app.MainFrame()->close();
}

TEST(Import, StoreButtonStoresTheCorrectedFormOnce)
{
    Desk desk(QStringLiteral(PROGRAM_DIR "/idcarddll.so"), 0);
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    CMainFrame::SetImportFileChooser([] { return Cards::get().image(4); });
    app.MainFrame()->OnFileImport();
    CMainFrame::SetImportFileChooser(nullptr);
    CVostrelDoc* doc = app.MainFrame()->CurrentDocument();
    ASSERT_TRUE(doc);
    CResultView* form = doc->GetResultView();
    const QJsonObject t = Cards::get().truth(4);
    EXPECT_EQ(form->m_card.number, t.value(QStringLiteral("number")).toString());
    EXPECT_FALSE(form->m_strHeadPath.isEmpty());
    EXPECT_FALSE(form->m_headImage.IsEmpty()); // the photo the core cut out was loaded

    auto* name = static_cast<QLineEdit*>(form->Control(1000));
    name->setText(QStringLiteral("张改"));
    form->m_btnStore->click();
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("入库成功!")});
    EXPECT_FALSE(form->m_btnStore->isEnabled());
    const auto rows = desk.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, QStringLiteral("张改"));
    EXPECT_EQ(rows[0].image, QStringLiteral("ID000001.jpg")); // copied in from outside
    EXPECT_TRUE(QFile::exists(desk.path(QStringLiteral("ID/ID000001.jpg"))));
    // The result text file went beside the imported image.
    EXPECT_TRUE(QFile::exists(form->ResultTextPath()));
    QFile::remove(form->ResultTextPath());
    app.MainFrame()->close();
}

TEST(StandInCore, FailedDirectStoreKeepsItsWindowBesideTheNext)
{
    Desk desk(QStringLiteral(TEST_CORES_DIR "/complete/idcarddll.so"));
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    void* h = dlopen(desk.path(QStringLiteral("idcarddll.so")).toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(h);
    auto setRecord = reinterpret_cast<void (*)(const IdCardRecord*, int)>(dlsym(h, "TestCore_SetRecord"));
    auto setButton = reinterpret_cast<void (*)(short)>(dlsym(h, "TestCore_SetButton"));
    dlclose(h);
    IdCardRecord rec{};
    std::strcpy(rec.name, "\xD5\xC5\xC8\xFD"); // 张三
    std::strcpy(rec.sex, "?");
    std::strcpy(rec.birth, "1980\xC4\xEA" "1\xD4\xC2" "5\xC8\xD5");
    std::strcpy(rec.number, "110101198001050011");
    setRecord(&rec, 0);

    app.MainFrame()->RecognizeImage(Cards::get().image(1));
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("性别识别不正确，不能直接入库!")});
    EXPECT_EQ(app.MainFrame()->CurrentDocument(), nullptr);
    EXPECT_TRUE(desk.rows().empty());
    app.MainFrame()->RecognizeImage(Cards::get().image(2));
    EXPECT_EQ(windows(app), 2); // the unstored one stays for correction

    // The scanner goes away: the core is unloaded; an image still opens, but is not read.
    boxes.clear();
    setButton(4);
    ASSERT_TRUE(WaitFor([&] { return !boxes.texts().isEmpty(); }));
    app.MainFrame()->RecognizeImage(Cards::get().image(3));
    EXPECT_EQ(boxes.texts(), (QStringList{QStringLiteral("扫描仪没有在线!"),
                                          QStringLiteral("识别核心没有成功加载，不能进行正常识别!")}));
    EXPECT_EQ(windows(app), 3);
    app.MainFrame()->close();
}

TEST(Import, BadFilesAndNamesAreRefusedClearly)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    boxes.clear();
    QFile broken(desk.path(QStringLiteral("broken.jpg")));
    broken.open(QIODevice::WriteOnly);
    broken.write("not a picture");
    broken.close();
    QStringList answers = {desk.path(QStringLiteral("zhang.jpeg")), broken.fileName(), QString()};
    CMainFrame::SetImportFileChooser([&] { return answers.takeFirst(); });
    app.MainFrame()->OnFileImport();
    CMainFrame::SetImportFileChooser(nullptr);
    ASSERT_EQ(boxes.texts().size(), 2);
    EXPECT_EQ(boxes.texts()[0], QStringLiteral("Invalid file format!"));
    EXPECT_EQ(boxes.texts()[1], QStringLiteral("打开文件失败，该系统处理的身份证图象必须是8位灰度或24位彩色图象!"));
    EXPECT_EQ(windows(app), 0);
    app.MainFrame()->close();
}

// Every text the status bar showed, in order.
class Notices {
public:
    explicit Notices(CMainFrame* frame)
    {
        QObject::connect(frame->m_wndStatusBar, &QStatusBar::messageChanged, &m_guard,
                         [this](const QString& text) {
                             if (!text.isEmpty())
                                 m_texts << text;
                         });
    }
    int count(const QString& part) const
    {
        int n = 0;
        for (const QString& t : m_texts)
            n += t.contains(part) ? 1 : 0;
        return n;
    }
    QString first(const QString& part) const
    {
        for (const QString& t : m_texts)
            if (t.contains(part))
                return t;
        return {};
    }
    QString all() const { return m_texts.join(QLatin1Char('|')); }

private:
    QObject m_guard;
    QStringList m_texts;
};

QStringList inboxFiles(const Desk& desk)
{
    return QDir(desk.path(QStringLiteral("Inbox"))).entryList(QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^(?!open$|待处理$)")));
}

// Card images of the archive (head photographs and result texts aside).
QStringList archiveImages(const Desk& desk)
{
    return QDir(desk.path(QStringLiteral("ID"))).entryList(QDir::Files).filter(QRegularExpression(QStringLiteral("^ID[0-9]+\\.(jpg|tif)$")));
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Something named like a card arrives in the inbox; it is no card and must be refused by name.
struct BadArrival {
    const char* name;
    const char* reason; // part of the notice
    std::function<void(const Desk&, const QString& staging)> make;
};

TEST(InboxRefusals, EachCardIsStoredOnceAndEachRefusalIsNamedOnce)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    Notices notices(app.MainFrame());
    const QString staging = desk.path(QStringLiteral("staging"));
    QDir().mkpath(staging);
    const QByteArray card3 = readBytes(Cards::get().image(3));
    const std::vector<BadArrival> bad = {
        {"b.jpg", "不是图像文件", [](const Desk&, const QString& at) { writeBytes(at + "/b.jpg", "just some notes\n"); }},
        {"f.jpg", "不是普通文件", [](const Desk&, const QString& at) { ASSERT_EQ(::mkfifo((at + "/f.jpg").toLocal8Bit().constData(), 0644), 0); }},
        {"l.jpg", "符号链接", [](const Desk&, const QString& at) { ASSERT_TRUE(QFile::link(Cards::get().image(3), at + "/l.jpg")); }},
        {"d.jpg", "不是普通文件", [](const Desk&, const QString& at) { ASSERT_TRUE(QDir().mkpath(at + "/d.jpg")); }},
        {"e.jpg", "文件是空的", [](const Desk&, const QString& at) { writeBytes(at + "/e.jpg", {}); }},
        {"t.jpg", "不完整", [card3](const Desk&, const QString& at) { writeBytes(at + "/t.jpg", card3.left(card3.size() / 2)); }},
    };
    for (const BadArrival& b : bad)
        b.make(desk, staging);
    // All at once, a card first and one last, the way a careless operator moves a folder's worth.
    desk.drop(Cards::get().image(1));
    for (const BadArrival& b : bad)
        ASSERT_TRUE(QFile::rename(staging + "/" + b.name, desk.path(QStringLiteral("Inbox/") + b.name)));
    desk.drop(Cards::get().image(2));

    auto allTold = [&] {
        for (const BadArrival& b : bad)
            if (notices.count(QString::fromUtf8(b.name) + QStringLiteral("：")) == 0)
                return false;
        return true;
    };
    const bool settled = WaitFor([&] { return desk.rows().size() >= 2 && inboxFiles(desk).isEmpty() && allTold(); }, 60000);
    // A reader stuck on the pipe would never return: give it an end before anything else.
    for (const QString& at : {desk.path(QStringLiteral("Inbox/f.jpg")), desk.path(QStringLiteral("Inbox/待处理/f.jpg"))}) {
        const int fd = ::open(at.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_TRUE(settled) << inboxFiles(desk).join(QLatin1Char(',')).toStdString();
    const auto rows = desk.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].image, rows[1].image);
    QStringList numbers{rows[0].number, rows[1].number};
    numbers.sort();
    QStringList expected{Cards::get().truth(1).value(QStringLiteral("number")).toString(),
                         Cards::get().truth(2).value(QStringLiteral("number")).toString()};
    expected.sort();
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(archiveImages(desk).size(), 2) << archiveImages(desk).join(QLatin1Char(',')).toStdString();
    for (const BadArrival& b : bad) {
        SCOPED_TRACE(b.name);
        const QString name = QString::fromUtf8(b.name);
        EXPECT_EQ(notices.count(name + QStringLiteral("：")), 1) << notices.all().toStdString();
        EXPECT_TRUE(notices.first(name + QStringLiteral("：")).contains(QString::fromUtf8(b.reason))) << notices.all().toStdString();
        QFileInfo moved(desk.path(QStringLiteral("Inbox/待处理/") + name));
        EXPECT_TRUE(moved.exists() || moved.isSymLink());
        const QByteArray note = readBytes(desk.path(QStringLiteral("Inbox/待处理/") + name + QStringLiteral(".txt")));
        EXPECT_TRUE(QString::fromUtf8(note).contains(QString::fromUtf8(b.reason))) << note.toStdString();
    }
    // The link was moved as a link: what it points to is untouched and not archived.
    EXPECT_TRUE(QFileInfo(desk.path(QStringLiteral("Inbox/待处理/l.jpg"))).isSymLink());
    EXPECT_EQ(readBytes(Cards::get().image(3)), card3);
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    app.MainFrame()->close();
}

TEST(InboxContent, ImagesAreKnownByTheirContentNotTheirName)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    struct Case {
        const char* format; // as QImage writes it
        const char* name;   // a name that says otherwise
    } cases[] = {{"PNG", "png-card.jpg"}, {"BMP", "bmp-card.jpg"}, {"JPEG", "jpeg-card.png"}};
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++i;
        QImage card(Cards::get().image(i));
        ASSERT_FALSE(card.isNull());
        const QString made = desk.path(QString::fromUtf8(c.name));
        ASSERT_TRUE(card.save(made, c.format));
        desk.drop(made);
        ASSERT_TRUE(WaitFor([&] { return desk.rows().size() == static_cast<size_t>(i); })) << boxes.texts().join(QLatin1Char('|')).toStdString();
        const Row row = desk.rows().back();
        EXPECT_EQ(row.number, Cards::get().truth(i).value(QStringLiteral("number")).toString());
        // Whatever arrived, the archive holds a real JPEG file under its .jpg name.
        EXPECT_TRUE(row.image.endsWith(QStringLiteral(".jpg")));
        EXPECT_TRUE(readBytes(desk.path(QStringLiteral("ID/") + row.image)).startsWith("\xFF\xD8\xFF"));
    }
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    app.MainFrame()->close();
}

TEST(InboxBusyDatabase, ACardWaitsInTheBackgroundAndIsStoredWhenTheDatabaseIsFree)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    Notices notices(app.MainFrame());
    // Another program holds the database's write lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(desk.path(QStringLiteral("Db/ID.mdb")).toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    desk.drop(Cards::get().image(1));
    ASSERT_TRUE(WaitFor([&] { return notices.count(QStringLiteral("等它空闲后自动入库")) > 0; })) << notices.all().toStdString();
    // The window answers meanwhile: the card was read and shown; nothing is lost or stored yet.
    EXPECT_EQ(windows(app), 1);
    EXPECT_EQ(inboxFiles(desk), QStringList{QStringLiteral("card0001.jpg")});
    EXPECT_EQ(archiveImages(desk), QStringList{QStringLiteral("ID000001.jpg")});
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();

    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(WaitFor([&] { return desk.rows().size() == 1 && inboxFiles(desk).isEmpty(); }));
    EXPECT_EQ(desk.rows()[0].image, QStringLiteral("ID000001.jpg"));
    EXPECT_TRUE(scanjournal::List(desk.path(QStringLiteral("ID")).toStdString()).empty());
    EXPECT_TRUE(boxes.texts().isEmpty());
    app.MainFrame()->close();
}

// What a crash leaves behind: the card's image in the archive and the journal's record of it,
// its inbox file still there, and its row committed or not.
void leaveCrashedCard(const Desk& desk, int card, const QString& inboxName, const QString& archiveName, bool committed)
{
    const QString inbox = desk.path(QStringLiteral("Inbox/") + inboxName);
    ASSERT_TRUE(QFile::copy(Cards::get().image(card), inbox));
    ASSERT_TRUE(QFile::copy(Cards::get().image(card), desk.path(QStringLiteral("ID/") + archiveName)));
    scanjournal::Entry e;
    e.archiveName = archiveName.toStdString();
    e.inbox = QFile::encodeName(inbox).toStdString();
    ASSERT_TRUE(scanjournal::IdentityAt(e.inbox, e.id));
    ASSERT_EQ(scanjournal::Write(desk.path(QStringLiteral("ID/") + archiveName).toStdString(), e), 0);
    if (committed) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(desk.path(QStringLiteral("Db/ID.mdb")).toUtf8().constData(), &db), SQLITE_OK);
        const QString sql = QStringLiteral("INSERT INTO PersonInfor (编号, 图像) VALUES ('%1', '%2')")
                                .arg(Cards::get().truth(card).value(QStringLiteral("number")).toString(), archiveName);
        EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
}

TEST(InboxCrash, WorkACrashInterruptedIsFinishedOrDoneAgainAtTheNextStart)
{
    Desk desk;
    leaveCrashedCard(desk, 1, QStringLiteral("a.jpg"), QStringLiteral("ID000001.jpg"), true);
    leaveCrashedCard(desk, 2, QStringLiteral("b.jpg"), QStringLiteral("ID000002.jpg"), false);
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    ASSERT_TRUE(WaitFor([&] { return desk.rows().size() == 2 && inboxFiles(desk).isEmpty(); }))
        << desk.rows().size() << " " << inboxFiles(desk).join(QLatin1Char(',')).toStdString();
    const auto rows = desk.rows();
    EXPECT_EQ(rows[0].image, QStringLiteral("ID000001.jpg")); // the committed one, untouched
    EXPECT_EQ(rows[1].number, Cards::get().truth(2).value(QStringLiteral("number")).toString());
    // Taken again from the inbox: its image is the card's, whole; the half-done one is gone.
    EXPECT_EQ(readBytes(desk.path(QStringLiteral("ID/") + rows[1].image)), readBytes(Cards::get().image(2)));
    EXPECT_EQ(archiveImages(desk), (QStringList{QStringLiteral("ID000001.jpg"), rows[1].image}));
    EXPECT_TRUE(scanjournal::List(desk.path(QStringLiteral("ID")).toStdString()).empty());
    app.MainFrame()->close();
}

TEST(InboxSlowWriter, AFileStillBeingWrittenIsTakenOnceWhenWhole)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    Notices notices(app.MainFrame());
    const QByteArray card = readBytes(Cards::get().image(4));
    // Written in place in three parts, with pauses longer than the inbox's look at a file.
    QFile out(desk.path(QStringLiteral("Inbox/slow.jpg")));
    for (int part = 0; part < 3; ++part) {
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Append));
        const qsizetype from = card.size() * part / 3, to = card.size() * (part + 1) / 3;
        out.write(card.mid(from, to - from));
        out.close();
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(WaitFor([&] { return desk.rows().size() == 1 && inboxFiles(desk).isEmpty(); }));
    // Settle a little longer: a second take would show now.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(desk.rows().size(), 1u);
    EXPECT_EQ(archiveImages(desk).size(), 1);
    EXPECT_EQ(notices.count(QStringLiteral("slow.jpg：")), 0) << notices.all().toStdString();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    app.MainFrame()->close();
}

TEST(DirectStore, ANumberStoredBeforeIsStoredAgainAndTheStatusBarSaysSo)
{
    Desk desk;
    MessageBoxRecorder boxes;
    CVostrelApp app;
    ASSERT_TRUE(app.InitInstance({}));
    Notices notices(app.MainFrame());
    desk.drop(Cards::get().image(1));
    ASSERT_TRUE(WaitFor([&] { return desk.rows().size() == 1; }));
    const QString again = desk.path(QStringLiteral("again.jpg"));
    ASSERT_TRUE(QFile::copy(Cards::get().image(1), again));
    desk.drop(again);
    ASSERT_TRUE(WaitFor([&] { return desk.rows().size() == 2 && notices.count(QStringLiteral("此前已有 1 条记录")) == 1; }))
        << notices.all().toStdString();
    EXPECT_EQ(desk.rows()[0].number, desk.rows()[1].number);
    EXPECT_TRUE(boxes.texts().isEmpty());
    app.MainFrame()->close();
}

} // namespace
