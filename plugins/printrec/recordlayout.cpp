/*
 * Draws one person record into a rectangle in two stages: sizes are measured at a scale that
 * shrinks while the record is over its height budget, then picture, frame and fields are drawn
 * from the last measurement. The font built while measuring stays selected for drawing, so
 * measured and drawn text agree. The address is wrapped during measuring, and its lines set both
 * the height and the rows drawn. The context's font, pen, text colour and stretch mode are put
 * back afterwards.
 */
#include "recordlayout.h"

#include "cardpicture.h"

#include <algorithm>
#include <cstring>

namespace printrec {
namespace {

// Labels, GB18030.
const char* const kLabelName = "\xD0\xD5\xC3\xFB";    // 姓名
const char* const kLabelSex = "\xD0\xD4\xB1\xF0";     // 性别
const char* const kLabelNation = "\xC3\xF1\xD7\xE5";  // 民族
const char* const kLabelBirth = "\xB3\xF6\xC9\xFA";   // 出生
const char* const kLabelAddress = "\xD7\xA1\xD6\xB7"; // 住址
const char* const kLabelNumber =                      // 公民身份号码
    "\xB9\xAB\xC3\xF1\xC9\xED\xB7\xDD\xBA\xC5\xC2\xEB";

// Byte length of the character at `i`: a second byte of 0x30 to 0x39 marks a four-byte GB18030
// character, other pairs are two. A lead byte ending the text counts as one, so the result stays
// within the string.
size_t charLength(const std::string& s, size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || i + 1 >= s.size())
        return 1;
    const auto b2 = static_cast<unsigned char>(s[i + 1]);
    if (b2 >= 0x30 && b2 <= 0x39 && i + 3 < s.size())
        return 4;
    return 2;
}

// Pixel sizes for one scale. Column widths and line step come from the font measured with, so they
// hold for that font alone.
struct Layout {
    int unit = 0; // font height
    int imageW = 0, imageH = 0;
    int textLeft = 0;
    int labelWidth = 0; // the two-character labels' column
    int numberLabelWidth = 0;
    int lineStep = 0;
    std::vector<std::string> addressLines;
    int height = 0;
};

// Rebuilds `font` at scale `k` and leaves it selected, since the extents below and the later
// drawing depend on it.
Layout measure(CDC& dc, const RECT& rect, const RecordTexts& texts, bool withImage, int imageWidth,
               int imageHeight, double k, CFont& font) {
    Layout l;
    const int width = rect.right - rect.left;
    l.unit = std::max(1, int(width / 40.0 * k));
    font.CreateFont(l.unit, FW_NORMAL, kCjkFontFamily);
    dc.SelectObject(&font);
    const int gap = l.unit;
    if (withImage) {
        l.imageW = std::max(1, int(width * 0.45 * k));
        // Proportions from the size given; a bad size falls back to a card's.
        const double ratio =
            (imageWidth > 0 && imageHeight > 0) ? double(imageHeight) / imageWidth : 54.0 / 85.6;
        l.imageH = std::max(1, int(l.imageW * ratio));
        // A portrait picture is narrowed so it is no taller than wide.
        if (l.imageH > l.imageW) {
            // With a width of 450 and a ratio of 1.5 the height is 675, so the width becomes 300
            // and the height 450.
            l.imageW = std::max(1, int(l.imageW / ratio));
            l.imageH = std::max(1, int(l.imageW * ratio));
        }
        l.textLeft = rect.left + l.imageW + gap;
    } else {
        l.textLeft = rect.left;
    }
    l.labelWidth = dc.GetTextExtent(std::string(kLabelAddress)).cx + gap;
    l.numberLabelWidth = dc.GetTextExtent(std::string(kLabelNumber)).cx + gap / 2;
    l.lineStep = dc.GetTextExtent(std::string(kLabelName)).cy * 7 / 5;
    const int valueWidth = std::max(1, int(rect.right - (l.textLeft + l.labelWidth)));
    l.addressLines = WrapText(dc, texts.address, valueWidth);
    // An empty address still takes one row, so its label is printed.
    if (l.addressLines.empty())
        l.addressLines.emplace_back();
    // Five rows for name, sex, nation, birth and number, plus the address rows.
    const int lines = 5 + int(l.addressLines.size());
    l.height = std::max(l.imageH, lines * l.lineStep) + l.unit / 2;
    return l;
}

void drawLine(CDC& dc, int left, int top, int right, int bottom, const std::string& text) {
    RECT r{left, top, std::max(left, right), std::max(top, bottom)};
    dc.DrawText(text, &r, DT_LEFT | DT_SINGLELINE);
}

} // namespace

std::vector<std::string> WrapText(CDC& dc, const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    bool any = false;
    for (size_t i = 0; i < text.size();) {
        const size_t n = charLength(text, i);
        const std::string c = text.substr(i, n);
        i += n;
        any = true;
        if (c == "\r")
            continue;
        if (c == "\n") {
            lines.push_back(line);
            line.clear();
            continue;
        }
        // The emptiness test lets a character wider than the limit stand alone instead of pushing
        // a blank line before it.
        if (!line.empty() && dc.GetTextExtent(line + c).cx > width) {
            lines.push_back(line);
            line.clear();
        }
        line += c;
    }
    // Empty text gives no lines, a lone line end gives one blank line, and "A" with a line end
    // gives just "A".
    if (any && (!line.empty() || lines.empty()))
        lines.push_back(line);
    return lines;
}

int DrawRecord(CDC& dc, const RECT& rect, const RecordTexts& texts, const char* imagePath,
               int imageWidth, int imageHeight) {
    const int width = rect.right - rect.left;
    const int room = rect.bottom - rect.top;
    if (width < 40 || room <= 0)
        return rect.top;
    const bool withImage = imagePath && *imagePath;

    CFont font;
    // The caller's font is kept here because measure() selects the same object again and drops the
    // return value.
    CFont* previousFont = dc.SelectObject(&font);
    const int budget = std::min(room, int(width * 0.55));
    double k = 1.0;
    Layout l = measure(dc, rect, texts, withImage, imageWidth, imageHeight, k, font);
    // A long address or a short rectangle: shrink until the record fits its share.
    for (int tries = 0; l.height > budget && tries < 12; ++tries) {
        // Wrapping and rounding keep height from following the scale exactly, hence the repeats. A
        // height of 600 against 550 scales by 0.917; 560 would give 0.98 and is held to 0.95, so
        // each round makes real progress.
        k *= std::max(0.5, std::min(0.95, double(budget) / l.height));
        l = measure(dc, rect, texts, withImage, imageWidth, imageHeight, k, font);
    }
    // The record may still be too tall after twelve rounds; it then ends at the rectangle's bottom
    // and rows that do not fit are left out.
    const int bottom = std::min(rect.bottom, rect.top + l.height);

    CPen framePen(PS_SOLID, std::max(1, l.unit / 25), RGB(0, 0, 0));
    CPen* previousPen = dc.SelectObject(&framePen);
    const COLORREF previousColor = dc.SetTextColor(RGB(0, 0, 0));

    if (withImage) {
        const int x = rect.left, y = rect.top;
        const int h = std::min(l.imageH, bottom - y);
        const CardPicture picture = ReadCardPicture(imagePath, l.imageW, h);
        if (!picture.IsEmpty()) {
            const int previousMode = dc.SetStretchBltMode(HALFTONE);
            dc.StretchDIBits(x, y, l.imageW, h, 0, 0, picture.header.biWidth,
                             picture.header.biHeight, picture.bits.data(), &picture.header,
                             DIB_RGB_COLORS, SRCCOPY);
            dc.SetStretchBltMode(previousMode);
        }
        // The outline is drawn even when the picture could not be read.
        dc.Rectangle(x, y, x + l.imageW, y + h);
    }

    int y = rect.top;
    const int valueLeft = l.textLeft + l.labelWidth;
    const auto field = [&](const char* label, const std::string& value) {
        // `y` stays put after a skipped row, so all later rows are skipped too.
        if (y + l.lineStep > bottom)
            return;
        drawLine(dc, l.textLeft, y, valueLeft, y + l.lineStep, label);
        drawLine(dc, valueLeft, y, rect.right, y + l.lineStep, value);
        y += l.lineStep;
    };
    field(kLabelName, texts.name);
    field(kLabelSex, texts.sex);
    field(kLabelNation, texts.nation);
    field(kLabelBirth, texts.birth);
    for (size_t i = 0; i < l.addressLines.size(); ++i)
        field(i == 0 ? kLabelAddress : "", l.addressLines[i]);
    // The number has its own, wider label column, so it cannot go through `field`.
    if (y + l.lineStep <= bottom) {
        const int numberLeft = l.textLeft + l.numberLabelWidth;
        drawLine(dc, l.textLeft, y, numberLeft, y + l.lineStep, kLabelNumber);
        drawLine(dc, numberLeft, y, rect.right, y + l.lineStep, texts.number);
    }

    dc.SetTextColor(previousColor);
    // The pen and font are locals, so they must be deselected before they go out of scope.
    dc.SelectObject(previousPen);
    dc.SelectObject(previousFont);
    return bottom;
}

} // namespace printrec
