/*
 * Converts card dates between numbers and their three written forms. The 年月日 form is searched as
 * GB18030 bytes: ParseCnDate takes whatever parts it finds, while ParseBirthText trims first and
 * demands all marks in order and a real day. List texts are split at their dashes with no validity
 * check; FormatQueryDate makes that check before writing, and LastDayOfMonth works by probing it.
 */
#include "card/carddate.h"

#include "card/personcard.h"
#include "platform/dao.h"
#include "platform/gbtext.h"

#include <climits>

namespace {

// The marks of a date text, as GB18030 bytes.
const std::string kYearMark = "\xC4\xEA";  // 年
const std::string kMonthMark = "\xD4\xC2"; // 月
const std::string kDayMark = "\xC8\xD5";   // 日

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the GB18030 character that starts at `p` (1, 2 or 4 bytes).
size_t charLength(const std::string& s, size_t p)
{
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80 || p + 1 >= s.size())
        return 1;
    const auto b2 = static_cast<unsigned char>(s[p + 1]);
    // A second byte from 0x30 to 0x39 means a four-byte GB18030 character; if the text ends before
    // its fourth byte, the step is two.
    if (b2 >= 0x30 && b2 <= 0x39 && p + 3 < s.size())
        return 4;
    return 2;
}

// First occurrence of `mark` that starts on a character boundary, or npos.
size_t findMark(const std::string& s, const std::string& mark)
{
    // Stepping by whole characters avoids hits across a boundary: B0 C4 EA A1 is two characters,
    // yet holds the year mark C4 EA in its middle.
    for (size_t p = 0; p < s.size(); p += charLength(s, p)) {
        if (s.compare(p, mark.size(), mark) == 0)
            return p;
    }
    return std::string::npos;
}

// A leading decimal number: white space and a sign may come first, reading stops at the first
// non-digit, no digits give 0.
int leadingNumber(const std::string& s)
{
    size_t p = 0;
    while (p < s.size() && isSpace(s[p]))
        ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        negative = s[p++] == '-';
    long long v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        v = v * 10 + (s[p++] - '0');
        // Clamping after every digit keeps v * 10 from overflowing however long the run is:
        // 99999999999 ends as 2147483647.
        if (v > INT_MAX)
            v = INT_MAX;
    }
    return static_cast<int>(negative ? -v : v);
}

int numberBetween(const std::string& text, size_t from, size_t to)
{
    if (to <= from)
        return 0;
    return leadingNumber(text.substr(from, to - from));
}

// A listed date's part: blanks, tabs and a sign may come first, no digits give 0.
long listedNumber(const QString& text)
{
    qsizetype p = 0;
    while (p < text.size() && (text[p] == u' ' || text[p] == u'\t'))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == u'+' || text[p] == u'-'))
        negative = text[p++] == u'-';
    long v = 0;
    while (p < text.size() && text[p] >= u'0' && text[p] <= u'9') {
        v = v * 10 + (text[p++].unicode() - u'0');
        if (v > INT_MAX)
            v = INT_MAX;
    }
    return negative ? -v : v;
}

} // namespace

bool CardDate::IsValid() const { return COleDateTime::IsValidDate(year, month, day); }

QString CnDateText(const CardDate& date)
{
    return QStringLiteral("%1年%2月%3日").arg(date.year).arg(date.month).arg(date.day);
}

void ParseCnDate(const std::string& text, CardDate& date)
{
    const size_t y = text.find(kYearMark);
    if (y != std::string::npos)
        date.year = numberBetween(text, 0, y);
    const size_t m = text.find(kMonthMark);
    // Marks are two bytes long, so the month's digits start at y + 2. A month mark before the year
    // mark gives an empty range, which sets the month to 0 instead of keeping its value.
    if (y != std::string::npos && m != std::string::npos)
        date.month = numberBetween(text, y + 2, m);
    const size_t d = text.find(kDayMark);
    if (m != std::string::npos && d != std::string::npos)
        date.day = numberBetween(text, m + 2, d);
}

BirthTextError ParseBirthText(QString& text, CardDate& date)
{
    text = TrimmedText(text);
    const std::string bytes = gb::FromUnicode(text);
    const size_t y = findMark(bytes, kYearMark);
    const size_t m = findMark(bytes, kMonthMark);
    const size_t d = findMark(bytes, kDayMark);
    if (y != 4)
        return BirthTextError::YearNotFourDigits;
    if (m == std::string::npos || d == std::string::npos)
        return BirthTextError::NotADate;
    if (!(y < m && m < d))
        return BirthTextError::NotADate;
    // Stored before the validity test: 1980年13月5日 returns NotADate but leaves 1980, 13 and 5 in
    // `date`. The returns above leave it untouched.
    date.year = leadingNumber(bytes.substr(0, 4));
    date.month = leadingNumber(bytes.substr(y + 2, m - (y + 2)));
    date.day = leadingNumber(bytes.substr(m + 2, d - (m + 2)));
    if (!date.IsValid())
        return BirthTextError::NotADate;
    return BirthTextError::None;
}

QString ListedDateText(int year, int month, int day)
{
    return QString::asprintf("%d-%d-%d", year, month, day);
}

QueryDate ParseListedDate(const QString& text)
{
    QueryDate date;
    if (text.isEmpty())
        return date;
    const qsizetype first = text.indexOf(u'-');
    const qsizetype last = text.lastIndexOf(u'-');
    // In 1980-5-7 the dashes are at 4 and 6, so the month is the one character at 5 and the day
    // starts at 7. With a single dash the month is 0.
    date.year = static_cast<unsigned>(listedNumber(text.left(4)));
    date.month = first >= 0 && last > first
                     ? static_cast<unsigned>(listedNumber(text.mid(first + 1, last - first - 1)))
                     : 0;
    date.day = static_cast<unsigned>(listedNumber(text.mid(last + 1)));
    return date;
}

bool FormatQueryDate(unsigned year, unsigned month, unsigned day, QString& out)
{
    // Checked while still unsigned, so the casts below cannot turn a huge value negative. IsValid
    // then rules out days such as 30 February.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (!CardDate{static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)}.IsValid())
        return false;
    out = QString::asprintf("%04u-%02u-%02u", year, month, day);
    return true;
}

unsigned LastDayOfMonth(unsigned year, unsigned month)
{
    QString scratch;
    // The first day refused ends the month: in April 31 fails, giving 30. Year and month must be
    // valid themselves, or 28 already fails and 27 comes back.
    for (unsigned day = 28; day <= 31; ++day) {
        if (!FormatQueryDate(year, month, day, scratch))
            return day - 1;
    }
    return 31;
}
