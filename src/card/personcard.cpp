/*
 * Builds a PersonCard from a recognised record, trims its texts and writes it out as the GB18030
 * result text. Record fields are fixed-size GB18030 buffers, turned into Unicode for display,
 * while the dates are parsed from the raw bytes. The helpers at the end map between the sex text
 * and a female flag.
 */
#include "card/personcard.h"

#include "idcardapi.h"
#include "platform/gbtext.h"

#include <cstring>

namespace {

bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

template <size_t N>
std::string fieldBytes(const char (&field)[N])
{
    // A field that fills its whole array may have no terminating zero, so the length stops at N.
    return std::string(field, strnlen(field, N));
}

} // namespace

PersonCard CardFromRecognised(const IdCardRecord& record)
{
    PersonCard card;
    card.name = gb::FieldToUnicode(record.name, sizeof record.name);
    card.sex = gb::FieldToUnicode(record.sex, sizeof record.sex);
    card.nation = gb::FieldToUnicode(record.nation, sizeof record.nation);
    card.address = gb::FieldToUnicode(record.address, sizeof record.address);
    card.number = gb::FieldToUnicode(record.number, sizeof record.number);
    card.validity = gb::FieldToUnicode(record.validTerm, sizeof record.validTerm);
    card.birthText = gb::FieldToUnicode(record.birth, sizeof record.birth);
    // ParseCnDate looks for GB18030 marks, so it gets the record's bytes and not the converted
    // birthText.
    ParseCnDate(fieldBytes(record.birth), card.birth);
    ParseCnDate(fieldBytes(record.signDate), card.issue);
    return card;
}

std::string ResultFileText(const PersonCard& card)
{
    // Lines are joined with a bare LF. Folding typed CR LF to LF before widening every LF keeps an
    // existing pair from becoming CR CR LF.
    QString body = QStringLiteral("姓名:") + card.name + QStringLiteral("\n性别:") + card.sex +
                   QStringLiteral("\n民族:") + card.nation + QStringLiteral("\n生日:") + card.birthText +
                   QStringLiteral("\n地址:") + card.address + QStringLiteral("\n编号:") + card.number;
    // Line breaks typed into the address count too: the file uses CR LF throughout.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return gb::FromUnicode(body);
}

void TrimCardTexts(PersonCard& card)
{
    for (QString* text : {&card.name, &card.sex, &card.nation, &card.address, &card.number})
        *text = TrimmedText(*text);
}

QString TrimmedText(const QString& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isSpace(text[b].unicode()))
        ++b;
    while (e > b && isSpace(text[e - 1].unicode()))
        --e;
    return text.mid(b, e - b);
}

std::string TrimmedText(const std::string& gbText)
{
    size_t b = 0, e = gbText.size();
    // Trimming byte by byte cannot split a character, because the later bytes of a GB18030
    // character are never white space codes.
    while (b < e && isSpace(static_cast<unsigned char>(gbText[b])))
        ++b;
    while (e > b && isSpace(static_cast<unsigned char>(gbText[e - 1])))
        --e;
    return gbText.substr(b, e - b);
}

QString MaleText() { return QStringLiteral("男"); }
QString FemaleText() { return QStringLiteral("女"); }

bool IsSexText(const QString& sex) { return sex == MaleText() || sex == FemaleText(); }

// Anything but 男 gives true, even an empty text, so IsSexText is the test for whether the text is
// one of the two.
bool FemaleFlagOf(const QString& sex) { return sex != MaleText(); }

const char* SexTextOf(bool femaleFlag) { return femaleFlag ? "女" : "男"; }
