// The printing library's record entry: where it draws, what it draws, and the card picture
// read through the image readers.
#include "platform/dynlib.h"
#include "platform/programlayout.h"
#include "printfixtures.h"
#include "printrecord.h"
#include "recordingdc.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Gives null when the library is missing or lacks the entry, so tests assert on it before calling.
// The module is never freed, which keeps the returned pointer valid for the rest of the run.
PrintRecordFn loadEntry() {
    HMODULE module = LoadLibrary(runtime_library::kRecordPrinter);
    return module ? reinterpret_cast<PrintRecordFn>(GetProcAddress(module, kPrintRecordEntry))
                  : nullptr;
}

std::string gbk(const QString& s) {
    return gb::FromUnicode(s);
}

// The margins are chosen to give the reference printer's area: (210 - 8.5) mm / 25.4 × 600 is
// about 4760 pixels across, and (297 - 8.5) mm gives about 6814 down. The rectangles used in the
// tests rely on this.
void setA4At600(QPdfWriter& writer) {
    writer.setResolution(600);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(4.25, 4.25, 4.25, 4.25), QPageLayout::Millimeter));
}

// A complete set of sample values. A test overrides only the field it is about.
struct Record {
    QString name = QStringLiteral("张三丰");
    QString sex = QStringLiteral("男");
    QString nation = QStringLiteral("汉");
    QString birth = QStringLiteral("1980-1-5");
    QString address = QStringLiteral("北京市东城区景山前街4号");
    QString number = QStringLiteral("11010119800105123X");

    // The converted strings are temporaries that live until the call returns, so their pointers
    // are good only during the call. The rectangle is passed by address because the entry moves
    // its top.
    void print(PrintRecordFn entry, CDC& dc, RECT& rect, const std::string& image, int w,
               int h) const {
        entry(&dc, &rect, gbk(name).c_str(), gbk(sex).c_str(), gbk(nation).c_str(),
              gbk(birth).c_str(), gbk(address).c_str(), gbk(number).c_str(), image.c_str(), w, h);
    }
};

// Touching the edge counts as inside.
bool inside(const RECT& r, const RECT& outer) {
    return r.left >= outer.left && r.right <= outer.right && r.top >= outer.top &&
           r.bottom <= outer.bottom;
}

class PrintRecordTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared. The folder has to come first, since
    // it links the printing library that loadEntry then looks for.
    PrintProgramFolder folder;
    PrintRecordFn entry = loadEntry();
    QString file(const QString& name) const { return folder.archiveFolder() + QLatin1Char('/') + name; }
};

TEST_F(PrintRecordTest, EntryIsExportedUnderItsFixedName) {
    ASSERT_NE(entry, nullptr);
}

// Every case: all drawing stays inside the rectangle, the top moves below it, and the record
// takes less than half of the query page's rectangle.
TEST_F(PrintRecordTest, DrawsInsideTheRectangleAndMovesItsTop) {
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(WriteCardPicture(file("card.jpg"), 856, 540, QColor(200, 180, 160)));
    // Starts with the bytes of a JPEG file but has nothing after them that could be decoded, so
    // the failure comes from the content and not from a missing file.
    QFile corrupt(file("corrupt.jpg"));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write("\xFF\xD8\xFF\xE0 this is no picture", 24);
    corrupt.close();

    // Six repeats of 17 characters make 102, enough to force the address over several lines.
    const QString longAddress =
        QString(QStringLiteral("广西壮族自治区南宁市青秀区民族大道")).repeated(6);
    // An empty path expects neither picture nor frame, while a path that cannot be read still
    // expects the frame. The two flags are therefore separate.
    struct Case {
        const char* what;
        QString image;
        int imageW, imageH;
        QString address;
        RECT rect;
        bool picture; // drawn from the file
        bool frame;   // the place of a picture is outlined
    } cases[] = {
        {"query page, card", file("card.jpg"), 460, 340, {}, {317, 500, 4359, 6427}, true, true},
        {"result page, display size",
         file("card.jpg"),
         640,
         404,
         {},
         {317, 620, 4443, 6497},
         true,
         true},
        {"no image", QString(), 460, 340, {}, {317, 500, 4359, 6427}, false, false},
        {"missing file", file("gone.jpg"), 460, 340, {}, {317, 500, 4359, 6427}, false, true},
        {"corrupt file", file("corrupt.jpg"), 460, 340, {}, {317, 500, 4359, 6427}, false, true},
        {"unknown ending", file("card.png"), 460, 340, {}, {317, 500, 4359, 6427}, false, true},
        {"zero size given", file("card.jpg"), 0, 0, {}, {317, 500, 4359, 6427}, true, true},
        {"long address",
         file("card.jpg"),
         460,
         340,
         longAddress,
         {317, 500, 4359, 6427},
         true,
         true},
        {"short rectangle",
         file("card.jpg"),
         460,
         340,
         longAddress,
         {317, 5900, 4359, 6427},
         true,
         true},
        {"small page", file("card.jpg"), 460, 340, {}, {40, 60, 1160, 1600}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the writer so that it is destroyed after it: the PDF is closed before
        // its folder is removed.
        QTemporaryDir out;
        QPdfWriter writer(out.filePath(QStringLiteral("r.pdf")));
        setA4At600(writer);
        QPainter painter(&writer);
        CPainterDC inner(&painter, true);
        RecordingDC dc(inner);
        Record record;
        if (!c.address.isEmpty())
            record.address = c.address;
        // A copy, because printing changes the top and the case's own rectangle is needed for the
        // comparisons below.
        RECT rect = c.rect;
        // The path goes over in the file system's encoding, unlike the text fields, which are GB
        // bytes.
        record.print(entry, dc, rect, QFile::encodeName(c.image).toStdString(), c.imageW, c.imageH);

        EXPECT_GT(rect.top, c.rect.top);
        EXPECT_LE(rect.top, c.rect.bottom);
        // The strip between the old top and the new one. Checking against it, and not against the
        // whole rectangle, proves that the next record can start at the new top without
        // overlapping this one.
        const RECT used{c.rect.left, c.rect.top, c.rect.right, rect.top};
        // Half of the query page's rectangle is (6427 - 317) / 2 = 3055 pixels, so two records fit
        // on a page.
        EXPECT_LT(rect.top - c.rect.top, (6427 - 317) / 2);
        for (const DrawnText& t : dc.texts)
            EXPECT_TRUE(inside(t.rect, used)) << t.text.toStdString();
        for (const RECT& f : dc.frames)
            EXPECT_TRUE(inside(f, used));
        for (const DrawnPicture& p : dc.pictures)
            EXPECT_TRUE(inside(p.dest, used));
        EXPECT_EQ(dc.pictures.size(), c.picture ? 1u : 0u);
        EXPECT_EQ(dc.frames.size(), c.frame ? 1u : 0u);
        // The shape follows the size passed in, not the file: 340 / 460 is 0.74, while the card
        // picture itself is 540 / 856, or 0.63. Cases without a given size, or with less than 3000
        // pixels of height, are left out.
        if (c.picture && c.imageW > 0 && c.rect.bottom - c.rect.top > 3000) {
            const RECT& d = dc.pictures.front().dest;
            EXPECT_NEAR(double(d.bottom - d.top) / (d.right - d.left), double(c.imageH) / c.imageW,
                        0.01);
        }
        // The caller's font and pen are back in place.
        EXPECT_EQ(dc.selectedFont(), nullptr);
        EXPECT_EQ(dc.selectedPen(), nullptr);

        // Only the short rectangle, 6427 - 5900 = 527 high, is skipped here. The small page has
        // 1540 and must show every part.
        if (c.rect.bottom - c.rect.top < 1000)
            continue; // a squeezed record may leave lines out; the rest must all be there
        // Joined without separators, so an address broken over several lines becomes one run again
        // and can be found whole.
        QString all;
        for (const DrawnText& t : dc.texts)
            all += t.text;
        for (const QString& part :
             {QStringLiteral("姓名"), QStringLiteral("性别"), QStringLiteral("民族"),
              QStringLiteral("出生"), QStringLiteral("住址"), QStringLiteral("公民身份号码"),
              record.name, record.sex, record.nation, record.birth, record.address, record.number})
            EXPECT_TRUE(all.contains(part)) << part.toStdString();
    }
}

// The picture keeps its colours whichever reader delivered it (the BMP reader hands over red
// first), and grey pictures stay grey.
TEST_F(PrintRecordTest, CardPictureKeepsItsColoursThroughEachReader) {
    ASSERT_NE(entry, nullptr);
    // The same red goes through all three formats, so a reader whose channel order was mishandled
    // would show blue. The upper-case name checks that the ending is matched regardless of case.
    struct Case {
        const char* name;
        QColor color;
    } cases[] = {
        {"red.bmp", QColor(210, 40, 30)},  {"red.jpg", QColor(210, 40, 30)},
        {"red.tif", QColor(210, 40, 30)},  {"blue.bmp", QColor(20, 40, 220)},
        {"blue.tif", QColor(20, 40, 220)}, {"RED.JPG", QColor(210, 40, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteCardPicture(file(QLatin1String(c.name)), 460, 290, c.color));
        // Drawing goes into an image here instead of a PDF, so single pixels can be read back.
        QImage page(1200, 900, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        CPainterDC inner(&painter, true);
        RecordingDC dc(inner);
        RECT rect{0, 0, 1200, 900};
        Record().print(entry, dc, rect,
                       QFile::encodeName(file(QLatin1String(c.name))).toStdString(), 460, 290);
        // The painter is ended before the pixels are read, so the drawing is complete.
        painter.end();
        ASSERT_EQ(dc.pictures.size(), 1u);
        const RECT& d = dc.pictures.front().dest;
        // Taken in the middle across and two thirds down, well clear of the black band in the top
        // tenth.
        const QColor seen =
            page.pixelColor((d.left + d.right) / 2, d.top + (d.bottom - d.top) * 2 / 3);
        // The tolerance of 12 leaves room for JPEG loss and scaling but is far too small to hide
        // swapped channels: 210 and 30 are 180 apart.
        EXPECT_NEAR(seen.red(), c.color.red(), 12);
        EXPECT_NEAR(seen.green(), c.color.green(), 12);
        EXPECT_NEAR(seen.blue(), c.color.blue(), 12);
        // The black band across the picture's top came through on top.
        EXPECT_LT(page.pixelColor((d.left + d.right) / 2, d.top + (d.bottom - d.top) / 30).value(),
                  40);
    }
    // An 8-bit grey picture.
    QImage grey(300, 200, QImage::Format_Grayscale8);
    grey.fill(QColor(90, 90, 90));
    ASSERT_TRUE(grey.save(file("grey.bmp"), "BMP"));
    QImage page(1200, 900, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    CPainterDC inner(&painter, true);
    RecordingDC dc(inner);
    RECT rect{0, 0, 1200, 900};
    Record().print(entry, dc, rect, QFile::encodeName(file("grey.bmp")).toStdString(), 300, 200);
    painter.end();
    ASSERT_EQ(dc.pictures.size(), 1u);
    const RECT& d = dc.pictures.front().dest;
    // This picture is filled evenly and has no band, so its centre is a fair sample. All three
    // channels must come out near 90, as a tint would show in one of them.
    const QColor seen = page.pixelColor((d.left + d.right) / 2, (d.top + d.bottom) / 2);
    EXPECT_NEAR(seen.red(), 90, 6);
    EXPECT_NEAR(seen.green(), 90, 6);
    EXPECT_NEAR(seen.blue(), 90, 6);
}

// Into a PDF file: the texts come back as text in a CJK font, and the picture is one image.
TEST_F(PrintRecordTest, PrintsToPdfWithTextAndPicture) {
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(WriteCardPicture(file("ID000001.jpg"), 856, 540, QColor(180, 200, 220)));
    for (const bool withImage : {true, false}) {
        SCOPED_TRACE(withImage ? "with image" : "without image");
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("record.pdf"));
        {
            // The inner block destroys the context and the writer before the file is read back, so
            // ReadPdf sees a finished PDF.
            QPdfWriter writer(pdf);
            setA4At600(writer);
            CPainterDC dc(&writer);
            // This context is made from the writer, so the test has to run the job itself:
            // StartDoc and StartPage before drawing, EndPage and EndDoc after it.
            ASSERT_GT(dc.StartDoc("Tessivar"), 0);
            ASSERT_GT(dc.StartPage(), 0);
            RECT rect{317, 317, 4443, 6497};
            Record().print(entry, dc, rect,
                           withImage ? QFile::encodeName(file("ID000001.jpg")).toStdString() : "",
                           640, 404);
            dc.EndPage();
            ASSERT_GT(dc.EndDoc(), 0);
        }
        const std::vector<PdfPage> pages = ReadPdf(pdf);
        ASSERT_EQ(pages.size(), 1u);
        const QString text = pages[0].text();
        // The words of the page are joined by spaces, so each part is found only if it came out as
        // one unbroken word. This also shows that the address was not split.
        for (const char* part :
             {"姓名", "张三丰", "性别", "男", "民族", "汉", "出生", "1980-1-5", "住址",
              "北京市东城区景山前街4号", "公民身份号码", "11010119800105123X"})
            EXPECT_TRUE(text.contains(QString::fromUtf8(part)))
                << part << " in " << text.toStdString();
        QProcess images;
        images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
        ASSERT_TRUE(images.waitForFinished(60000));
        const QStringList rows = QString::fromUtf8(images.readAllStandardOutput())
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // If pdfimages printed nothing, the difference would be -2, so the check fails in both
        // runs instead of passing for the one without an image.
        EXPECT_EQ(rows.size() - 2, withImage ? 1 : 0); // two heading lines
        // The text stands in the upper part: the record is less than half of the page.
        for (const PdfWord& w : pages[0].words)
            EXPECT_LT(w.box.bottom(), pages[0].height / 2) << w.text.toStdString();
    }
}

} // namespace
