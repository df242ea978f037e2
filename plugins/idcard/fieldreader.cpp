#include "fieldreader.h"
#include "layout.h"

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace idcard {

namespace {

const char* kNoLatin = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_|~`^\"'<>{}[]\\/@#$%&*+=;:!?,";

// A crop resized so that its print stands a given number of pixels tall: the line model
// reads Chinese characters far better well above the height they have on the located card,
// and a card scanned small gets there smoothly from what little it has. boxHeight is
// the height of the crop's line box (print with a margin of a quarter of its height above
// and below).
cv::Mat normalised(const cv::Mat& crop, int boxHeight, double printHeight)
{
    if (crop.empty() || boxHeight <= 0)
        return crop;
    const double k = std::clamp(printHeight * 1.5 / boxHeight, 0.75, 4.0);
    if (std::abs(k - 1) < 0.05)
        return crop;
    cv::Mat out;
    cv::resize(crop, out, cv::Size(), k, k, k > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    return out;
}

// Print heights the recogniser reads best at: names and nationalities have no vocabulary
// and get the most; the address block, the longest read, and the sex's one character less.
constexpr double kHanHeight = 64, kAddressHeight = 40, kSexHeight = 40;

// Cards scanned narrower than this (in the scan's pixels) have print only a few pixels tall.
constexpr double kSmallCard = 560;

// Print enlarged from a small scan is blurred over several pixels: an unsharp mask of that
// width gives the recogniser back strokes it can tell apart.
cv::Mat sharpened(const cv::Mat& img)
{
    cv::Mat blurred, out;
    cv::GaussianBlur(img, blurred, cv::Size(), 3.0);
    cv::addWeighted(img, 2.5, blurred, -1.5, 0, out);
    return out;
}

// The ink channel of a line's crop divided by the paper's level above and below the print in
// each column: a shadow or light falling off across a phone photo darkens the paper of part of
// a line, which a single threshold would take for ink (or, the other way, drop the print in
// the brighter part).
cv::Mat evenInk(const cv::Mat& crop)
{
    cv::Mat ink = InkChannel(crop);
    if (ink.rows < 4 || ink.cols < 4)
        return ink;
    // A column's brightest pixel is paper: the box holds a margin above and below its print.
    cv::Mat paper;
    cv::reduce(ink, paper, 0, cv::REDUCE_MAX);
    const int k = std::max(3, ink.rows / 2) | 1;
    cv::dilate(paper, paper, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, 1)));
    cv::blur(paper, paper, cv::Size(k, 1));
    cv::Mat out;
    cv::divide(ink, cv::repeat(cv::max(paper, 1), ink.rows, 1), out, 255.0, CV_8U);
    return out;
}

// A box grown to the print it cuts into: on a card scanned small the print is faint and
// blurred, and the layout's mask may lose a light character (or a radical's dots) at a line's
// end. Ink that continues the box's line with a gap under a third of the line's height
// joins; the box never shrinks.
cv::Rect printExtent(const cv::Mat& card, const cv::Rect& box)
{
    const cv::Rect bounds(0, 0, card.cols, card.rows);
    const int h = box.height;
    const cv::Rect area = cv::Rect(box.x - 2 * h, box.y - h / 2, box.width + 4 * h, 2 * h) & bounds;
    if (h < 4 || area.empty())
        return box;
    cv::Mat ink = InkChannel(card(area)), mask, labels, stats, cent;
    cv::threshold(ink, mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, cent, 8);
    std::vector<cv::Rect> parts;
    for (int i = 1; i < n; ++i) {
        const cv::Rect r(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                         stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        if (stats.at<int>(i, cv::CC_STAT_AREA) > 3 && r.height <= 2 * h && r.width <= 3 * h)
            parts.push_back(r + area.tl());
    }
    // The print the box holds: its parts that lie mostly inside it.
    cv::Rect line;
    for (const cv::Rect& r : parts)
        if ((r & box).area() * 2 > r.area())
            line = line.empty() ? r : (line | r);
    if (line.empty())
        return box;
    for (bool grown = true; grown;) {
        grown = false;
        for (const cv::Rect& r : parts) {
            if ((line & r) == r)
                continue;
            // Rows in common with the box itself, not with the line grown so far: a stamp's
            // remnant crossing the line would otherwise carry it into the lines above and below.
            const int overlap = std::min(r.y + r.height, box.y + box.height) - std::max(r.y, box.y);
            const int gap = std::max(r.x - (line.x + line.width), line.x - (r.x + r.width));
            if (overlap * 2 > r.height && gap < line.height / 3) {
                line |= r;
                grown = true;
            }
        }
    }
    // A character cut by the box's left edge that stands further from the rest of the line
    // than half the line's height is the end of a label set close to its value, not a part of
    // the value: the box begins halfway between them.
    int cut = -1;
    {
        std::vector<cv::Rect> held;
        for (const cv::Rect& r : parts)
            if ((line & r) == r)
                held.push_back(r);
        std::sort(held.begin(), held.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
        // Pieces closer than a quarter of the line's height are one character.
        cv::Rect first;
        size_t i = 0;
        for (; i < held.size(); ++i) {
            if (!first.empty() && held[i].x - (first.x + first.width) >= line.height / 4)
                break;
            first = first.empty() ? held[i] : (first | held[i]);
        }
        // Cut means cut: a value's first character that reaches a pixel or two past the box's
        // edge is no label's, and the stamp's strokes far to its right no rest of the line.
        if (i < held.size() && first.x < box.x && first.x + first.width > box.x &&
            (box.x - first.x) * 4 >= first.width && first.width < 3 * line.height / 2) {
            const int next = held[i].x; // held is in order of x
            if (next - (first.x + first.width) > line.height / 2) {
                cut = (first.x + first.width + next) / 2;
                line = cv::Rect();
                for (size_t k = i; k < held.size(); ++k)
                    line |= held[k];
            }
        }
    }
    // The margin stops halfway to print on the same rows that did not join: a label set close
    // to its value would otherwise come back into the box, cut in part.
    const int m = std::max(3, line.height / 4);
    int before = m, after = m;
    for (const cv::Rect& r : parts) {
        if ((line & r) == r)
            continue;
        const int overlap = std::min(r.y + r.height, box.y + box.height) - std::max(r.y, box.y);
        if (overlap * 2 <= r.height || r.height * 3 < line.height)
            continue;
        if (r.x + r.width <= line.x)
            before = std::min(before, (line.x - (r.x + r.width)) / 2);
        else if (r.x >= line.x + line.width)
            after = std::min(after, (r.x - (line.x + line.width)) / 2);
    }
    cv::Rect grown = box | cv::Rect(line.x - before, line.y - m, line.width + before + after, line.height + 2 * m);
    if (cut >= 0) {
        grown.width -= cut - grown.x;
        grown.x = cut;
    }
    // Up or down by no more than a quarter of the box: a dot over a character, not a line.
    const int top = std::max(grown.y, box.y - h / 4), bottom = std::min(grown.y + grown.height, box.y + box.height + h / 4);
    grown.y = top;
    grown.height = bottom - top;
    return grown & bounds;
}

// A line's box cut to the print it holds, with a margin of a third of its height: the
// network reads a stretch of bare background, guilloche and all, as characters. Print is
// what thresholds dark in components of at least a third of the line's height; the box is
// kept as it is when none are found.
cv::Rect printSpan(const cv::Mat& card, const cv::Rect& box)
{
    const cv::Rect b = box & cv::Rect(0, 0, card.cols, card.rows);
    if (b.height < 6 || b.width < 6)
        return b;
    cv::Mat mask, labels, stats, cent;
    cv::threshold(evenInk(card(b)), mask, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, cent, 8);
    int x0 = b.width, x1 = -1;
    for (int i = 1; i < n; ++i) {
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT), w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        if (h * 3 < b.height || h > b.height - 1 || (w > 2 * b.height && h * 2 < b.height))
            continue;
        x0 = std::min(x0, stats.at<int>(i, cv::CC_STAT_LEFT));
        x1 = std::max(x1, stats.at<int>(i, cv::CC_STAT_LEFT) + w);
    }
    if (x1 < 0)
        return b;
    // Flat strokes (the bars of 三 or 兰) close by belong to the line too.
    std::vector<std::pair<int, int>> pieces;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_AREA) >= 3 && stats.at<int>(i, cv::CC_STAT_WIDTH) <= b.height)
            pieces.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT),
                                stats.at<int>(i, cv::CC_STAT_LEFT) + stats.at<int>(i, cv::CC_STAT_WIDTH));
    // So do characters joined to a stamp's rim that crosses the whole box: of such a shape,
    // the runs of columns inked on the line's middle rows as wide as a third of a character
    // (a rim crossing the rows alone covers a few columns there).
    const int mid0 = b.height / 3, mid1 = b.height - b.height / 3;
    for (int i = 1; i < n; ++i) {
        if (stats.at<int>(i, cv::CC_STAT_HEIGHT) <= b.height - 1)
            continue;
        const cv::Rect mid(stats.at<int>(i, cv::CC_STAT_LEFT), mid0, stats.at<int>(i, cv::CC_STAT_WIDTH), mid1 - mid0);
        cv::Mat cols;
        cv::reduce(labels(mid) == i, cols, 0, cv::REDUCE_MAX, CV_8U);
        const int gap = std::max(2, b.height / 8);
        for (int x = 0, begin = -1, last = -1; x <= cols.cols; ++x) {
            const bool ink = x < cols.cols && cols.at<uchar>(x);
            if (ink && begin >= 0 && x - last > gap) {
                if (last - begin + 1 >= b.height / 3)
                    pieces.emplace_back(mid.x + begin, mid.x + last + 1);
                begin = -1;
            }
            if (ink) {
                begin = begin < 0 ? x : begin;
                last = x;
            }
            if (x == cols.cols && begin >= 0 && last - begin + 1 >= b.height / 3)
                pieces.emplace_back(mid.x + begin, mid.x + last + 1);
        }
    }
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& [l, r] : pieces) {
            if (r > x1 && l - x1 < b.height / 2) {
                x1 = r;
                grown = true;
            }
            if (l < x0 && x0 - r < b.height / 2) {
                x0 = l;
                grown = true;
            }
        }
    }
    const int m = b.height / 3;
    x0 = std::max(0, x0 - m);
    x1 = std::min(b.width, x1 + m);
    return cv::Rect(b.x + x0, b.y, x1 - x0, b.height);
}

// The address lines in one crop, with whatever lies between them (the other script's
// lines on bilingual cards) painted over with the paper's colour.
cv::Mat addressCrop(const cv::Mat& card, const std::vector<cv::Rect>& lines)
{
    cv::Rect u;
    for (const cv::Rect& r : lines)
        u = u.empty() ? r : (u | r);
    u &= cv::Rect(0, 0, card.cols, card.rows);
    if (u.empty())
        return {};
    cv::Mat crop = card(u).clone();
    cv::Mat keep(crop.size(), CV_8U, cv::Scalar(0));
    for (const cv::Rect& r : lines)
        keep((r - u.tl()) & cv::Rect(0, 0, crop.cols, crop.rows)).setTo(255);
    if (cv::countNonZero(keep) == int(keep.total()))
        return crop;
    cv::Scalar paper = cv::mean(crop, keep);
    crop.setTo(paper, 255 - keep);
    return crop;
}

// The rectangle that holds the ink of a binary image.
cv::Rect inkBox(const cv::Mat& binary)
{
    std::vector<cv::Point> pts;
    cv::findNonZero(255 - binary, pts);
    return pts.empty() ? cv::Rect() : cv::boundingRect(pts);
}

cv::Mat pad(const cv::Mat& binary)
{
    cv::Mat out;
    const int m = 12;
    cv::copyMakeBorder(binary, out, m, m, m, m, cv::BORDER_CONSTANT, cv::Scalar(255));
    return out;
}

// Removes specks and the thin guilloche lines that survive thresholding.
cv::Mat clean(const cv::Mat& binary)
{
    cv::Mat inv = 255 - binary, labels, stats, cent;
    int n = cv::connectedComponentsWithStats(inv, labels, stats, cent, 8);
    std::vector<uchar> speck(n, 0);
    for (int i = 1; i < n; ++i)
        speck[i] = stats.at<int>(i, cv::CC_STAT_AREA) <= 3;
    cv::Mat out = binary.clone();
    for (int y = 0; y < out.rows; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* o = out.ptr<uchar>(y);
        for (int x = 0; x < out.cols; ++x)
            if (speck[l[x]])
                o[x] = 255;
    }
    return out;
}

// How many characters a line's print holds: Chinese characters are about as wide as tall.
double printedChars(const cv::Mat& crop)
{
    cv::Mat bin;
    cv::threshold(InkChannel(crop), bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    const cv::Rect box = inkBox(clean(bin));
    return box.height > 0 ? box.width / (1.05 * box.height) : 0;
}

bool isHan(char32_t c)
{
    return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x3134F);
}

std::string stripSpaces(const std::string& s)
{
    std::string o;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            o += c;
    return o;
}

// Keeps Chinese characters (and the middle dot of transcribed names).
std::string onlyHan(const std::string& s)
{
    std::u32string u = ToU32(s), o;
    for (char32_t c : u)
        if (isHan(c) || c == 0xB7)
            o += c;
    return ToUtf8(o);
}

// A value read with the end of its label before it (a label set close to its value, a box
// that reaches back into it): the label's characters never begin the value, and at least
// `rest` characters are left.
std::string withoutLabel(const std::string& value, std::u32string_view label, size_t rest)
{
    const std::u32string u = ToU32(value);
    for (size_t k = label.size(); k > 0; --k) {
        const std::u32string_view tail = label.substr(label.size() - k);
        if (u.size() >= k + rest && std::u32string_view(u).substr(0, k) == tail)
            return ToUtf8(u.substr(k));
    }
    return value;
}

// An address names its house numbers with a measure word: 12号, 3栋, 2单元, 501室, 4组.
bool plausibleAddress(const std::string& text)
{
    static const std::u32string units = U"号栋幢楼层室组单元弄巷村队社排户区期座门街路院里-（）()#";
    const std::u32string u = ToU32(text);
    for (size_t i = 0; i < u.size(); ++i) {
        if (u[i] >= '0' && u[i] <= '9') {
            size_t j = i;
            while (j < u.size() && u[j] >= '0' && u[j] <= '9')
                ++j;
            while (j < u.size() && (u[j] == ' ' || u[j] == '\n'))
                ++j;
            if (j < u.size() && units.find(u[j]) == std::u32string::npos)
                return false;
            i = j;
        }
    }
    return !u.empty();
}

std::string addressText(const std::string& s)
{
    std::u32string u = ToU32(stripSpaces(s)), o;
    for (char32_t c : u) {
        if (c == U'－' || c == U'—')
            c = U'-';
        if ((c >= 0x3400 && c <= 0x9FFF) || (c >= '0' && c <= '9') || c == '-' || c == 0xB7 ||
            c == U'（' || c == U'）' || c == '(' || c == ')')
            o += c;
    }
    // A house number is followed by its measure word; characters the recogniser mistakes
    // for the common ones are put right there and nowhere else.
    static const std::pair<std::u32string, char32_t> kLookAlikes[] = {
        {U"棋柒棒符榆藩柚梵楹栎拣楝株栈标柴坻", U'栋'},
        {U"宣寇宿垂蜀窒皇宦富害垮", U'室'},
        {U"纽绢姐粗阻细", U'组'},
        {U"兀无", U'元'},
    };
    for (size_t i = 1; i < o.size(); ++i) {
        const bool afterDigit = o[i - 1] >= '0' && o[i - 1] <= '9';
        const bool afterUnit = o[i - 1] == U'单';
        for (const auto& [alike, unit] : kLookAlikes)
            if (alike.find(o[i]) != std::u32string::npos && (unit == U'元' ? afterUnit : afterDigit))
                o[i] = unit;
    }
    // Small print misreads a measure word as any character; the word before the number says
    // which one it must be: a road's house 号, a village's group 组, an estate's building 栋,
    // after the building its 单元 or flat 室.
    static const std::u32string kUnits = U"号栋幢楼层室组单元弄巷村队社排户区期座门街路院里";
    auto digit = [](char32_t c) { return c >= '0' && c <= '9'; };
    for (size_t i = 1; i < o.size(); ++i) {
        if (!digit(o[i - 1]) || digit(o[i]) || o[i] < 0x3400 || kUnits.find(o[i]) != std::u32string::npos)
            continue;
        size_t j = i - 1;
        while (j > 0 && digit(o[j - 1]))
            --j;
        const char32_t before = j > 0 ? o[j - 1] : 0;
        const bool last = i + 1 == o.size();
        const bool numberNext = !last && digit(o[i + 1]);
        char32_t unit = 0;
        if (!last && o[i + 1] == U'元')
            unit = U'单';
        else if (before == U'路' || before == U'街' || before == U'道' || before == U'巷')
            unit = U'号';
        else if (before == U'村')
            unit = U'组';
        else if ((before == U'区' && j > 1 && o[j - 2] == U'小') || before == U'号')
            unit = U'栋';
        else if (before == U'组')
            unit = U'号';
        else if ((before == U'栋' || before == U'元') && (last || !numberNext))
            unit = U'室';
        if (unit)
            o[i] = unit;
    }
    return ToUtf8(o);
}

// Which of the wanted characters the line model's character set lacks. The set is stored in
// the traineddata as text lines "<char> <properties>", apart (component 21) or inside the
// network (component 17). Empty when the file does not look as expected.
std::u32string lackedByLineModel(const std::string& traineddata, const std::u32string& wanted)
{
    std::ifstream in(traineddata, std::ios::binary);
    int32_t n = 0;
    if (!in.read(reinterpret_cast<char*>(&n), sizeof n) || n < 22 || n > 64)
        return {};
    std::vector<int64_t> offsets(n);
    if (!in.read(reinterpret_cast<char*>(offsets.data()), sizeof(int64_t) * n))
        return {};
    in.seekg(0, std::ios::end);
    int64_t end = in.tellg();
    const int part = offsets[21] > 0 ? 21 : 17;
    const int64_t begin = offsets[part];
    for (int i = part + 1; i < n; ++i)
        if (offsets[i] > 0) {
            end = offsets[i];
            break;
        }
    if (begin <= 0 || end <= begin || end - begin > (64 << 20))
        return {};
    std::string bytes(static_cast<size_t>(end - begin), '\0');
    in.seekg(begin);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return {};
    std::u32string lacked;
    for (char32_t c : wanted)
        if (bytes.find("\n" + ToUtf8(std::u32string(1, c)) + " ") == std::string::npos)
            lacked += c;
    // Most of them missing means the set was not found at all.
    return lacked.size() * 4 > wanted.size() ? std::u32string() : lacked;
}

void singleThreaded()
{
    // The distribution's engine is built with OpenMP and asks for fixed team sizes, which only
    // slow small crops. With no active parallel level allowed, every region runs on the
    // calling thread, whatever the environment said when the runtime started.
    using SetInt = void (*)(int);
    static void* gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    static auto levels = gomp ? reinterpret_cast<SetInt>(dlsym(gomp, "omp_set_max_active_levels")) : nullptr;
    static auto threads = gomp ? reinterpret_cast<SetInt>(dlsym(gomp, "omp_set_num_threads")) : nullptr;
    if (levels)
        levels(0);
    if (threads)
        threads(1);
}

} // namespace

cv::Mat InkChannel(const cv::Mat& crop)
{
    if (crop.channels() == 1)
        return crop.clone();
    // Black print is dark in every channel; blue labels and the tinted background are bright
    // in at least one, so the brightest channel separates them.
    std::vector<cv::Mat> ch;
    cv::split(crop, ch);
    cv::Mat v = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    return v;
}

FieldReader::FieldReader() = default;
FieldReader::~FieldReader()
{
    if (m_chi)
        m_chi->End();
    if (m_eng)
        m_eng->End();
}

bool FieldReader::init(const std::string& tessdata, const std::string& regionTable)
{
    singleThreaded();
    auto start = [&](const char* lang) -> std::unique_ptr<tesseract::TessBaseAPI> {
        auto api = std::make_unique<tesseract::TessBaseAPI>();
        std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "debug_file"};
        std::vector<std::string> values = {"0", "0", "/dev/null"};
        if (api->Init(tessdata.c_str(), lang, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                      &values, false) != 0)
            return nullptr;
        return api;
    };
    m_chi = start("chi_sim");
    m_eng = m_chi ? start("eng") : nullptr;
    if (!m_chi || !m_eng) {
        m_chi.reset();
        m_eng.reset();
        return false;
    }
    std::set<char32_t> chars;
    for (const auto& n : Nations())
        for (char32_t c : ToU32(n))
            chars.insert(c);
    m_nationChars = ToUtf8(std::u32string(chars.begin(), chars.end()));
    m_unknownNationChars = lackedByLineModel(tessdata + "/chi_sim.traineddata",
                                             std::u32string(chars.begin(), chars.end()));
    if (!regionTable.empty())
        m_regions.load(regionTable);
    return true;
}

// How much narrower than their proportions the second recogniser is given each field's lines
// (its time grows with the width): Chinese print stands some squeezing, a house number's
// narrow digits less (a repeated digit needs a step between), the number's none, and a
// nationality's one or two characters are too short to be worth any.
constexpr double kNameSqueeze = 0.8, kNationSqueeze = 1.0, kAddressSqueeze = 0.85, kNumberSqueeze = 1.0;
// A line shorter than this many times its height holds a few characters wrapped onto it: too
// little for the recogniser to go on alone. It is read after the last characters of the line
// before, this many times that line's height of them.
constexpr double kShortLine = 3;
constexpr int kContext = 3;
// A character of a nationality the recogniser's list lacks (仫) stands for whatever is read
// there, at half its probability: a character it knows and reads well wins over it.
constexpr double kUnknownChar = 0.5;
// How likely a common surname must be read at a name's first character to replace one that
// is none.
constexpr float kSurnameFloor = 0.02f;
// How many times less likely a more common surname may be read than another and still stand
// for it.
constexpr float kSurnameOdds = 8;
// A name's print this many characters wider than its reading lost one. A surname put back
// where one was lost weighs its rank at this power; the steps must find the name spelt with
// it at most this much less likely (log) than without.
constexpr double kLostCharWidth = 0.6, kSurnameRankWeight = 0.5, kLostSurnameDoubt = 6;
// The log probability under which the likeliest nationality is no reading at all; under
// which it is unsure enough to ask Tesseract; how much less likely Tesseract's reading may
// be and still win; and the first again where the recogniser read no character at all.
constexpr double kNationDoubt = -12, kNationSure = -3, kNationWitness = 8, kNationBlindDoubt = -9;
// How far the likeliest name must stand above the next to be taken where nothing was read;
// how far the likeliest of the names as long as the print, when nothing was read; and how
// near a whole number of characters the print's width must come to tell that length.
constexpr double kNationClear = 5, kNationSizedClear = 2, kWholeChars = 0.25;
// How much less likely (log) the likeliest name as long as the print may be than the
// likeliest of all, of another length, and still stand for it when unsure.
constexpr double kNationMisfit = 8;
// An address line's beginning misread in several characters of small print (安缘省源州市 for
// 安徽省滁州市) is the place among this many nearest by spelling that its steps find likeliest,
// when they find it at most this much less likely (log) than the reading for each character
// changed, and every other place at least this much less likely than it.
constexpr size_t kPlaceCandidates = 40;
constexpr double kPlaceDoubt = 5, kPlaceMargin = 6;
// How likely a digit must be on the steps before a numbered word to stand for its lost number.
constexpr float kLostDigitFloor = 0.1f;
// How likely a measure word must be past a line's last number to stand for its lost word.
constexpr float kLostUnitFloor = 0.05f;
// A gap between two Han characters this many pitches wide lost one, when some Han character
// is this likely on its middle steps; the pitch is taken from at least so many neighbours.
constexpr double kLostPitch = 1.75;
constexpr float kLostHanFloor = 0.05f;
constexpr size_t kPitchPairs = 4;
// How much the character prior weighs beside the print where the print leaves a choice: in an
// address the pairs of characters (log scale, bounded, so that no single pair decides); in a
// name how common a character is in given names against writing at large (a name is no word),
// and its pairs a little (诸葛).
constexpr double kAddressPrior = 0.3, kGivenNamePrior = 0.8, kNamePairPrior = 0.1;
constexpr double kPairFloor = -4, kPairCeiling = 8, kNameRatio = 4;

constexpr int kPreloadWidth = 320;

bool FieldReader::initLines(const std::string& folder, std::string* why)
{
    if (!m_lines.open(folder, why))
        return false;
    // The widths a card's lines need (its name and nationality, its address and validity
    // lines), up to the width the network was trained at, are loaded with the engine; each
    // costs about as much to load as to read a line with. Wider ones are seldom used.
    m_lines.preload(kPreloadWidth);
    return true;
}

CharBonus FieldReader::addressContext(char32_t lead) const
{
    const LinePrior& prior = m_lines.prior();
    if (!prior.ready())
        return {};
    const std::u32string& keys = m_lines.keys();
    const size_t at = lead && isHan(lead) ? keys.find(lead) : std::u32string::npos;
    const int leadClass = at == std::u32string::npos ? 0 : int(at) + 1;
    const RegionTable& regions = m_regions;
    return [&prior, &keys, &regions, lead, leadClass](const std::vector<int>& before, int cls) {
        if (!isHan(keys[size_t(cls - 1)]))
            return 0.0;
        // A place's whole name ends a word: the pair across it says nothing (区 then 城关镇
        // is no 区域).
        if (!before.empty() || lead) {
            std::u32string tail;
            for (auto it = before.rbegin(); it != before.rend() && tail.size() < 16; ++it)
                tail.insert(tail.begin(), keys[size_t(*it - 1)]);
            if (tail.size() < 16 && lead)
                tail.insert(tail.begin(), lead);
            if (regions.endsWithPlace(tail))
                return 0.0;
        }
        // The character before, past a number: the pair's score must not depend on whether a
        // digit between them is read, or a house number would be dropped to join 村 and 组.
        auto it = before.rbegin();
        while (it != before.rend() && keys[size_t(*it - 1)] >= U'0' && keys[size_t(*it - 1)] <= U'9')
            ++it;
        const int prev = it != before.rend() ? *it : before.empty() ? leadClass : 0;
        if (prev <= 0 || !isHan(keys[size_t(prev - 1)]))
            return 0.0;
        return kAddressPrior * std::clamp(double(prior.association(prev - 1, cls - 1)), kPairFloor, kPairCeiling);
    };
}

CharBonus FieldReader::nameContext() const
{
    const LinePrior& prior = m_lines.prior();
    if (!prior.ready())
        return {};
    const std::u32string& keys = m_lines.keys();
    return [&prior, &keys](const std::vector<int>& before, int cls) {
        if (!isHan(keys[size_t(cls - 1)]))
            return 0.0;
        const int prev = before.empty() ? 0 : before.back();
        double s = 0;
        if (prev > 0) {
            s += kGivenNamePrior * std::clamp(double(prior.givenName(cls - 1) - prior.unigram(cls - 1)), -kNameRatio, kNameRatio);
            if (isHan(keys[size_t(prev - 1)]))
                s += kNamePairPrior * std::clamp(double(prior.association(prev - 1, cls - 1)), kPairFloor, kPairCeiling);
        }
        return s;
    };
}

std::string FieldReader::linesName(const cv::Mat& crop, bool blurred, double squeeze)
{
    if (!m_lines.ready())
        return {};
    const cv::Mat probs = m_lines.probabilities(crop, squeeze > 0 ? squeeze : kNameSqueeze);
    LineText t = m_lines.decodeWeighed(probs, nameContext(), blurred);
    // A first character that is no common surname where one of them is read as well (候 and
    // 侯, 罩 and 覃 differ by a stroke or two at this size): the surname. Between surnames,
    // how common each is counts beside the print (都 and 郝 differ by a stroke, and one of
    // them is a hundred times more common): a surname's share of names falls about as the
    // inverse of its rank. Not against print read far more surely than the other: a rare
    // surname is still a surname.
    if (!t.text.empty()) {
        const float* p = probs.ptr<float>(t.steps[0]);
        auto score = [&](int k) {
            const int rank = SurnameRank(m_lines.keys()[size_t(k - 1)]);
            return rank > 0 ? double(p[k]) / rank : 0.0;
        };
        const int read = int(m_lines.keys().find(t.text[0])) + 1;
        int best = 0;
        for (int k = 1; k < probs.cols; ++k)
            if (p[k] >= kSurnameFloor && score(k) > 0 && (!best || score(k) > score(best)))
                best = k;
        if (best && (read <= 0 || (score(best) > score(read) && p[best] * kSurnameOdds > p[read])))
            t.text[0] = m_lines.keys()[size_t(best - 1)];
    }
    RestoreLostSurname(t, probs, m_lines, printedChars(crop));
    // A name has no dashes: a lone flat stroke is 一.
    for (char32_t& c : t.text)
        if (c == U'-' || c == U'—' || c == U'－' || c == U'_' || c == U'ー')
            c = U'一';
    return onlyHan(ToUtf8(t.text));
}

namespace {

// The likeliest of some candidates offered with their scores, and the score of the next.
struct Likeliest {
    std::string name;
    double score = -1e300, runnerUp = -1e300;
    void offer(const std::string& n, double s)
    {
        if (s > score) {
            runnerUp = score;
            score = s;
            name = n;
        } else if (s > runnerUp) {
            runnerUp = s;
        }
    }
};

} // namespace

std::string FieldReader::linesNation(const cv::Mat& crop, bool blurred, const std::function<std::string()>& witness)
{
    if (!m_lines.ready())
        return {};
    const cv::Mat probs = m_lines.probabilities(crop, kNationSqueeze);
    // No Chinese character read at all (a box that caught the other script of a bilingual
    // card instead): Tesseract reads it. Not on blurred print, which the recogniser may take
    // for a sign or for nothing while the names' scores still tell it; there the likeliest
    // name must be likelier than where a character was read.
    if (probs.empty())
        return {};
    const bool blind = onlyHan(ToUtf8(m_lines.decode(probs).text)).empty();
    // Each of the 56 names is scored over every way the steps can spell it.
    Likeliest top;
    // The same among the names as many characters long as the print is wide, when its width
    // tells.
    const double printed = printedChars(crop);
    const size_t length = std::abs(printed - std::round(printed)) < kWholeChars ? size_t(std::lround(printed)) : 0;
    Likeliest fit;
    for (const std::string& n : Nations()) {
        const double s = m_lines.logLikelihood(probs, ToU32(n), kUnknownChar);
        top.offer(n, s);
        if (ToU32(n).size() == length)
            fit.offer(n, s);
    }
    // A rare character blurred in a photo may be read as nothing step by step while its
    // name is still far the likeliest spelling, or far the likeliest of the names as long as
    // the print: another script's print spells none of them.
    auto known = [&](const std::string& n) {
        for (char32_t c : ToU32(n))
            if (m_lines.keys().find(c) == std::u32string::npos)
                return false;
        return true;
    };
    if (blind && !blurred) {
        if (top.score > kNationSure && top.score - top.runnerUp > kNationClear && known(top.name))
            return top.name;
        if (length > 0 && fit.score > kNationDoubt && fit.score - fit.runnerUp > kNationSizedClear && known(fit.name))
            return fit.name;
        return {};
    }
    // Nothing much like any of them, or the likeliest one has a character the recogniser
    // cannot tell from what it read there: Tesseract reads it instead.
    if (!known(top.name))
        return {};
    if (top.score <= (blind ? kNationBlindDoubt : kNationDoubt))
        return {};
    // Unsure, and the likeliest name is not as long as the print is wide (傣 on print two
    // characters wide, 水 on three, 蒙古 on one): the likeliest of the names that fit the
    // width stands for it where the steps find it not much less likely (only ever another
    // name, never nothing), and another reading replaces that only where the steps find it
    // likelier still: the doubt it settled was the length.
    const auto fitsPrint = [&](const std::string& n) { return length == 0 || ToU32(n).size() == length; };
    double witnessDoubt = kNationWitness;
    if (top.score < kNationSure && !fitsPrint(top.name) && !fit.name.empty() && known(fit.name) &&
        fit.score > top.score - kNationMisfit) {
        top = fit;
        witnessDoubt = 0;
    }
    // Unsure between look-alikes (壮 and 羌 on blurred print): another reading that the steps
    // find nearly as likely decides, where it fits the print's width as well.
    if (top.score < kNationSure && witness) {
        const std::string other = witness();
        if (!other.empty() && other != top.name && (fitsPrint(other) || !fitsPrint(top.name)) &&
            m_lines.logLikelihood(probs, ToU32(other), kUnknownChar) > top.score - witnessDoubt)
            return other;
    }
    return top.name;
}

std::string FieldReader::linesAddress(const cv::Mat& card, const std::vector<cv::Rect>& found, bool blurred)
{
    if (!m_lines.ready())
        return {};
    // An address runs on without a blank line: a gap as tall as a line between two of them
    // holds one the layout lost (a stamp's remnant joined to it, or its print too faint),
    // set midway at the pitch of its neighbours.
    std::vector<cv::Rect> lines;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i > 0) {
            const cv::Rect& a = found[i - 1];
            const cv::Rect& b = found[i];
            const int h = std::max(a.height, b.height);
            const int missing = int(std::lround(double(b.y - a.y) / (0.6 * (a.height + b.height)))) - 1;
            if (b.y - a.y > 2 * h && missing > 0 && missing <= 2) {
                const double pitch = double(b.y - a.y) / (missing + 1);
                const int x0 = std::min(a.x, b.x), x1 = std::max(a.x + a.width, b.x + b.width);
                for (int k = 1; k <= missing; ++k)
                    lines.push_back(cv::Rect(x0, a.y + int(std::lround(k * pitch)), x1 - x0, (a.height + b.height) / 2));
            }
        }
        lines.push_back(found[i]);
    }
    // The lines share their left edge, and all but the last run to the same right edge: a
    // faint first or last character that the layout left out of its line comes back.
    int left = card.cols, right = 0;
    for (const cv::Rect& r : lines) {
        left = std::min(left, r.x);
        right = std::max(right, r.x + r.width);
    }
    std::string text;
    cv::Rect previous;
    for (size_t i = 0; i < lines.size(); ++i) {
        cv::Rect r = lines[i];
        r = cv::Rect(cv::Point(left, r.y), cv::Point(i + 1 < lines.size() ? right : r.x + r.width, r.y + r.height));
        const cv::Rect box = printSpan(card, r);
        if (box.empty())
            continue;
        std::u32string read;
        if (!previous.empty() && box.width < kShortLine * box.height) {
            read = readAfter(card, previous, box, blurred);
        } else if (text.empty()) {
            const cv::Mat probs = m_lines.probabilities(card(box), kAddressSqueeze);
            read = PlacedBeginning(decodeAddress(probs, blurred).text, probs, m_lines, m_regions);
        } else {
            const std::u32string before = ToU32(text);
            read = readAddressLine(card(box), blurred, before.empty() ? 0 : before.back());
        }
        text += ToUtf8(read);
        previous = box;
    }
    return text;
}

std::u32string PlacedBeginning(const std::u32string& read, const cv::Mat& probs, const LineReader& reader,
                               const RegionTable& regions)
{
    if (regions.empty() || read.empty() || regions.countyOf(ToUtf8(read)) != 0)
        return read;
    const double as = reader.logLikelihood(probs, read);
    // The likeliest spelling of each place, and the best two places.
    const double none = -std::numeric_limits<double>::infinity();
    double best = none, second = none;
    std::u32string placed, bestForm;
    int changes = 0;
    for (const RegionTable::Beginning& b : regions.nearBeginnings(read, kPlaceCandidates)) {
        const std::u32string text = b.form + read.substr(b.span);
        const double s = reader.logLikelihood(probs, text);
        if (b.form == bestForm) {
            if (s > best) {
                best = s;
                placed = text;
                changes = b.changes;
            }
        } else if (s > best) {
            second = best;
            best = s;
            placed = text;
            bestForm = b.form;
            changes = b.changes;
        } else {
            second = std::max(second, s);
        }
    }
    // Each character changed may cost the steps' likeliness some; no other place may come
    // near.
    if (placed.empty() || best < as - kPlaceDoubt * changes || best < second + kPlaceMargin)
        return read;
    return placed;
}

std::string WithoutStamp(std::string_view address)
{
    // A copy stamped as void runs its words over the print; no address holds three of them
    // in a row.
    static const std::u32string stamp = U"复印无效";
    std::u32string a = ToU32(address);
    for (size_t n = stamp.size(); n >= 3; --n)
        for (size_t from = 0; from + n <= stamp.size(); ++from)
            for (size_t at; (at = a.find(stamp.substr(from, n))) != std::u32string::npos;)
                a.erase(at, n);
    // Its round frame's arcs read as brackets: an address's brackets come in pairs, one
    // that closes none or is never closed is the frame.
    std::vector<size_t> open, lone;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == U'（' || a[i] == U'(') {
            open.push_back(i);
        } else if (a[i] == U'）' || a[i] == U')') {
            if (open.empty())
                lone.push_back(i);
            else
                open.pop_back();
        }
    }
    lone.insert(lone.end(), open.begin(), open.end());
    std::sort(lone.rbegin(), lone.rend());
    for (size_t i : lone)
        a.erase(i, 1);
    return ToUtf8(a);
}

namespace {

// The likeliest character the classes on steps from..to hold among those wanted: its step,
// class (key index + 1) and probability; step -1 when there is none.
struct StepPick {
    int step = -1, cls = 0;
    float p = 0;
};

template <typename Wanted>
StepPick likeliestOn(const cv::Mat& probs, int from, int to, const std::u32string& keys, Wanted wanted)
{
    StepPick best;
    for (int s = std::max(0, from); s <= std::min(to, probs.rows - 1); ++s)
        for (int k = 1; k < probs.cols; ++k)
            if (probs.at<float>(s, k) > best.p && wanted(keys[size_t(k - 1)]))
                best = {s, k, probs.at<float>(s, k)};
    return best;
}

// Puts a character the decoding lost back before position i.
void insertPick(LineText& t, size_t i, const StepPick& pick, const std::u32string& keys)
{
    t.text.insert(t.text.begin() + long(i), keys[size_t(pick.cls - 1)]);
    t.conf.insert(t.conf.begin() + long(i), pick.p);
    t.steps.insert(t.steps.begin() + long(i), pick.step);
}

bool isDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

} // namespace

void RestoreLastUnit(LineText& t, const cv::Mat& probs, const std::u32string& keys)
{
    if (t.text.empty() || !isDigit(t.text.back()) || t.steps.size() != t.text.size() ||
        probs.cols != int(keys.size()) + 1)
        return;
    const StepPick unit = likeliestOn(probs, t.steps.back() + 1, probs.rows - 1, keys, [](char32_t c) {
        return std::u32string_view(U"号室组栋幢").find(c) != std::u32string_view::npos;
    });
    if (unit.step >= 0 && unit.p >= kLostUnitFloor)
        insertPick(t, t.text.size(), unit, keys);
}

void RestoreLostSurname(LineText& t, const cv::Mat& probs, const LineReader& reader, double printed)
{
    if (t.text.empty() || !isHan(t.text[0]) || CommonSurname(t.text[0]) ||
        printed <= double(t.text.size()) + kLostCharWidth)
        return;
    const double without = reader.logLikelihood(probs, t.text);
    double best = -std::numeric_limits<double>::infinity();
    char32_t surname = 0;
    for (char32_t c : SurnameChars()) {
        const double s = reader.logLikelihood(probs, c + t.text) - kSurnameRankWeight * std::log(double(SurnameRank(c)));
        if (s > best) {
            best = s;
            surname = c;
        }
    }
    if (!surname || best + kSurnameRankWeight * std::log(double(SurnameRank(surname))) <= without - kLostSurnameDoubt)
        return;
    // Its step: where it is likeliest before the first character read.
    const int cls = int(reader.keys().find(surname)) + 1;
    const int before = t.steps.empty() ? probs.rows : std::min(t.steps[0], probs.rows);
    int at = 0;
    for (int s = 1; s < before; ++s)
        if (probs.at<float>(s, cls) > probs.at<float>(at, cls))
            at = s;
    t.text.insert(t.text.begin(), surname);
    t.conf.insert(t.conf.begin(), before > 0 ? probs.at<float>(at, cls) : 0.0f);
    t.steps.insert(t.steps.begin(), at);
}

void RestoreLostHan(LineText& t, const cv::Mat& probs, const std::u32string& keys)
{
    if (t.steps.size() != t.text.size() || probs.cols != int(keys.size()) + 1)
        return;
    // Han characters are printed at one pitch: the steps between neighbours say how far one
    // reaches.
    std::vector<int> gaps;
    for (size_t i = 1; i < t.text.size(); ++i)
        if (isHan(t.text[i - 1]) && isHan(t.text[i]))
            gaps.push_back(t.steps[i] - t.steps[i - 1]);
    if (gaps.size() < kPitchPairs)
        return;
    std::nth_element(gaps.begin(), gaps.begin() + long(gaps.size() / 2), gaps.end());
    const double pitch = gaps[gaps.size() / 2];
    if (pitch < 2)
        return;
    for (size_t i = 1; i < t.text.size(); ++i) {
        if (!isHan(t.text[i - 1]) || !isHan(t.text[i]) || t.steps[i] - t.steps[i - 1] < kLostPitch * pitch)
            continue;
        // Two pitches apart: the likeliest Han character on the steps midway comes back.
        const int half = int(std::lround(pitch / 2));
        const StepPick lost = likeliestOn(probs, t.steps[i - 1] + half, t.steps[i] - half, keys, isHan);
        if (lost.step < 0 || lost.p < kLostHanFloor)
            continue;
        insertPick(t, i, lost, keys);
        ++i;
    }
}

std::u32string FieldReader::readAddressLine(const cv::Mat& crop, bool blurred, char32_t lead)
{
    return decodeAddress(m_lines.probabilities(crop, kAddressSqueeze), blurred, lead).text;
}

LineText FieldReader::decodeAddress(const cv::Mat& probs, bool blurred, char32_t lead) const
{
    LineText t = m_lines.decodeWeighed(probs, addressContext(lead), blurred);
    numberUnits(t, probs);
    RestoreLastUnit(t, probs, m_lines.keys());
    RestoreLostHan(t, probs, m_lines.keys());
    return t;
}

void FieldReader::numberUnits(LineText& t, const cv::Mat& probs) const
{
    const std::u32string& keys = m_lines.keys();
    for (size_t i = 1; i < t.text.size(); ++i) {
        const char32_t c = t.text[i], before = t.text[i - 1];
        const bool numbered = std::u32string_view(U"组号栋幢室").find(c) != std::u32string_view::npos ||
                              (c == U'单' && i + 1 < t.text.size() && t.text[i + 1] == U'元');
        if (!numbered || !isHan(before))
            continue;
        // The likeliest digit on the steps between the two characters.
        const StepPick digit = likeliestOn(probs, t.steps[i - 1] + 1, t.steps[i] - 1, keys, isDigit);
        if (digit.step < 0 || digit.p < kLostDigitFloor)
            continue;
        insertPick(t, i, digit, keys);
        ++i;
    }
}

std::u32string FieldReader::readAfter(const cv::Mat& card, const cv::Rect& before, const cv::Rect& box, bool blurred)
{
    // The last characters of the line before, then the short line at the same height.
    const int tail = std::min(before.width, kContext * before.height);
    const cv::Mat head = card(cv::Rect(before.x + before.width - tail, before.y, tail, before.height));
    cv::Mat line = card(box);
    if (line.rows != head.rows)
        cv::resize(line, line, cv::Size(std::max(1, int(std::lround(double(line.cols) * head.rows / line.rows))), head.rows),
                   0, 0, cv::INTER_LINEAR);
    cv::Mat joined;
    cv::hconcat(head, line, joined);
    double steps = 0;
    const cv::Mat probs = m_lines.probabilities(joined, kAddressSqueeze, &steps);
    if (probs.empty() || steps <= 0)
        return readAddressLine(card(box), blurred);
    const LineText t = decodeAddress(probs, blurred);
    // Only what is read beyond the line before belongs to this one.
    const double from = steps * head.cols / joined.cols;
    std::u32string out;
    for (size_t k = 0; k < t.text.size(); ++k)
        if (t.steps[k] + 0.5 >= from)
            out += t.text[k];
    return out;
}

FieldReader::Reading FieldReader::recognise(tesseract::TessBaseAPI& api, const cv::Mat& binary,
                                            int psm, const char* whitelist, const char* blacklist)
{
    cv::Mat img = pad(binary);
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
    api.SetVariable("tessedit_char_whitelist", whitelist ? whitelist : "");
    api.SetVariable("tessedit_char_blacklist", blacklist ? blacklist : "");
    api.SetImage(img.data, img.cols, img.rows, 1, static_cast<int>(img.step));
    api.SetSourceResolution(300);
    Reading r;
    if (api.Recognize(nullptr) == 0) {
        std::unique_ptr<char[]> text(api.GetUTF8Text());
        r.text = text ? text.get() : "";
        r.conf = static_cast<float>(api.MeanTextConf());
    }
    api.Clear();
    return r;
}

const std::vector<FieldReader::Variant> FieldReader::kDefaultVariants = {
    {Prep::Otsu, 1}, {Prep::Grey, 1}, {Prep::BlurOtsu, 1}, {Prep::ThinOtsu, 1}};

cv::Mat FieldReader::prepare(const cv::Mat& ink, const Variant& v)
{
    cv::Mat src = ink, bin;
    if (v.scale != 1)
        cv::resize(ink, src, cv::Size(), v.scale, v.scale, cv::INTER_CUBIC);
    if (v.prep == Prep::BlurOtsu)
        cv::GaussianBlur(src, src, cv::Size(3, 3), 0);
    double t = cv::threshold(src, bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (v.prep == Prep::ThinOtsu) // thinner strokes for print that runs together
        cv::threshold(src, bin, t * 0.8, 255, cv::THRESH_BINARY);
    bin = clean(bin);
    const cv::Rect box = inkBox(bin);
    if (box.height < 4 || box.width < 4)
        return {};
    cv::Mat img = bin(box);
    if (v.prep == Prep::Grey) {
        // The grey levels themselves with the background lifted to white: stroke detail
        // that a threshold merges stays visible to the recogniser.
        src(box).convertTo(img, CV_8U, 255.0 / std::max(1.0, t * 1.15));
    }
    return img;
}

FieldReader::Reading FieldReader::readBest(tesseract::TessBaseAPI& api, const cv::Mat& crop,
                                           int psm, const char* whitelist, const char* blacklist,
                                           float goodEnough,
                                           const std::function<bool(const std::string&)>& plausible,
                                           const std::vector<Variant>& variants, float sureEnough)
{
    const cv::Mat ink = InkChannel(crop);
    Reading best, bestPlausible;
    for (const Variant& v : variants) {
        const cv::Mat img = prepare(ink, v);
        if (img.empty())
            continue;
        Reading r = recognise(api, img, psm, whitelist, blacklist);
        if (plausible && plausible(r.text)) {
            if (r.conf > bestPlausible.conf)
                bestPlausible = r;
            if (bestPlausible.conf >= goodEnough)
                break;
        }
        if (r.conf > best.conf)
            best = r;
        if ((!plausible && best.conf >= goodEnough) || best.conf >= sureEnough)
            break;
    }
    return bestPlausible.conf >= 0 ? bestPlausible : best;
}

std::string FieldReader::readNumber(const cv::Mat& crop, const cv::Mat& span, std::vector<std::string>& readings)
{
    cv::Mat ink = InkChannel(crop);
    readings.clear();
    for (int variant = 0; variant < 3; ++variant) {
        cv::Mat src = ink, bin;
        if (variant == 1)
            cv::GaussianBlur(ink, src, cv::Size(3, 3), 0);
        double t = cv::threshold(src, bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        if (variant == 2)
            cv::threshold(src, bin, t * 0.8, 255, cv::THRESH_BINARY);
        bin = clean(bin);
        const cv::Rect box = inkBox(bin);
        if (box.height < 4 || box.width < 4)
            continue;
        Reading r = recognise(*m_eng, bin(box), tesseract::PSM_SINGLE_LINE, "0123456789X", nullptr);
        std::string s = stripSpaces(r.text);
        if (NumberPlausible(s, Today()))
            return s;
        readings.push_back(s);
    }
    // None passes its check: Tesseract drops a first digit against the box's edge, doubles
    // one, or merges digits only a few pixels tall on a card scanned small; the line
    // recogniser, held to the number's characters and reading the grey levels themselves,
    // reads the line cut to its print once more.
    if (m_lines.ready()) {
        const std::string s = ToUtf8(m_lines.read(span, kNumberSqueeze, U"0123456789X").text);
        if (NumberPlausible(s, Today()))
            return s;
        if (!s.empty())
            readings.push_back(s);
    }
    return {};
}

std::string FieldReader::repairNumber(const std::vector<std::string>& readings, const Date& printedBirth,
                                      int printedSex, int addressCounty)
{
    // No reading passes the check: try single-character repairs that the other printed
    // fields and the division table confirm, and keep one only if it is the only one. A
    // reading whose region or date is impossible points at where the error lies.
    std::set<std::string> found;
    for (const std::string& s : readings) {
        if (s.size() != 18)
            continue;
        const bool regionBad = !m_regions.empty() && !m_regions.knownCounty(std::atoi(s.substr(0, 6).c_str()));
        const bool dateBad = !NumberBirth(s).valid() || (printedBirth.valid() && NumberBirth(s) != printedBirth);
        for (int pos = 0; pos < 18; ++pos) {
            if ((regionBad && pos >= 6) || (dateBad && !regionBad && (pos < 6 || pos > 13)))
                continue;
            if (pos == 14 || pos == 15 || (pos == 16 && !printedSex))
                continue; // no other field witnesses these digits
            const char* alphabet = pos == 17 ? "0123456789X" : "0123456789";
            for (const char* a = alphabet; *a; ++a) {
                if (*a == s[pos])
                    continue;
                std::string c = s;
                c[pos] = *a;
                if (!NumberValid(c))
                    continue;
                if (!m_regions.empty() && !m_regions.knownCounty(std::atoi(c.substr(0, 6).c_str())))
                    continue;
                if (!NumberBirth(c).valid() || (printedBirth.valid() && NumberBirth(c) != printedBirth))
                    continue;
                if (printedSex && NumberSex(c) != printedSex)
                    continue;
                found.insert(c);
            }
        }
    }
    if (found.size() == 1)
        return *found.begin();
    // Several repairs fit: most people live where their number was given, so the county the
    // address names decides, if it picks exactly one.
    if (found.size() > 1 && addressCounty) {
        std::vector<std::string> local;
        for (const std::string& c : found)
            if (std::atoi(c.substr(0, 6).c_str()) == addressCounty)
                local.push_back(c);
        if (local.size() == 1)
            return local.front();
    }
    for (const std::string& s : readings)
        if (s.size() == 18 || s.size() == 15)
            return s;
    return readings.empty() ? std::string() : readings.front();
}

Date FieldReader::birthOfReadings(const std::vector<std::string>& readings, const std::string& printed) const
{
    // A number read a digit or two short (its end lost under a stamp's rim or past a card cut
    // narrow) still has its date where it belongs when it begins with a known county; the
    // printed date, read too poorly to parse, must show the same year.
    std::vector<std::string> groups(1);
    for (char c : printed) {
        if (c >= '0' && c <= '9')
            groups.back() += c;
        else if (!groups.back().empty())
            groups.emplace_back();
    }
    for (const std::string& s : readings) {
        if (s.size() < 14 || s.size() >= 18 || s.find_first_not_of("0123456789") < 14)
            continue;
        if (!m_regions.empty() && !m_regions.knownCounty(std::atoi(s.substr(0, 6).c_str())))
            continue;
        // Padded to a whole number's length only to take its date out.
        const Date d = NumberBirth(s.substr(0, 14) + "0000");
        if (!d.valid() || std::find(groups.begin(), groups.end(), s.substr(6, 4)) == groups.end())
            continue;
        const Date today = Today();
        if (std::tie(d.y, d.m, d.d) > std::tie(today.y, today.m, today.d))
            continue;
        return d;
    }
    return {};
}

std::string FieldReader::readName(const cv::Mat& crop)
{
    // Names have no vocabulary to lean on: several preparations are read as a raw line and
    // vote.
    static const std::vector<Variant> variants = {
        {Prep::Otsu, 1}, {Prep::Grey, 1}, {Prep::Otsu, 1.25}, {Prep::BlurOtsu, 1}};
    // When the best reading does not begin with a surname, more preparations get a say.
    static const std::vector<Variant> more = {{Prep::ThinOtsu, 1}, {Prep::ThinOtsu, 1.25}, {Prep::Grey, 1.25}};
    const cv::Mat ink = InkChannel(crop);
    std::vector<std::pair<std::u32string, float>> readings;
    auto readAll = [&](const std::vector<Variant>& list) {
        for (const Variant& v : list) {
            const cv::Mat img = prepare(ink, v);
            if (img.empty())
                continue;
            Reading r = recognise(*m_chi, img, tesseract::PSM_RAW_LINE, nullptr, kNoLatin);
            readings.emplace_back(ToU32(onlyHan(r.text)), r.conf);
        }
    };
    readAll(variants);
    if (readings.empty())
        return {};
    auto best = *std::max_element(readings.begin(), readings.end(),
                                  [](const auto& a, const auto& b) { return a.second < b.second; });
    std::u32string name = best.first;
    // Each character by the readings of the same length, weighted by their confidence: one
    // confident misreading does not outvote two that agree.
    for (size_t i = 0; i < name.size(); ++i) {
        std::map<char32_t, float> votes;
        for (const auto& [text, c] : readings)
            if (text.size() == name.size())
                votes[text[i]] += std::max(0.0f, c);
        for (const auto& [ch, weight] : votes)
            if (weight > votes[name[i]])
                name[i] = ch; // a tie keeps the most confident reading's character
    }
    if (name.size() >= 2 && !CommonSurname(name[0])) {
        readAll(more);
        // The most confident reading of the same length that begins with a surname lends
        // its first character; the rest of the best reading stays.
        float conf = -1;
        for (const auto& [text, c] : readings)
            if (text.size() == name.size() && CommonSurname(text[0]) && c > conf) {
                conf = c;
                name[0] = text[0];
            }
    }
    return ToUtf8(name);
}

std::string FieldReader::readNation(const cv::Mat& crop)
{
    const double printed = printedChars(crop);
    const int chars = printed > 0 ? std::max(1, int(std::lround(printed))) : 0;
    auto fits = [&](const std::string& n) { return !n.empty() && int(ToU32(n).size()) == chars; };
    // A name with a character the line model cannot produce reads as the rest of it: 佬
    // printed two characters wide can only be the name whose other character is unknown.
    auto completed = [&](const std::string& read) -> std::string {
        if (m_unknownNationChars.empty())
            return {};
        std::string found;
        for (const std::string& n : Nations()) {
            std::u32string known;
            for (char32_t c : ToU32(n))
                if (m_unknownNationChars.find(c) == std::u32string::npos)
                    known += c;
            if (known.size() < ToU32(n).size() && fits(n) && ToUtf8(known) == read) {
                if (!found.empty())
                    return {};
                found = n;
            }
        }
        return found;
    };
    auto plausible = [&](const std::string& text) {
        const std::string han = onlyHan(text);
        return fits(NearestNation(han)) || !completed(han).empty();
    };
    auto decide = [&](const std::string& text) {
        const std::string han = onlyHan(text);
        const std::string n = NearestNation(han);
        return fits(n) ? n : completed(han);
    };
    Reading r = readBest(*m_chi, crop, tesseract::PSM_SINGLE_LINE, m_nationChars.c_str(), nullptr,
                         90, plausible);
    std::string nation = decide(r.text);
    if (!nation.empty())
        return nation;
    // Nothing of the right length: other sizes of the print often read better, and a single
    // character is read as one.
    static const std::vector<Variant> larger = {{Prep::Grey, 1.3}, {Prep::Otsu, 1.3}, {Prep::Grey, 0.75}};
    const int psm = chars == 1 ? tesseract::PSM_SINGLE_CHAR : tesseract::PSM_SINGLE_LINE;
    Reading r2 = readBest(*m_chi, crop, psm, m_nationChars.c_str(), nullptr, 90, plausible, larger);
    nation = decide(r2.text);
    if (!nation.empty())
        return nation;
    return NearestNation(onlyHan(r.text));
}

// The validity's dates for the second recogniser: squeezed as a name's print, and held to
// what they are printed in.
constexpr double kDateSqueeze = 0.8;
const std::u32string kDateAlphabet = U"0123456789.-长期";

void FieldReader::readValidity(const cv::Mat& back, CardFields& out)
{
    const BackLayout layout = LayoutBack(LiftStamp(back));
    const cv::Mat ink = InkChannel(layout.upright(layout.validity));
    std::vector<Date> froms; // of the readings that keep no rule, in reading order
    // Whether a reading keeps the rule, and then the fields; otherwise its issue date is kept
    // for the vote below.
    auto taken = [&](const Validity& val) {
        if (val.valid()) {
            out.signDate = FormatDate(val.from);
            out.validTerm = val.longTerm ? "长期" : std::to_string(val.years) + "年";
            return true;
        }
        if (val.from.valid())
            froms.push_back(val.from);
        return false;
    };
    for (const Variant& v : kDefaultVariants) {
        const cv::Mat img = prepare(ink, v);
        if (img.empty())
            continue;
        std::vector<float> digitConf;
        const std::string text = recogniseSymbols(*m_chi, img, tesseract::PSM_SINGLE_LINE,
                                                  "0123456789.-长期", digitConf);
        if (taken(ParseValidity(text, digitConf)))
            return;
    }
    // Tesseract loses digits of a copy's dates under a stamp's remnant, or cut at the top by a
    // box placed a little high: the line recogniser reads them, from a box grown by half the
    // line's height each way when the first does not keep the rule.
    if (m_lines.ready()) {
        const cv::Rect whole(0, 0, layout.upright.cols, layout.upright.rows);
        const cv::Rect& b = layout.validity;
        for (const cv::Rect& box : {b, cv::Rect(b.x, b.y - b.height / 2, b.width, 2 * b.height) & whole}) {
            if (box.area() == 0)
                continue;
            const LineText t = m_lines.decode(m_lines.probabilities(layout.upright(box), kDateSqueeze), kDateAlphabet);
            std::vector<float> conf;
            for (size_t i = 0; i < t.text.size(); ++i)
                if (t.text[i] >= U'0' && t.text[i] <= U'9')
                    conf.push_back(100.0f * t.conf[i]);
            if (taken(ParseValidity(ToUtf8(t.text), conf)))
                return;
        }
    }
    // No reading keeps the rule: the issue date alone, when one was read; the one most
    // readings agree on, the first of them on a tie (a digit misread in one reading is rarely
    // misread the same way in another).
    Date from;
    int most = 0;
    for (const Date& d : froms) {
        const int n = int(std::count(froms.begin(), froms.end(), d));
        if (n > most) {
            most = n;
            from = d;
        }
    }
    out.signDate = FormatDate(from);
}

std::string FieldReader::recogniseSymbols(tesseract::TessBaseAPI& api, const cv::Mat& binary, int psm,
                                          const char* whitelist, std::vector<float>& digitConf)
{
    cv::Mat img = pad(binary);
    api.SetPageSegMode(static_cast<tesseract::PageSegMode>(psm));
    api.SetVariable("tessedit_char_whitelist", whitelist ? whitelist : "");
    api.SetVariable("tessedit_char_blacklist", "");
    api.SetImage(img.data, img.cols, img.rows, 1, static_cast<int>(img.step));
    api.SetSourceResolution(300);
    std::string text;
    digitConf.clear();
    if (api.Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> sym(it->GetUTF8Text(tesseract::RIL_SYMBOL));
                if (!sym)
                    continue;
                const std::string one = sym.get();
                text += one;
                if (one.size() == 1 && one[0] >= '0' && one[0] <= '9')
                    digitConf.push_back(it->Confidence(tesseract::RIL_SYMBOL));
            } while (it->Next(tesseract::RIL_SYMBOL));
        }
    }
    api.Clear();
    return text;
}

CardFields FieldReader::read(const Location& loc, int mask)
{
    CardFields out;
    if (!ready() || !loc.hasFront)
        return out;
    singleThreaded();
    const cv::Mat front = loc.front.lifted.empty() ? LiftStamp(loc.front.image) : loc.front.lifted;
    // A card scanned small: its print is blurred, and its Chinese boxes are grown to the print
    // they cut into.
    const bool small = cv::norm(loc.front.quad[1] - loc.front.quad[0]) < kSmallCard;
    FrontLayout layout = LayoutFront(front, small, true);
    bool turnedOver = false;
    if (!layout.anchored) {
        // No number line where it belongs: a faint copy may have been placed upside down.
        cv::Mat turned;
        cv::rotate(front, turned, cv::ROTATE_180);
        FrontLayout other = LayoutFront(turned, small, true);
        if (other.anchored) {
            layout = std::move(other);
            turnedOver = true;
        }
    }
    const cv::Mat& card = layout.upright;

    cv::Rect nameBox = layout.name, nationBox = layout.nation;
    std::vector<cv::Rect> addressBoxes = layout.address;
    {
        // Faint or blurred print (a phone photo, a light font) may drop a name's character out
        // of the layout's mask: the box reaches to the print it cuts into. The values share one
        // column, where the sex, birth and address lines begin: the name's box never reaches
        // far back past it into the labels.
        std::vector<int> lefts = {layout.sex.x, layout.birth.x};
        if (!addressBoxes.empty())
            lefts.push_back(addressBoxes.front().x);
        std::sort(lefts.begin(), lefts.end());
        const int column = lefts[lefts.size() / 2];
        const cv::Rect grown = printExtent(card, nameBox);
        // A keystone left in the picture leans the column: the name's row may begin somewhat
        // left of the lines below it, never by a label's gap.
        const int left = std::max(grown.x, std::min(nameBox.x, column - 3 * nameBox.height / 4));
        nameBox = cv::Rect(left, grown.y, grown.x + grown.width - left, grown.height);
    }
    if (layout.sex.height > 0 && nationBox.height > 11 * layout.sex.height / 10) {
        // A stamp's strokes joined to the nationality grow its box past its row: the row is
        // the sex's, printed on the same line. Even a little taller, the box puts the print
        // off its middle, and the recogniser reads a half-seen character as another.
        nationBox.y = layout.sex.y;
        nationBox.height = layout.sex.height;
    }
    if (small) {
        nationBox = printExtent(card, nationBox);
        if (layout.sex.height > 0) {
            // Grown to the print it cuts into, it still keeps to the sex's row: a stamp's
            // strokes crossing below or above are no dots of its characters.
            const int m = layout.sex.height / 8;
            const int top = std::max(nationBox.y, layout.sex.y - m);
            const int bottom = std::min(nationBox.y + nationBox.height, layout.sex.y + layout.sex.height + m);
            if (bottom - top > layout.sex.height / 2) {
                nationBox.y = top;
                nationBox.height = bottom - top;
            }
        }
        for (cv::Rect& r : addressBoxes)
            r = printExtent(card, r);
    }

    // The number first: when it passes its check it gives the birth date and sex, and the
    // printed ones need no reading.
    std::vector<std::string> numberReadings;
    std::string number = readNumber(card(layout.number), card(printSpan(card, layout.number)), numberReadings);
    if (number.empty()) {
        // Every reading a digit or two short: the line's end may have been left out of its box
        // where a stamp's rim touches it. The box grown by the digits missing is read once more
        // when the card has room for them.
        size_t longest = 0;
        for (const std::string& r : numberReadings)
            longest = std::max(longest, r.size());
        if (longest >= 16 && longest < 18) {
            const cv::Rect& b = layout.number;
            const double pitch = double(b.width) / double(longest);
            const int right = std::min(card.cols, b.x + b.width + int(std::lround((18.5 - double(longest)) * pitch)));
            if (right - (b.x + b.width) >= pitch) {
                const cv::Rect grown(b.x, b.y, right - b.x, b.height);
                std::vector<std::string> more;
                number = readNumber(card(grown), card(printSpan(card, grown)), more);
                numberReadings.insert(numberReadings.end(), more.begin(), more.end());
            }
        }
    }
    std::string addressRead;
    int addressCounty = 0;
    if (mask & kAddress) {
        static const std::vector<Variant> addressVariants = {
            {Prep::Otsu, 1}, {Prep::Grey, 1}, {Prep::Otsu, 1.25}};
        int lineBox = 0;
        for (const cv::Rect& r : addressBoxes)
            lineBox = std::max(lineBox, r.height);
        std::string lines = linesAddress(card, addressBoxes, small);
        if (!lines.empty()) {
            addressRead = addressText(lines);
        } else {
            Reading r = readBest(*m_chi, normalised(addressCrop(card, addressBoxes), lineBox, kAddressHeight),
                                 tesseract::PSM_SINGLE_BLOCK, nullptr, kNoLatin, 90, plausibleAddress,
                                 addressVariants);
            addressRead = addressText(r.text);
        }
        addressRead = WithoutStamp(withoutLabel(addressRead, U"住址", 2));
        addressCounty = m_regions.countyOf(m_regions.correctAddress(addressRead));
    }
    // Otherwise the printed sex and birth date witness repairs of the number, and stand in
    // for it.
    int printedSex = 0;
    Date printedBirth, readBirth;
    if (number.empty()) {
        // Each is read until a confident reading, or one that a reading of the number
        // agrees with: a number wrong in one digit still has the rest right.
        auto until = [&](const cv::Mat& crop, int psm, const char* whitelist,
                         const std::function<bool(const std::string&)>& witnessed) {
            return readBest(*m_chi, crop, psm, whitelist, nullptr, 0, witnessed, kDefaultVariants, 90);
        };
        auto sexOf = [](const std::string& text) {
            const std::string s = onlyHan(text);
            return s == "男" ? 1 : s == "女" ? 2 : 0;
        };
        Reading sex = until(normalised(card(layout.sex), layout.sex.height, kSexHeight),
                            tesseract::PSM_SINGLE_CHAR, "男女", [&](const std::string& text) {
                                const int s = sexOf(text);
                                for (const std::string& r : numberReadings)
                                    if (s && r.size() == 18 && r[16] >= '0' && r[16] <= '9' &&
                                        (r[16] - '0') % 2 == (s == 1 ? 1 : 0))
                                        return true;
                                return false;
                            });
        printedSex = sexOf(sex.text);
        Reading birth = until(card(layout.birth), tesseract::PSM_SINGLE_LINE, "0123456789年月日",
                              [&](const std::string& text) {
                                  const Date d = ParseDate(stripSpaces(text));
                                  if (!d.valid())
                                      return false;
                                  for (const std::string& r : numberReadings)
                                      if (r.size() >= 14 && NumberBirth(r.substr(0, 14) + "0000") == d)
                                          return true;
                                  return false;
                              });
        printedBirth = ParseDate(stripSpaces(birth.text));
        if (!printedBirth.valid())
            readBirth = birthOfReadings(numberReadings, birth.text);
        number = repairNumber(numberReadings, printedBirth, printedSex, addressCounty);
    }
    const bool numberOk = NumberPlausible(number, Today());
    out.numberChars = number.size();
    for (const std::string& r : numberReadings)
        out.numberChars = std::max(out.numberChars, r.size());

    if (mask & kName) {
        auto byTesseract = [&] {
            const cv::Mat crop = normalised(card(nameBox), nameBox.height, kHanHeight);
            return readName(small ? sharpened(crop) : crop);
        };
        const cv::Rect span = printSpan(card, nameBox);
        out.name = linesName(card(span), small);
        const size_t read = ToU32(out.name).size();
        if (read < 2) {
            out.name = byTesseract();
        } else if (printedChars(card(span)) > read + kLostCharWidth) {
            // The line model may drop a character it hardly knows (a dense one in a bold
            // font, a blurred one squeezed into too few steps) at a name's end: print a
            // character wider than what was read is read again by it unsqueezed, and then by
            // Tesseract, each taken when it reads that one more character.
            const std::string wide = linesName(card(span), small, 1.0);
            if (ToU32(wide).size() == read + 1) {
                out.name = wide;
            } else {
                const std::string other = byTesseract();
                const std::u32string o = ToU32(other), n = ToU32(out.name);
                if (o.size() == read + 1 && (o.compare(0, read, n) == 0 || o.compare(1, read, n) == 0))
                    out.name = other;
            }
        }
        out.name = withoutLabel(out.name, U"姓名", 2);
    }
    if (mask & kSexNation) {
        int s = numberOk ? NumberSex(number) : printedSex ? printedSex : NumberSex(number);
        out.sex = s == 1 ? "男" : s == 2 ? "女" : "";
        // The second recogniser, scoring each of the 56 names over its steps, reads the
        // nationality first: where it and Tesseract both name one and differ (a blurred or
        // shadowed photo, a grey copy whose toner thickens 汉 until it passes for 水, print
        // Tesseract was not made on), it is far more often the right one. Tesseract stands in
        // where it reads nothing (a character its list lacks). The box may cut into a
        // character the layout saw only in part: the second recogniser gets room around it,
        // cut back to the print.
        auto readOn = [&](const cv::Mat& print) {
            auto byLines = [&](const std::function<std::string()>& witness) {
                const int h = nationBox.height;
                const cv::Rect around(nationBox.x - h / 2, nationBox.y, nationBox.width + h / 2 + h, h);
                return linesNation(print(printSpan(print, around)), small, witness);
            };
            std::optional<std::string> tesseract; // read once, whoever asks first
            auto byTesseract = [&] {
                if (!tesseract) {
                    const cv::Mat crop = normalised(print(nationBox), nationBox.height, kHanHeight);
                    tesseract = readNation(small ? sharpened(crop) : crop);
                }
                return *tesseract;
            };
            std::string n = byLines(byTesseract);
            return n.empty() ? byTesseract() : n;
        };
        out.nation = readOn(card);
        if (out.nation.empty() && layout.anchored && front.size() == loc.front.image.size() &&
            cv::norm(front, loc.front.image, cv::NORM_INF) > 0) {
            // Lifting a copy's stamp may fade a short name lying under the stamp's rim to
            // nothing: the print as scanned, stamp and all, is read once more. Not where the
            // number line was not found: the boxes are guesses, and a second look costs much.
            cv::Mat raw = loc.front.image;
            if (turnedOver)
                cv::rotate(raw, raw, cv::ROTATE_180);
            raw = Straighten(raw, layout.angle, cv::INTER_LINEAR);
            if (raw.size() == card.size())
                out.nation = readOn(raw);
        }
    }
    if (mask & kBirth) {
        // An unchecked number's date still beats no date at all.
        Date d = numberOk ? NumberBirth(number) : printedBirth.valid() ? printedBirth : NumberBirth(number);
        if (!d.valid())
            d = readBirth;
        out.birth = FormatDate(d);
    }
    if (mask & kAddress) {
        const int county = numberOk ? std::atoi(number.substr(0, 6).c_str()) : 0;
        out.address = m_regions.correctAddress(addressRead, county);
    }
    if (mask & kNumber)
        out.number = number;
    if ((mask & kSignDate) && loc.hasBack)
        readValidity(loc.back.image, out);
    return out;
}

} // namespace idcard
