// The card model: the core's record made into a card, trimming, the sex texts, dates, the
// kinds of database failure, and the words the operator reads for them.
#include "card/carddate.h"
#include "card/dberror.h"
#include "card/personcard.h"
#include "card/querybuilder.h"
#include "idcardapi.h"
#include "platform/gbtext.h"
#include "widgets/cardmessages.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>

namespace {

// Runs one record through CardFromRecognised twice, first filled, then zeroed. The filled pass
// shows that texts are taken over as they stand while the two dates are also parsed into year,
// month and day.
TEST(PersonCard, MadeFromTheCoresRecord)
{
    IdCardRecord record;
    // Zeroing puts a NUL at the start of each text field, so a field that is not filled below
    // reads as empty instead of as leftover stack bytes.
    std::memset(&record, 0, sizeof record);
    gb::CopyToField(QStringLiteral("欧阳青"), record.name, sizeof record.name);
    gb::CopyToField(QStringLiteral("女"), record.sex, sizeof record.sex);
    // The leading space and the padded "01" and "05" are deliberate: the card's text has to keep
    // the space, while the parsed date still comes out as 1980, 1, 5.
    gb::CopyToField(QStringLiteral(" 1980年01月05日"), record.birth, sizeof record.birth);
    gb::CopyToField(QStringLiteral("北京市东城区景山前街4号"), record.address, sizeof record.address);
    gb::CopyToField(QStringLiteral("2015年3月9日"), record.signDate, sizeof record.signDate);
    gb::CopyToField(QStringLiteral("20年"), record.validTerm, sizeof record.validTerm);
    gb::CopyToField(QStringLiteral("11010519800105002X"), record.number, sizeof record.number);
    // A field that fills its whole width has no NUL: it ends at its width.
    std::memset(record.nation, 'a', sizeof record.nation);

    const PersonCard card = CardFromRecognised(record);
    EXPECT_EQ(card.name, QStringLiteral("欧阳青"));
    EXPECT_EQ(card.sex, QStringLiteral("女"));
    // The 20 is the width of the record's nation field, which the memset above filled to the last
    // byte. If that field is resized, this number has to follow.
    EXPECT_EQ(card.nation, QString(20, QLatin1Char('a')));
    EXPECT_EQ(card.birthText, QStringLiteral(" 1980年01月05日")); // as read; the store checks it
    EXPECT_EQ(card.birth, (CardDate{1980, 1, 5}));
    EXPECT_EQ(card.address, QStringLiteral("北京市东城区景山前街4号"));
    EXPECT_EQ(card.issue, (CardDate{2015, 3, 9}));
    EXPECT_EQ(card.validity, QStringLiteral("20年"));
    EXPECT_EQ(card.number, QStringLiteral("11010519800105002X"));

    // Dates the core could not read stay 0.
    std::memset(&record, 0, sizeof record);
    // The same record is used again, so without the second memset the earlier birth and sign dates
    // would still be there and the card would not be empty.
    const PersonCard empty = CardFromRecognised(record);
    EXPECT_EQ(empty.birth, CardDate{});
    EXPECT_EQ(empty.issue, CardDate{});
    EXPECT_TRUE(empty.name.isEmpty());
}

// Pins the exact layout of the result text: a label and value per line, lines parted by CR LF, and
// no line end after the number. Issue date and validity are left unset here, and no line appears
// for them.
TEST(PersonCard, ResultFileText)
{
    PersonCard card;
    card.name = QStringLiteral("张三");
    card.sex = QStringLiteral("男");
    card.nation = QStringLiteral("汉");
    card.birth = {1975, 3, 8};
    card.birthText = QStringLiteral("1975年3月8日");
    // Mixes both kinds of line end. The lone LF must become CR LF, while the existing CR LF must
    // stay one pair and not turn into CR CR LF. The percent sign must come through unchanged,
    // which would break if the address were ever used as a format string.
    card.address = QStringLiteral("北京市\n东城区\r\n100%大街");
    card.number = QStringLiteral("110101197503080011");
    EXPECT_EQ(ResultFileText(card),
              gb::FromUtf8("姓名:张三\r\n性别:男\r\n民族:汉\r\n生日:1975年3月8日\r\n地址:北京市\r\n东城区\r\n100%大街\r\n"
                           "编号:110101197503080011"));
}

TEST(PersonCard, TrimmingTakesAsciiWhiteSpaceOnly)
{
    struct Case {
        QString text, trimmed;
    };
    // Space, tab, CR, LF, vertical tab and form feed go from both ends; a space between letters
    // stays. A text of nothing but spaces becomes empty.
    const Case cases[] = {
        {QStringLiteral(" \t张三\r\n"), QStringLiteral("张三")},
        {QStringLiteral("\v\f男 "), QStringLiteral("男")},
        {QStringLiteral("　张三　"), QStringLiteral("　张三　")}, // the ideographic space is text
        {QStringLiteral("  "), QString()},
        {QStringLiteral("a b"), QStringLiteral("a b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TrimmedText(c.text), c.trimmed);
        // The overload for encoded text must agree with the QString one, so each case is
        // converted, trimmed, and compared with the converted expectation.
        EXPECT_EQ(TrimmedText(gb::FromUnicode(c.text)), gb::FromUnicode(c.trimmed));
    }

    PersonCard card;
    card.name = QStringLiteral(" 张三 ");
    card.sex = QStringLiteral(" 男");
    card.nation = QStringLiteral("汉\t");
    card.address = QStringLiteral("\n北京 ");
    card.number = QStringLiteral(" 123 ");
    card.birthText = QStringLiteral(" 1980年1月5日 ");
    card.validity = QStringLiteral(" 长期 ");
    // Trims in place. Five texts change: name, sex, nation, address and number. The birth text and
    // validity keep their spaces, so a caller can't count on every text of the card being trimmed
    // afterwards.
    TrimCardTexts(card);
    EXPECT_EQ(card.name, QStringLiteral("张三"));
    EXPECT_EQ(card.sex, QStringLiteral("男"));
    EXPECT_EQ(card.nation, QStringLiteral("汉"));
    EXPECT_EQ(card.address, QStringLiteral("北京"));
    EXPECT_EQ(card.number, QStringLiteral("123"));
    EXPECT_EQ(card.birthText, QStringLiteral(" 1980年1月5日 ")); // not written by an edit
    EXPECT_EQ(card.validity, QStringLiteral(" 长期 "));
}

TEST(PersonCard, SexTextsAndTheStoredFlag)
{
    EXPECT_TRUE(IsSexText(QStringLiteral("男")));
    EXPECT_TRUE(IsSexText(QStringLiteral("女")));
    // The match is exact and does no trimming of its own: " 男" is refused, so typed text has to be
    // trimmed before it is checked.
    for (const QString& other : {QString(), QStringLiteral(" 男"), QStringLiteral("x"), QStringLiteral("男女")})
        EXPECT_FALSE(IsSexText(other)) << other.toStdString();
    // Only "男" is stored as No; everything else, empty included, as Yes.
    EXPECT_FALSE(FemaleFlagOf(QStringLiteral("男")));
    // FemaleFlagOf does not validate. Even " 男" with a leading space gives Yes, so a text that has
    // not passed IsSexText first would be stored under the wrong sex without any error.
    for (const QString& other : {QString(), QStringLiteral("女"), QStringLiteral(" 男"), QStringLiteral("x")})
        EXPECT_TRUE(FemaleFlagOf(other)) << other.toStdString();
    EXPECT_STREQ(SexTextOf(false), "男");
    EXPECT_STREQ(SexTextOf(true), "女");
    // Flag to text and back must give the same flag, or a row that is read and saved again would
    // change its sex.
    EXPECT_FALSE(FemaleFlagOf(QString::fromUtf8(SexTextOf(false))));
    EXPECT_TRUE(FemaleFlagOf(QString::fromUtf8(SexTextOf(true))));
}

TEST(CardDate, ValidDaysAndTheirTexts)
{
    struct Case {
        CardDate date;
        bool valid;
        const char* cn;
        const char* listed;
    };
    // Years run from 100 to 9999, with 99 as the last one refused. 2000 is a leap year because 400
    // divides it; 1900 is not, as only 100 does. The two texts are made for invalid dates too and
    // never pad with zeros, so they say nothing about validity.
    const Case cases[] = {
        {{1980, 1, 5}, true, "1980年1月5日", "1980-1-5"},
        {{2000, 2, 29}, true, "2000年2月29日", "2000-2-29"},
        {{1900, 2, 29}, false, "1900年2月29日", "1900-2-29"},
        {{1980, 4, 31}, false, "1980年4月31日", "1980-4-31"},
        {{1980, 13, 1}, false, "1980年13月1日", "1980-13-1"},
        {{99, 1, 1}, false, "99年1月1日", "99-1-1"},
        {{100, 1, 1}, true, "100年1月1日", "100-1-1"},
        {{9999, 12, 31}, true, "9999年12月31日", "9999-12-31"},
        {{0, 0, 0}, false, "0年0月0日", "0-0-0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cn);
        EXPECT_EQ(c.date.IsValid(), c.valid);
        EXPECT_EQ(CnDateText(c.date), QString::fromUtf8(c.cn));
        EXPECT_EQ(ListedDateText(c.date.year, c.date.month, c.date.day), QString::fromUtf8(c.listed));
    }
    // A date written by the store is read back by the same rules.
    QString text = CnDateText({1975, 3, 8});
    CardDate back;
    EXPECT_EQ(ParseBirthText(text, back), BirthTextError::None);
    EXPECT_EQ(back, (CardDate{1975, 3, 8}));
    // The list form has its own parser, which returns a QueryDate, so the day is compared with
    // that type and not with CardDate.
    const QueryDate listed = ParseListedDate(ListedDateText(1975, 3, 8));
    EXPECT_EQ(listed, (QueryDate{1975, 3, 8}));
}

TEST(CardDate, EditedBirthDatesTheDialogWrites)
{
    struct Case {
        QueryDate date;
        EditedBirth want;
    };
    // An edited birth year must lie within 1800 to 3000, tighter than what CardDate accepts. The
    // year is judged before the day: 0-0-0 is no date either, yet it reports YearOutOfRange.
    // NotADate is left for years in range, such as 1981-2-29.
    const Case cases[] = {
        {{1800, 1, 1}, EditedBirth::Ok},        {{3000, 12, 31}, EditedBirth::Ok},
        {{1980, 2, 29}, EditedBirth::Ok},       {{1799, 12, 31}, EditedBirth::YearOutOfRange},
        {{3001, 1, 1}, EditedBirth::YearOutOfRange}, {{0, 0, 0}, EditedBirth::YearOutOfRange},
        {{1981, 2, 29}, EditedBirth::NotADate}, {{1980, 0, 1}, EditedBirth::NotADate},
        {{1980, 1, 0}, EditedBirth::NotADate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.date.year) + "-" + std::to_string(c.date.month) + "-" + std::to_string(c.date.day));
        EXPECT_EQ(CheckEditedBirth(c.date), c.want);
    }
}

TEST(DbError, KindsOfEngineErrors)
{
    struct Case {
        int code;
        DbError want;
    };
    // Extended SQLite codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // or 2 * 256 + 5, and 5 is SQLITE_BUSY. They must land on the same kind as their primary code.
    // 3021 has the low byte 205, which is none of the codes listed here, so it stays Other.
    const Case cases[] = {
        {SQLITE_BUSY, DbError::Busy},          {SQLITE_BUSY_SNAPSHOT, DbError::Busy},
        {SQLITE_LOCKED, DbError::Busy},        {SQLITE_READONLY, DbError::ReadOnly},
        {SQLITE_READONLY_DBMOVED, DbError::ReadOnly}, {SQLITE_PERM, DbError::ReadOnly},
        {SQLITE_FULL, DbError::DiskFull},      {SQLITE_CANTOPEN, DbError::NoDatabase},
        {SQLITE_NOTADB, DbError::NoDatabase},  {SQLITE_CORRUPT, DbError::NoDatabase},
        {SQLITE_CONSTRAINT, DbError::Other},   {SQLITE_ERROR, DbError::Other},
        {3021, DbError::Other}, // the layer's own "no current record"
    };
    for (const Case& c : cases)
        EXPECT_EQ(DbErrorOf(c.code), c.want) << c.code;
}

TEST(CardMessages, EveryFailureHasItsWords)
{
    const StoreError checks[] = {StoreError::BadSex, StoreError::BadBirthDate, StoreError::BadBirthYear,
                                 StoreError::BadNumber};
    const StoreError failures[] = {StoreError::Busy,       StoreError::ReadOnly, StoreError::DiskFull,
                                   StoreError::NoDatabase, StoreError::Image,    StoreError::Other};
    // Check errors are about what was entered. Each gets its own message from StoreResultText, not
    // the general failure line, and has no separate reason text.
    for (StoreError e : checks) {
        EXPECT_TRUE(IsCheckError(e));
        EXPECT_TRUE(StoreFailureText(e).isEmpty());
        EXPECT_FALSE(StoreResultText(e, StoreCaller::StoreButton).isEmpty());
        EXPECT_NE(StoreResultText(e, StoreCaller::StoreButton), QStringLiteral("入库失败!"));
    }
    QStringList reasons;
    // Failures of the store itself work the other way round: both callers get the same general
    // line, and the cause comes only from StoreFailureText.
    for (StoreError e : failures) {
        EXPECT_FALSE(IsCheckError(e));
        EXPECT_EQ(StoreResultText(e, StoreCaller::StoreButton), QStringLiteral("入库失败!"));
        EXPECT_EQ(StoreResultText(e, StoreCaller::DirectStore), QStringLiteral("入库失败!"));
        reasons << StoreFailureText(e);
    }
    // Compared by position, so the texts must follow the order of the failures array above; a kind
    // added there needs its text at the same place here.
    EXPECT_EQ(reasons, (QStringList{QStringLiteral("数据库正被其他程序占用"), QStringLiteral("数据库或图像文件夹不可写入"),
                                    QStringLiteral("磁盘空间已满"), QStringLiteral("数据库文件不存在或已损坏"),
                                    QStringLiteral("卡片图像无法放入图像文件夹"), QStringLiteral("数据库出错")}));
    EXPECT_TRUE(StoreFailureText(StoreError::None).isEmpty());

    // The engine's words are added where the kind alone says nothing.
    EXPECT_EQ(DbFailureText({DbError::Busy, "database is locked"}), QStringLiteral("数据库正被其他程序占用"));
    // The detail goes in full-width brackets after the general words, and only for Other: Busy
    // above drops it. With an empty detail the brackets are left out as well, so no empty pair is
    // shown.
    EXPECT_EQ(DbFailureText({DbError::Other, "refused"}), QStringLiteral("数据库出错（refused）"));
    EXPECT_EQ(DbFailureText({DbError::Other, ""}), QStringLiteral("数据库出错"));
    EXPECT_TRUE(DbFailureText({}).isEmpty());
    // The kind's reason is set into a full sentence. The detail "x" must not show up, since
    // DiskFull already explains itself.
    EXPECT_EQ(RowUpdateFailedText({DbError::DiskFull, "x"}), QStringLiteral("记录未能更新：磁盘空间已满。"));
    EXPECT_EQ(RowDeleteFailedText({DbError::ReadOnly, "x"}), QStringLiteral("记录未能删除：数据库或图像文件夹不可写入。"));
}

} // namespace
