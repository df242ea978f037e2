// Documents, their windows, the image view and the result form.
#include "app/mainclient.h"
#include "app/mainframe.h"
#include "app/resource.h"
#include "app/vostrelapp.h"
#include "docview/childframe.h"
#include "docview/doctemplate.h"
#include "docview/resultview.h"
#include "docview/vostreldoc.h"
#include "docview/vostrelview.h"
#include "platform/gbtext.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"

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
#include <QPainter>
#include <QSplitter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// An offscreen program in a folder of its own with the image readers and no core.
class DocviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* lib : {"tifdll32.so", "jpgdll32.so", "bmpdll32.so"})
            QFile::link(QStringLiteral(PROGRAM_DIR "/") + QLatin1String(lib), m_dir.filePath(QLatin1String(lib)));
        SetExecutablePathForTesting(m_dir.filePath(QStringLiteral("vostrel")).toStdString());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
        m_app = std::make_unique<CVostrelApp>();
        ASSERT_TRUE(m_app->InitInstance({}));
        m_boxes.clear(); // the missing core was reported
        QApplication::setActiveWindow(frame()); // focus only moves inside the active window
    }
    void TearDown() override
    {
        m_app->MainFrame()->close();
        m_app.reset();
        SetExecutablePathForTesting("");
    }
    QString image(int w, int h, const QString& name = QStringLiteral("card.jpg"))
    {
        QImage img(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.setPixel(x, y, qRgb(x % 256, y % 256, 128));
        const QString path = m_dir.filePath(name);
        img.save(path, nullptr, 95);
        return path;
    }
    CMainFrame* frame() { return m_app->MainFrame(); }
    int windows() { return frame()->Client()->subWindowList().size(); }

    QTemporaryDir m_dir;
    MessageBoxRecorder m_boxes;
    std::unique_ptr<CVostrelApp> m_app;
};

TEST_F(DocviewTest, OpenShowsGreyDisplayCopyAndReusesTheDocument)
{
    const QString path = image(1280, 800);
    frame()->OpenImage(path);
    CVostrelDoc* doc = frame()->m_pCurDoc;
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_nState, 3);
    EXPECT_EQ(doc->m_sizeImage, QSize(1280, 800));
    EXPECT_EQ(doc->m_image.Header()->biWidth, 640);
    EXPECT_EQ(doc->m_image.Header()->biHeight, 400);
    frame()->UpdateFrameState();
    EXPECT_EQ(frame()->ResultPane()->text(), res::kResultPaneText);

    // The same path again: the same document, no second window.
    frame()->OpenImage(path);
    EXPECT_EQ(frame()->m_pCurDoc, doc);
    EXPECT_EQ(windows(), 1);
    EXPECT_EQ(doc->m_image.Header()->biHeight, 400);

    // The card fills the pane's width from the top; grey pixels only.
    CVostrelView* view = doc->GetImageView();
    view->resize(800, 700);
    const QImage shot = view->viewport()->grab().toImage();
    const QRgb px = shot.pixel(400, 250);
    EXPECT_EQ(qRed(px), qGreen(px));
    EXPECT_EQ(qGreen(px), qBlue(px));
}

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

TEST_F(DocviewTest, EveryCloseClearsTheCurrentDocument)
{
    frame()->OpenImage(image(700, 440, QStringLiteral("a.jpg")));
    CVostrelDoc* first = frame()->m_pCurDoc;
    frame()->OpenImage(image(700, 440, QStringLiteral("b.jpg")));
    ASSERT_NE(frame()->m_pCurDoc, first);
    ASSERT_EQ(windows(), 2);
    first->OnCloseDocument(); // not the current one
    EXPECT_EQ(frame()->m_pCurDoc, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(windows(), 1);
}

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

TEST_F(DocviewTest, ManualEntryFormStartsEmptyAndChecksItsLimits)
{
    frame()->Action(res::ID_FILE_NEW)->trigger();
    ASSERT_EQ(windows(), 1);
    CVostrelDoc* doc = CDocTemplate::Instance().Documents().last();
    EXPECT_EQ(doc->m_nState, 0);
    CResultView* form = doc->GetResultView();
    auto edit = [form](int id) { return static_cast<QLineEdit*>(form->Control(id)); };
    EXPECT_EQ(edit(1000)->text(), QString());
    for (int id : {1003, 1006, 1038, 1008, 1009, 1039})
        EXPECT_EQ(edit(id)->text(), QStringLiteral("0")) << id;

    // Five Chinese characters fit the name; six are refused with the limit named.
    form->m_strName = QStringLiteral("欧阳司马青");
    form->UpdateData(false);
    EXPECT_TRUE(form->UpdateData(true));
    form->m_strName = QStringLiteral("欧阳司马青云"); // shown whole, refused on the way back
    form->UpdateData(false);
    EXPECT_FALSE(form->UpdateData(true));
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("“请填入不多于10个的字符。”")});
    EXPECT_EQ(QApplication::focusWidget(), edit(1000));

    // The operator cannot type past the limit.
    edit(1000)->clear();
    for (const QString& ch : {QStringLiteral("欧"), QStringLiteral("阳"), QStringLiteral("司"), QStringLiteral("马"),
                              QStringLiteral("青"), QStringLiteral("云")})
        edit(1000)->insert(ch);
    EXPECT_EQ(edit(1000)->text(), QStringLiteral("欧阳司马青"));

    // A year that is no number: the fields before it already hold the new values.
    m_boxes.clear();
    edit(1000)->setText(QStringLiteral("李四"));
    edit(1003)->setText(QStringLiteral("19x5"));
    EXPECT_FALSE(form->UpdateData(true));
    EXPECT_EQ(m_boxes.texts(), QStringList{QStringLiteral("“请填入一个整数。”")});
    EXPECT_EQ(form->m_strName, QStringLiteral("李四"));
    EXPECT_EQ(QApplication::focusWidget(), edit(1003));
}

TEST_F(DocviewTest, ResultTextFileBesideTheImage)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("ID"));
    const QString path = image(700, 440, QStringLiteral("ID/ID000001.jpg"));
    frame()->OpenImage(path);
    CResultView* form = frame()->m_pCurDoc->GetResultView();
    form->m_strName = QStringLiteral("张三");
    form->m_strSex = QStringLiteral("男");
    form->m_strNation = QStringLiteral("汉");
    form->m_nBirthYear = 1975;
    form->m_nBirthMonth = 3;
    form->m_nBirthDay = 8;
    form->m_strAddress = QStringLiteral("北京市东城区100%大街");
    form->m_strNumber = QStringLiteral("110101197503080011");
    ASSERT_TRUE(form->WriteResultText());
    EXPECT_EQ(form->ResultTextPath(), m_dir.filePath(QStringLiteral("ID/ID000001_result.txt")));
    QFile f(form->ResultTextPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const std::string expected = gb::FromUtf8(
        "姓名:张三\r\n性别:男\r\n民族:汉\r\n生日:1975年3月8日\r\n地址:北京市东城区100%大街\r\n编号:110101197503080011");
    EXPECT_EQ(bytes.toStdString(), expected);
    EXPECT_EQ(form->m_strBirthday, QStringLiteral("1975年3月8日"));
}

TEST_F(DocviewTest, PanesTakeTurnsWithF6AndWindowCommandsWork)
{
    frame()->OpenImage(image(700, 440));
    CChildFrame* child = frame()->m_pCurDoc->FirstFrame();
    QCoreApplication::processEvents();
    // Whatever steps the window took to its size, the image pane has 41/50 of the final width.
    EXPECT_NEAR(child->m_wndSplitter->sizes().first(), CChildFrame::ImagePaneWidth(child->width()), 1);
    EXPECT_GT(child->width(), 600);
    child->GetImageView()->setFocus();
    child->NextPane(true);
    EXPECT_EQ(QApplication::focusWidget(), child->GetResultView()->Control(1000));
    child->NextPane(false);
    EXPECT_EQ(QApplication::focusWidget(), child->GetImageView());

    frame()->Action(res::ID_WINDOW_NEW)->trigger();
    EXPECT_EQ(windows(), 2);
    EXPECT_EQ(frame()->m_pCurDoc->Frames().size(), 2);
    frame()->Action(res::ID_WINDOW_CASCADE)->trigger();
    frame()->Action(res::ID_WINDOW_TILE_HORZ)->trigger();
    EXPECT_EQ(windows(), 2);
}

TEST_F(DocviewTest, OverlongImagePathIsRefused)
{
    QString folder = m_dir.path();
    while (folder.toUtf8().size() < 130)
        folder += QStringLiteral("/deeper");
    QDir().mkpath(folder);
    const QString path = image(700, 440, QDir(m_dir.path()).relativeFilePath(folder) + QStringLiteral("/card.jpg"));
    ASSERT_TRUE(QFile::exists(path));
    frame()->RecognizeImage(path);
    ASSERT_EQ(m_boxes.texts().size(), 1);
    EXPECT_TRUE(m_boxes.texts()[0].contains(QStringLiteral("127"))) << m_boxes.texts()[0].toStdString();
    EXPECT_EQ(windows(), 0);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
