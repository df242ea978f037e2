#include "cardrules.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <tuple>

namespace idcard {

bool Date::valid() const
{
    return y >= 1800 && y <= 2200 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12)
        return 0;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string FormatDate(const Date& d)
{
    if (!d.valid())
        return {};
    return std::to_string(d.y) + "年" + std::to_string(d.m) + "月" + std::to_string(d.d) + "日";
}

Date ParseDate(std::string_view text)
{
    // Digit groups in order; the marks between them may be misread, so only digits count. A
    // letter is a misread digit, and a guess at it would be no reading.
    std::vector<std::string> groups;
    std::string cur;
    for (char c : text) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            return {};
        if (std::isdigit(static_cast<unsigned char>(c))) {
            cur += c;
        } else if (!cur.empty()) {
            groups.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty())
        groups.push_back(cur);
    Date d;
    if (groups.size() == 1 && groups[0].size() == 8) {
        const std::string& g = groups[0];
        d = {std::stoi(g.substr(0, 4)), std::stoi(g.substr(4, 2)), std::stoi(g.substr(6, 2))};
    } else if (groups.size() >= 3 && groups[0].size() == 4 && groups[1].size() <= 2 &&
               groups[2].size() <= 2) {
        d = {std::stoi(groups[0]), std::stoi(groups[1]), std::stoi(groups[2])};
    }
    return d.valid() ? d : Date{};
}

Date TermEnd(const Date& from, int years)
{
    return {from.y + years, from.m, std::min(from.d, DaysInMonth(from.y + years, from.m))};
}

namespace {

Date dateOf(const std::string& digits, size_t at)
{
    if (digits.size() < at + 8)
        return {};
    const Date d{std::stoi(digits.substr(at, 4)), std::stoi(digits.substr(at + 4, 2)),
                 std::stoi(digits.substr(at + 6, 2))};
    // Cards with a validity were first issued in the 1980s.
    return d.valid() && d.y >= 1980 && d.y < 2100 ? d : Date{};
}

bool notAfter(const Date& a, const Date& b)
{
    return std::tie(a.y, a.m, a.d) <= std::tie(b.y, b.m, b.d);
}

// The issue date the digits begin with, when it could have been printed by today.
Date issuedBy(const std::string& digits, const Date& today)
{
    const Date d = dateOf(digits, 0);
    return d.valid() && notAfter(d, today) ? d : Date{};
}

// The term that sixteen digits of two dates make, or 0 when they break the rule or the card
// would be issued after today.
int termOf(const std::string& digits, const Date& today)
{
    const Date from = issuedBy(digits, today), to = dateOf(digits, 8);
    if (!from.valid() || !to.valid())
        return 0;
    for (int years : {5, 10, 20})
        if (TermEnd(from, years) == to)
            return years;
    return 0;
}

} // namespace

Validity ParseValidity(std::string_view text, const std::vector<float>& digitConf, const Date& today)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    std::vector<float> conf = digitConf;
    if (conf.size() != digits.size())
        conf.assign(digits.size(), 50.0f);
    Validity v;
    const bool longMark = text.find("长") != std::string_view::npos || text.find("期") != std::string_view::npos;
    if (longMark && digits.size() >= 8 && digits.size() <= 9) {
        v.from = issuedBy(digits, today);
        v.longTerm = v.from.valid();
        return v;
    }
    if (digits.size() == 16 && termOf(digits, today)) {
        v.from = dateOf(digits, 0);
        v.years = termOf(digits, today);
        return v;
    }
    // Repairs: one digit replaced, inserted or dropped. Each carries the confidence of the
    // digit it overrides (an inserted digit overrides nothing it could be sure of).
    struct Repair {
        std::string digits;
        float doubt;
    };
    std::vector<Repair> repairs;
    auto consider = [&](const std::string& d, float doubt) {
        if (termOf(d, today)) {
            for (Repair& r : repairs)
                if (r.digits == d) {
                    r.doubt = std::min(r.doubt, doubt);
                    return;
                }
            repairs.push_back({d, doubt});
        }
    };
    if (digits.size() == 16)
        for (size_t i = 0; i < 16; ++i)
            for (char c = '0'; c <= '9'; ++c)
                if (c != digits[i]) {
                    std::string d = digits;
                    d[i] = c;
                    consider(d, conf[i]);
                }
    if (digits.size() == 15)
        for (size_t i = 0; i <= 15; ++i)
            for (char c = '0'; c <= '9'; ++c)
                consider(digits.substr(0, i) + c + digits.substr(i), 0);
    if (digits.size() == 17)
        for (size_t i = 0; i < 17; ++i)
            consider(digits.substr(0, i) + digits.substr(i + 1), conf[i]);
    if (repairs.empty()) {
        // Not a term the rule knows: the issue date alone is still worth having.
        v.from = issuedBy(digits, today);
        if (v.from.valid() && longMark)
            v.longTerm = true;
        return v;
    }
    std::sort(repairs.begin(), repairs.end(), [](const Repair& a, const Repair& b) { return a.doubt < b.doubt; });
    // Two repairs that override equally sure digits: no way to tell which is right.
    if (repairs.size() > 1 && repairs[1].doubt - repairs[0].doubt < 1.0f)
        return v;
    v.from = dateOf(repairs[0].digits, 0);
    v.years = termOf(repairs[0].digits, today);
    return v;
}

char CheckChar(std::string_view first17)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    if (first17.size() < 17)
        return 0;
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        char c = first17[i];
        if (c < '0' || c > '9')
            return 0;
        sum += (c - '0') * weights[i];
    }
    return "10X98765432"[sum % 11];
}

bool NumberValid(std::string_view number)
{
    return number.size() == 18 && CheckChar(number) == number[17];
}

bool NumberPlausible(std::string_view number, const Date& today)
{
    if (!NumberValid(number))
        return false;
    const Date b = NumberBirth(number);
    return b.valid() && notAfter(b, today);
}

Date Today()
{
    const time_t t = time(nullptr);
    tm parts{};
    localtime_r(&t, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

Date NumberBirth(std::string_view number)
{
    auto digits = [&](size_t from, size_t n) {
        int v = 0;
        for (size_t i = from; i < from + n; ++i) {
            if (i >= number.size() || number[i] < '0' || number[i] > '9')
                return -1;
            v = v * 10 + (number[i] - '0');
        }
        return v;
    };
    Date d;
    if (number.size() == 18)
        d = {digits(6, 4), digits(10, 2), digits(12, 2)};
    else if (number.size() == 15)
        d = {1900 + digits(6, 2), digits(8, 2), digits(10, 2)};
    return d.valid() ? d : Date{};
}

int NumberSex(std::string_view number)
{
    size_t pos = number.size() == 18 ? 16 : number.size() == 15 ? 14 : std::string_view::npos;
    if (pos == std::string_view::npos || number[pos] < '0' || number[pos] > '9')
        return 0;
    return (number[pos] - '0') % 2 ? 1 : 2;
}

const std::vector<std::string>& Nations()
{
    static const std::vector<std::string> names = {
        "汉",     "蒙古",   "回",       "藏",   "维吾尔", "苗",     "彝",     "壮",
        "布依",   "朝鲜",   "满",       "侗",   "瑶",     "白",     "土家",   "哈尼",
        "哈萨克", "傣",     "黎",       "傈僳", "佤",     "畲",     "高山",   "拉祜",
        "水",     "东乡",   "纳西",     "景颇", "柯尔克孜", "土",   "达斡尔", "仫佬",
        "羌",     "布朗",   "撒拉",     "毛南", "仡佬",   "锡伯",   "阿昌",   "普米",
        "塔吉克", "怒",     "乌孜别克", "俄罗斯", "鄂温克", "德昂", "保安",   "裕固",
        "京",     "塔塔尔", "独龙",     "鄂伦春", "赫哲", "门巴",   "珞巴",   "基诺"};
    return names;
}

std::string NearestNation(std::string_view read)
{
    std::u32string r = ToU32(read);
    if (r.empty())
        return {};
    std::string best;
    int bestDist = 1 << 30;
    size_t bestLen = 0;
    bool tie = false;
    for (const std::string& n : Nations()) {
        std::u32string u = ToU32(n);
        int dist = EditDistance(r, u);
        if (dist < bestDist || (dist == bestDist && u.size() > bestLen)) {
            tie = dist == bestDist && u.size() == bestLen;
            best = n;
            bestDist = dist;
            bestLen = u.size();
        } else if (dist == bestDist && u.size() == bestLen) {
            tie = true;
        }
    }
    // Near enough: at most half of the longer text changed, and no equally near rival.
    size_t longer = std::max(r.size(), bestLen);
    if (tie || bestDist * 2 > static_cast<int>(longer))
        return {};
    return best;
}

std::u32string_view SurnameChars()
{
    // Most common first.
    static const std::u32string_view surnames =
        U"王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖萧田董袁潘于蒋"
        U"蔡余杜叶程苏魏吕丁任沈姚卢姜崔钟谭陆汪范金石廖贾夏韦付傅方白邹孟熊秦邱江尹薛闫阎"
        U"段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤常温康施文牛樊葛邢安齐易乔伍庞颜倪"
        U"庄聂章鲁岳翟殷詹申欧耿关兰焦俞左柳甘祝包宁尚符舒阮柯纪梅童凌毕单季裴霍涂成苗谷盛"
        U"曲翁冉骆蓝路游辛靳管柴蒙鲍华喻祁蒲房滕屈饶解牟艾尤阳时穆农司卓古吉缪简车项连芦麦"
        U"褚娄窦戚岑景党宫费卜冷晏席卫米柏宗瞿桂全佟应臧闵苟邬边卞姬师和仇栾隋商刁沙荣巫寇"
        U"桑郎甄丛仲虞敖巩明佘池查麻苑迟邝官封谈匡鞠惠荆乐冀郁胥南班储原栗燕楚鄢劳谌奚皮粟"
        U"冼蔺楼盘满闻位厉伊仝区郜海阚花权强帅屠豆朴盖练廉禹井祖漆巴丰支卿国狄平计索宣晋相"
        U"初门云容敬来扈晁芮都普阙浦戈伏鹿薄邸雍辜羊阿乌母裘亓修邰赫杭况那宿鲜印逯隆茹诸战"
        U"慕危玉银亢嵇公哈湛宾戎勾茅利於呼居揭干但尉冶斯元束檀衣信展阴昝智幸奉植衡富尧闭由"
        U"洪凤贝鄂郗宓蓬郦蔚丘幺双谯邴佴訾";
    return surnames;
}

int SurnameRank(char32_t c)
{
    const std::u32string_view surnames = SurnameChars();
    const size_t at = surnames.find(c);
    return at == std::u32string_view::npos ? 0 : int(at) + 1;
}

bool CommonSurname(char32_t c)
{
    return SurnameRank(c) > 0;
}

std::u32string ToU32(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            ++i; // stray byte: skipped
            continue;
        }
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out += cp;
        i += n;
    }
    return out;
}

std::string ToUtf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<int> PrefixDistances(std::u32string_view a, std::u32string_view b, size_t longest)
{
    longest = std::min(longest, a.size());
    std::vector<int> row(b.size() + 1), out(longest + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = static_cast<int>(j);
    out[0] = row[b.size()];
    for (size_t i = 1; i <= longest; ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
        out[i] = row[b.size()];
    }
    return out;
}

int EditDistance(std::u32string_view a, std::u32string_view b)
{
    return PrefixDistances(a, b, a.size()).back();
}

namespace {
// Prefecture entries that stand for no place of their own in an address.
bool placeholder(const std::string& n)
{
    return n == "市辖区" || n == "县" || n == "省直辖县级行政区划" ||
           n == "自治区直辖县级行政区划";
}
} // namespace

bool RegionTable::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // Every "dddddd": "name" pair, wherever it is nested.
    m_names.clear();
    size_t i = 0;
    while ((i = text.find('"', i)) != std::string::npos) {
        size_t end = text.find('"', i + 1);
        if (end == std::string::npos)
            break;
        std::string_view key(text.data() + i + 1, end - i - 1);
        i = end + 1;
        if (key.size() != 6 || !std::all_of(key.begin(), key.end(), ::isdigit))
            continue;
        size_t p = text.find_first_not_of(" \t\r\n", i);
        if (p == std::string::npos || text[p] != ':')
            continue;
        p = text.find_first_not_of(" \t\r\n", p + 1);
        if (p == std::string::npos || text[p] != '"')
            continue;
        size_t vend = text.find('"', p + 1);
        if (vend == std::string::npos)
            break;
        m_names[std::stoi(std::string(key))] = text.substr(p + 1, vend - p - 1);
        i = vend + 1;
    }
    m_forms.clear();
    m_placeNames.clear();
    m_longestPlace = 0;
    for (const auto& [code, n] : m_names) {
        if (placeholder(n))
            continue;
        const std::u32string u = ToU32(n);
        if (u.size() >= 2) {
            m_placeNames.insert(u);
            m_longestPlace = std::max(m_longestPlace, u.size());
        }
    }
    for (const auto& [code, n] : m_names) {
        if (code % 100 == 0)
            continue;
        Forms f{code, addressForms(code), {}};
        if (f.utf8.empty())
            continue;
        for (const std::string& form : f.utf8)
            f.text.push_back(ToU32(form));
        m_forms.push_back(std::move(f));
    }
    return !m_names.empty();
}

bool RegionTable::endsWithPlace(std::u32string_view text) const
{
    for (size_t n = 2; n <= std::min(m_longestPlace, text.size()); ++n)
        if (m_placeNames.count(text.substr(text.size() - n)))
            return true;
    return false;
}

std::string RegionTable::name(int code) const
{
    auto it = m_names.find(code);
    return it == m_names.end() ? std::string() : it->second;
}

std::vector<int> RegionTable::children(int code) const
{
    std::vector<int> out;
    for (const auto& [c, n] : m_names) {
        if (code == 0) {
            if (c % 10000 == 0)
                out.push_back(c);
        } else if (code % 10000 == 0) {
            if (c / 10000 == code / 10000 && c % 100 == 0 && c != code)
                out.push_back(c);
        } else if (code % 100 == 0) {
            if (c / 100 == code / 100 && c != code)
                out.push_back(c);
        }
    }
    return out;
}

bool RegionTable::knownCounty(int code) const
{
    return code % 100 != 0 && m_names.count(code) && m_names.count(code / 10000 * 10000);
}

std::string RegionTable::addressPrefix(int county) const
{
    std::string province = name(county / 10000 * 10000);
    std::string pref = name(county / 100 * 100);
    std::string cty = name(county);
    if (province.empty() || cty.empty() || placeholder(cty))
        return {};
    if (placeholder(pref) || pref == province)
        pref.clear();
    return province + pref + cty;
}

std::vector<std::string> RegionTable::addressForms(int county) const
{
    const std::string full = addressPrefix(county);
    if (full.empty())
        return {};
    std::vector<std::string> forms = {full};
    // Some print the address without its province, or with the county alone.
    std::string pref = name(county / 100 * 100);
    const std::string province = name(county / 10000 * 10000);
    if (placeholder(pref) || pref == province)
        pref.clear();
    for (const std::string& f : {pref + name(county), name(county)})
        if (std::find(forms.begin(), forms.end(), f) == forms.end())
            forms.push_back(f);
    return forms;
}

int RegionTable::countyOf(std::string_view address) const
{
    int best = 0;
    size_t bestLen = 0;
    bool shared = false;
    auto consider = [&](int code, const std::string& p) {
        if (address.substr(0, p.size()) != p)
            return;
        if (p.size() > bestLen) {
            best = code;
            bestLen = p.size();
            shared = false;
        } else if (p.size() == bestLen && code != best) {
            shared = true;
        }
    };
    // The longest full prefix; without one, the longest shorter form when only one county
    // is printed that way.
    for (const Forms& f : m_forms)
        consider(f.code, f.utf8.front());
    if (!best)
        for (const Forms& f : m_forms)
            for (size_t k = 1; k < f.utf8.size(); ++k)
                consider(f.code, f.utf8[k]);
    return shared ? 0 : best;
}

std::vector<RegionTable::Beginning> RegionTable::nearBeginnings(std::u32string_view text, size_t most) const
{
    std::vector<Beginning> out;
    for (const Forms& f : m_forms)
        for (size_t k = 0; k < f.text.size(); ++k) {
            const std::u32string& p = f.text[k];
            if (p.empty() || p.size() > text.size() + 2)
                continue;
            const std::vector<int> dists = PrefixDistances(text, p, p.size() + 2);
            for (int delta = -2; delta <= 2; ++delta) {
                // A shorter form takes no printed character away, as in correctAddress.
                if (delta > 0 && k != 0)
                    continue;
                const long span = static_cast<long>(p.size()) + delta;
                if (span <= 0 || span > static_cast<long>(text.size()))
                    continue;
                const int dist = dists[size_t(span)];
                if (dist * 2 <= static_cast<int>(p.size()))
                    out.push_back({p, size_t(span), dist});
            }
        }
    std::sort(out.begin(), out.end(), [](const Beginning& a, const Beginning& b) {
        const double x = double(a.changes) / a.form.size(), y = double(b.changes) / b.form.size();
        return x != y ? x < y : a.form != b.form ? a.form < b.form : a.span < b.span;
    });
    out.erase(std::unique(out.begin(), out.end(), [](const Beginning& a, const Beginning& b) {
                  return a.form == b.form && a.span == b.span;
              }),
              out.end());
    if (out.size() > most)
        out.resize(most);
    return out;
}

std::string RegionTable::correctAddress(std::string_view address, int likelyCounty) const
{
    if (m_names.empty())
        return std::string(address);
    const std::u32string a = ToU32(address);
    // Most people live where their number was given: when no place is read exactly, the
    // county of a checked number weighs more and may take up to half of the characters'
    // changes.
    const bool exact = countyOf(address) != 0;
    const double likelyBonus = exact ? 0.5 : 1.0;
    // The county prefix with the fewest changes per character; the compared span of the
    // address may be up to two characters shorter or longer than the prefix, as dropped or
    // doubled characters leave it (a long prefix of small print may lose two). The likely
    // county wins a tie.
    double bestScore = 1e9, secondScore = 1e9, otherBest = 1e9;
    int bestDist = 0;
    std::u32string best;
    size_t bestSpan = 0;
    bool tie = false;
    // Whether the best is a full prefix, or a shorter form whose last character ends the span.
    bool bestAligned = false;
    // Each form a county's place is printed in is a prefix of its own: an address printed
    // without its province has its characters repaired and gains no province.
    for (const Forms& f : m_forms) {
        const int code = f.code;
        for (size_t k = 0; k < f.text.size(); ++k) {
            const std::u32string& p = f.text[k];
            if (p.empty() || p.size() > a.size() + 1)
                continue;
            // Every span compared below begins the address: one table gives all of them.
            const std::vector<int> dists = PrefixDistances(a, p, p.size() + (k == 0 ? 2 : 0));
            for (int delta : {0, -1, 1, -2, 2}) {
                // A shorter form takes no printed character away: what stands before it may
                // be the rest of a place it does not name.
                if (delta > 0 && k != 0)
                    continue;
                long span = static_cast<long>(p.size()) + delta;
                if (span <= 0 || span > static_cast<long>(a.size()))
                    continue;
                const int dist = dists[size_t(span)];
                if (code != likelyCounty)
                    otherBest = std::min(otherBest, double(dist) / p.size());
                // Of equal spans, the one ending on the prefix's last character aligns best.
                double score = (dist - (code == likelyCounty ? likelyBonus : 0.0) +
                                (a[span - 1] == p.back() ? 0.0 : 0.1)) / p.size();
                if (score < bestScore - 1e-9) {
                    if (p != best)
                        secondScore = bestScore;
                    bestScore = score;
                    bestDist = dist;
                    best = p;
                    bestSpan = span;
                    bestAligned = k == 0 || a[span - 1] == p.back();
                    tie = false;
                } else if (score < bestScore + 1e-9 && p != best) {
                    tie = true;
                } else if (p != best && score < secondScore) {
                    secondScore = score;
                }
            }
        }
    }
    const std::vector<std::string> likelyForms = likelyCounty ? addressForms(likelyCounty) : std::vector<std::string>();
    // A shorter form is short enough to fit the start of a street's name (a prefecture
    // printed with no county after it): the number's county is lenient with it only where
    // the printed place ends as the form does.
    const bool likely = !exact && bestAligned &&
                        std::find(likelyForms.begin(), likelyForms.end(), ToUtf8(best)) != likelyForms.end();
    const int size = static_cast<int>(best.size());
    // Close enough outright; or up to half of it misread (small print) when every other area
    // is at least two changes further off.
    const bool close = bestDist * (likely ? 2 : 4) <= size;
    const bool clear = bestDist * 2 <= size && (secondScore - bestScore) * size >= 2;
    if (!best.empty() && !tie && bestDist > 0 && (close || clear))
        return ToUtf8(best + a.substr(bestSpan));
    // A badly read beginning may still be the number's own county: up to two thirds of it
    // misread when it spans the same characters, ends on the same one, and no other area
    // comes a whole change nearer.
    // Only forms long enough that two thirds of them misread still say something.
    if (exact || !likelyCounty)
        return std::string(address);
    for (const std::string& form : likelyForms) {
        const std::u32string p = ToU32(form);
        if (p.size() < 5)
            continue;
        for (int delta : {0, -1, 1}) {
            if (delta > 0 && form != likelyForms.front())
                continue;
            const long span = static_cast<long>(p.size()) + delta;
            if (span <= 0 || span > static_cast<long>(a.size()) || a[span - 1] != p.back())
                continue;
            const int dist = EditDistance(a.substr(0, span), p);
            if (dist > 0 && dist * 3 <= 2 * static_cast<int>(p.size()) &&
                double(dist - 1) / p.size() < otherBest - 1e-9)
                return ToUtf8(p + a.substr(span));
        }
    }
    return std::string(address);
}

} // namespace idcard
