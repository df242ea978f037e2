// The data-access layer over SQLite: schema, values, conditions, positioning, sharing.
#include "card/persondb.h"
#include "card/querybuilder.h"
#include "platform/dao.h"
#include "testfolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

namespace {

// A raw look at what the engine holds, bypassing the layer.
std::string rawText(const std::string& dbPath, const std::string& sql)
{
    sqlite3* db = nullptr;
    // A connection of its own sees just what has been committed, so a value found here was really
    // written and is not merely held by the layer.
    sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // Takes the first column of each row, joined by bars, with NULL spelled out: rows 0
            // and NULL give "0|NULL". A statement that does not compile gives an empty string.
            out += (out.empty() ? "" : "|") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
    }
    // The statement goes first, because sqlite3_close refuses a connection that still has one
    // open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Sex and birth are variants so that a test can store Null in them. There is no address here; that
// column stays unwritten.
struct Person {
    QString name;
    COleVariant sex;
    QString nation;
    COleVariant birth;
    QString number;
};

// Adds one row through the layer's own path: AddNew opens the edit, the values go in, and Update
// writes them. SetFieldValue throws outside such an edit, so the order matters.
long addPerson(CDaoDatabase& db, const Person& p)
{
    CDaoTableDef def(&db);
    def.Open(kPersonTable);
    CDaoRecordset rs(&db);
    rs.Open(&def, dbOpenDynaset, dbInconsistent);
    rs.AddNew();
    rs.SetFieldValue(kFieldName, COleVariant::Text(p.name));
    rs.SetFieldValue(kFieldSex, p.sex);
    rs.SetFieldValue(kFieldNation, COleVariant::Text(p.nation));
    rs.SetFieldValue(kFieldBirth, p.birth);
    rs.SetFieldValue(kFieldNumber, COleVariant::Text(p.number));
    rs.SetFieldValue(kFieldImage, COleVariant::Text(""));
    rs.Update();
    return rs.GetRecordCount();
}

// An empty condition list selects the whole table. An exception from an unknown field passes
// through to the caller, which the condition test relies on.
std::vector<QString> namesWhere(CDaoDatabase& db, std::vector<CDaoCondition> conds)
{
    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, std::move(conds)});
    std::vector<QString> names;
    for (; !rs.IsEOF(); rs.MoveNext())
        names.push_back(rs.GetFieldValue(kFieldName).strVal());
    return names;
}

// Every test gets its own folder and database with four people, whose serial numbers are 1 to 4 in
// the order added. Tests look rows up by these numbers, so a new person belongs at the end, and
// the expected lists and counts must follow.
class DaoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Open(folder.database());
        addPerson(db, {"张三", COleVariant::Bool(false), "汉", COleVariant::Date({1980, 5, 7}), "11010519800507001X"});
        addPerson(db, {"李四", COleVariant::Bool(true), "回", COleVariant::Date({1980, 12, 31}), "110105198012310022"});
        addPerson(db, {"O'Neil", COleVariant::Bool(true), "满", COleVariant::Date({1981, 1, 1}), "110105198101010041"});
        // The row for the odd cases: Null sex, Null birth and a number of fifteen digits.
        addPerson(db, {"张三丰", COleVariant::Null(), "汉", COleVariant::Null(), "123456789012345"});
    }
    // Declared before db and therefore destroyed after it, so the connection goes while the folder
    // object still exists.
    TestProgramFolder folder;
    CDaoDatabase db;
};

TEST(DaoSchema, PersonTableHasItsColumnsTypesAndCapacities)
{
    TestProgramFolder folder;
    CDaoDatabase db;
    db.Open(folder.database());
    CDaoTableDef def(&db);
    def.Open(kPersonTable);
    // An ASSERT, because the loop below indexes eight fields and must not run past a shorter list.
    ASSERT_EQ(def.GetFieldCount(), 8);
    struct Want {
        const char* name;
        DaoFieldType type;
        int size;
    };
    // The order counts as well as the content: reads by index depend on it, with the number column
    // at 6 counting from zero. Columns other than text report size 0.
    const Want want[] = {{kFieldSerial, DaoFieldType::Counter, 0},   {kFieldName, DaoFieldType::Text, 30},
                         {kFieldSex, DaoFieldType::Bool, 0},         {kFieldNation, DaoFieldType::Text, 10},
                         {kFieldBirth, DaoFieldType::Date, 0},       {kFieldAddress, DaoFieldType::Text, 200},
                         {kFieldNumber, DaoFieldType::Text, 18},     {kFieldImage, DaoFieldType::Text, 255}};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(def.Fields()[i].m_strName, want[i].name);
        EXPECT_EQ(def.Fields()[i].m_nType, want[i].type);
        EXPECT_EQ(def.Fields()[i].m_lSize, want[i].size);
    }
    // The indexes that keep the exact searches quick exist.
    const std::string idx = rawText(folder.database(),
        "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='PersonInfor' ORDER BY name");
    // Looks for the column's name anywhere in the list of index names, so a prefix or suffix in
    // the index name does not matter.
    EXPECT_NE(idx.find("编号"), std::string::npos);
    EXPECT_NE(idx.find("姓名"), std::string::npos);
    EXPECT_NE(idx.find("出生年月"), std::string::npos);
}

// Creation refuses whatever already bears the name, be it a sound database or a file of another
// kind, and leaves its bytes alone.
TEST(DaoSchema, CreateNeverReplacesAnExistingFile)
{
    TestProgramFolder folder;
    // A single entry also means that creation left no journal or temporary file beside the
    // database.
    EXPECT_EQ(ListFolder(folder.path() + "/Db"), std::vector<std::string>{"ID.mdb"}); // complete alone
    std::string error;
    EXPECT_FALSE(CreatePersonDatabase(folder.database(), &error));
    EXPECT_FALSE(error.empty());
    const std::string junk = folder.path() + "/junk.mdb";
    WriteFile(junk, "not a database");
    EXPECT_FALSE(CreatePersonDatabase(junk));
    EXPECT_EQ(ReadFile(junk), "not a database");
}

TEST(DaoOpen, FailuresRaise)
{
    TestProgramFolder folder;
    CDaoDatabase db;
    EXPECT_THROW(db.Open(folder.path() + "/Db/missing.mdb"), CDaoException);
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/Db/missing.mdb")); // not created either
    const std::string junk = folder.path() + "/junk.mdb";
    WriteFile(junk, std::string(4096, 'x'));
    // SQLite itself opens a file without reading it and notices junk at the first real access, so
    // Open has to touch the content to be able to raise here.
    EXPECT_THROW(db.Open(junk), CDaoException);
    EXPECT_FALSE(db.IsOpen());
    // The same object opens normally after two failures, so a failed Open must leave nothing
    // behind in it.
    db.Open(folder.database());
    CDaoTableDef def(&db);
    EXPECT_THROW(def.Open("NoSuchTable"), CDaoException);
}

TEST(DaoOpen, FolderNamesDifferingInCaseReachTheSameFile)
{
    TestProgramFolder folder;
    CDaoDatabase db;
    db.Open(folder.path() + "/DB/ID.mdb");
    // GetName gives the spelling found on disk, not the one asked for, so two spellings of one
    // file yield the same name.
    EXPECT_EQ(db.GetName(), folder.database());
    CDaoDatabase db2;
    db2.Open(folder.path() + "/db/id.MDB");
    EXPECT_EQ(db2.GetName(), folder.database());
}

TEST_F(DaoTest, ValuesAreStoredInTheirEncodings)
{
    // Booleans as 0 / -1, dates as text at midnight, texts as Unicode.
    EXPECT_EQ(rawText(folder.database(), "SELECT 性别 FROM PersonInfor ORDER BY 序号"), "0|-1|-1|NULL");
    EXPECT_EQ(rawText(folder.database(), "SELECT 出生年月 FROM PersonInfor WHERE 序号=1"),
              "1980-05-07 00:00:00");
    EXPECT_EQ(rawText(folder.database(), "SELECT 姓名 FROM PersonInfor WHERE 序号=1"), "张三");

    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {}});
    // With no move made, the set stands on its first row, serial number 1. The counter column
    // reads back as a Long.
    const COleVariant serial = rs.GetFieldValue(kFieldSerial);
    EXPECT_EQ(serial.vt(), VarType::Long);
    EXPECT_EQ(serial.lVal(), 1);
    EXPECT_EQ(rs.GetFieldValue(kFieldSex).vt(), VarType::Bool);
    EXPECT_FALSE(rs.GetFieldValue(kFieldSex).boolVal());
    EXPECT_EQ(rs.GetFieldValue(kFieldBirth).vt(), VarType::Date);
    EXPECT_EQ(rs.GetFieldValue(kFieldBirth).date(), COleDateTime(1980, 5, 7));
    EXPECT_EQ(rs.GetFieldValue(kFieldAddress).vt(), VarType::Null); // never written
    EXPECT_EQ(rs.GetFieldValue(kFieldImage).vt(), VarType::Text);
    EXPECT_TRUE(rs.GetFieldValue(kFieldImage).strVal().isEmpty());
    EXPECT_THROW(rs.GetFieldValue("NoSuchField"), CDaoException);
}

// The highest row is the one deleted, since that is the telling case: a plain SQLite rowid takes
// the largest present plus one and would hand out 4 again. Here the next person gets 5.
TEST_F(DaoTest, SerialNumbersAreNeverReused)
{
    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {}});
    rs.MoveLast();
    EXPECT_EQ(rs.GetFieldValue(kFieldSerial).lVal(), 4);
    rs.Delete();
    rs.Close();
    addPerson(db, {"王五", COleVariant::Bool(false), "汉", COleVariant::Null(), ""});
    EXPECT_EQ(rawText(folder.database(), "SELECT 序号 FROM PersonInfor ORDER BY 序号"), "1|2|3|5");
}

TEST_F(DaoTest, ConditionsSelectRowsWithValuesBoundNotSpliced)
{
    using C = CDaoCondition;
    struct Case {
        const char* what;
        // Conditions are joined by AND; a year range is simply a lower and an upper bound on the
        // same field.
        std::vector<C> conds;
        // Expected names in the order the rows were added, since the comparison is of whole lists.
        std::vector<QString> names;
    };
    // In patterns * stands for any run of characters, # for one digit, [..] for one character of a
    // set and [!..] for one outside it. "*1980123#*" finds 110105198012310022, where a 1 follows
    // 1980123. Equal with Null selects rows holding Null, unlike "= NULL" in SQL, which matches
    // nothing. The person of Null sex appears under neither male nor female.
    const std::vector<Case> cases = {
        {"exact name", {C::Equal(kFieldName, COleVariant::Text("张三"))}, {"张三"}},
        {"fuzzy name", {C::Like(kFieldName, "*张*")}, {"张三", "张三丰"}},
        {"quote exact", {C::Equal(kFieldName, COleVariant::Text("O'Neil"))}, {"O'Neil"}},
        {"quote fuzzy", {C::Like(kFieldName, "*'N*")}, {"O'Neil"}},
        {"injection", {C::Equal(kFieldName, COleVariant::Text("x' OR '1'='1"))}, {}},
        {"fuzzy injection", {C::Like(kFieldName, "*' OR 1=1 --*")}, {}},
        {"letters ignore case", {C::Like(kFieldName, "*o'neil*")}, {"O'Neil"}},
        {"exact ignores case", {C::Equal(kFieldNumber, COleVariant::Text("11010519800507001x"))}, {"张三"}},
        {"digit wildcard", {C::Like(kFieldNumber, "*1980123#*")}, {"李四"}},
        {"set wildcard", {C::Like(kFieldNation, "[回满]")}, {"李四", "O'Neil"}},
        {"negated set", {C::Like(kFieldNation, "[!回满]")}, {"张三", "张三丰"}},
        {"unclosed set is plain", {C::Like(kFieldName, "*[*")}, {}},
        {"male", {C::Equal(kFieldSex, COleVariant::Long(0))}, {"张三"}},
        {"female", {C::Equal(kFieldSex, COleVariant::Long(-1))}, {"李四", "O'Neil"}},
        {"year range",
         {C::AtLeast(kFieldBirth, COleVariant::Date({1980, 1, 1})),
          C::AtMost(kFieldBirth, COleVariant::Date({1980, 12, 31}))},
         {"张三", "李四"}},
        {"one day", {C::Equal(kFieldBirth, COleVariant::Date({1981, 1, 1}))}, {"O'Neil"}},
        {"null birth", {C::Equal(kFieldBirth, COleVariant::Null())}, {"张三丰"}},
        {"and", {C::Like(kFieldName, "*张*"), C::Equal(kFieldNation, COleVariant::Text("汉")),
                 C::Equal(kFieldSex, COleVariant::Long(0))}, {"张三"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(namesWhere(db, c.conds), c.names);
    }
    // All four rows are still there after the patterns and names that contain SQL.
    EXPECT_EQ(rawText(folder.database(), "SELECT count(*) FROM PersonInfor"), "4");
    // A column name cannot be bound like a value, so one that the table does not have must be
    // refused before it reaches the statement.
    EXPECT_THROW(namesWhere(db, {C::Equal("姓名\" OR 1=1 --", COleVariant::Text("x"))}), CDaoException);
}

TEST_F(DaoTest, PositioningCountsAndFind)
{
    // An empty set is at its beginning and its end at once, and both moving to the last row and
    // reading a value raise.
    CDaoRecordset empty(&db);
    empty.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {CDaoCondition::Equal(kFieldName, COleVariant::Text("无"))}});
    EXPECT_TRUE(empty.IsBOF());
    EXPECT_TRUE(empty.IsEOF());
    EXPECT_THROW(empty.MoveLast(), CDaoException);
    EXPECT_THROW(empty.GetFieldValue(kFieldName), CDaoException);

    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {}});
    EXPECT_FALSE(rs.IsBOF());
    // DAO promises a dynaset's full count once its last row has been reached, hence the move
    // before counting.
    rs.MoveLast();
    EXPECT_EQ(rs.GetRecordCount(), 4);
    rs.MoveFirst();
    EXPECT_EQ(rs.GetFieldValue(kFieldName).strVal(), "张三");

    ASSERT_TRUE(rs.FindFirst(CDaoCondition::Equal(kFieldSerial, COleVariant::Long(3))));
    EXPECT_EQ(rs.GetFieldValue(kFieldName).strVal(), "O'Neil");
    // A failed search reports false and does not move, so the caller still stands on a readable
    // row.
    EXPECT_FALSE(rs.FindFirst(CDaoCondition::Equal(kFieldSerial, COleVariant::Long(99))));
    EXPECT_EQ(rs.GetFieldValue(kFieldName).strVal(), "O'Neil"); // position kept

    // Deleting leaves the position on the vanished row: reads raise until MoveNext, which goes to
    // the fourth person and skips nobody.
    rs.Delete();
    EXPECT_THROW(rs.GetFieldValue(kFieldName), CDaoException);
    rs.MoveNext();
    EXPECT_EQ(rs.GetFieldValue(kFieldName).strVal(), "张三丰");
    EXPECT_EQ(rs.GetRecordCount(), 3);
    // The deleted row can no longer be found. The failed search keeps the place on the last row,
    // so a single MoveNext reaches the end and the one after it raises.
    EXPECT_FALSE(rs.FindFirst(CDaoCondition::Equal(kFieldSerial, COleVariant::Long(3))));
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    EXPECT_THROW(rs.MoveNext(), CDaoException);
}

TEST_F(DaoTest, EditWritesThroughAndInvalidDatesAreRefused)
{
    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {}});
    ASSERT_TRUE(rs.FindFirst(CDaoCondition::Equal(kFieldSerial, COleVariant::Long(2))));
    EXPECT_THROW(rs.SetFieldValue(kFieldName, COleVariant::Text("x")), CDaoException); // not editing
    rs.Edit();
    rs.SetFieldValue(kFieldName, COleVariant::Text("李四新"));
    // 1980 is a leap year and 1981 is not, so 29 February is accepted here and refused on the next
    // line.
    rs.SetFieldValue(kFieldBirth, COleVariant::Date({1980, 2, 29}));
    EXPECT_THROW(rs.SetFieldValue(kFieldBirth, COleVariant::Date({1981, 2, 29})), CDaoException);
    // The refused date neither ends the edit nor disturbs what was set before it, so Update writes
    // the new name and 1980-02-29.
    rs.Update();
    // After Update the set still stands on the edited row and shows its new content.
    EXPECT_EQ(rs.GetFieldValue(kFieldName).strVal(), "李四新");
    EXPECT_EQ(rawText(folder.database(), "SELECT 姓名 || ',' || 出生年月 FROM PersonInfor WHERE 序号=2"),
              "李四新,1980-02-29 00:00:00");
}

TEST_F(DaoTest, TwoConnectionsWorkSideBySide)
{
    // The query dialog's connection keeps a listed set while a store writes through another.
    CDaoRecordset listed(&db);
    listed.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {}});
    listed.MoveLast();
    CDaoDatabase store;
    // The path differs in case from the fixture's, yet both connections must reach one file, or
    // the row added next would not turn up in the listed set.
    store.Open(folder.path() + "/DB/ID.mdb");
    addPerson(store, {"赵六", COleVariant::Bool(false), "汉", COleVariant::Null(), ""});
    // The listed set keeps its four rows until Requery, even though the fifth is already in the
    // file.
    EXPECT_EQ(listed.GetRecordCount(), 4);
    listed.MoveFirst();
    // Editing through the older set after the other connection has written shows that neither
    // holds a lock that shuts the other out.
    listed.Edit();
    listed.SetFieldValue(kFieldNation, COleVariant::Text("蒙"));
    listed.Update();
    listed.Requery();
    listed.MoveLast();
    EXPECT_EQ(listed.GetRecordCount(), 5);
    EXPECT_EQ(listed.GetFieldValue(kFieldName).strVal(), "赵六");
}

// Kinds of column that the person table does not use are created, filled and read back. The
// value's kind must follow the column's declaration: a 7 in a Short column returns as Short and
// not as Long.
TEST(DaoTypes, UnlistedColumnTypesKeepTheirOwnKind)
{
    TestProgramFolder folder;
    CDaoDatabase db;
    db.Create(folder.path() + "/other.db");
    CDaoTableDef def(&db);
    def.Create("T");
    def.CreateField({"K", DaoFieldType::Counter, 0, true});
    def.CreateField({"R", DaoFieldType::Double, 0, false});
    def.CreateField({"M", DaoFieldType::Currency, 0, false});
    def.CreateField({"S", DaoFieldType::Short, 0, false});
    // The definition is gathered by Create and CreateField first; the set is opened on the table
    // after Append.
    def.Append();
    CDaoRecordset rs(&db);
    rs.Open(&def);
    rs.AddNew();
    rs.SetFieldValue("R", COleVariant::Double(1.5));
    rs.SetFieldValue("M", COleVariant::Currency(2));
    rs.SetFieldValue("S", COleVariant::Short(7));
    rs.Update();
    rs.MoveFirst();
    EXPECT_EQ(rs.GetFieldValue("R").vt(), VarType::Double);
    EXPECT_EQ(rs.GetFieldValue("M").vt(), VarType::Currency);
    EXPECT_EQ(rs.GetFieldValue("S").vt(), VarType::Short);
}

TEST_F(DaoTest, RowsReadByIndexAndInOnePassMatchReadsByName)
{
    // Kinds a column may hold besides its own: a number in a text column, a text that is no
    // date in a date column, a fraction in a Boolean one.
    sqlite3* raw = nullptr;
    // Written past the layer on purpose: SQLite takes a column's type as a preference and accepts
    // such values, so a file may hold them and every way of reading must agree on them.
    sqlite3_open(folder.database().c_str(), &raw);
    sqlite3_exec(raw,
                 "INSERT INTO PersonInfor (姓名, 性别, 出生年月, 编号) VALUES (12345, 0.5, '1980-13-01', -7)",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);

    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, {}});
    EXPECT_EQ(rs.FindFieldIndex(kFieldNumber), 6);
    EXPECT_EQ(rs.FindFieldIndex("none"), -1);
    // The eight fields have indexes 0 to 7, so 8 is the first one outside.
    EXPECT_THROW(rs.GetFieldValue(8), CDaoException);
    // One vector serves all rows; GetFieldViews must leave exactly one view per field each time
    // and not pile them up.
    std::vector<CDaoFieldView> views;
    int rows = 0;
    for (; !rs.IsEOF(); rs.MoveNext(), ++rows) {
        rs.GetFieldViews(views);
        ASSERT_EQ(views.size(), kPersonFields.size());
        for (size_t i = 0; i < kPersonFields.size(); ++i) {
            const COleVariant byName = rs.GetFieldValue(kPersonFields[i]);
            // Three ways to read one field are held against each other: by name, by index and as a
            // view. The read by name is the yardstick.
            const COleVariant byIndex = rs.GetFieldValue(static_cast<int>(i));
            EXPECT_EQ(byIndex.vt(), byName.vt());
            EXPECT_EQ(byIndex.strVal(), byName.strVal());
            EXPECT_EQ(byIndex.lVal(), byName.lVal());
            EXPECT_EQ(byIndex.date(), byName.date());
            EXPECT_EQ(views[i].vt, byName.vt());
            QString text;
            std::string utf8;
            // Both functions must return the same result and build the same text, one as UTF-8 and
            // the other as a QString. The two strings start empty for each field because
            // AppendListText adds to what is there.
            EXPECT_EQ(AppendListText(views[i], utf8), ListText(byName, text));
            EXPECT_EQ(QString::fromStdString(utf8), text) << "row " << rows << ", field " << i;
        }
    }
    // Four people from the fixture and the raw row.
    EXPECT_EQ(rows, 5);
    // The loop ended past the last row, so one step back lands on the raw row.
    rs.MovePrev();
    EXPECT_EQ(rs.GetFieldValue(1).strVal(), "12345");
    // Text that is no date comes back as it stands instead of being dropped or raising.
    EXPECT_EQ(rs.GetFieldValue(4).strVal(), "1980-13-01");
    EXPECT_EQ(rs.GetFieldValue(6).strVal(), "-7");
    // The fraction 0.5 still reads as a Boolean; which of the two values it becomes is not
    // checked.
    EXPECT_EQ(rs.GetFieldValue(2).vt(), VarType::Bool);
}

} // namespace
