// cardgen: synthetic card scans with their ground truth, deterministic for a seed.
#include "cardpainter.h"
#include "cardrules.h"
#include "fonts.h"
#include "rng.h"
#include "scenes.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using idcard::Date;

namespace {

// The command line as parsed. Empty strings and -1 mean "not given", which lets main() tell an
// explicit 0 from a missing option when it fills in the --vary defaults. turnSet and qualitySet do
// the same for options whose default is a usable value.
struct Options {
    uint64_t seed = 1;
    int count = 1;
    std::string out = ".";
    std::string prefix = "card";
    std::string format = "jpg";
    std::string regions;
    Range dpi{300, 300};
    bool loose = false;
    Turn turn;
    bool turnSet = false;
    Range perspective{0, 0};
    Range blur{0, 0};
    Range noise{0, 0};
    Range brightness{0, 0};
    bool grey = false;
    Range quality{92, 92};
    bool qualitySet = false;
    bool bothSides = false;
    bool lightBed = false;
    // Variety beyond the plain card.
    bool vary = false;
    bool varyMore = false;
    std::string font, labelFont, weight, guilloche, bilingual, stamp, decoy;
    std::vector<std::string> excluded;
    double printShift = -1, valueShift = -1, washed = -1;
    Range bed, cardPx;
    bool photocopy = false, page = false, phone = false;
    PhoneOptions phoneOpts;

    // Decides whether a card leaves the plain look: styleFor() returns the default style and run()
    // skips varyIssue() when this is false. The shifts are tested with > 0, so both "not given"
    // (-1) and an explicit 0 count as plain.
    bool varied() const
    {
        return vary || !font.empty() || !labelFont.empty() || !guilloche.empty() || !bilingual.empty() ||
               printShift > 0 || valueShift > 0 || photocopy || page || phone || cardPx.set() || bed.set();
    }
};

const char* kUsage =
    "usage: cardgen [options]\n"
    "  --seed N            random seed (default 1)\n"
    "  --count N           number of scans (default 1)\n"
    "  --out DIR           output folder (default .)\n"
    "  --prefix NAME       file name prefix (default card)\n"
    "  --format jpg|tif|bmp\n"
    "  --dpi A[:B]         resolution, 100-1200, or a range drawn from per scan\n"
    "  --loose             card anywhere on a larger scan bed\n"
    "  --rotate any|quarter|A[:B]  rotation in degrees (any: 0-360; quarter: 0/90/180/270)\n"
    "  --perspective A[:B] corner displacement as a fraction of the card width\n"
    "  --blur A[:B]        Gaussian blur sigma in pixels at 300 dpi\n"
    "  --noise A[:B]       Gaussian noise sigma in grey levels\n"
    "  --brightness A[:B]  added to every level\n"
    "  --grey              grey scan instead of colour\n"
    "  --quality Q[:Q2]    JPEG quality (default 92)\n"
    "  --both-sides        the other side of the card beside the photo side\n"
    "  --light-bed         a white scan bed instead of a dark one\n"
    "  --bed L[:L2]        scan bed grey level (light levels: lid texture and edge shadow)\n"
    "  --regions FILE      administrative division table (default regions.json beside cardgen)\n"
    "print:\n"
    "  --font NAME|any     family of the values (default wqy-zenhei); NAME-bold for bold\n"
    "  --label-font NAME|any|same  family of the labels (default same)\n"
    "  --exclude-font NAME never drawn by any (repeatable)\n"
    "  --weight regular|bold|any   weight of the values (any: some bold, some bold names)\n"
    "  --print-shift MM    whole print shifted up to MM against the card's edge\n"
    "  --value-shift MM    values shifted up to MM against the labels\n"
    "  --guilloche waves|rosette|mesh|rings|any  background pattern, in other colours\n"
    "  --bilingual uyghur|tibetan|mongolian|any  a line of that script above each Chinese line\n"
    "  --vary              fonts, weights, shifts (2 mm, 1 mm) and patterns all drawn per card\n"
    "  --vary-more         --vary and other printers' habits: shifts up to 2.5 mm (values 1.5 mm),\n"
    "                      type size, line spacing, values nearer or further from their labels,\n"
    "                      the number's place and pitch, 2-4 character names, one to three\n"
    "                      address lines, longer nationalities, lighter or darker patterns, and\n"
    "                      a tight scan cut 3-5 %% too wide or too narrow\n"
    "scenes:\n"
    "  --photocopy         grey copy: low contrast, toner noise, uneven density, stamp\n"
    "  --stamp red|grey|any|none   the copy's stamp (default any)\n"
    "  --washed-photo P    chance the copy washes the portrait out (default 0.5 on copies)\n"
    "  --page              both sides anywhere on an A4 page at the resolution --dpi draws\n"
    "  --phone             a phone photo: perspective, desk or fabric, hand, shadow, falloff\n"
    "  --tilt DEG          phone: largest tilt of the card (default 30)\n"
    "  --fill A:B          phone: card width as a fraction of the frame (default 0.35:0.9)\n"
    "  --card-px A[:B]     card width in pixels (low resolution), instead of --dpi\n"
    "  --decoy blank|text|noise|any  pictures with no card in them\n"
    "fonts: ";

// Reads "A" or "A:B": "300" gives lo = hi = 300, "0.35:0.9" gives both ends. Text after the
// number, a missing second number and a reversed range are refused. r may already be partly
// overwritten on failure, which is fine for main() because it stops there.
bool parseRange(const char* s, Range& r)
{
    char* end = nullptr;
    r.lo = strtod(s, &end);
    if (end == s)
        return false;
    r.hi = r.lo;
    if (*end == ':') {
        const char* b = end + 1;
        r.hi = strtod(b, &end);
        if (end == b)
            return false;
    }
    return *end == 0 && r.hi >= r.lo;
}

// makeCard() picks from this by index, so adding or reordering entries changes the names a given
// seed produces. The two-character surnames are told apart by their length in varyPerson(), not by
// their place here.
const std::vector<std::string> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡",
    "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹",
    "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋", "蔡", "余", "杜", "叶", "程", "苏",
    "魏", "吕", "丁", "任", "沈", "姚", "卢", "姜", "崔", "钟", "谭", "陆", "汪", "范", "金",
    "石", "廖", "贾", "夏", "韦", "付", "方", "白", "邹", "孟", "熊", "秦", "邱", "江", "尹",
    "薛", "闫", "段", "雷", "侯", "龙", "史", "陶", "黎", "贺", "顾", "毛", "郝", "龚", "邵",
    "万", "钱", "严", "覃", "武", "戴", "莫", "孔", "向", "汤", "欧阳", "司马", "诸葛", "上官"};

// One pool of single characters, not of words. A character that occurs more than once, such as 伟,
// is drawn that much more often.
const std::string kGiven =
    "伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂英华建国志红玉梅文斌宇浩凯鹏辉婷雪琳晨"
    "欣怡子涵梓轩佳琪雨萱思远博文俊豪嘉诚宏伟丹丹晓东海燕春生秋菊冬梅振华立新玉兰金凤德明"
    "永刚建军淑珍桂芝凤英秀兰志强晓明学军慧敏丽娟少华家豪一鸣天宇浩然若曦欣然梦瑶雅琴亚楠"
    "荣昌耀祖光辉成龙小龙大伟云飞鑫磊晶晶铭泽";

const std::vector<std::string> kRoads = {
    "人民路", "解放路", "建设路", "中山路", "和平街", "新华路", "胜利街", "文化路", "朝阳路",
    "光明路", "幸福路", "团结路", "长江路", "黄河路", "青年路", "公园路", "东风路", "南京路",
    "北京路", "迎宾大道", "滨江路", "花园街", "工农路", "红旗街", "育才路", "健康路"};
const std::vector<std::string> kTowns = {"城关镇", "新华镇", "太平乡", "红星乡", "东关街道",
                                         "城东镇", "河口镇", "石桥镇", "大兴乡", "清河镇",
                                         "长安街道", "白沙镇", "马庄乡", "柳河镇", "青山镇"};
const std::vector<std::string> kVillages = {"王家", "李庄", "张营", "杨树", "桃园", "刘集",
                                            "东坡", "西沟", "南湾", "北岗", "前进", "新民",
                                            "上河", "下寨", "梨花", "高桥"};
const std::vector<std::string> kEstates = {"阳光", "锦绣", "金色", "翠苑", "华庭", "紫荆",
                                           "海棠", "丽景", "御景", "康乐", "书香", "怡和"};

std::string givenChar(Rng& rng)
{
    // Indexing the UTF-8 bytes would cut characters apart, so the draw is made on whole code
    // points and the result converted back.
    std::u32string all = idcard::ToU32(kGiven);
    return idcard::ToUtf8(std::u32string(1, all[rng.below(all.size())]));
}

// Breaks an address into printed lines by adding up character widths. Empty text gives no lines at
// all, and the number of lines is not limited here, which lets varyPerson() use the count to test
// whether a longer address still fits.
std::vector<std::string> wrapLines(const std::string& text)
{
    std::u32string u = idcard::ToU32(text);
    std::vector<std::string> lines;
    // 11 characters a line; two ASCII digits take about the room of one character.
    std::u32string line;
    double width = 0;
    for (char32_t c : u) {
        double cw = c < 0x80 ? 0.55 : 1.0;
        // The extra 0.01 absorbs rounding in the sum: 11 Chinese characters, or 20 digits at 0.55
        // each, come to 11 and stay on one line, while a twelfth Chinese character opens the next.
        if (width + cw > 11.01) {
            lines.push_back(idcard::ToUtf8(line));
            line.clear();
            width = 0;
        }
        line += c;
        width += cw;
    }
    if (!line.empty())
        lines.push_back(idcard::ToUtf8(line));
    return lines;
}

std::vector<std::string> wrapAddress(const std::string& text)
{
    std::vector<std::string> lines = wrapLines(text);
    // Text past the third line is dropped from the data too, so the address in the ground truth is
    // what the card shows.
    if (lines.size() > 3)
        lines.resize(3);
    return lines;
}

std::string dotted(const Date& d)
{
    // Ten characters and the terminator for a four-digit year, as in 2015.03.09.
    char buf[16];
    snprintf(buf, sizeof buf, "%04d.%02d.%02d", d.y, d.m, d.d);
    return buf;
}

// Issued at the age the data says, valid for the term that age sets: under 16 five years,
// to 25 ten, to 45 twenty, after that for good.
void setTerm(CardData& c)
{
    // Counts full years. Born 1999-08-10 and issued 2015-03-01, the difference of 16 drops to 15
    // because the birthday has not come yet, and the card gets the five-year term.
    int age = c.validFrom.y - c.birth.y;
    if (c.validFrom.m < c.birth.m || (c.validFrom.m == c.birth.m && c.validFrom.d < c.birth.d))
        --age;
    const int term = age < 16 ? 5 : age <= 25 ? 10 : age <= 45 ? 20 : 0;
    // A cleared date stands for a long-term card, so it must be reset even when an earlier call
    // had set an end date.
    c.validTo = {};
    if (term)
        c.validTo = {c.validFrom.y + term, c.validFrom.m,
                     std::min(c.validFrom.d, idcard::DaysInMonth(c.validFrom.y + term, c.validFrom.m))};
}

// Children get cards too; the varied cards include them.
void varyIssue(CardData& c, Rng& vary)
{
    // Births after 2008 reach 16 later than 2024, so makeCard() could only pin their issue to
    // 2024; here they are given a year in childhood. Of those born from 1999 to 2008, about a
    // fifth are issued as children as well.
    if (c.birth.y + 16 > 2024 || (c.birth.y >= 1999 && vary.chance(0.2))) {
        // The number of issue years to choose from, starting at age 5. Born 2012: min(11, 8) = 8,
        // so 2017 to 2024. Born 1999: 11, so 2004 to 2014, which keeps every such year below the
        // sixteenth.
        const int span = std::max(1, std::min(11, 2024 - c.birth.y - 5 + 1));
        c.validFrom.y = std::min(2024, std::max(2004, c.birth.y + 5 + vary.below(span)));
        c.validFrom.m = 1 + vary.below(12);
        // The day is drawn after year and month because its upper limit depends on both.
        c.validFrom.d = 1 + vary.below(idcard::DaysInMonth(c.validFrom.y, c.validFrom.m));
    }
    setTerm(c);
}

// Names, nationalities and addresses of the lengths the plain card seldom shows: two and
// four characters, two or three for the nationality, an address of one short line or three.
void varyPerson(CardData& c, Rng& vary)
{
    // Birth, sex and number stay as makeCard() set them, so the number still agrees with the rest
    // of the card. The surnames are split by code points, since one Chinese character takes three
    // bytes.
    std::vector<std::string> single, compound;
    for (const std::string& s : kSurnames)
        (idcard::ToU32(s).size() == 1 ? single : compound).push_back(s);
    // Below 0.3 the name becomes two characters long, below 0.55 four, and the remaining 45 % keep
    // the plain card's name.
    const double k = vary.uniform(0, 1);
    if (k < 0.3) {
        c.name = vary.pick(single) + givenChar(vary);
    } else if (k < 0.55) {
        // Both ways reach four characters: a compound surname with two given characters, or a
        // single one with three.
        const bool two = vary.chance(0.5);
        c.name = two ? vary.pick(compound) : vary.pick(single);
        for (int i = 0; i < (two ? 2 : 3); ++i)
            c.name += givenChar(vary);
    }
    if (vary.chance(0.5)) {
        std::vector<std::string> longer;
        for (const std::string& n : idcard::Nations())
            if (const size_t len = idcard::ToU32(n).size(); len == 2 || len == 3)
                longer.push_back(n);
        c.nation = vary.pick(longer);
    }
    // The lines are one address merely wrapped, so they are joined before it is changed and
    // wrapped again at the end. The joined text already fits three lines because makeCard() cut it
    // to that.
    std::string addr;
    for (const std::string& l : c.addressLines)
        addr += l;
    const double a = vary.uniform(0, 1);
    if (a < 0.3) {
        // Three full lines: more of a building's address, as long as it fits three lines.
        for (int i = 0; i < 4 && wrapLines(addr).size() < 3; ++i) {
            std::string more = vary.pick(kEstates) + "小区" + std::to_string(1 + vary.below(30)) + "栋" +
                               std::to_string(101 + vary.below(1800)) + "室";
            // When the full estate, building and room would spill onto a fourth line, a short unit
            // number is tried instead. If that spills too, the address is left as it is, so
            // nothing added here is later cut off by wrapAddress().
            if (wrapLines(addr + more).size() > 3)
                more = std::to_string(1 + vary.below(9)) + "单元";
            if (wrapLines(addr + more).size() > 3)
                break;
            addr += more;
        }
    } else if (a < 0.5) {
        // One short line: the county (or the city's district) and a house on a road.
        std::u32string u = idcard::ToU32(addr);
        // Where the part after the province begins. It stays 0 when the address names neither an
        // autonomous region nor a province. Skipping past 自治区 also keeps its last character from
        // being taken for a district's end below.
        size_t from = 0;
        for (const char32_t* mark : {U"自治区", U"省"})
            if (const size_t at = u.find(mark); at != std::u32string::npos) {
                from = at + std::char_traits<char32_t>::length(mark);
                break;
            }
        size_t to = std::u32string::npos;
        // The search starts at the third character, so a name of at least two characters precedes
        // the ending. In 浙江省台州市黄岩区, from is 3, the scan begins at index 5 and finds 区 at 8, so to
        // is 9.
        for (size_t i = from + 2; i < u.size() && to == std::u32string::npos; ++i)
            if (u[i] == U'县' || u[i] == U'区' || u[i] == U'旗')
                to = i + 1;
        // With no county or district ending found, the address keeps its original text.
        if (to != std::u32string::npos) {
            // The city and county, or the county alone when both make the line too long.
            const std::u32string division = u.substr(from, to - from);
            // The city's name ends at the first of these; a bare 州 is no end (台州市, 兰州市).
            size_t city = std::u32string::npos;
            // Yields the index of the ending's last character, and the smallest one wins. For
            // 台州市黄岩区 it is 2, so what follows from index 3 is 黄岩区.
            for (const std::u32string_view mark : {U"市", U"盟", U"自治州", U"地区"})
                if (const size_t at = division.find(mark); at != std::u32string::npos)
                    city = std::min(city, at + mark.size() - 1);
            const std::string house = vary.pick(kRoads) + std::to_string(1 + vary.below(200)) + "号";
            // The first candidate that fits one line is taken. With 人民路100号 (5.65 wide), 台州市黄岩区
            // makes 11.65 and is too long, while 黄岩区 makes 8.65 and fits. The bare county is
            // offered only if at least two characters follow the city; if neither fits, the
            // address is unchanged.
            for (const std::u32string& part :
                 {division, city != std::u32string::npos && city + 3 <= division.size() ? division.substr(city + 1) : division})
                if (const std::string shortAddr = idcard::ToUtf8(part) + house; wrapLines(shortAddr).size() == 1) {
                    addr = shortAddr;
                    break;
                }
        }
    }
    c.addressLines = wrapAddress(addr);
}

// Builds one consistent person from the plain stream. The order of the draws is part of the
// output: an extra or moved draw shifts every later value and changes the cards of existing seeds,
// which is why variations are applied afterwards from the other stream. counties must not be
// empty.
CardData makeCard(Rng& rng, const idcard::RegionTable& regions, const std::vector<int>& counties)
{
    CardData c;
    c.sex = rng.chance(0.5) ? "男" : "女";
    c.name = rng.pick(kSurnames);
    // The later 5 % draw overrides this one, so one given character comes up in 28.5 % of names,
    // two in 66.5 % and three in 5 %.
    int given = rng.chance(0.3) ? 1 : 2;
    if (rng.chance(0.05))
        given = 3;
    for (int i = 0; i < given; ++i)
        c.name += givenChar(rng);
    const auto& nations = idcard::Nations();
    // The first entry gets 60 % of the cards; the other draw starts at index 1, so it cannot add
    // to that share.
    c.nation = rng.chance(0.6) ? nations[0] : nations[1 + rng.below(nations.size() - 1)];
    // Gives 1935 to 2014, the range that the child cases in varyIssue() are built around.
    c.birth.y = 1935 + rng.below(80);
    c.birth.m = 1 + rng.below(12);
    c.birth.d = 1 + rng.below(idcard::DaysInMonth(c.birth.y, c.birth.m));

    const int home = counties[rng.below(counties.size())];
    std::string addr = regions.addressPrefix(home);
    // Three equally likely shapes: a house on a road, a village group in a town, and a flat in an
    // estate. They differ in length and in how digits mix with characters, which moves the line
    // breaks.
    switch (rng.below(3)) {
    case 0:
        addr += rng.pick(kRoads) + std::to_string(1 + rng.below(400)) + "号";
        if (rng.chance(0.5))
            addr += std::to_string(1 + rng.below(20)) + "栋" + std::to_string(101 + rng.below(1500)) +
                    "室";
        break;
    case 1:
        addr += rng.pick(kTowns) + rng.pick(kVillages) + "村" + std::to_string(1 + rng.below(12)) +
                "组";
        if (rng.chance(0.4))
            addr += std::to_string(1 + rng.below(90)) + "号";
        break;
    default:
        addr += rng.pick(kEstates) + "小区" + std::to_string(1 + rng.below(30)) + "栋" +
                std::to_string(1 + rng.below(6)) + "单元" + std::to_string(101 + rng.below(1800)) +
                "室";
        break;
    }
    c.addressLines = wrapAddress(addr);

    // Most people are registered where they live; others moved.
    const int origin = rng.chance(0.7) ? home : counties[rng.below(counties.size())];
    char buf[32];
    // The last of the three digits carries the sex: doubling gives an even value from 0 to 998,
    // and a man's gets one more. A draw of 123 becomes 247 for a man and 246 for a woman.
    int seq = rng.below(500) * 2 + (c.sex == "男" ? 1 : 0);
    // Zero padding keeps the fields in place: six digits of region, eight of birth (1990-03-07 is
    // 19900307) and three of sequence, 17 in all.
    snprintf(buf, sizeof buf, "%06d%04d%02d%02d%03d", origin, c.birth.y, c.birth.m, c.birth.d, seq);
    c.number = buf;
    // Computed from the 17 digits before it, so it has to come last; changing the region, birth or
    // sequence afterwards would make the number invalid.
    c.number += idcard::CheckChar(c.number);

    // Issued at 16 or later, valid for a term set by the age at issue.
    int from = std::max(c.birth.y + 16, 2004);
    // Someone born in 1970 gets 2004 to 2023. For someone born in 2012, from is 2028 and the span
    // is held at 1, so the year comes out as 2028 and the next step pulls it back to 2024.
    c.validFrom.y = from + rng.below(std::max(1, 2024 - from));
    if (c.validFrom.y > 2024)
        c.validFrom.y = 2024;
    c.validFrom.m = 1 + rng.below(12);
    c.validFrom.d = 1 + rng.below(idcard::DaysInMonth(c.validFrom.y, c.validFrom.m));
    // Needs the final birth and issue dates, since the term depends on the age between them.
    setTerm(c);
    std::string place = regions.name(home);
    c.authority = place + "公安局";
    // One draw stands for the whole portrait, so this stream advances by the same amount whatever
    // the picture needs.
    c.portraitSeed = rng.next();
    return c;
}


// The conversion gives a known layout of three bytes a pixel whatever format the painter used.
// OpenCV expects blue first, hence the channel swap.
cv::Mat toMat(const QImage& img)
{
    QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    // This matrix borrows the QImage's memory, and Qt pads rows to four bytes, so the row length
    // must be passed along. The borrowed view ends with the function; the swap writes into bgr,
    // which owns its pixels and can be returned.
    cv::Mat m(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
              rgb.bytesPerLine());
    cv::Mat bgr;
    cv::cvtColor(m, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

std::string jsonEscape(const std::string& s)
{
    std::string o;
    for (char c : s) {
        // Chinese text passes through untouched: the bytes of a multi-byte UTF-8 character are all
        // 0x80 or above and cannot match either sign.
        if (c == '"' || c == '\\')
            o += '\\';
        o += c;
    }
    return o;
}

// Writes the corners in their stored order, which for compose() is the card's own top left, top
// right, bottom right and bottom left, however the card is turned in the image.
std::string quadJson(const Quad& q)
{
    std::ostringstream s;
    s << "[";
    for (size_t k = 0; k < q.size(); ++k)
        s << (k ? ", " : "") << "[" << q[k].x << ", " << q[k].y << "]";
    s << "]";
    return s.str();
}

// A tight scan cut by the scanner's software 3-5 % too wide (a strip of the bed, lid or
// dark, round the card) or too narrow (the card's rim lost), unevenly between the sides.
// Moves the card's corners with the cut.
void cutScan(cv::Mat& img, Quad& card, Rng& vary)
{
    // One sign serves both directions, so a cut is too wide or too narrow on all four sides
    // together. At 1000 columns, 4 % and sx 0.25 give left 10 and right 30, or -10 and -30 for a
    // narrow cut.
    const double wide = vary.chance(0.5) ? 1 : -1;
    const double tx = wide * vary.uniform(0.03, 0.05) * img.cols, ty = wide * vary.uniform(0.03, 0.05) * img.rows;
    // Keeping the shares between 0.2 and 0.8 makes the cut uneven without giving one side the
    // whole of it.
    const double sx = vary.uniform(0.2, 0.8), sy = vary.uniform(0.2, 0.8);
    const int left = int(std::lround(tx * sx)), right = int(std::lround(tx * (1 - sx)));
    const int top = int(std::lround(ty * sy)), bottom = int(std::lround(ty * (1 - sy)));
    const int bed = vary.chance(0.6) ? 225 + vary.below(26) : 20 + vary.below(40);
    cv::Mat grown;
    // Positive amounts are added here and negative ones count as 0; the rectangle below does the
    // reverse. With left -10 and right -30, nothing is added and the kept part starts at column 10
    // and is 960 wide.
    cv::copyMakeBorder(img, grown, std::max(0, top), std::max(0, bottom), std::max(0, left), std::max(0, right),
                       cv::BORDER_CONSTANT, cv::Scalar(bed, bed, bed));
    const cv::Rect keep(std::max(0, -left), std::max(0, -top), grown.cols - std::max(0, -left) - std::max(0, -right),
                        grown.rows - std::max(0, -top) - std::max(0, -bottom));
    // The clone gives img its own pixels; without it, the result would remain a window into the
    // larger bordered picture.
    img = grown(keep).clone();
    // After a narrow cut, the shift is negative and corners end up outside the image. That is
    // intended: they mark where the card's edge would be, not where the picture stops.
    for (auto& p : card)
        p += cv::Point2f(float(left), float(top));
}

// Places the card images on a scan bed: returns the canvas and each card's four corners.
cv::Mat compose(Rng& rng, Rng& vary, const Options& o, const std::vector<cv::Mat>& cards, double dpi,
                std::vector<Quad>& corners, double& angleOut)
{
    // Quarter turns come from the variation stream; the other two cases draw from the plain one.
    const double angle = o.turn.quarter ? PickAngle(vary, o.turn)
                         : o.turn.any   ? rng.uniform(0, 360)
                                        : rng.uniform(o.turn.range);
    angleOut = angle;
    const double persp = rng.uniform(o.perspective);
    // With y pointing down, a positive angle turns the card clockwise as seen: at 90 degrees a
    // point to the right of the centre moves below it.
    const double a = angle * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    // Cards stacked vertically (both sides), then the group turned as one.
    const int cw = cards[0].cols, ch = cards[0].rows;
    const double gap = 0.15 * ch;
    std::vector<Quad> local;
    double gh = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        float y = static_cast<float>(i * (ch + gap));
        local.push_back({{0, y}, {float(cw), y}, {float(cw), y + ch}, {0, y + float(ch)}});
        gh = y + ch;
    }
    std::vector<Quad> turned = local;
    float minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9;
    for (auto& quad : turned) {
        for (auto& p : quad) {
            // Turning about the middle of the group keeps two sides in line with each other;
            // turning each card about its own centre would break the stack.
            double x = p.x - cw / 2.0, y = p.y - gh / 2.0;
            p = cv::Point2f(float(x * ca - y * sa), float(x * sa + y * ca));
            // Every corner moves on its own by up to persp card widths each way, which turns the
            // rectangle into a general four-sided shape. The bounds are taken after the move, so
            // displaced corners still fall inside the canvas.
            p.x += float(rng.uniform(-persp, persp) * cw);
            p.y += float(rng.uniform(-persp, persp) * cw);
            minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
            miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
        }
    }
    const double bw = maxx - minx, bh = maxy - miny;
    int W, H;
    double offx, offy;
    if (o.loose) {
        // The bed is larger than the cards' bounds by 0.3 to 1.2 card widths each way, and the
        // group lands anywhere in that room. Subtracting minx and miny first brings the bounds to
        // the origin.
        W = static_cast<int>(bw + cw * rng.uniform(0.3, 1.2));
        H = static_cast<int>(bh + cw * rng.uniform(0.3, 1.2));
        offx = rng.uniform(0, W - bw) - minx;
        offy = rng.uniform(0, H - bh) - miny;
    } else {
        // One upright, undistorted card gets no margin and fills the canvas exactly. In other
        // cases, 1 % of the card width keeps slanted edges off the border; 1000 pixels of card
        // give 10 on each side.
        const double m = cards.size() > 1 || angle != 0 || persp > 0 ? 0.01 * cw : 0;
        W = static_cast<int>(std::ceil(bw + 2 * m));
        H = static_cast<int>(std::ceil(bh + 2 * m));
        offx = m - minx;
        offy = m - miny;
    }
    cv::Mat canvas(H, W, CV_8UC3);
    // An explicit --bed wins over --light-bed. Its level comes from the variation stream, while
    // the dark default uses the plain stream.
    const int bed = o.bed.set() ? static_cast<int>(vary.uniform(o.bed))
                    : o.lightBed ? 238
                                 : static_cast<int>(rng.uniform(15, 70));
    // Channels are blue, green, red, so the bed is very slightly reddish; the cap keeps a level
    // above 252 within a byte.
    canvas.setTo(cv::Scalar(bed, bed, std::min(255, bed + 3)));
    corners.clear();
    for (size_t i = 0; i < cards.size(); ++i) {
        Quad dst = turned[i];
        for (auto& p : dst)
            p += cv::Point2f(float(offx), float(offy));
        corners.push_back(dst);
    }
    // The corners must be final by now, and the cards must not be drawn yet, or the bed's shading
    // would be laid over them. A plain --light-bed stays flat, because o.bed is not set for it.
    if (o.bed.set() && bed > 150)
        LightBed(canvas, corners, dpi, vary);
    for (size_t i = 0; i < cards.size(); ++i) {
        const Quad& dst = corners[i];
        Quad src = {{0, 0}, {float(cw), 0}, {float(cw), float(ch)}, {0, float(ch)}};
        cv::Mat M = cv::getPerspectiveTransform(src, dst);
        // The transparent border mode leaves pixels outside the warped card alone. With a constant
        // border, each card would wipe out the bed and the card drawn before it.
        cv::warpPerspective(cards[i], canvas, M, canvas.size(), cv::INTER_LINEAR,
                            cv::BORDER_TRANSPARENT);
    }
    return canvas;
}

// Low saturation keeps the tint near white so the print stays readable; lo and hi bound the
// brightness, not the hue.
QColor pastel(Rng& r, double lo, double hi)
{
    return QColor::fromHsvF(float(r.uniform(0, 1)), float(r.uniform(0.03, 0.14)), float(r.uniform(lo, hi)));
}

// Font choices after checking, as indices into CardFonts(). -1 stays where the choice is left to a
// draw per card, or where the label takes the value's font.
struct Fonts {
    std::vector<int> pool; // CJK fonts "any" draws from
    int value = -1, label = -1;
    bool valueBold = false, labelSame = true;
    QString uyghur, tibetan;
};

PrintStyle styleFor(const Options& o, const Fonts& f, Rng& vary)
{
    PrintStyle st;
    // Returns before the first draw, which leaves the defaults in place and the variation stream
    // untouched.
    if (!o.varied())
        return st;
    const auto& all = CardFonts();
    // f.value is valid here whenever the option is not "any", because resolveFonts() has stopped
    // the run otherwise. The same holds for f.label, unless labelSame makes the label reuse vi,
    // including a vi just drawn.
    const int vi = o.font == "any" ? f.pool[vary.below(f.pool.size())] : f.value;
    st.valueFont = all[vi].family;
    // Bold can come from the font's name, from the weight option or from a draw. The draw happens
    // only for "any", at 30 %.
    st.valueBold = f.valueBold || o.weight == "bold" || (o.weight == "any" && vary.chance(0.3));
    st.nameBold = o.weight == "any" && vary.chance(0.25);
    const int li = o.labelFont == "any" ? f.pool[vary.below(f.pool.size())] : f.labelSame ? vi : f.label;
    st.labelFont = all[li].family;
    if (o.printShift > 0)
        st.printShift = QPointF(vary.uniform(-o.printShift, o.printShift), vary.uniform(-o.printShift, o.printShift));
    if (o.valueShift > 0)
        st.valueShift = QPointF(vary.uniform(-o.valueShift, o.valueShift), vary.uniform(-o.valueShift, o.valueShift));
    if (!o.guilloche.empty()) {
        static const char* names[] = {"waves", "rosette", "mesh", "rings"};
        // Drawn even when a pattern is named and then replaced, so naming one leaves the colours
        // and everything after it as they would be with "any".
        int g = vary.below(4);
        for (int k = 0; k < 4; ++k)
            if (o.guilloche == names[k])
                g = k;
        // The names above stand in the order of the Guilloche values; the two lists have to change
        // together.
        st.guilloche = static_cast<Guilloche>(g);
        st.frontTint = pastel(vary, 0.93, 0.99);
        st.backTint = pastel(vary, 0.93, 0.99);
        st.farTint = pastel(vary, 0.93, 0.99);
        st.lineA = QColor::fromHsvF(float(vary.uniform(0, 1)), float(vary.uniform(0.25, 0.6)), float(vary.uniform(0.75, 0.95)),
                                    float(vary.uniform(0.18, 0.32)));
        st.lineB = QColor::fromHsvF(float(vary.uniform(0, 1)), float(vary.uniform(0.25, 0.6)), float(vary.uniform(0.75, 0.95)),
                                    float(vary.uniform(0.18, 0.32)));
    }
    if (!o.bilingual.empty()) {
        // The numbers are the Script values, with None at 0, so a random pick starts at 1.
        // Mongolian gets no font name, which PrintStyle defines as drawn strokes.
        const int s = o.bilingual == "uyghur" ? 1 : o.bilingual == "tibetan" ? 2 : o.bilingual == "mongolian" ? 3 : 1 + vary.below(3);
        st.script = static_cast<Script>(s);
        st.scriptFont = s == 1 ? f.uyghur : s == 2 ? f.tibetan : QString();
    }
    st.washedPhoto = vary.chance(o.washed);
    st.fullEmblem = true;
    // The pattern and the second script's words hang on this one number, so the style holds all
    // that is needed to paint both sides alike.
    st.seed = vary.next();
    if (o.varyMore) {
        st.typeScale = vary.uniform(0.85, 1.15);
        st.lineSpacing = vary.uniform(0.88, 1.12);
        st.valueGap = vary.uniform(-0.025, 0.035);
        st.numberScale = vary.uniform(0.95, 1.04);
        st.numberShift = QPointF(vary.uniform(-0.015, 0.005), vary.uniform(-0.012, 0.012));
        // Half the cards get a fainter or equal pattern and half an equal or stronger one; a
        // single draw from 0.4 to 2.5 would favour the strong side.
        st.patternStrength = vary.chance(0.5) ? vary.uniform(0.4, 1) : vary.uniform(1, 2.5);
        // Another generator's number: the values' own digits, at their own advance or spread.
        if (vary.chance(0.3)) {
            st.numberFont = st.valueFont;
            st.numberWidth = vary.chance(0.5) ? 0 : vary.uniform(0.45, 0.56);
        }
    }
    return st;
}

const char* guillocheName(Guilloche g)
{
    // No default case, so compilers that check enum switches can point out a value added without a
    // name here.
    switch (g) {
    case Guilloche::Waves:
        return "waves";
    case Guilloche::Rosette:
        return "rosette";
    case Guilloche::Mesh:
        return "mesh";
    case Guilloche::Rings:
        return "rings";
    }
    return "";
}

const char* scriptName(Script s)
{
    switch (s) {
    case Script::None:
        return "";
    case Script::Uyghur:
        return "uyghur";
    case Script::Tibetan:
        return "tibetan";
    case Script::Mongolian:
        return "mongolian";
    }
    return "";
}

bool writeImage(const fs::path& path, const cv::Mat& img, const std::string& format, int quality)
{
    std::vector<int> params;
    // The encoder follows from the file extension, which run() builds from the same format string.
    // The quality means something to JPEG alone; TIFF and BMP get OpenCV's own settings.
    if (format == "jpg")
        params = {cv::IMWRITE_JPEG_QUALITY, quality};
    if (!cv::imwrite(path.string(), img, params)) {
        fprintf(stderr, "cardgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Resolves the font options; prints what is wrong and returns false when a font is unknown,
// excluded yet asked for, or not installed.
bool resolveFonts(const Options& o, Fonts& f)
{
    const auto& all = CardFonts();
    // Problems are collected instead of ending at the first one, so one run lists every font to
    // install or rename.
    bool ok = true;
    std::vector<int> excluded;
    for (const std::string& e : o.excluded) {
        // FindCardFont() strips the weight, so excluding noto-sans-bold excludes the whole family,
        // regular included.
        const int k = FindCardFont(e);
        if (k < 0) {
            fprintf(stderr, "cardgen: unknown font %s\n", e.c_str());
            ok = false;
        }
        excluded.push_back(k);
    }
    auto isExcluded = [&](int k) { return std::find(excluded.begin(), excluded.end(), k) != excluded.end(); };
    auto need = [&](int k) {
        if (!LoadCardFont(all[k])) {
            fprintf(stderr, "cardgen: font %s (%s) is not installed\n", all[k].key.c_str(),
                    all[k].family.toUtf8().constData());
            ok = false;
        }
    };
    auto named = [&](const std::string& name, int& index, bool* bold) {
        index = FindCardFont(name, bold);
        // The OCR-B font is kept for the number and is refused here as if its name were unknown.
        if (index < 0 || all[index].key == "ocr-b") {
            fprintf(stderr, "cardgen: unknown font %s\n", name.c_str());
            ok = false;
        } else if (isExcluded(index)) {
            fprintf(stderr, "cardgen: font %s is excluded\n", name.c_str());
            ok = false;
        } else {
            need(index);
        }
    };
    // The pool keeps the table's order, so which font a seed draws depends on the exclusions
    // given.
    for (size_t k = 0; k < all.size(); ++k)
        if (all[k].key != "ocr-b" && !isExcluded(static_cast<int>(k)))
            f.pool.push_back(static_cast<int>(k));
    // Needed by every run whatever the options, since the default style prints the number in it.
    need(FindCardFont("ocr-b"));
    const bool anyUsed = o.font == "any" || o.labelFont == "any" || !o.decoy.empty();
    // All fonts in the pool must be present, not just those that happen to be drawn. Dropping a
    // missing one quietly would shift the indices, and the same seed would give other cards on
    // another machine.
    if (anyUsed) {
        if (f.pool.empty()) {
            fprintf(stderr, "cardgen: every font is excluded\n");
            ok = false;
        }
        for (int k : f.pool)
            need(k);
    }
    // The default font goes through the same checks, so excluding wqy-zenhei without naming
    // another font is an error.
    if (o.font != "any")
        named(o.font.empty() ? "wqy-zenhei" : o.font, f.value, &f.valueBold);
    f.labelSame = o.labelFont.empty() || o.labelFont == "same";
    if (!f.labelSame && o.labelFont != "any")
        named(o.labelFont, f.label, nullptr);
    // Uyghur is written in Arabic letters, hence that writing system. An empty name is accepted,
    // since PrintStyle falls back to drawn strokes.
    f.uyghur = ScriptFamily(QFontDatabase::Arabic, QStringLiteral("DejaVu Sans"));
    f.tibetan = ScriptFamily(QFontDatabase::Tibetan, QString());
    return ok;
}

// Makes the pictures in order: data, style, painted sides, scene, copy effects, blur, noise, grey,
// file, ground truth. Returns 3 for a font problem, 2 for the division table and 1 when an image
// cannot be written; images finished before that stay on disk.
int run(const Options& o)
{
    Fonts fonts;
    if (!resolveFonts(o, fonts))
        return 3;
    idcard::RegionTable regions;
    std::string table = o.regions;
    if (table.empty()) {
        char exe[4096];
        // readlink() does not add a terminator, so one byte is held back for it and set from the
        // returned length.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = 0;
            table = (fs::path(exe).parent_path() / "regions.json").string();
        }
    }
    if (!regions.load(table)) {
        fprintf(stderr, "cardgen: cannot read the division table %s\n", table.c_str());
        return 2;
    }
    std::vector<int> counties;
    // Walks province, prefecture and county, and keeps counties that have an address prefix, as
    // makeCard() starts each address with it.
    for (int p : regions.children(0)) {
        if (p >= 710000) // outside the mainland card system
            continue;
        for (int pref : regions.children(p))
            for (int c : regions.children(pref))
                if (!regions.addressPrefix(c).empty())
                    counties.push_back(c);
    }
    // makeCard() draws an index below the list's size, which needs at least one entry.
    if (counties.empty()) {
        fprintf(stderr, "cardgen: the division table has no counties\n");
        return 2;
    }
    fs::create_directories(o.out);
    const auto& allFonts = CardFonts();
    for (int i = 0; i < o.count; ++i) {
        // Each picture has its own generator, so it depends on the seed and its index alone: the
        // first five of --count 100 equal those of --count 5. Neighbouring seeds lie 1000003
        // apart, so seed 1 meets seed 2's pictures only from index 1000003 on.
        Rng rng(o.seed * 1000003ULL + i);
        // Everything beyond the plain card draws from its own stream, so plain cards stay as
        // they always were.
        Rng vary((o.seed * 1000003ULL + i) ^ 0x6a09e667f3bcc909ULL);
        char base[64];
        snprintf(base, sizeof base, "%s%04d", o.prefix.c_str(), i + 1);
        const fs::path imgPath = fs::path(o.out) / (std::string(base) + "." + o.format);
        if (!o.decoy.empty()) {
            static const char* kinds[] = {"blank", "text", "noise"};
            // "any" takes turns instead of drawing, so every three pictures in a row hold one of
            // each kind.
            const std::string kind = o.decoy == "any" ? kinds[i % 3] : o.decoy;
            const QString family = allFonts[fonts.pool[vary.below(fonts.pool.size())]].family;
            cv::Mat img = Decoy(kind, family, vary);
            if (o.grey)
                cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
            if (!writeImage(imgPath, img, o.format, static_cast<int>(o.quality.lo)))
                return 1;
            std::ofstream js(fs::path(o.out) / (std::string(base) + ".json"));
            js << "{\"image\": \"" << jsonEscape(imgPath.filename().string()) << "\", \"card\": false, \"decoy\": \""
               << kind << "\"}\n";
            continue;
        }
        CardData card = makeCard(rng, regions, counties);
        // Issue dates first, then the person, then the style: all three use the same stream, so
        // swapping them would change every varied card.
        if (o.varied())
            varyIssue(card, vary);
        if (o.varyMore)
            varyPerson(card, vary);
        double dpi = rng.uniform(o.dpi);
        const PrintStyle style = styleFor(o, fonts, vary);
        // A page shows both sides even without --both-sides, so the back must be painted and
        // described for it too.
        const bool back = o.bothSides || o.page;
        double renderDpi = dpi;
        int cardPx = 0;
        if (o.cardPx.set()) {
            // A card is 85.6 mm wide, so 856 pixels amount to 254 dpi. Painting at 300 and
            // resizing gives the softened strokes of a coarse picture; painting at the low
            // resolution would draw them crisp.
            cardPx = static_cast<int>(std::lround(vary.uniform(o.cardPx)));
            dpi = cardPx * 25.4 / 85.6;
            renderDpi = 300;
        } else if (o.phone) {
            renderDpi = 400; // sharp enough for a card filling most of the frame
        }
        cv::Mat front = toMat(PaintFront(card, renderDpi, style));
        cv::Mat backImg = back ? toMat(PaintBack(card, renderDpi, style)) : cv::Mat();
        if (cardPx) {
            // Taken from the painted width, so rounding in the painter does not shift the target
            // size. Area averaging keeps fine pattern lines from turning into moiré when
            // shrinking.
            const double f = double(cardPx) / front.cols;
            cv::resize(front, front, cv::Size(), f, f, cv::INTER_AREA);
            if (back)
                cv::resize(backImg, backImg, cv::Size(), f, f, cv::INTER_AREA);
        }
        Quad frontQuad, backQuad;
        double angle = 0;
        cv::Mat img;
        const char* scene = "scan";
        if (o.page) {
            scene = "page";
            img = ComposePage(vary, o.turn, front, backImg, dpi, frontQuad, backQuad, angle);
        } else if (o.phone) {
            scene = "phone";
            // The painting resolution says nothing about the photo's, so dpi is measured again
            // from the placed corners; the copy effects, the blur and the ground truth below
            // depend on it.
            img = ComposePhone(vary, o.phoneOpts, front, frontQuad, angle);
            // The resolution the card's top edge shows in the photo.
            dpi = std::hypot(frontQuad[1].x - frontQuad[0].x, frontQuad[1].y - frontQuad[0].y) * 25.4 / 85.6;
        } else {
            std::vector<cv::Mat> sides = {front};
            if (o.bothSides)
                sides.push_back(backImg);
            bool swapped = false;
            // The photo side comes first in half the pictures. compose() returns corners in
            // stacking order, so swapped is needed to tell which belong to the front.
            if (o.bothSides && rng.chance(0.5)) {
                std::swap(sides[0], sides[1]);
                swapped = true;
            }
            std::vector<Quad> corners;
            img = compose(rng, vary, o, sides, dpi, corners, angle);
            frontQuad = corners[swapped ? 1 : 0];
            if (o.bothSides)
                backQuad = corners[swapped ? 0 : 1];
            // Limited to a tight scan of one side: cutScan() moves one set of corners, and a loose
            // card already has bed around it.
            if (o.varyMore && !o.loose && !o.bothSides)
                cutScan(img, frontQuad, vary);
        }
        std::string stamp;
        // The copy and its stamp come before blur and noise, so those affect the stamp as they do
        // the print.
        if (o.photocopy) {
            Photocopy(img, dpi, vary);
            // The colour is drawn only when it was left open, and both sides then share it. The
            // back is stamped in half the cases.
            const std::string kind = o.stamp.empty() || o.stamp == "any" ? (vary.chance(0.5) ? "red" : "grey") : o.stamp;
            if (kind != "none") {
                Stamp(img, frontQuad, style.labelFont, kind == "red", vary);
                if (back && vary.chance(0.5))
                    Stamp(img, backQuad, style.labelFont, kind == "red", vary);
                stamp = kind;
            }
        }
        // The option counts pixels at 300 dpi, so the blur covers the same distance on the card at
        // other resolutions: sigma 1 becomes 2 at 600 dpi.
        const double scale = dpi / 300.0;
        const double blur = rng.uniform(o.blur) * scale;
        // Below this sigma, the filter would change next to nothing. The empty size lets OpenCV
        // derive the kernel from sigma.
        if (blur > 0.05)
            cv::GaussianBlur(img, img, cv::Size(0, 0), blur);
        const double bright = rng.uniform(o.brightness);
        const double noise = rng.uniform(o.noise);
        if (noise > 0 || bright != 0) {
            // Brightness is the mean of the noise, so one addition applies both. Floating point
            // holds sums outside a byte until the conversion back clamps them: 250 + 12 becomes
            // 255 and 4 - 10 becomes 0.
            cv::Mat n(img.size(), CV_32FC3);
            // OpenCV's generator gets its seed from ours, so the noise repeats with the card.
            cv::RNG cvr(rng.next());
            cvr.fill(n, cv::RNG::NORMAL, cv::Scalar::all(bright), cv::Scalar::all(noise));
            cv::Mat f;
            img.convertTo(f, CV_32FC3);
            f += n;
            f.convertTo(img, CV_8UC3);
        }
        // Left until last because the noise and the steps before it work on three channels.
        if (o.grey)
            cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
        int quality = static_cast<int>(o.quality.lo);
        // A range is drawn per picture, and a single value is used as given. A phone photo without
        // --quality gets 55 to 88 instead of the scan's 92.
        if (o.quality.hi > o.quality.lo)
            quality = static_cast<int>(std::lround(vary.uniform(o.quality)));
        else if (o.phone && !o.qualitySet)
            quality = static_cast<int>(std::lround(vary.uniform(55, 88)));
        if (!writeImage(imgPath, img, o.format, quality))
            return 1;
        // Joined without separators: the line breaks are the print's, not part of the address.
        std::string address;
        for (const auto& l : card.addressLines)
            address += l;
        std::ofstream js(fs::path(o.out) / (std::string(base) + ".json"));
        js << "{\"image\": \"" << jsonEscape(imgPath.filename().string()) << "\", \"card\": true, "
           << "\"name\": \"" << jsonEscape(card.name) << "\", \"sex\": \"" << card.sex
           << "\", \"nation\": \"" << card.nation << "\", \"birth\": \""
           << idcard::FormatDate(card.birth) << "\", \"address\": \"" << jsonEscape(address)
           << "\", \"number\": \"" << card.number << "\"";
        // What is printed on the back goes into the ground truth only when the back is in the
        // picture.
        if (back) {
            // setTerm() keeps the term as a plain difference of years, so 2015 to 2025 reads as
            // 10年. An invalid end date gives 0, which stands for 长期 in both fields.
            int years = card.validTo.valid() ? card.validTo.y - card.validFrom.y : 0;
            js << ", \"signDate\": \"" << idcard::FormatDate(card.validFrom)
               << "\", \"validTerm\": \"" << (years ? std::to_string(years) + "年" : "长期")
               << "\", \"validity\": \"" << dotted(card.validFrom) << "-"
               << (years ? dotted(card.validTo) : "长期") << "\", \"authority\": \""
               << jsonEscape(card.authority) << "\"";
        }
        js << ", \"scene\": \"" << scene << "\", \"font\": \"" << style.valueFont.toStdString()
           << "\", \"labelFont\": \"" << style.labelFont.toStdString() << "\", \"bold\": "
           << (style.valueBold ? "true" : "false") << ", \"guilloche\": \"" << guillocheName(style.guilloche)
           << "\", \"script\": \"" << scriptName(style.script) << "\", \"printShift\": [" << style.printShift.x()
           << ", " << style.printShift.y() << "], \"valueShift\": [" << style.valueShift.x() << ", "
           << style.valueShift.y() << "], \"stamp\": \"" << stamp << "\", \"width\": " << img.cols
           << ", \"height\": " << img.rows << ", \"quality\": " << quality;
        if (o.varyMore)
            js << ", \"typeScale\": " << style.typeScale << ", \"lineSpacing\": " << style.lineSpacing
               << ", \"valueGap\": " << style.valueGap << ", \"numberScale\": " << style.numberScale
               << ", \"numberFont\": \"" << style.numberFont.toStdString() << "\"";
        // dpi is the picture's final value, not the option's: adjusted for --card-px and measured
        // for --phone. "corners" repeats "front", so a reader of either key finds the photo side.
        js << ", \"dpi\": " << dpi << ", \"angle\": " << angle << ", \"corners\": " << quadJson(frontQuad)
           << ", \"front\": " << quadJson(frontQuad);
        if (back)
            js << ", \"back\": " << quadJson(backQuad);
        js << "}\n";
    }
    return 0;
}

bool oneOf(const std::string& v, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (v == n)
            return true;
    return false;
}

} // namespace

// Parses the options, checks combinations, fills in the defaults that depend on other options,
// then starts Qt and hands over to run(). Wrong usage returns 2 before Qt is started.
int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i past the value it returns, so an option must call it exactly once. A missing
        // value ends the program here.
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "cardgen: %s needs a value\n%s\n", a.c_str(), kUsage);
                exit(2);
            }
            return argv[++i];
        };
        bool ok = true;
        if (a == "--seed")
            o.seed = strtoull(val(), nullptr, 10);
        else if (a == "--count")
            o.count = atoi(val());
        else if (a == "--out")
            o.out = val();
        else if (a == "--prefix")
            o.prefix = val();
        else if (a == "--format") {
            o.format = val();
            ok = o.format == "jpg" || o.format == "tif" || o.format == "bmp";
        } else if (a == "--regions")
            o.regions = val();
        else if (a == "--dpi")
            ok = parseRange(val(), o.dpi) && o.dpi.lo >= 100 && o.dpi.hi <= 1200;
        else if (a == "--loose")
            o.loose = true;
        else if (a == "--rotate") {
            const char* v = val();
            o.turnSet = true;
            // The two words are tested first, and the short circuit keeps parseRange() from
            // rejecting them as numbers.
            o.turn.any = strcmp(v, "any") == 0;
            o.turn.quarter = strcmp(v, "quarter") == 0;
            ok = o.turn.any || o.turn.quarter || parseRange(v, o.turn.range);
        } else if (a == "--perspective")
            ok = parseRange(val(), o.perspective);
        else if (a == "--blur")
            ok = parseRange(val(), o.blur);
        else if (a == "--noise")
            ok = parseRange(val(), o.noise);
        else if (a == "--brightness")
            ok = parseRange(val(), o.brightness);
        else if (a == "--grey")
            o.grey = true;
        else if (a == "--quality") {
            ok = parseRange(val(), o.quality) && o.quality.lo >= 1 && o.quality.hi <= 100;
            o.qualitySet = true;
        } else if (a == "--both-sides")
            o.bothSides = true;
        else if (a == "--light-bed")
            o.lightBed = true;
        else if (a == "--bed")
            ok = parseRange(val(), o.bed) && o.bed.lo >= 1 && o.bed.hi <= 255;
        else if (a == "--font")
            o.font = val();
        else if (a == "--label-font")
            o.labelFont = val();
        else if (a == "--exclude-font")
            o.excluded.push_back(val());
        else if (a == "--weight") {
            o.weight = val();
            ok = oneOf(o.weight, {"regular", "bold", "any"});
        } else if (a == "--print-shift")
            ok = (o.printShift = atof(val())) >= 0 && o.printShift <= 5;
        else if (a == "--value-shift")
            ok = (o.valueShift = atof(val())) >= 0 && o.valueShift <= 5;
        else if (a == "--guilloche") {
            o.guilloche = val();
            ok = oneOf(o.guilloche, {"waves", "rosette", "mesh", "rings", "any"});
        } else if (a == "--bilingual") {
            o.bilingual = val();
            ok = oneOf(o.bilingual, {"uyghur", "tibetan", "mongolian", "any"});
        } else if (a == "--vary")
            o.vary = true;
        else if (a == "--vary-more")
            o.varyMore = o.vary = true;
        else if (a == "--photocopy")
            o.photocopy = true;
        else if (a == "--stamp") {
            o.stamp = val();
            ok = oneOf(o.stamp, {"red", "grey", "any", "none"});
        } else if (a == "--washed-photo")
            ok = (o.washed = atof(val())) >= 0 && o.washed <= 1;
        else if (a == "--page")
            o.page = true;
        else if (a == "--phone")
            o.phone = true;
        else if (a == "--tilt")
            ok = (o.phoneOpts.tilt = atof(val())) >= 0 && o.phoneOpts.tilt <= 60;
        else if (a == "--fill")
            ok = parseRange(val(), o.phoneOpts.fill) && o.phoneOpts.fill.lo > 0.05 && o.phoneOpts.fill.hi <= 1;
        else if (a == "--card-px")
            ok = parseRange(val(), o.cardPx) && o.cardPx.lo >= 100 && o.cardPx.hi <= 4000;
        else if (a == "--decoy") {
            o.decoy = val();
            ok = oneOf(o.decoy, {"blank", "text", "noise", "any"});
        } else if (a == "--help" || a == "-h") {
            printf("%s", kUsage);
            for (const auto& f : CardFonts())
                if (f.key != "ocr-b") // the number's font, not one to choose
                    printf("%s ", f.key.c_str());
            printf("\n");
            return 0;
        } else
            ok = false;
        // Shared by unknown options and values out of range; every branch above reports through
        // ok.
        if (!ok) {
            fprintf(stderr, "cardgen: bad option %s\n%s\n", a.c_str(), kUsage);
            return 2;
        }
    }
    if (o.count < 1) {
        fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    // A phone photo holds one card side in its own frame, and --card-px fixes a size that the page
    // and phone scenes work out for themselves.
    if ((o.phone && (o.page || o.bothSides || o.loose)) || (o.cardPx.set() && (o.page || o.phone))) {
        fprintf(stderr, "cardgen: --phone is a scene of its own (one side), and --card-px is for scans\n");
        return 2;
    }
    // Has to come before the --vary block: --vary-more sets vary as well, and the smaller shifts
    // there would otherwise be filled in first.
    if (o.varyMore) {
        if (o.printShift < 0)
            o.printShift = 2.5;
        if (o.valueShift < 0)
            o.valueShift = 1.5;
    }
    // Fills in only what was not given, so --vary --font ukai varies everything but the value
    // font, and an explicit --print-shift 0 keeps the print in place.
    if (o.vary) {
        if (o.font.empty())
            o.font = "any";
        if (o.labelFont.empty())
            o.labelFont = "any";
        if (o.weight.empty())
            o.weight = "any";
        if (o.printShift < 0)
            o.printShift = 2;
        if (o.valueShift < 0)
            o.valueShift = 1;
        if (o.guilloche.empty())
            o.guilloche = "any";
    }
    // Settled here because the default depends on --photocopy, which may come after other options;
    // styleFor() needs a real chance, not -1.
    if (o.washed < 0)
        o.washed = o.photocopy ? 0.5 : 0;
    // A hand-held photo is rarely straight, so without --rotate it turns by up to 8 degrees either
    // way. A given rotation is passed on unchanged.
    if (o.phone && !o.turnSet)
        o.phoneOpts.turn.range = {-8, 8};
    else
        o.phoneOpts.turn = o.turn;
    // Qt chooses its platform when the application object is built, so this must be set before
    // that; it lets the program run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own notes (a missing runtime folder and the like) are no concern of a card's picture.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            fprintf(stderr, "cardgen: %s\n", msg.toLocal8Bit().constData());
    });
    // Must exist before run(), which uses the font database and paints text, and must outlive it.
    QGuiApplication app(argc, argv);
    return run(o);
}
