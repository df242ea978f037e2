// cardgen: synthetic card scans with their ground truth, deterministic for a seed.
#include "cardpainter.h"
#include "cardrules.h"

#include <QGuiApplication>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using idcard::Date;

namespace {

struct Range {
    double lo = 0, hi = 0;
};

struct Options {
    uint64_t seed = 1;
    int count = 1;
    std::string out = ".";
    std::string prefix = "card";
    std::string format = "jpg";
    std::string regions;
    Range dpi{300, 300};
    bool loose = false;
    bool anyRotation = false;
    Range rotation{0, 0};
    Range perspective{0, 0};
    Range blur{0, 0};
    Range noise{0, 0};
    Range brightness{0, 0};
    bool grey = false;
    int quality = 92;
    bool bothSides = false;
    bool lightBed = false;
};

const char* kUsage =
    "usage: cardgen [options]\n"
    "  --seed N            random seed (default 1)\n"
    "  --count N           number of scans (default 1)\n"
    "  --out DIR           output folder (default .)\n"
    "  --prefix NAME       file name prefix (default card)\n"
    "  --format jpg|tif|bmp\n"
    "  --dpi A[:B]         resolution, 200-600, or a range drawn from per scan\n"
    "  --loose             card anywhere on a larger scan bed\n"
    "  --rotate any|A[:B]  rotation in degrees (any: 0-360)\n"
    "  --perspective A[:B] corner displacement as a fraction of the card width\n"
    "  --blur A[:B]        Gaussian blur sigma in pixels at 300 dpi\n"
    "  --noise A[:B]       Gaussian noise sigma in grey levels\n"
    "  --brightness A[:B]  added to every level\n"
    "  --grey              grey scan instead of colour\n"
    "  --quality Q         JPEG quality (default 92)\n"
    "  --both-sides        the other side of the card beside the photo side\n"
    "  --light-bed         a white scan bed instead of a dark one\n"
    "  --regions FILE      administrative division table (default regions.json beside "
    "cardgen)\n";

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

class Rng {
public:
    explicit Rng(uint64_t seed) : m_gen(seed) {}
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    double uniform(const Range& r) { return uniform(r.lo, r.hi); }
    int below(int n) { return static_cast<int>(unit() * n) % n; }
    bool chance(double p) { return unit() < p; }
    double gauss()
    {
        double a = std::max(unit(), 1e-12), b = unit();
        return std::sqrt(-2 * std::log(a)) * std::cos(6.283185307 * b);
    }
    uint64_t next() { return m_gen(); }
    template <typename T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

private:
    // Our own mapping to [0,1) so a seed gives the same cards with any standard library.
    double unit() { return (m_gen() >> 11) * (1.0 / 9007199254740992.0); }
    std::mt19937_64 m_gen;
};

const std::vector<std::string> kSurnames = {
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡",
    "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹",
    "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋", "蔡", "余", "杜", "叶", "程", "苏",
    "魏", "吕", "丁", "任", "沈", "姚", "卢", "姜", "崔", "钟", "谭", "陆", "汪", "范", "金",
    "石", "廖", "贾", "夏", "韦", "付", "方", "白", "邹", "孟", "熊", "秦", "邱", "江", "尹",
    "薛", "闫", "段", "雷", "侯", "龙", "史", "陶", "黎", "贺", "顾", "毛", "郝", "龚", "邵",
    "万", "钱", "严", "覃", "武", "戴", "莫", "孔", "向", "汤", "欧阳", "司马", "诸葛", "上官"};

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
    std::u32string all = idcard::ToU32(kGiven);
    return idcard::ToUtf8(std::u32string(1, all[rng.below(all.size())]));
}

std::vector<std::string> wrapAddress(const std::string& text)
{
    std::u32string u = idcard::ToU32(text);
    std::vector<std::string> lines;
    // 11 characters a line; two ASCII digits take about the room of one character.
    std::u32string line;
    double width = 0;
    for (char32_t c : u) {
        double cw = c < 0x80 ? 0.55 : 1.0;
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
    if (lines.size() > 3)
        lines.resize(3);
    return lines;
}

std::string dotted(const Date& d)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%04d.%02d.%02d", d.y, d.m, d.d);
    return buf;
}

CardData makeCard(Rng& rng, const idcard::RegionTable& regions, const std::vector<int>& counties)
{
    CardData c;
    c.sex = rng.chance(0.5) ? "男" : "女";
    c.name = rng.pick(kSurnames);
    int given = rng.chance(0.3) ? 1 : 2;
    if (rng.chance(0.05))
        given = 3;
    for (int i = 0; i < given; ++i)
        c.name += givenChar(rng);
    const auto& nations = idcard::Nations();
    c.nation = rng.chance(0.6) ? nations[0] : nations[1 + rng.below(nations.size() - 1)];
    c.birth.y = 1935 + rng.below(80);
    c.birth.m = 1 + rng.below(12);
    c.birth.d = 1 + rng.below(idcard::DaysInMonth(c.birth.y, c.birth.m));

    const int home = counties[rng.below(counties.size())];
    std::string addr = regions.addressPrefix(home);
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
    int seq = rng.below(500) * 2 + (c.sex == "男" ? 1 : 0);
    snprintf(buf, sizeof buf, "%06d%04d%02d%02d%03d", origin, c.birth.y, c.birth.m, c.birth.d, seq);
    c.number = buf;
    c.number += idcard::CheckChar(c.number);

    // Issued at 16 or later, valid for a term set by the age at issue.
    int from = std::max(c.birth.y + 16, 2004);
    c.validFrom.y = from + rng.below(std::max(1, 2024 - from));
    if (c.validFrom.y > 2024)
        c.validFrom.y = 2024;
    c.validFrom.m = 1 + rng.below(12);
    c.validFrom.d = 1 + rng.below(idcard::DaysInMonth(c.validFrom.y, c.validFrom.m));
    int age = c.validFrom.y - c.birth.y;
    int term = age < 26 ? 10 : age <= 45 ? 20 : 0;
    if (term) {
        c.validTo = {c.validFrom.y + term, c.validFrom.m,
                     std::min(c.validFrom.d, idcard::DaysInMonth(c.validFrom.y + term, c.validFrom.m))};
    }
    std::string place = regions.name(home);
    c.authority = place + "公安局";
    c.portraitSeed = rng.next();
    return c;
}

cv::Mat toMat(const QImage& img)
{
    QImage rgb = img.convertToFormat(QImage::Format_RGB888);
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
        if (c == '"' || c == '\\')
            o += '\\';
        o += c;
    }
    return o;
}

// Places the card images on a canvas: returns the canvas and each card's four corners.
cv::Mat compose(Rng& rng, const Options& o, const std::vector<cv::Mat>& cards,
                std::vector<std::vector<cv::Point2f>>& corners, double& angleOut)
{
    const double angle = o.anyRotation ? rng.uniform(0, 360) : rng.uniform(o.rotation);
    angleOut = angle;
    const double persp = rng.uniform(o.perspective);
    const double a = angle * M_PI / 180, ca = std::cos(a), sa = std::sin(a);
    // Cards stacked vertically (both sides), then the group turned as one.
    const int cw = cards[0].cols, ch = cards[0].rows;
    const double gap = 0.15 * ch;
    std::vector<std::vector<cv::Point2f>> local;
    double gh = 0;
    for (size_t i = 0; i < cards.size(); ++i) {
        float y = static_cast<float>(i * (ch + gap));
        local.push_back({{0, y}, {float(cw), y}, {float(cw), y + ch}, {0, y + float(ch)}});
        gh = y + ch;
    }
    std::vector<std::vector<cv::Point2f>> turned = local;
    float minx = 1e9, miny = 1e9, maxx = -1e9, maxy = -1e9;
    for (auto& quad : turned) {
        for (auto& p : quad) {
            double x = p.x - cw / 2.0, y = p.y - gh / 2.0;
            p = cv::Point2f(float(x * ca - y * sa), float(x * sa + y * ca));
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
        W = static_cast<int>(bw + cw * rng.uniform(0.3, 1.2));
        H = static_cast<int>(bh + cw * rng.uniform(0.3, 1.2));
        offx = rng.uniform(0, W - bw) - minx;
        offy = rng.uniform(0, H - bh) - miny;
    } else {
        const double m = cards.size() > 1 || angle != 0 || persp > 0 ? 0.01 * cw : 0;
        W = static_cast<int>(std::ceil(bw + 2 * m));
        H = static_cast<int>(std::ceil(bh + 2 * m));
        offx = m - minx;
        offy = m - miny;
    }
    cv::Mat canvas(H, W, CV_8UC3);
    const int bed = o.lightBed ? 238 : static_cast<int>(rng.uniform(15, 70));
    canvas.setTo(cv::Scalar(bed, bed, bed + 3));
    corners.clear();
    for (size_t i = 0; i < cards.size(); ++i) {
        std::vector<cv::Point2f> dst = turned[i];
        for (auto& p : dst)
            p += cv::Point2f(float(offx), float(offy));
        std::vector<cv::Point2f> src = {{0, 0}, {float(cw), 0}, {float(cw), float(ch)}, {0, float(ch)}};
        cv::Mat M = cv::getPerspectiveTransform(src, dst);
        cv::warpPerspective(cards[i], canvas, M, canvas.size(), cv::INTER_LINEAR,
                            cv::BORDER_TRANSPARENT);
        corners.push_back(dst);
    }
    return canvas;
}

int run(const Options& o)
{
    idcard::RegionTable regions;
    std::string table = o.regions;
    if (table.empty()) {
        char exe[4096];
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
    for (int p : regions.children(0)) {
        if (p >= 710000) // outside the mainland card system
            continue;
        for (int pref : regions.children(p))
            for (int c : regions.children(pref))
                if (!regions.addressPrefix(c).empty())
                    counties.push_back(c);
    }
    if (counties.empty()) {
        fprintf(stderr, "cardgen: the division table has no counties\n");
        return 2;
    }
    fs::create_directories(o.out);
    for (int i = 0; i < o.count; ++i) {
        Rng rng(o.seed * 1000003ULL + i);
        CardData card = makeCard(rng, regions, counties);
        const double dpi = rng.uniform(o.dpi);
        std::vector<cv::Mat> sides = {toMat(PaintFront(card, dpi))};
        if (o.bothSides)
            sides.push_back(toMat(PaintBack(card, dpi)));
        if (o.bothSides && rng.chance(0.5))
            std::swap(sides[0], sides[1]);
        std::vector<std::vector<cv::Point2f>> corners;
        double angle = 0;
        cv::Mat img = compose(rng, o, sides, corners, angle);
        const double scale = dpi / 300.0;
        const double blur = rng.uniform(o.blur) * scale;
        if (blur > 0.05)
            cv::GaussianBlur(img, img, cv::Size(0, 0), blur);
        const double bright = rng.uniform(o.brightness);
        const double noise = rng.uniform(o.noise);
        if (noise > 0 || bright != 0) {
            cv::Mat n(img.size(), CV_32FC3);
            cv::RNG cvr(rng.next());
            cvr.fill(n, cv::RNG::NORMAL, cv::Scalar::all(bright), cv::Scalar::all(noise));
            cv::Mat f;
            img.convertTo(f, CV_32FC3);
            f += n;
            f.convertTo(img, CV_8UC3);
        }
        if (o.grey)
            cv::cvtColor(img, img, cv::COLOR_BGR2GRAY);
        char base[64];
        snprintf(base, sizeof base, "%s%04d", o.prefix.c_str(), i + 1);
        fs::path imgPath = fs::path(o.out) / (std::string(base) + "." + o.format);
        std::vector<int> params;
        if (o.format == "jpg")
            params = {cv::IMWRITE_JPEG_QUALITY, o.quality};
        if (!cv::imwrite(imgPath.string(), img, params)) {
            fprintf(stderr, "cardgen: cannot write %s\n", imgPath.c_str());
            return 1;
        }
        std::string address;
        for (const auto& l : card.addressLines)
            address += l;
        std::ofstream js(fs::path(o.out) / (std::string(base) + ".json"));
        js << "{\"image\": \"" << jsonEscape(imgPath.filename().string()) << "\", "
           << "\"name\": \"" << jsonEscape(card.name) << "\", \"sex\": \"" << card.sex
           << "\", \"nation\": \"" << card.nation << "\", \"birth\": \""
           << idcard::FormatDate(card.birth) << "\", \"address\": \"" << jsonEscape(address)
           << "\", \"number\": \"" << card.number << "\"";
        if (o.bothSides) {
            int years = card.validTo.valid() ? card.validTo.y - card.validFrom.y : 0;
            js << ", \"signDate\": \"" << idcard::FormatDate(card.validFrom)
               << "\", \"validTerm\": \"" << (years ? std::to_string(years) + "年" : "长期")
               << "\", \"validity\": \"" << dotted(card.validFrom) << "-"
               << (years ? dotted(card.validTo) : "长期") << "\", \"authority\": \""
               << jsonEscape(card.authority) << "\"";
        }
        js << ", \"dpi\": " << dpi << ", \"angle\": " << angle << ", \"corners\": [";
        for (size_t k = 0; k < corners[0].size(); ++k)
            js << (k ? ", " : "") << "[" << corners[0][k].x << ", " << corners[0][k].y << "]";
        js << "]}\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto val = [&]() -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "cardgen: %s needs a value\n%s", a.c_str(), kUsage);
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
            o.anyRotation = strcmp(v, "any") == 0;
            ok = o.anyRotation || parseRange(v, o.rotation);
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
        else if (a == "--quality")
            o.quality = atoi(val());
        else if (a == "--both-sides")
            o.bothSides = true;
        else if (a == "--light-bed")
            o.lightBed = true;
        else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else
            ok = false;
        if (!ok) {
            fprintf(stderr, "cardgen: bad option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (o.count < 1 || o.quality < 1 || o.quality > 100) {
        fputs(kUsage, stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return run(o);
}
