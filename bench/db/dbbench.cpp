// Fills a person database with generated records and times opening and listing it, and the
// dialog's four kinds of search, through the dialog, through the data-access layer, and as
// the same statements run bare through SQLite.
#include "app/dlgquery.h"
#include "card/persondb.h"
#include "card/querybuilder.h"
#include "platform/dao.h"
#include "platform/progfolder.h"
#include "print/queryprint.h"
#include "widgets/listctrl.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QCheckBox>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// The printout is not part of this measurement.
QueryPrintResult PrintSelectedRecords(const std::vector<QueryPrintRow>&, QPrinter&, QWidget*)
{
    // The signature has to stay as print/queryprint.h declares it for this definition to stand in
    // for the real one; neither the rows nor the printer is touched.
    return QueryPrintResult::Cancelled;
}

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The 24 entries are matched by the rng() % 24 in fill; change the list and that number together.
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙",
                                 "马", "朱", "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋"};
// The 36 entries go with rng() % 36 in fill. 明 must stay among them, since the fuzzy search looks
// for it.
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳",
                              "杰", "娟", "涛", "明", "超", "秀", "霞", "平", "刚", "桂", "英", "华",
                              "玉", "兰", "文", "建", "国", "志", "海", "云", "红", "亮", "斌", "晶"};
// Ten entries with 汉 five times, so about half of the rows get it from a plain rng() % 10.
const char* const kNations[] = {"汉", "汉", "汉", "汉", "汉", "回", "满", "蒙", "壮", "苗"};
const char* const kPlaces[] = {"北京市东城区", "上海市徐汇区", "广东省广州市天河区", "四川省成都市武侯区",
                               "湖北省武汉市洪山区", "浙江省杭州市西湖区"};

// Values copied from a generated row, so that the exact searches are sure to find at least one
// record.
struct Fixture {
    std::string number; // of one row
    std::string name;   // of one row
};

Fixture fill(const std::string& path, int rows)
{
    // Each size is written to the same path, so the previous size's database has to go first.
    std::filesystem::remove(path);
    if (!CreatePersonDatabase(path))
        std::exit(1);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // One transaction for all the inserts; otherwise SQLite would commit each row on its own and
    // generating a million rows would take far longer.
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO PersonInfor (姓名, 性别, 民族, 出生年月, 住址, 编号, 图像) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)",
                       -1, &st, nullptr);
    // The fixed seed makes a build generate the same rows on each run, so timings can be compared
    // from one run to the next.
    std::mt19937 rng(7);
    Fixture fx;
    for (int i = 0; i < rows; ++i) {
        std::string name = kSurnames[rng() % 24];
        name += kGiven[rng() % 36];
        // Half the names get a second given character. Two-character names have only 24 * 36 = 864
        // forms, so with 100000 rows each is shared by about 58 of them and an exact name search
        // usually returns several rows.
        if (rng() % 2)
            name += kGiven[rng() % 36];
        // Years run from 1940 to 2005, which includes the 1980 searched for later. Days stop at 28
        // so that each date exists in whatever month is drawn.
        const int year = 1940 + static_cast<int>(rng() % 66), month = 1 + static_cast<int>(rng() % 12),
                  day = 1 + static_cast<int>(rng() % 28);
        char birth[32], number[32], image[32], address[128];
        // Zero-padded, year first: such text sorts in date order, which the year search needs for
        // its string comparison.
        std::snprintf(birth, sizeof birth, "%04d-%02d-%02d 00:00:00", year, month, day);
        // Six fixed digits, eight of birth date and four of serial make 18. The serial starts
        // again after 10000 rows (row 50000 gets 0000), so two rows share a number only if their
        // birth dates agree too.
        std::snprintf(number, sizeof number, "110105%04d%02d%02d%04d", year, month, day, i % 10000);
        // Keeps the name at six digits: row 999998 gets ID999999 and row 999999 starts again at
        // ID000001.
        std::snprintf(image, sizeof image, "ID%06d.jpg", i % 999999 + 1);
        std::snprintf(address, sizeof address, "%s%d号", kPlaces[rng() % 6], static_cast<int>(rng() % 999));
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, rng() % 2 ? -1 : 0);
        // The literals in kNations outlive the statement, so SQLite may keep the pointer. The text
        // around it sits in buffers rewritten for each row and is bound as SQLITE_TRANSIENT, which
        // copies it.
        sqlite3_bind_text(st, 3, kNations[rng() % 10], -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 4, birth, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, address, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, number, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, image, -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // A stepped statement refuses new bindings until it is reset.
        sqlite3_reset(st);
        // The middle row supplies the search values: row 50000 of 100000. With no rows the fixture
        // stays empty.
        if (i == rows / 2) {
            fx.number = number;
            fx.name = name;
        }
    }
    sqlite3_finalize(st);
    // The checkpoint moves what a write-ahead log may hold into the main file, so the size printed
    // by run and the first timed read don't depend on a leftover log.
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return fx;
}

// The statement the layer runs, run bare: every column of every matching row read once.
double bare(const std::string& path, const std::string& where, const std::vector<std::string>& binds,
            long& count)
{
    // Opening the file and preparing the statement count towards the time, as opening does in dao.
    const auto t = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    // Nine columns, matching the bound of the reading loop below. The condition is pasted in as
    // SQL, with its values left as ? for binds.
    const std::string sql = "SELECT rowid, 序号, 姓名, 性别, 民族, 出生年月, 住址, 编号, 图像 FROM PersonInfor" +
                            (where.empty() ? std::string() : " WHERE " + where) + " ORDER BY rowid";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
    for (size_t i = 0; i < binds.size(); ++i)
        sqlite3_bind_text(st, static_cast<int>(i) + 1, binds[i].c_str(), -1, SQLITE_TRANSIENT);
    count = 0;
    // Adding up lengths and low bits gives each column read a use, and lets the check at the end
    // notice a run that counted rows but read nothing.
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 9; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT)
                bytes += static_cast<size_t>(sqlite3_column_bytes(st, c));
            else
                bytes += static_cast<size_t>(sqlite3_column_int64(st, c) & 1);
        }
        ++count;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (bytes == 0 && count > 0)
        std::fprintf(stderr, "nothing read\n");
    return msSince(t);
}

// The same through the data-access layer: open, count, every field of every row by name.
double dao(const std::string& path, std::vector<CDaoCondition> conds, long& count)
{
    const auto t = Clock::now();
    CDaoDatabase db;
    db.Open(path);
    CDaoRecordset rs(&db);
    rs.Open(dbOpenDynaset, CDaoSelect{kPersonTable, std::move(conds)});
    count = 0;
    // Being at both ends at once means there are no records, and then there is no last one to move
    // to. In DAO a dynaset's count is complete only after the last record was visited, hence
    // MoveLast before GetRecordCount.
    if (!(rs.IsBOF() && rs.IsEOF())) {
        rs.MoveLast();
        count = rs.GetRecordCount();
        rs.MoveFirst();
        QString text;
        for (; !rs.IsEOF(); rs.MoveNext()) {
            for (const char* f : kPersonFields)
                ListText(rs.GetFieldValue(f), text);
        }
    }
    return msSince(t);
}

// One search in two forms: criteria for the dialog and the layer, where and binds for bare. They
// must select the same rows, or run reports differing counts.
struct Search {
    const char* what;
    QueryCriteria criteria;
    std::string where;
    std::vector<std::string> binds;
};

void run(int rows, const std::string& folder)
{
    const std::string path = folder + "/Db/ID.mdb";
    auto t = Clock::now();
    const Fixture fx = fill(path, rows);
    std::printf("\n%d records (generated in %.0f ms, file %.1f MB)\n", rows, msSince(t),
                std::filesystem::file_size(path) / 1048576.0);
    std::printf("%-30s %9s %12s %12s %12s %8s\n", "operation", "rows", "dialog ms", "layer ms", "bare ms",
                "layer/bare");

    long bareCount = 0, daoCount = 0;
    // An empty condition selects the whole table on both paths; the better of two runs is kept.
    const double bareAll = std::min(bare(path, "", {}, bareCount), bare(path, "", {}, bareCount));
    const double daoAll = std::min(dao(path, {}, daoCount), dao(path, {}, daoCount));
    // Started before the dialog is constructed, so its figure includes building the window. It is
    // taken once, not as the better of two.
    t = Clock::now();
    {
        CDlgQuery dlg;
        dlg.show(); // opens the database and lists every record
        const double dialogAll = msSince(t);
        std::printf("%-30s %9d %12.1f %12.1f %12.1f %8.2f\n", "open and list", dlg.m_listRecords->GetItemCount(),
                    dialogAll, daoAll, bareAll, daoAll / bareAll);

        QueryCriteria byNumber, byName, byYear, fuzzy;
        byNumber.card.number = QString::fromStdString(fx.number);
        byName.card.name = QString::fromStdString(fx.name);
        byYear.birth.year = 1980;
        fuzzy.card.name = QStringLiteral("明");
        fuzzy.fuzzy = true;
        // The year's upper bound can be midnight of 31 December because fill stores each birth
        // date with a zero time. The fuzzy pattern begins with *, so SQLite cannot narrow it
        // through an index and tests each name.
        const std::vector<Search> searches = {
            {"exact number", byNumber, "编号 = ?", {fx.number}},
            {"exact name", byName, "姓名 = ?", {fx.name}},
            {"year of birth (1980)", byYear, "出生年月 >= ? AND 出生年月 <= ?",
             {"1980-01-01 00:00:00", "1980-12-31 00:00:00"}},
            {"fuzzy name (one character)", fuzzy, "姓名 GLOB ?", {"*明*"}},
        };
        for (const Search& s : searches) {
            // Each measured twice, the better run kept: the first may pay for cold pages.
            const double b = std::min(bare(path, s.where, s.binds, bareCount), bare(path, s.where, s.binds, bareCount));
            // BuildQuery runs while the arguments are prepared, before dao starts its clock, so
            // the layer figure leaves it out.
            const double d = std::min(dao(path, BuildQuery(s.criteria).conditions, daoCount),
                                      dao(path, BuildQuery(s.criteria).conditions, daoCount));
            // Through the dialog: the criteria typed, then the search button.
            dlg.m_fields = s.criteria;
            // Filling the controls comes before the clock starts; only OnQuery is timed.
            dlg.UpdateData(false);
            t = Clock::now();
            dlg.OnQuery();
            const double q = msSince(t);
            if (daoCount != bareCount || dlg.m_listRecords->GetItemCount() != bareCount)
                std::printf("  (row counts differ: bare %ld, layer %ld, dialog %d)\n", bareCount, daoCount,
                            dlg.m_listRecords->GetItemCount());
            std::printf("%-30s %9ld %12.1f %12.1f %12.1f %8.2f\n", s.what, bareCount, q, d, b, d / b);
            dlg.m_fields = QueryCriteria();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads the platform name when QApplication is constructed, so the default has to be set
    // before that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes = {100000, 1000000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tessivar-bench-db-XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    std::filesystem::create_directories(folder + "/Db");
    std::filesystem::create_directories(folder + "/ID");
    // Must come before the first dialog: it makes this folder the program's own, so the dialog
    // opens the Db/ID.mdb that run fills.
    SetExecutablePathForTesting(folder + "/vostrel");
    std::printf("Query dialog at scale. \"dialog\": the dialog opening or its search button, list filled;\n"
                "\"layer\": open, count and read every field by name; \"bare\": the same statement through\n"
                "sqlite3, every column read once.\n");
    for (int n : sizes)
        run(n, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
