#pragma once
// The dates of a card and every text they are written in: the card's own "1980年1月5日", the
// query list's "1980-5-7" and the query's "1980-05-07". Reading and writing them happens here only.
#include <QString>
#include <string>

/// A date as the form holds it: numbers as typed or read, not necessarily a real day.
struct CardDate {
    int year = 0;
    int month = 0;
    int day = 0;

    /// A real calendar day in the years 100 to 9999.
    bool IsValid() const;
    bool operator==(const CardDate&) const = default;
};

/// "1980年1月5日": plain decimals, no leading zeros.
QString CnDateText(const CardDate& date);

/// Reads a date written as digits with the marks 年, 月 and 日 (GB18030 text, as the recognition
/// core returns it). A place whose mark is missing keeps its value; the month needs the year
/// mark and the day the month mark.
void ParseCnDate(const std::string& gbText, CardDate& date);

/// Why a birth-date text is refused.
enum class BirthTextError {
    None,
    YearNotFourDigits, ///< the year mark is not right after four bytes (or missing)
    NotADate,          ///< a mark missing or out of order, or no real day
};

/// Reads "1980年1月5日" strictly, trimming `text` in place first. Positions count GB18030
/// bytes. The numbers are written whenever the marks are in order, valid or not.
BirthTextError ParseBirthText(QString& text, CardDate& date);

/// A birth date as the query dialog holds it: any part may be 0 (not given).
struct QueryDate {
    unsigned year = 0;
    unsigned month = 0;
    unsigned day = 0;
    bool operator==(const QueryDate&) const = default;
};

/// "1980-5-7": a stored date as the query list shows it.
QString ListedDateText(int year, int month, int day);
/// Year, month and day from a listed date ("1980-5-7"); all 0 for an empty text.
QueryDate ParseListedDate(const QString& text);

/// "yyyy-mm-dd" when the numbers form a valid date (years 100 to 9999); false otherwise, and
/// `out` is left as it was.
bool FormatQueryDate(unsigned year, unsigned month, unsigned day, QString& out);
/// The last day of a month (28 to 31).
unsigned LastDayOfMonth(unsigned year, unsigned month);
