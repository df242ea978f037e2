#pragma once
// The card's own rules: the number's check character and encoded birth date and sex, the
// 56 nationalities, calendar dates, and the administrative areas that begin an address.
// Texts are UTF-8. No image or OCR dependency, so cardgen and the tests share it.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace idcard {

struct Date {
    int y = 0, m = 0, d = 0;
    bool valid() const;
    bool operator==(const Date&) const = default;
};

int DaysInMonth(int y, int m);
/// "1980年1月5日"; empty for an invalid date.
std::string FormatDate(const Date& d);
/// Reads the first "Y年M月D日"-like date (other separators tolerated); invalid when none.
Date ParseDate(std::string_view text);

/// The check character of the first 17 digits, or 0 when they are not 17 digits.
char CheckChar(std::string_view first17);
/// 18 characters whose check character matches.
bool NumberValid(std::string_view number);
/// NumberValid, and its birth date a real day no later than today: one misread digit in
/// eleven passes the check character alone.
bool NumberPlausible(std::string_view number, const Date& today);
/// The local calendar day.
Date Today();
/// The birth date encoded in an 18- or 15-character number (invalid date if none).
Date NumberBirth(std::string_view number);
/// 1 male, 2 female, 0 unknown, from the sequence digit's parity.
int NumberSex(std::string_view number);

/// The validity printed on the other side: "YYYY.MM.DD-YYYY.MM.DD" or "YYYY.MM.DD-长期".
struct Validity {
    Date from;
    int years = 0;          ///< 5, 10 or 20; 0 for a long term or when unknown
    bool longTerm = false;
    bool valid() const { return from.valid() && (longTerm || years > 0); }
};

/// The last day of a term of years begun on a date (a term begun on 29 February ends on the
/// 28th in a common year).
Date TermEnd(const Date& from, int years);
/// Reads the validity from OCR text of the line (marks between the digits may be misread or
/// lost). Terms run 5, 10 or 20 years from the issue date to the same day: a reading that
/// breaks that rule is repaired when exactly one change of a single digit (or one digit lost
/// or added) satisfies it. digitConf, one confidence a digit of the text when known, decides
/// between repairs: the least confident digit is the one misread. No card is issued after
/// today, so a reading that says so is not taken.
Validity ParseValidity(std::string_view text, const std::vector<float>& digitConf = {}, const Date& today = Today());

const std::vector<std::string>& Nations();
/// The nationality nearest to an OCR reading; empty when nothing is near enough.
std::string NearestNation(std::string_view read);

/// Whether the character is one of the few hundred surnames that almost every name begins
/// with.
bool CommonSurname(char32_t c);
/// Those surnames, most common first.
std::u32string_view SurnameChars();
/// Where the surname stands among them, most common first (1 for the most common); 0 for a
/// character that is none of them.
int SurnameRank(char32_t c);

std::u32string ToU32(std::string_view utf8);
std::string ToUtf8(std::u32string_view text);
int EditDistance(std::u32string_view a, std::u32string_view b);
/// The edit distance of each beginning of a, up to longest characters long, to the whole of b:
/// element n is EditDistance(a.substr(0, n), b). One table gives them all.
std::vector<int> PrefixDistances(std::u32string_view a, std::u32string_view b, size_t longest);

/// Administrative division codes and names (province, prefecture, county) from a JSON table
/// of "code": "name" pairs.
class RegionTable {
public:
    bool load(const std::string& path);
    bool empty() const { return m_names.empty(); }
    std::string name(int code) const;
    /// Codes one level below: provinces for 0, prefectures of a province, counties of a
    /// prefecture. Placeholder prefectures (city districts, directly governed counties) are
    /// included as they appear in the table.
    std::vector<int> children(int code) const;
    /// Whether a six-digit code is a known county-level code.
    bool knownCounty(int code) const;
    /// The printed form of a county's place: province, prefecture (when it is a real one)
    /// and county, as an address begins.
    std::string addressPrefix(int county) const;
    /// The ways an address may begin with the county's place: the full prefix first, then
    /// without the province, then the county alone (each once).
    std::vector<std::string> addressForms(int county) const;
    /// The county whose full name begins the address (the longest such); without one, the
    /// county whose shorter form does, when no other county shares it; or 0.
    int countyOf(std::string_view address) const;
    /// Replaces a misread beginning of an address with the nearest known area names; a tie
    /// goes to likelyCounty (the county code of the card's number, when known).
    std::string correctAddress(std::string_view address, int likelyCounty = 0) const;
    /// A place a misread beginning of an address may stand for: one of a county's forms, and
    /// how many characters of the reading it replaces.
    struct Beginning {
        std::u32string form;
        size_t span = 0;
        int changes = 0;
    };
    /// The county forms nearest to the beginning of a reading, up to most of them, fewest
    /// changes per character first: each spans up to two characters more or fewer than its
    /// own length (as correctAddress compares them), with at most half of them changed.
    std::vector<Beginning> nearBeginnings(std::u32string_view text, size_t most) const;
    /// Whether the text ends with the whole name of a province, prefecture or county: what
    /// follows begins a word of its own.
    bool endsWithPlace(std::u32string_view text) const;

private:
    std::map<int, std::string> m_names;
    /// Each county's address forms, as addressForms gives them, made once at loading.
    struct Forms {
        int code;
        std::vector<std::string> utf8;
        std::vector<std::u32string> text;
    };
    std::vector<Forms> m_forms;
    /// Every area's name, and the longest one's length.
    std::set<std::u32string, std::less<>> m_placeNames;
    size_t m_longestPlace = 0;
};

} // namespace idcard
