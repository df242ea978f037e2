// Cards dropped into the inbox or imported, recognised by the real core, and stored.
#include "app/mainclient.h"
#include "app/mainframe.h"
#include "app/vostrelapp.h"
#include "db/persondb.h"
#include "docview/doctemplate.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"
#include "recog/idcardapi.h"
#include "recog/recogsettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <cstring>

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 30000)
{
    QElapsedTimer t;
    t.start();
    while (!condition() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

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
        const QString root = m_dir.path();
        for (const char* sub : {"ID", "Inbox/open", "Db", "config"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        // A copy, not a link: the loader would hand back a core still loaded from another folder.
        QFile::copy(core, root + QStringLiteral("/idcarddll.so"));
        for (const char* f : {"tifdll32.so", "jpgdll32.so", "bmpdll32.so", "convertImg.so", "tessdata",
                              "regions.json", "idcard.ini"})
            QFile::link(QStringLiteral(PROGRAM_DIR "/") + QLatin1String(f), root + QLatin1Char('/') + QLatin1String(f));
        std::string error;
        EXPECT_TRUE(CreatePersonDatabase((root + QStringLiteral("/Db/ID.mdb")).toStdString(), &error)) << error;
        SetExecutablePathForTesting((root + QStringLiteral("/vostrel")).toStdString());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit());
        RecogSettings s;
        s.DirectToDb = directToDb;
        WriteRecogSettings(s);
    }
    ~Desk() { SetExecutablePathForTesting(""); }

    QString path(const QString& rel = {}) const { return m_dir.path() + (rel.isEmpty() ? QString() : QLatin1Char('/') + rel); }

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
    QTemporaryDir m_dir;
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
    ASSERT_TRUE(app.m_core.m_bStarted) << boxes.texts().join(QLatin1Char('|')).toStdString();

    for (int i = 1; i <= 3; ++i) {
        desk.drop(Cards::get().image(i));
        ASSERT_TRUE(waitFor([&] { return desk.rows().size() == static_cast<size_t>(i); })) << i;
    }
    EXPECT_TRUE(waitFor([&] { return windows(app) == 1; }));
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
    EXPECT_TRUE(QDir(desk.path(QStringLiteral("Inbox"))).entryList(QDir::Files).isEmpty());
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
    ASSERT_TRUE(waitFor([&] { return windows(app) == 2; }));
    QStringList numbers;
    for (CVostrelDoc* doc : CDocTemplate::Instance().Documents())
        numbers << doc->GetResultView()->m_strNumber;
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
    ASSERT_TRUE(waitFor([&] { return windows(app) == 1; }));
    CVostrelDoc* doc = app.MainFrame()->m_pCurDoc;
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_nState, 3);
    EXPECT_TRUE(doc->GetPathName().endsWith(QStringLiteral("/ID/ID000001.tif")));
    EXPECT_TRUE(doc->GetResultView()->m_strName.isEmpty());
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
    CVostrelDoc* doc = app.MainFrame()->m_pCurDoc;
    ASSERT_TRUE(doc);
    CResultView* form = doc->GetResultView();
    const QJsonObject t = Cards::get().truth(4);
    EXPECT_EQ(form->m_strNumber, t.value(QStringLiteral("number")).toString());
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
    EXPECT_EQ(app.MainFrame()->m_pCurDoc, nullptr);
    EXPECT_TRUE(desk.rows().empty());
    app.MainFrame()->RecognizeImage(Cards::get().image(2));
    EXPECT_EQ(windows(app), 2); // the unstored one stays for correction

    // The scanner goes away: the core is unloaded; an image still opens, but is not read.
    boxes.clear();
    setButton(4);
    ASSERT_TRUE(waitFor([&] { return !boxes.texts().isEmpty(); }));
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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
