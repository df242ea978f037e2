#pragma once
// One person's card as the program handles it: the recognition core's record becomes one, the
// result form shows and edits it, the store checks and writes it, the query dialog searches and
// edits it, and both printouts print it. Texts are Unicode; where a limit or a position counts
// bytes, it counts GB18030 bytes, as the form and the person database do.
#include "card/carddate.h"

#include <QString>
#include <string>

struct IdCardRecord;

struct PersonCard {
    QString name;
    QString sex; ///< "男" or "女" on a good card; as read or typed otherwise
    QString nation;
    QString address;
    QString number; ///< the identity number, 15 or 18 characters on a good card
    CardDate birth;
    QString birthText; ///< the birth date as read or listed; the store rebuilds it from `birth`
    CardDate issue;    ///< the date of issue: shown, never stored
    QString validity;  ///< the validity period: shown, never stored
};

/// The card the recognition core filled in (each field ends at its first NUL).
PersonCard CardFromRecognised(const IdCardRecord& record);

/// The result text file written beside a card image: six labelled lines (name, sex, nation,
/// the birth text, address, number) as GB18030 with CR LF, no line end after the last.
std::string ResultFileText(const PersonCard& card);

/// Trims name, sex, nation, address and number as they are written to the database.
void TrimCardTexts(PersonCard& card);

/// Text trimmed of leading and trailing ASCII white space (blanks, tabs, line ends).
QString TrimmedText(const QString& text);
std::string TrimmedText(const std::string& gbText);

/// The two sex texts.
QString MaleText();
QString FemaleText();
/// Whether `sex` is exactly one of the two sex texts.
bool IsSexText(const QString& sex);
/// The database's 性别: No for "男", Yes for anything else.
bool FemaleFlagOf(const QString& sex);
/// The sex text of a stored 性别 as UTF-8: "女" for Yes, "男" for No.
const char* SexTextOf(bool femaleFlag);
