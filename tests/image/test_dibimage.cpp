// Loading image files into DibImage, the display copy, and drawing.
#include "image/dibimage.h"
#include "imagefiles.h"

#include "platform/msgbox.h"
#include "tempprogramfolder.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tiffio.h>
#include <unistd.h>

using namespace testimg;

namespace {

/// A program folder with the program's image libraries, or the stand-ins, that records every
/// message box.
class DibTest : public testing::Test {
protected:
    // The block counters are global to the process, so each test takes its own starting values and
    // compares against those instead of zero.
    void SetUp() override {
        useLibraries(PROGRAM_DIR);
        liveBefore = GlobalLiveBlockCount();
        badFreesBefore = GlobalBadFreeCount();
    }
    void useLibraries(const std::string& dir) {
        for (const char* name : {"tifdll32.so", "jpgdll32.so", "bmpdll32.so"})
            folder.link(dir + "/" + name, name);
    }

    std::string file(const std::string& name, const Bytes& bytes) const {
        const std::string path = folder.file(name);
        WriteFile(path, bytes);
        return path;
    }
    // The block's rows, top line first.
    static std::vector<std::vector<uint8_t>> blockRows(const DibImage& image) {
        // The stride is that of 24-bit rows, so this suits only an image that holds a block in
        // that format.
        const BITMAPINFOHEADER& h = *image.Header();
        const size_t stride = DibStride(h.biWidth, 24);
        auto* base = static_cast<const uint8_t*>(GlobalLock(image.ImageBlock()));
        std::vector<std::vector<uint8_t>> rows;
        for (int y = 0; y < h.biHeight; ++y) {
            // The block stores the bottom line first, right after the 40-byte header. With 3 × 2
            // pixels the stride is 12, so the top line starts at 40 + 1 × 12 = 52. The rows keep
            // their padding bytes, so comparing two results compares the padding as well.
            const uint8_t* r = base + 40 + size_t(h.biHeight - 1 - y) * stride;
            rows.emplace_back(r, r + stride);
        }
        GlobalUnlock(image.ImageBlock());
        return rows;
    }
    // Call this once the test's images are freed or out of scope, because a block still held
    // counts as live. The second counter catches the opposite mistake, a handle freed twice.
    void expectNothingLeaked() const {
        EXPECT_EQ(GlobalLiveBlockCount(), liveBefore) << "a block was not released";
        EXPECT_EQ(GlobalBadFreeCount(), badFreesBefore) << "a block was released twice";
    }

    MessageBoxRecorder boxes;
    TempProgramFolder folder;
    size_t liveBefore = 0;
    size_t badFreesBefore = 0;
};

TEST(DisplayGreyTest, FollowsDoublePrecisionThenTruncatesAndClamps) {
    // The arguments are blue, green, red, and the values here fit 0.4 b + 0.8 g − 0.3 r. For (2,
    // 43, 34) that is 0.8 + 34.4 − 10.2, which is 25 on paper but falls just below it in double
    // precision and truncates to 24. Single precision or rounding could change such results.
    EXPECT_EQ(DisplayGrey(2, 43, 34), 24) << "24.999999999999996, not 25";
    EXPECT_EQ(DisplayGrey(0, 0, 255), 0) << "-76.5 clamps to 0";
    EXPECT_EQ(DisplayGrey(255, 255, 0), 255) << "306 clamps to 255";
    EXPECT_EQ(DisplayGrey(10, 10, 10), 9);
    EXPECT_EQ(DisplayGrey(0, 1, 2), 0) << "0.2 truncates to 0";
}

TEST(DisplayGreyTest, RowConversionAgreesWithTheFormulaForEveryColour) {
    // One row holds all 256 reds for a fixed blue and green, so the loops cover all 16.7 million
    // colours in both byte orders.
    std::vector<uint8_t> row(3 * 256);
    for (int b = 0; b < 256; ++b)
        for (int g = 0; g < 256; ++g) {
            for (bool redFirst : {false, true}) {
                // GreyRow converts in place, so the row must be filled afresh for each byte order.
                for (int r = 0; r < 256; ++r) {
                    uint8_t* p = &row[3 * size_t(r)];
                    p[0] = uint8_t(redFirst ? r : b), p[1] = uint8_t(g),
                    p[2] = uint8_t(redFirst ? b : r);
                }
                GreyRow(row.data(), 256, redFirst);
                for (int r = 0; r < 256; ++r) {
                    const uint8_t want = DisplayGrey(uint8_t(b), uint8_t(g), uint8_t(r));
                    const uint8_t* p = &row[3 * size_t(r)];
                    // FAIL leaves the test at the first mismatch, so a wrong conversion reports
                    // one colour instead of millions.
                    if (p[0] != want || p[1] != want || p[2] != want)
                        FAIL() << "b=" << b << " g=" << g << " r=" << r << ": " << int(p[0])
                               << " instead of " << int(want);
                }
            }
        }
}

TEST_F(DibTest, LibraryIsChosenByTheLastThreeLettersOfThePath) {
    const Bytes tif = MakeTiff({}), bmp = MakeBmp({}), jpg = MakeJpeg({});
    struct Case {
        std::string name;
        const Bytes* bytes;
        bool loads;
    };
    // Only the last three characters count, in either case. "h.tiff" ends in "iff" and "i.jpeg" in
    // "peg", so both are refused although their contents are good, while a file named just "tif"
    // loads without a dot.
    const std::vector<Case> cases = {
        {"a.tif", &tif, true},  {"b.TIF", &tif, true},   {"c.Tif", &tif, true},
        {"d.bmp", &bmp, true},  {"e.BMP", &bmp, true},   {"f.jpg", &jpg, true},
        {"g.JPG", &jpg, true},  {"h.tiff", &tif, false}, {"i.jpeg", &jpg, false},
        {"j.png", &jpg, false}, {"tif", &tif, true},     {"k", &tif, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder collects over the whole test, so it is emptied before each case.
        boxes.clear();
        DibImage image;
        const bool loaded = image.Load(file(c.name, *c.bytes).c_str(), false, true);
        EXPECT_EQ(loaded, c.loads);
        EXPECT_EQ(boxes.texts(), c.loads ? QStringList{} : QStringList{"can find the dll"});
        if (loaded) {
            EXPECT_EQ(image.Header()->biWidth, 5);
        }
    }
    // The reader kind follows the choice: only the BMP library delivers red first.
    for (const auto& [name, kind] : {std::pair{"k.bmp", kReaderRgb},
                                     {"l.BMP", kReaderRgb},
                                     {"m.tif", kReaderBgr},
                                     {"n.jpg", kReaderBgr}}) {
        // The library writes its result into this block, and the handle is expected in its first
        // bytes.
        alignas(8) uint8_t readBlock[kReadBlockSize] = {};
        // Starts at −1 so that a kind left unset cannot pass for a real one.
        int readerKind = -1;
        const Bytes& bytes = kind == kReaderRgb ? bmp : (name[0] == 'm' ? tif : jpg);
        HGLOBAL h = LoadImageFile(readBlock, file(name, bytes).c_str(), &readerKind);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(readerKind, kind) << name;
        EXPECT_EQ(std::memcmp(readBlock, &h, sizeof h), 0) << "the handle sits at the front";
        // LoadImageFile hands the block to its caller. Without this release the leak check at the
        // end would fail.
        GlobalFree(h);
    }
    expectNothingLeaked();
}

TEST_F(DibTest, LibraryFailuresGiveTheirMessagesForEveryOwner) {
    useLibraries(FAKE_PROGRAM_DIR);
    struct Case {
        const char* name;
        QStringList messages;
    };
    const std::vector<Case> cases = {
        {"card.tif", {"cannot load the function"}}, // the library lacks ReadImage
        {"fail.jpg", {}},                           // the library reports failure: silent
        {"card.gif", {"can find the dll"}},
    };
    // The messages must be the same with and without the report flag: passing false does not
    // silence a missing library or a missing function.
    for (const Case& c : cases)
        for (bool report : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (report ? " reported" : " silent"));
            boxes.clear();
            DibImage image;
            // Each failure must leave the object empty and without a header, so that later code
            // can tell that nothing was loaded.
            EXPECT_FALSE(image.Load(file(c.name, {1}).c_str(), true, report));
            EXPECT_EQ(boxes.texts(), c.messages);
            EXPECT_TRUE(image.IsEmpty());
            EXPECT_EQ(image.Header(), nullptr);
        }
    expectNothingLeaked();
}

TEST_F(DibTest, OnlyEightAndTwentyFourBitImagesLoadAndFailuresReleaseOnce) {
    useLibraries(FAKE_PROGRAM_DIR);
    DibImage image;
    // Unusable answers of a library: other bit counts, top-down rows, a block too short.
    for (const char* name : {"bits32.jpg", "bits1.jpg", "topdown.jpg", "short.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(image.Load(file(name, {1}).c_str(), true, true));
        EXPECT_TRUE(image.IsEmpty());
        EXPECT_EQ(image.RowsHeight(), 0);
        image.Free(); // a second release after a failure is harmless
    }
    EXPECT_TRUE(boxes.texts().isEmpty()) << "the format is reported by the caller";
    // The same object loads again after failures, and its destructor releases once.
    ASSERT_TRUE(image.Load(file("formula.jpg", {1}).c_str(), false, true));
    // This load fails while the object still holds the picture from the line before. That block
    // must be released exactly once, which the counters confirm at the end.
    EXPECT_FALSE(image.Load(file("fail.jpg", {1}).c_str(), false, true));
    ASSERT_TRUE(image.Load(file("formula.jpg", {1}).c_str(), false, true));
    {
        // This image is not freed by hand, so its block is released by the destructor alone.
        DibImage other;
        ASSERT_TRUE(other.Load(file("grey3x2.jpg", {1}).c_str(), false, true));
    }
    // The destructor of this image runs only after the leak check, so the block has to be given up
    // here. The second call shows that freeing an empty image changes neither counter.
    image.Free();
    image.Free();
    expectNothingLeaked();
}

TEST_F(DibTest, GreyDisplayUsesTheFormulaInBothByteOrders) {
    useLibraries(FAKE_PROGRAM_DIR);
    // The JPEG stand-in delivers blue first, the BMP stand-in red first, the same bytes each.
    const std::vector<uint8_t> expectedFromBgr = {24, 0, 255, 9};
    // Read red first, (0, 0, 255) is blue 255: 0.4 × 255 = 102.
    const std::vector<uint8_t> expectedFromRgb = {47, 102, 127, 9};
    for (const auto& [name, expected] :
         {std::pair{"formula.jpg", expectedFromBgr}, std::pair{"formula.bmp", expectedFromRgb}}) {
        SCOPED_TRACE(name);
        DibImage image;
        ASSERT_TRUE(image.Load(file(name, {1}).c_str(), true, true));
        const auto rows = blockRows(image);
        for (int x = 0; x < 4; ++x) {
            for (int c = 0; c < 3; ++c) {
                // The rows and the block hold the picture separately, so the grey must have
                // reached both, in all three channels.
                EXPECT_EQ(image.Row(0)[3 * x + c], expected[size_t(x)]) << "pixel " << x;
                EXPECT_EQ(rows[0][size_t(3 * x + c)], expected[size_t(x)]) << "pixel " << x;
            }
        }
    }
}

TEST_F(DibTest, EightBitBytesBecomeGreyLevelsInATwentyFourBitBlock) {
    useLibraries(FAKE_PROGRAM_DIR);
    DibImage image;
    // The source has 4-byte rows, three grey bytes and one of padding, which become 12-byte rows
    // with each grey written three times.
    ASSERT_TRUE(image.Load(file("grey3x2.jpg", {1}).c_str(), true, true));
    const BITMAPINFOHEADER& h = *image.Header();
    EXPECT_EQ(h.biBitCount, 24);
    // A 24-bit picture has no colour table, so its pixels start right after the 40-byte header. A
    // count left over from the 8-bit source would move them for anyone who reads the header.
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biSizeImage, 24u) << "two rows of 12 bytes: 9 of pixels, 3 of padding";
    EXPECT_EQ(GlobalSize(image.ImageBlock()), 40u + 24u);
    const std::vector<uint8_t> top = {200, 200, 200, 100, 100, 100, 50, 50, 50, 0, 0, 0};
    const std::vector<uint8_t> bottom = {1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(image.Row(0), image.Row(0) + 12), top)
        << "the colour table is not consulted";
    EXPECT_EQ(std::vector<uint8_t>(image.Row(1), image.Row(1) + 12), bottom);
    const auto rows = blockRows(image);
    EXPECT_EQ(rows[0], top);
    EXPECT_EQ(rows[1], bottom);
    // The header at the front of the block is checked as well as the one Header() gives, since
    // code that is handed only the block relies on it.
    BITMAPINFOHEADER inBlock;
    std::memcpy(&inBlock, GlobalLock(image.ImageBlock()), 40);
    GlobalUnlock(image.ImageBlock());
    EXPECT_EQ(inBlock.biBitCount, 24);
    EXPECT_EQ(inBlock.biWidth, 3);
}

TEST(ExpandGreyTest, EveryWidthFillsItsRowAndNothingBeyond) {
    // Running through every width from 1 to 70 catches a conversion that handles several pixels
    // per step and goes wrong on the remainder.
    for (int width = 1; width <= 70; ++width) {
        std::vector<uint8_t> src(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x)
            src[size_t(x)] = uint8_t(x * 7 + 1);
        // The 8 extra bytes act as a guard. None of the source values x * 7 + 1 comes to 0xEE for
        // these widths, so a grey value written too far cannot go unnoticed.
        std::vector<uint8_t> dst(3 * size_t(width) + 8, 0xEE);
        ExpandGreyRow(src.data(), dst.data(), width);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(dst[3 * size_t(x) + size_t(c)], src[size_t(x)]) << width << ":" << x;
        for (size_t i = 3 * size_t(width); i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xEE) << "written past a row of " << width;
    }
}

TEST_F(DibTest, WideEightBitImageBecomesGreyPixelsWithZeroPadding) {
    BmpSpec spec;
    // 37 pixels need 111 bytes in a stride of 112, so each row has one padding byte, which must be
    // zero.
    spec.bitCount = 8, spec.width = 37, spec.height = 3;
    DibImage image;
    ASSERT_TRUE(image.Load(file("g.bmp", MakeBmp(spec)).c_str(), true, true));
    const auto rows = blockRows(image);
    const size_t stride = DibStride(37, 24);
    ASSERT_EQ(GlobalSize(image.ImageBlock()), 40 + stride * 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 37; ++x)
            for (int c = 0; c < 3; ++c) {
                // Row(0) is the top line, and blockRows also returns the top line first, so one y
                // serves both.
                ASSERT_EQ(image.Row(y)[3 * x + c], GreyPixel(x, y));
                ASSERT_EQ(rows[size_t(y)][size_t(3 * x + c)], GreyPixel(x, y));
            }
        for (size_t pad = 3 * 37; pad < stride; ++pad)
            EXPECT_EQ(rows[size_t(y)][pad], 0);
    }
    image.Free(); // the 8-bit block was given up for the 24-bit one: nothing else remains
    expectNothingLeaked();
}

TEST_F(DibTest, BmpAndTiffOfOnePictureGiveIdenticalColourRows) {
    TiffSpec tiffSpec;
    // Seven pixels take 21 bytes of a 24-byte stride. The comparison below covers the full stride,
    // so the three padding bytes must agree too.
    tiffSpec.width = 7, tiffSpec.height = 4;
    BmpSpec bmpSpec;
    bmpSpec.width = 7, bmpSpec.height = 4;
    DibImage fromTiff, fromBmp;
    ASSERT_TRUE(fromTiff.Load(file("p.tif", MakeTiff(tiffSpec)).c_str(), false, false));
    ASSERT_TRUE(fromBmp.Load(file("p.bmp", MakeBmp(bmpSpec)).c_str(), false, false));
    ASSERT_EQ(fromBmp.RowsHeight(), 4);
    for (int y = 0; y < 4; ++y) {
        // The TIFF library delivers blue first and the BMP library red first. Equal rows mean that
        // loading brought both to blue first, which the checks against Pixel below confirm.
        EXPECT_EQ(std::memcmp(fromTiff.Row(y), fromBmp.Row(y), DibStride(7, 24)), 0) << y;
        for (int x = 0; x < 7; ++x) {
            const Rgb c = Pixel(x, y);
            EXPECT_EQ(fromBmp.Row(y)[3 * x], c.b);
            EXPECT_EQ(fromBmp.Row(y)[3 * x + 2], c.r);
        }
    }
    EXPECT_EQ(blockRows(fromBmp), blockRows(fromTiff));
    EXPECT_EQ(GlobalSize(fromBmp.ImageBlock()), 40 + DibStride(7, 24) * 4);
}

// A picture whose every pixel names its own position.
Bytes positionBmp(int w, int h) {
    BmpSpec s;
    s.width = w, s.height = h;
    Bytes b = MakeBmp(s);
    const size_t stride = DibStride(w, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The pixels start at 54, after the 14-byte file header and the 40-byte bitmap header,
            // bottom row first.
            uint8_t* p = b.data() + 54 + size_t(h - 1 - y) * stride + 3 * size_t(x);
            // Blue and red take the low bytes of x and y, and green takes their high parts, x in
            // the lower four bits and y in the upper. For (1277, 797), or 0x4FD and 0x31D, the
            // bytes are FD, 34, 1D. This works for coordinates up to 4095.
            p[0] = uint8_t(x), p[1] = uint8_t((x >> 8) | ((y >> 8) << 4)), p[2] = uint8_t(y);
        }
    return b;
}
// Undoes the packing of positionBmp. The shifts bind tighter than the bitwise or, so each high
// part is moved into place before it is joined to its low byte.
std::pair<int, int> positionOf(const uint8_t* p) {
    return {p[0] | (p[1] & 15) << 8, p[2] | (p[1] >> 4) << 8};
}

TEST_F(DibTest, DisplayCopySamplesNearestPixelsAndCanBeRepeated) {
    struct Case {
        int w, h, displayHeight;
    };
    // The copy is 640 wide and keeps the proportions: 316 × 640 / 500 = 404.48 gives 404 lines. A
    // 2000 × 1 picture would come to 0.32 lines, and the height is held at 1.
    for (const Case& c : {Case{1280, 800, 400}, Case{500, 316, 404}, Case{2000, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        DibImage image;
        ASSERT_TRUE(image.Load(file("pos.bmp", positionBmp(c.w, c.h)).c_str(), false, false));
        ASSERT_EQ(ScaleDibForDisplay(image), kDisplayCopyDone);
        EXPECT_EQ(image.Header()->biWidth, 640);
        EXPECT_EQ(image.Header()->biHeight, c.displayHeight);
        // 640 pixels take 1920 bytes, already a multiple of four, so these rows have no padding.
        EXPECT_EQ(image.Header()->biSizeImage, 1920u * unsigned(c.displayHeight));
        EXPECT_EQ(GlobalSize(image.ImageBlock()), 40u + 1920u * unsigned(c.displayHeight));
        EXPECT_EQ(image.RowsWidth(), c.w) << "the full-size rows stay";
        const auto rows = blockRows(image);
        for (int y = 0; y < c.displayHeight; ++y)
            for (int x = 0; x < 640; ++x) {
                // Positions are scaled by width − 1 and height − 1 and cut to whole numbers. At
                // 1280 × 800 the last display pixel, (639, 399), comes from 1279 × 639 / 640 =
                // 1277 and 799 × 399 / 400 = 797, so the outermost source column and row are not
                // sampled.
                const auto want = std::pair{(c.w - 1) * x / 640, (c.h - 1) * y / c.displayHeight};
                ASSERT_EQ(positionOf(&rows[size_t(y)][size_t(3 * x)]), want) << x << "," << y;
            }
        if (c.w == 1280) {
            EXPECT_EQ(positionOf(&rows[399][3 * 639]), (std::pair{1277, 797}));
        }
        // The copy must be taken from the full-size rows each time. Sampling the previous copy
        // would shift the positions and lose detail with every call.
        ASSERT_EQ(ScaleDibForDisplay(image), kDisplayCopyDone);
        EXPECT_EQ(blockRows(image), rows) << "a second call gives the same copy";
    }
    DibImage empty;
    EXPECT_EQ(ScaleDibForDisplay(empty), kDisplayCopyNoImage);
}

QImage paint(const DibImage& image, const RECT& dest, QSize canvas) {
    QImage out(canvas, QImage::Format_RGB32);
    // The white ground shows which pixels the drawing left alone. The test picture must not be
    // white where that matters.
    out.fill(Qt::white);
    QPainter painter(&out);
    CPainterDC dc(&painter);
    const BITMAPINFOHEADER& h = *image.Header();
    const RECT source{0, 0, h.biWidth, h.biHeight};
    // The whole source is passed, so a successful call returns all of its rows, also when the
    // destination has another size.
    EXPECT_EQ(PaintDib(&dc, image.ImageBlock(), dest, &h, source, image.Palette()), h.biHeight);
    painter.end();
    return out;
}

TEST_F(DibTest, PaintDibCopiesOneToOneOrDropsLinesWhenStretching) {
    DibImage image;
    ASSERT_TRUE(image.Load(file("pos.bmp", positionBmp(1280, 800)).c_str(), false, false));
    ASSERT_EQ(ScaleDibForDisplay(image), kDisplayCopyDone);
    const auto rows = blockRows(image);

    // The destination is exactly 640 × 400, the size of the copy, so each pixel must arrive
    // unchanged, shifted by (10, 5).
    const QImage same = paint(image, RECT{10, 5, 650, 405}, QSize(700, 420));
    for (int y = 0; y < 400; y += 7)
        for (int x = 0; x < 640; x += 3) {
            const QRgb px = same.pixel(10 + x, 5 + y);
            const uint8_t* want = &rows[size_t(y)][size_t(3 * x)];
            ASSERT_EQ(qBlue(px), want[0]);
            ASSERT_EQ(qGreen(px), want[1]);
            ASSERT_EQ(qRed(px), want[2]);
        }
    EXPECT_EQ(same.pixel(9, 5), qRgb(255, 255, 255)) << "nothing left of the destination";

    // Stretched to 500 × 312: every pixel is one of the copy's pixels, none is a blend.
    std::set<std::pair<int, int>> inCopy;
    // Gathers every source position that occurs in the display copy. Averaging the packed bytes of
    // neighbours tends to give a position that is not in this set, which is how a blend is told
    // from a dropped line.
    for (const auto& row : rows)
        for (int x = 0; x < 640; ++x)
            inCopy.insert(positionOf(&row[size_t(3 * x)]));
    const QImage small = paint(image, RECT{0, 0, 500, 312}, QSize(520, 330));
    for (int y = 0; y < 312; ++y)
        for (int x = 0; x < 500; ++x) {
            const QRgb px = small.pixel(x, y);
            const uint8_t bytes[3] = {uint8_t(qBlue(px)), uint8_t(qGreen(px)), uint8_t(qRed(px))};
            const auto [sx, sy] = positionOf(bytes);
            // The nearest display pixel holds exactly this source position.
            const int dx = x * 640 / 500, dy = y * 400 / 312;
            // Neighbouring display pixels lie about two source pixels apart, so a tolerance of 4
            // lets the stretch round to a display pixel up to about two away.
            ASSERT_LE(std::abs(sx - (1279 * dx / 640)), 4) << x << "," << y;
            ASSERT_LE(std::abs(sy - (799 * dy / 400)), 4) << x << "," << y;
            ASSERT_TRUE(inCopy.count({sx, sy})) << "a blend of neighbours at " << x << "," << y;
        }
    EXPECT_EQ(small.pixel(505, 100), qRgb(255, 255, 255));
    EXPECT_EQ(small.pixel(100, 315), qRgb(255, 255, 255));
}

TEST_F(DibTest, PaintDibRefusesWhatItCannotDraw) {
    QImage out(10, 10, QImage::Format_RGB32);
    QPainter painter(&out);
    CPainterDC dc(&painter);
    DibImage image;
    // The default picture is 5 × 3, which is why the rectangle below has that size and the last
    // call returns 3.
    ASSERT_TRUE(image.Load(file("s.bmp", MakeBmp({})).c_str(), false, false));
    const RECT r{0, 0, 5, 3};
    EXPECT_EQ(PaintDib(nullptr, image.ImageBlock(), r, image.Header(), r, nullptr), 0);
    EXPECT_EQ(PaintDib(&dc, nullptr, r, image.Header(), r, nullptr), 0);
    EXPECT_EQ(PaintDib(&dc, image.ImageBlock(), r, nullptr, r, nullptr), 0);
    // Only the header lies; the block is unchanged. 3000 rows of 16 bytes would need 48000 bytes
    // where the block has 48 for pixels, so the row count must be checked against the block's size
    // before drawing.
    BITMAPINFOHEADER lying = *image.Header();
    lying.biHeight = 3000; // more rows than the block holds
    EXPECT_EQ(PaintDib(&dc, image.ImageBlock(), r, &lying, r, nullptr), 0);
    // The same call with the true header succeeds, so the zeros above come from the one argument
    // changed in each.
    EXPECT_EQ(PaintDib(&dc, image.ImageBlock(), r, image.Header(), r, nullptr), 3);
}

} // namespace
