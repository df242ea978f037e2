/*
 * Offers DAO-style databases, table definitions and record sets on top of SQLite. A record set
 * checks its table and conditions when opened, and reads its rows into memory at the first call
 * that needs them. Moving and reading then work on that copy, where rows are packed byte strings
 * in large blocks and a deleted row keeps its place. Changes are collected between AddNew or Edit
 * and Update, written by rowid in a transaction of their own, and read back into the copy.
 * Failures reach the caller as CDaoException.
 */
#include "platform/dao.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unordered_set>

namespace {

constexpr int kDefaultBusyTimeoutMs = 5000;
constexpr int kErrObjectNotFound = 3011;

// Packed row tags.
constexpr char kTagNull = 'N', kTagInt = 'I', kTagReal = 'F', kTagText = 'T', kTagBlob = 'B';

[[noreturn]] void raise(int code, const std::string& text) { throw CDaoException(code, text); }

// The code and message belong to the connection's latest call, so this must run before anything
// else is done on that connection.
[[noreturn]] void raiseEngine(sqlite3* db, const std::string& context)
{
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
    const char* msg = db ? sqlite3_errmsg(db) : "database not open";
    raise(code, context.empty() ? std::string(msg) : context + ": " + msg);
}

// Names cannot be bound as parameters, so they are written into the SQL in double quotes, with a
// quote inside doubled: a"b becomes "a""b".
std::string quoteIdent(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + '"';
}

bool pathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Finds a path whose folder and file names may differ from `path` only by letter case, so
// that "Db" and "DB" lead to the same place. Returns `path` itself when nothing better exists.
std::string resolveNoCase(const std::string& path)
{
    if (path.empty() || pathExists(path))
        return path;
    // The path is rebuilt folder by folder. If the disk holds /data/DB, the request /Data/db first
    // finds "data" in "/", then "DB" in "/data".
    std::string done = path[0] == '/' ? "/" : "";
    size_t i = path[0] == '/' ? 1 : 0;
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(i, slash - i);
        i = slash + 1;
        if (part.empty())
            continue;
        const std::string folder = done.empty() ? "." : done;
        std::string pick = part;
        // A part that exists exactly as written wins, and its folder is not searched.
        if (!pathExists((done.empty() ? "" : done + (done == "/" ? "" : "/")) + part)) {
            if (DIR* d = ::opendir(folder.c_str())) {
                std::vector<std::string> matches;
                while (dirent* e = ::readdir(d)) {
                    if (strcasecmp(e->d_name, part.c_str()) == 0)
                        matches.emplace_back(e->d_name);
                }
                ::closedir(d);
                // With no match the caller's own path is returned, so a later failure to open
                // concerns the name that was asked for.
                if (matches.empty())
                    return path;
                // Readdir gives names in no fixed order; sorting makes the choice repeatable. "DB"
                // comes before "Db", because capitals sort first.
                std::sort(matches.begin(), matches.end());
                pick = matches.front();
            } else {
                return path;
            }
        }
        done = done.empty() ? pick : (done == "/" ? "/" + pick : done + "/" + pick);
    }
    return done;
}

// Statement handle that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) : m_db(db)
    {
        // If this throws, the destructor does not run, but nothing leaks: SQLite leaves the handle
        // null when preparing fails.
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_st, nullptr) !=
            SQLITE_OK)
            raiseEngine(db, {});
    }
    ~Statement() { sqlite3_finalize(m_st); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_st; }
    /// True while a row is available; raises on an engine error.
    bool step()
    {
        // Any result besides a row or the end is raised, including a lock still held by another
        // connection after the busy timeout.
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        raiseEngine(m_db, {});
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

void exec(sqlite3* db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied first, because raise() leaves by exception and SQLite's buffer has
        // to be freed before that.
        std::string msg = err ? err : "error";
        sqlite3_free(err);
        raise(sqlite3_extended_errcode(db), msg);
    }
}

// One write transaction: taken at once (so no other writer can slip in between our read of
// state and our write), committed explicitly, rolled back if left early.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db) : m_db(db) { exec(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction()
    {
        // A rollback failure is ignored, since this may run while another exception is already on
        // its way out.
        if (!m_done)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        exec(m_db, "COMMIT");
        // Set after COMMIT has succeeded; if that raises, the destructor still rolls back and
        // frees the write lock.
        m_done = true;
    }

private:
    sqlite3* m_db;
    bool m_done = false;
};

// The fixed width with leading zeros, as in 2024-03-05 07:08:09, makes text order equal date
// order, so the >= and <= conditions work on stored dates.
std::string dateText(const COleDateTime& d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return buf;
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS", as the layer writes dates. Read by hand: this runs
// once per date of every listed row.
bool parseDate(const char* s, size_t n, COleDateTime& out)
{
    auto num = [s](size_t at, size_t len, int& v) {
        v = 0;
        for (size_t i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0;
    // The length is checked first, because the fixed positions read below are within the text for
    // these two lengths alone.
    if (n != 10 && n != 19)
        return false;
    if (!num(0, 4, y) || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d))
        return false;
    if (n == 19 && (s[10] != ' ' || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
                    !num(17, 2, sec)))
        return false;
    // The result is stored before it is checked, so after a false return it may hold an impossible
    // date such as 30 February and must not be used.
    out = COleDateTime(y, mo, d, h, mi, sec);
    return out.IsValid();
}

// Parameter numbers start at 1. Text and dates are bound with SQLITE_TRANSIENT, which makes SQLite
// take its own copy; the local strings are gone before the statement runs.
void bindValue(sqlite3_stmt* st, int index, const COleVariant& v)
{
    int rc = SQLITE_OK;
    switch (v.vt()) {
    case VarType::Empty:
    case VarType::Null:
        rc = sqlite3_bind_null(st, index);
        break;
    case VarType::Short:
    case VarType::Long:
        rc = sqlite3_bind_int64(st, index, v.lVal());
        break;
    case VarType::Bool:
        // A true Boolean is stored as -1, as the classic engines do.
        rc = sqlite3_bind_int64(st, index, v.boolVal() ? -1 : 0);
        break;
    case VarType::Double:
    case VarType::Currency:
        rc = sqlite3_bind_double(st, index, v.dblVal());
        break;
    case VarType::Text: {
        const QByteArray utf8 = v.strVal().toUtf8();
        rc = sqlite3_bind_text(st, index, utf8.constData(), static_cast<int>(utf8.size()),
                               SQLITE_TRANSIENT);
        break;
    }
    case VarType::Date:
        if (!v.date().IsValid())
            raise(kDaoErrBadValue, "invalid date value");
        rc = sqlite3_bind_text(st, index, dateText(v.date()).c_str(), -1, SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK)
        raiseEngine(sqlite3_db_handle(st), "bind");
}

// The classic wildcard pattern as a GLOB pattern. ASCII letters become two-letter sets so that
// letter case does not matter, as in the classic engine's comparison.
std::string globPattern(const QString& pattern)
{
    // For example, "AB#*" becomes "[aA][bB][0-9]*": letters match in either case, # is one digit
    // and * stays as it is.
    const std::string in = pattern.toUtf8().toStdString();
    std::string out;
    auto letter = [&out](char c) {
        const char lo = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += '[';
        out += lo;
        out += up;
        out += ']';
    };
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '#') {
            out += "[0-9]";
        } else if (c == '[') {
            // The search skips the character right after the bracket, so a "]" standing there
            // belongs to the set instead of ending it.
            const size_t close = in.find(']', i + 2);
            if (close == std::string::npos) {
                out += "[[]"; // an unclosed set is an ordinary character
                continue;
            }
            std::string set = in.substr(i + 1, close - i - 1);
            // The classic pattern negates a set with "!", GLOB with "^": "[!0-4]" becomes
            // "[^0-4]".
            if (!set.empty() && set[0] == '!')
                set[0] = '^';
            out += '[' + set + ']';
            // Continues after the closing bracket; the set has been copied whole, and its
            // characters must not be translated again.
            i = close;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            letter(c);
        } else {
            out += c; // "*", "?" and every other character mean the same in both forms
        }
    }
    return out;
}

// Builds the SQL for one condition and reports through bindsValue whether it holds a "?" to fill.
// Callers must number their parameters by that flag and bind nothing when it is false.
std::string conditionSql(const CDaoCondition& c, bool& bindsValue)
{
    const std::string col = quoteIdent(c.m_strField);
    bindsValue = true;
    switch (c.m_op) {
    case CDaoCondition::Op::Equal:
        // In SQL "= NULL" is true for no row, so a search for an empty value has to be written as
        // IS NULL.
        if (c.m_value.vt() == VarType::Null || c.m_value.vt() == VarType::Empty) {
            bindsValue = false;
            return col + " IS NULL";
        }
        return col + " = ?";
    case CDaoCondition::Op::GreaterEqual:
        return col + " >= ?";
    case CDaoCondition::Op::LessEqual:
        return col + " <= ?";
    case CDaoCondition::Op::Like:
        return col + " GLOB ?";
    }
    return {};
}

// Pairs with conditionSql and is called just for conditions that hold a placeholder. A Like
// pattern is translated to GLOB form here, at binding time.
void bindCondition(sqlite3_stmt* st, int index, const CDaoCondition& c)
{
    if (c.m_op == CDaoCondition::Op::Like) {
        if (c.m_value.vt() != VarType::Text)
            raise(kDaoErrBadValue, "a pattern must be text");
        const std::string glob = globPattern(c.m_value.strVal());
        if (sqlite3_bind_text(st, index, glob.c_str(), static_cast<int>(glob.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            raiseEngine(sqlite3_db_handle(st), "bind");
        return;
    }
    bindValue(st, index, c.m_value);
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Looks for words inside the declared type, so the order of the tests matters: SMALLINT also
// contains INT and has to be tried first. BIT must match as a whole.
VarType typeOfDeclared(const std::string& declared)
{
    const std::string d = upper(declared);
    auto has = [&d](const char* w) { return d.find(w) != std::string::npos; };
    if (has("BOOL") || has("YESNO") || d == "BIT")
        return VarType::Bool;
    if (has("DATE") || has("TIME"))
        return VarType::Date;
    if (has("SMALLINT"))
        return VarType::Short;
    if (has("INT") || has("COUNTER"))
        return VarType::Long;
    if (has("CHAR") || has("TEXT") || has("CLOB"))
        return VarType::Text;
    if (has("CURRENCY") || has("MONEY"))
        return VarType::Currency;
    if (has("REAL") || has("FLOA") || has("DOUB") || has("NUM") || has("DEC"))
        return VarType::Double;
    return VarType::Empty; // untyped: the stored value decides
}

// An integer primary key is reported as a Counter. A column without a recognised type counts as
// Text here, whereas typeOfDeclared leaves it Empty so that reading follows the stored value.
DaoFieldType fieldTypeOfDeclared(const std::string& declared, bool primaryKey)
{
    switch (typeOfDeclared(declared)) {
    case VarType::Bool:
        return DaoFieldType::Bool;
    case VarType::Date:
        return DaoFieldType::Date;
    case VarType::Short:
        return DaoFieldType::Short;
    case VarType::Long:
        return primaryKey ? DaoFieldType::Counter : DaoFieldType::Long;
    case VarType::Currency:
        return DaoFieldType::Currency;
    case VarType::Double:
        return DaoFieldType::Double;
    default:
        return DaoFieldType::Text;
    }
}

// Reads the number after the first parenthesis, so VARCHAR(50) gives 50; a type without one gives
// 0.
int sizeOfDeclared(const std::string& declared)
{
    const size_t open = declared.find('(');
    return open == std::string::npos ? 0 : std::atoi(declared.c_str() + open + 1);
}

// The names chosen here are ones typeOfDeclared recognises, so a table created by this layer opens
// again with the same field kinds. Changing one side means changing the other.
std::string declaredOf(const CDaoFieldInfo& f)
{
    switch (f.m_nType) {
    case DaoFieldType::Counter:
        // Numbers are handed out in rising order and never given again, not even after a delete.
        return "INTEGER PRIMARY KEY AUTOINCREMENT";
    case DaoFieldType::Long:
        return "INTEGER";
    case DaoFieldType::Short:
        return "SMALLINT";
    case DaoFieldType::Bool:
        return "BOOLEAN";
    case DaoFieldType::Date:
        return "DATETIME";
    case DaoFieldType::Double:
        return "DOUBLE";
    case DaoFieldType::Currency:
        return "CURRENCY";
    case DaoFieldType::Text:
        // NOCASE makes comparisons with = and sorting ignore the case of ASCII letters. A size of
        // zero or less is declared as 255.
        return "VARCHAR(" + std::to_string(f.m_lSize > 0 ? f.m_lSize : 255) + ") COLLATE NOCASE";
    }
    return "TEXT";
}

// The eight bytes are copied in the machine's own order. They stay in memory, and readField copies
// them back the same way.
void appendInt(std::string& out, int64_t v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool COleDateTime::IsValid() const
{
    // Days per month in a common year; February gains its 29th below. By the rule used, 2000 is a
    // leap year and 1900 is not.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > days)
        return false;
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

COleVariant COleVariant::Null()
{
    COleVariant v;
    v.m_vt = VarType::Null;
    return v;
}

COleVariant COleVariant::Long(int64_t x)
{
    COleVariant v;
    v.m_vt = VarType::Long;
    v.m_int = x;
    return v;
}

// Shares the integer slot with Long and differs in its kind alone, just as Currency shares the
// floating-point slot with Double.
COleVariant COleVariant::Short(int x)
{
    COleVariant v = Long(x);
    v.m_vt = VarType::Short;
    return v;
}

COleVariant COleVariant::Double(double x)
{
    COleVariant v;
    v.m_vt = VarType::Double;
    v.m_double = x;
    return v;
}

COleVariant COleVariant::Currency(double x)
{
    COleVariant v = Double(x);
    v.m_vt = VarType::Currency;
    return v;
}

COleVariant COleVariant::Text(const QString& x)
{
    COleVariant v;
    v.m_vt = VarType::Text;
    v.m_text = x;
    return v;
}

COleVariant COleVariant::Date(const COleDateTime& x)
{
    COleVariant v;
    v.m_vt = VarType::Date;
    v.m_date = x;
    return v;
}

// True is held as -1, the same number bindValue stores.
COleVariant COleVariant::Bool(bool x)
{
    COleVariant v;
    v.m_vt = VarType::Bool;
    v.m_int = x ? -1 : 0;
    return v;
}

// ---------------------------------------------------------------------------------------------

CDaoDatabase::~CDaoDatabase() { Close(); }

// Opens an existing file, finding it even when the letter case of its path differs. The create
// flag is left out, so a missing file is an error instead of a new empty database.
void CDaoDatabase::Open(const std::string& path, bool exclusive, bool readOnly,
                        const std::string& connect)
{
    if (m_db)
        raise(SQLITE_MISUSE, "database already open");
    if (!connect.empty())
        raise(kDaoErrBadValue, "connect strings are not supported");
    const std::string real = resolveNoCase(path);
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX; // one thread per connection
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(real.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. The message and code are
        // read from it before it is closed, and closing a null handle does nothing.
        const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
        sqlite3_close_v2(db);
        raise(code, "cannot open " + path + ": " + msg);
    }
    // Stored before the settings below run, so that Close() in the handler has the connection to
    // release.
    m_db = db;
    m_path = real;
    try {
        // Set before configure() reads the file, so that locks are kept from the first one taken.
        if (exclusive)
            exec(m_db, "PRAGMA locking_mode=EXCLUSIVE");
        configure(readOnly, true);
    } catch (...) {
        Close();
        throw;
    }
}

// Makes a new database file and refuses a path that already exists. The path is used exactly as
// given, without the search by letter case that Open does.
void CDaoDatabase::Create(const std::string& path)
{
    if (m_db)
        raise(SQLITE_MISUSE, "database already open");
    if (pathExists(path))
        raise(SQLITE_CANTOPEN, "database file already exists: " + path);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close_v2(db);
        raise(SQLITE_CANTOPEN, "cannot create " + path + ": " + msg);
    }
    m_db = db;
    m_path = path;
    try {
        configure(false, false); // a new file is moved into place alone: no log left beside it
    } catch (...) {
        Close();
        throw;
    }
}

void CDaoDatabase::configure(bool readOnly, bool keepLog)
{
    // Set first, so the statements below already wait up to five seconds for another connection's
    // lock before they fail.
    sqlite3_busy_timeout(m_db, kDefaultBusyTimeoutMs);
    // The last connection to close folds the log back into the file, so the database file on
    // its own is always complete when the program is idle (it may be copied as a backup). The
    // log file itself is kept for the next connection rather than deleted and made again.
    int persist = keepLog ? 1 : 0;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Reading the schema proves the file is a database at all.
    exec(m_db, "SELECT count(*) FROM sqlite_master");
    // A read-only connection skips this part, because switching the journal mode has to write to
    // the file.
    if (!readOnly) {
        // Readers and one writer side by side; every commit reaches the disk before it returns.
        Statement wal(m_db, "PRAGMA journal_mode=WAL");
        if (!wal.step())
            raiseEngine(m_db, "journal mode");
        exec(m_db, "PRAGMA synchronous=FULL");
    }
}

// May be called again without effect, which lets the destructor call it after an explicit Close.
void CDaoDatabase::Close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

// Has no effect without an open connection and is not remembered: Open and Create go back to the
// default of five seconds.
void CDaoDatabase::SetBusyTimeout(int ms)
{
    if (m_db)
        sqlite3_busy_timeout(m_db, ms);
}

// ---------------------------------------------------------------------------------------------

void CDaoTableDef::Open(const std::string& name)
{
    if (!m_pDatabase || !m_pDatabase->IsOpen())
        raise(kDaoErrNotOpen, "database not open");
    Statement st(m_pDatabase->handle(),
                 "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?)");
    sqlite3_bind_text(st.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<CDaoFieldInfo> fields;
    std::vector<std::string> declared;
    while (st.step()) {
        CDaoFieldInfo f;
        f.m_strName = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
        const std::string decl = type ? type : "";
        f.m_nType = fieldTypeOfDeclared(decl, sqlite3_column_int(st.get(), 3) != 0);
        f.m_lSize = f.m_nType == DaoFieldType::Text ? sizeOfDeclared(decl) : 0;
        f.m_bRequired = sqlite3_column_int(st.get(), 2) != 0;
        fields.push_back(f);
        declared.push_back(decl);
    }
    // SQLite answers an unknown table with no rows and no error, so an empty list is what shows
    // that it does not exist.
    if (fields.empty())
        raise(kErrObjectNotFound, "table not found: " + name);
    // The members are replaced after the whole list has been read, so a failed Open leaves the
    // earlier definition in place.
    m_strName = name;
    m_fields = std::move(fields);
    m_declared = std::move(declared);
    m_bOpen = true;
    m_bCreating = false;
}

// The name and the field list stay behind; the two flags decide what may be done next.
void CDaoTableDef::Close()
{
    m_bOpen = false;
    m_bCreating = false;
}

// Starts a definition in memory. Nothing reaches the database until CreateField has added the
// fields and Append has run.
void CDaoTableDef::Create(const std::string& name)
{
    if (!m_pDatabase || !m_pDatabase->IsOpen())
        raise(kDaoErrNotOpen, "database not open");
    m_strName = name;
    m_fields.clear();
    m_declared.clear();
    m_bCreating = true;
    m_bOpen = false;
}

void CDaoTableDef::CreateField(const CDaoFieldInfo& field)
{
    if (!m_bCreating)
        raise(SQLITE_MISUSE, "table definition not being created");
    // The two lists run in parallel: m_declared[i] is the SQL type of m_fields[i], and Append
    // relies on that.
    m_fields.push_back(field);
    m_declared.push_back(declaredOf(field));
}

void CDaoTableDef::Append()
{
    if (!m_bCreating || m_fields.empty())
        raise(SQLITE_MISUSE, "table definition has no fields");
    std::string sql = "CREATE TABLE " + quoteIdent(m_strName) + " (";
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (i)
            sql += ", ";
        sql += quoteIdent(m_fields[i].m_strName) + " " + m_declared[i];
        // A Counter needs no NOT NULL, since its declaration already makes it the primary key and
        // SQLite fills in the number.
        if (m_fields[i].m_bRequired && m_fields[i].m_nType != DaoFieldType::Counter)
            sql += " NOT NULL";
    }
    sql += ")";
    exec(m_pDatabase->handle(), sql.c_str());
    // Reached when the table exists. If the statement raised, the definition is still being
    // created and Append can be called again.
    m_bCreating = false;
    m_bOpen = true;
}

void CDaoTableDef::CreateIndex(const std::string& indexName, const std::string& field, bool unique)
{
    if (!m_bOpen)
        raise(kDaoErrNotOpen, "table definition not open");
    // Field names are compared exactly here, letter case included, although SQLite itself would
    // ignore the case.
    const bool known = std::any_of(m_fields.begin(), m_fields.end(),
                                   [&](const CDaoFieldInfo& f) { return f.m_strName == field; });
    if (!known)
        raise(kDaoErrUnknownName, "no such field: " + field);
    const std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                            quoteIdent(indexName) + " ON " + quoteIdent(m_strName) + " (" +
                            quoteIdent(field) + ")";
    exec(m_pDatabase->handle(), sql.c_str());
}

// ---------------------------------------------------------------------------------------------

CDaoRecordset::~CDaoRecordset() { Close(); }

// The definition supplies just the table name; openOn reads the columns afresh from this record
// set's own database. The type and options arguments have no effect.
void CDaoRecordset::Open(CDaoTableDef* tableDef, int /*openType*/, int /*options*/)
{
    if (!tableDef || !tableDef->IsOpen())
        raise(kDaoErrNotOpen, "table definition not open");
    openOn(tableDef->GetName(), {});
}

void CDaoRecordset::Open(int /*openType*/, const CDaoSelect& select, int /*options*/)
{
    openOn(select.m_strTable, select.m_conditions);
}

// Checks everything before it changes a member, so a failed call leaves the record set closed. No
// row is read here; fetch() does that at the first call that needs rows.
void CDaoRecordset::openOn(const std::string& table, std::vector<CDaoCondition> conditions)
{
    if (m_bOpen)
        raise(SQLITE_MISUSE, "record set already open");
    if (!m_pDatabase || !m_pDatabase->IsOpen())
        raise(kDaoErrNotOpen, "database not open");
    CDaoTableDef def(m_pDatabase);
    def.Open(table);
    std::vector<Column> columns;
    {
        Statement st(m_pDatabase->handle(), "SELECT name, type FROM pragma_table_info(?)");
        sqlite3_bind_text(st.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (st.step()) {
            const char* type = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 1));
            columns.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0)),
                               typeOfDeclared(type ? type : "")});
        }
    }
    // Only columns of the table may appear in a condition.
    for (const CDaoCondition& c : conditions) {
        // By default SQLite may take a double-quoted name it does not know for a string constant.
        // A misspelt field would then compare wrongly in silence instead of failing.
        const bool known = std::any_of(columns.begin(), columns.end(),
                                       [&](const Column& col) { return col.name == c.m_strField; });
        if (!known)
            raise(kDaoErrUnknownName, "no such field: " + c.m_strField);
    }
    m_strTable = table;
    m_conditions = std::move(conditions);
    m_columns = std::move(columns);
    m_rows.clear();
    m_nLive = 0;
    // Positions run from -1, before the first row, to the number of rows, after the last. Deleted
    // rows keep their number.
    m_pos = -1;
    m_bFetched = false;
    m_editMode = EditMode::None;
    m_pending.clear();
    m_bOpen = true;
}

void CDaoRecordset::Close()
{
    m_bOpen = false;
    m_bFetched = false;
    m_rows.clear();
    m_rows.shrink_to_fit();
    // The rows point into these blocks, so both go together. Text views handed out by
    // GetFieldViews end here too.
    m_arena.clear();
    m_arenaUsed = m_arenaSize = 0;
    m_columns.clear();
    m_conditions.clear();
    m_nLive = 0;
    m_pos = -1;
    m_editMode = EditMode::None;
    m_pending.clear();
}

// The database is checked as well, because it can be closed while the record set still counts as
// open.
void CDaoRecordset::requireOpen() const
{
    if (!m_bOpen || !m_pDatabase || !m_pDatabase->IsOpen())
        raise(kDaoErrNotOpen, "record set not open");
}

void CDaoRecordset::Requery()
{
    requireOpen();
    // Clearing the flag makes fetch() read again. Should that fail, the flag stays clear, so the
    // next use fetches anew and does not touch the old rows.
    m_bFetched = false;
    fetch();
}

// Packs one row as a tag per column followed by its data: eight bytes for a number, a four-byte
// length and the bytes for text, nothing for null. A row of 7, null and "ab" takes 9 + 1 + 7 = 17
// bytes. The layout must agree with skipField and readField.
void CDaoRecordset::readRow(sqlite3_stmt* st, int firstColumn, std::string& packed) const
{
    packed.clear();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const int c = firstColumn + static_cast<int>(i);
        switch (sqlite3_column_type(st, c)) {
        case SQLITE_NULL:
            packed += kTagNull;
            break;
        case SQLITE_INTEGER:
            packed += kTagInt;
            appendInt(packed, sqlite3_column_int64(st, c));
            break;
        case SQLITE_FLOAT: {
            packed += kTagReal;
            const double d = sqlite3_column_double(st, c);
            char b[8];
            std::memcpy(b, &d, 8);
            packed.append(b, 8);
            break;
        }
        case SQLITE_TEXT: {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
            // Asked for after the text, because the length is then that of the UTF-8 form just
            // returned.
            const uint32_t n = static_cast<uint32_t>(sqlite3_column_bytes(st, c));
            packed += kTagText;
            char b[4];
            std::memcpy(b, &n, 4);
            packed.append(b, 4);
            packed.append(t, n);
            break;
        }
        default:
            // The content of a blob is not kept; the bare tag holds its place so that later
            // columns are still found.
            packed += kTagBlob;
            break;
        }
    }
}

// Does the reading for the whole record set once; later calls return at once until Requery. Most
// methods call it first, so an opened set costs no row reads until it is used.
void CDaoRecordset::fetch()
{
    requireOpen();
    if (m_bFetched)
        return;
    // The rowid comes first because it is the key by which Update, Delete and FindFirst identify a
    // row. The table's columns therefore start at result column 1.
    std::string sql = "SELECT rowid";
    for (const Column& c : m_columns)
        sql += ", " + quoteIdent(c.name);
    sql += " FROM " + quoteIdent(m_strTable);
    std::vector<bool> binds;
    for (size_t i = 0; i < m_conditions.size(); ++i) {
        bool b = false;
        sql += (i ? " AND " : " WHERE ") + conditionSql(m_conditions[i], b);
        binds.push_back(b);
    }
    sql += " ORDER BY rowid";
    Statement st(m_pDatabase->handle(), sql);
    int index = 1;
    for (size_t i = 0; i < m_conditions.size(); ++i) {
        // The parameter number advances just for conditions with a placeholder. With "A IS NULL
        // AND B = ?" the value of B is parameter 1, although it is the second condition.
        if (binds[i])
            bindCondition(st.get(), index++, m_conditions[i]);
    }
    std::vector<Row> rows;
    // Old packed rows are dropped here, while m_rows still points at them until it is replaced
    // below. Nothing may read m_rows in between.
    m_arena.clear();
    m_arenaUsed = m_arenaSize = 0;
    std::string scratch;
    while (st.step()) {
        readRow(st.get(), 1, scratch);
        rows.push_back({sqlite3_column_int64(st.get(), 0), keep(scratch), false});
    }
    m_rows = std::move(rows);
    m_nLive = static_cast<long>(m_rows.size());
    m_pos = m_rows.empty() ? -1 : 0;
    m_bFetched = true;
}

// An empty set, or one whose rows have all been deleted, is at its beginning and its end at once.
bool CDaoRecordset::IsBOF()
{
    fetch();
    return m_nLive == 0 || m_pos < 0;
}

bool CDaoRecordset::IsEOF()
{
    fetch();
    return m_nLive == 0 || m_pos >= static_cast<int>(m_rows.size());
}

// Moves from `from` in direction `step` to the first row not deleted (or off either end).
void CDaoRecordset::settle(int from, int step)
{
    // With row 2 deleted, MoveNext from row 1 starts here at 2 and stops at 3. Running off the
    // front gives -1, off the back the number of rows.
    int i = from;
    while (i >= 0 && i < static_cast<int>(m_rows.size()) && m_rows[i].deleted)
        i += step;
    m_pos = i < 0 ? -1 : std::min(i, static_cast<int>(m_rows.size()));
}

// The count of live rows is checked first, so the walk from row 0 is sure to stop on a row that is
// not deleted.
void CDaoRecordset::MoveFirst()
{
    fetch();
    if (m_nLive == 0)
        raise(kDaoErrNoCurrentRecord, "no current record");
    settle(0, 1);
}

void CDaoRecordset::MoveLast()
{
    fetch();
    if (m_nLive == 0)
        raise(kDaoErrNoCurrentRecord, "no current record");
    settle(static_cast<int>(m_rows.size()) - 1, -1);
}

// Moving off a row just deleted is allowed, even when it was the last one left.
void CDaoRecordset::MoveNext()
{
    fetch();
    // Tests the stored rows, not the live count, since the current row may be the last one left
    // and just deleted. Moving on from the end position raises.
    if (m_pos >= static_cast<int>(m_rows.size()) || m_rows.empty())
        raise(kDaoErrNoCurrentRecord, "no current record");
    settle(m_pos + 1, 1);
}

// Mirror of MoveNext: stepping back from the first live row leads to the position before the
// beginning, and another step raises.
void CDaoRecordset::MovePrev()
{
    fetch();
    if (m_pos < 0 || m_rows.empty())
        raise(kDaoErrNoCurrentRecord, "no current record");
    settle(m_pos - 1, -1);
}

// Counts the rows in memory: those added here are included and those deleted here are not. Changes
// by other connections show after Requery.
long CDaoRecordset::GetRecordCount()
{
    fetch();
    return m_nLive;
}

// The reference points into m_rows and is invalid once a row is appended or the set is read again.
// A deleted row still under the cursor raises its own error until the caller moves away.
const CDaoRecordset::Row& CDaoRecordset::currentRow()
{
    fetch();
    if (m_pos < 0 || m_pos >= static_cast<int>(m_rows.size()))
        raise(kDaoErrNoCurrentRecord, "no current record");
    if (m_rows[m_pos].deleted)
        raise(kDaoErrRecordDeleted, "record is deleted");
    return m_rows[m_pos];
}

int64_t CDaoRecordset::GetCurrentKey() { return currentRow().key; }

int CDaoRecordset::columnIndex(const std::string& field) const
{
    // Callers read the same few fields row after row: try the one after the last found first.
    const size_t n = m_columns.size();
    for (size_t k = 0; k < n; ++k) {
        // Taking the remainder keeps the start in range even if the remembered column comes from a
        // wider table opened earlier. After column 2 of 5 the order tried is 3, 4, 0, 1, 2.
        const size_t i = (m_lastColumn + 1 + k) % n;
        if (m_columns[i].name == field) {
            m_lastColumn = i;
            return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].name == field)
            return static_cast<int>(i);
    }
    raise(kDaoErrUnknownName, "item not found in this collection: " + field);
}

std::string CDaoRecordset::GetFieldName(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_columns.size()))
        raise(kDaoErrUnknownName, "field index out of range");
    return m_columns[index].name;
}

// Copies a packed row into the current block and returns its address. Blocks are not moved when
// more are added, so earlier addresses stay good until Requery or Close. A replaced row's old
// bytes remain until then as well.
const char* CDaoRecordset::keep(const std::string& packed)
{
    constexpr size_t kBlock = 1 << 20;
    // A row is not split: if it does not fit, the rest of the block is left unused. With 1,048,000
    // of 1,048,576 bytes used, a 1,000-byte row starts a new block, and a row above that size gets
    // one of its own.
    if (m_arenaUsed + packed.size() > m_arenaSize) {
        m_arenaSize = std::max(kBlock, packed.size());
        m_arena.push_back(std::make_unique<char[]>(m_arenaSize));
        m_arenaUsed = 0;
    }
    char* at = m_arena.back().get() + m_arenaUsed;
    std::memcpy(at, packed.data(), packed.size());
    m_arenaUsed += packed.size();
    return at;
}

namespace {

// Steps over one packed field.
const char* skipField(const char* p)
{
    // Null and blob fields consist of the tag alone, so the default case has nothing more to step
    // over.
    switch (*p++) {
    case kTagInt:
    case kTagReal:
        return p + 8;
    case kTagText: {
        uint32_t n = 0;
        // Copied out bytewise, because packed fields lie at arbitrary addresses and need not be
        // aligned for a direct read.
        std::memcpy(&n, p, 4);
        return p + 4 + n;
    }
    default:
        return p;
    }
}

// Reads the packed field at `p` as a column of kind `want` delivers it; returns the next field.
const char* readField(const char* p, VarType want, CDaoFieldView& out)
{
    // The caller reuses its views from row to row, so whatever the previous row left must be
    // cleared first.
    out = CDaoFieldView();
    switch (*p++) {
    case kTagNull:
        out.vt = VarType::Null;
        return p;
    case kTagInt: {
        int64_t iv = 0;
        std::memcpy(&iv, p, 8);
        switch (want) {
        case VarType::Bool:
            out.vt = VarType::Bool;
            out.i = iv != 0;
            break;
        case VarType::Short:
            out.vt = VarType::Short;
            out.i = static_cast<int>(iv);
            break;
        case VarType::Double:
        case VarType::Currency:
            out.vt = want;
            out.d = static_cast<double>(iv);
            break;
        case VarType::Text:
            out.vt = VarType::Text;
            // A number found in a text column is passed on as a number; variantOf turns it into
            // digits when a value is wanted.
            out.isNumber = true;
            out.i = iv;
            break;
        default:
            out.vt = VarType::Long;
            out.i = iv;
            break;
        }
        return p + 8;
    }
    case kTagReal: {
        double dv = 0;
        std::memcpy(&dv, p, 8);
        if (want == VarType::Bool) {
            out.vt = VarType::Bool;
            out.i = dv != 0;
        } else {
            out.vt = want == VarType::Currency ? VarType::Currency : VarType::Double;
            out.d = dv;
        }
        return p + 8;
    }
    case kTagText: {
        uint32_t n = 0;
        std::memcpy(&n, p, 4);
        const char* t = p + 4;
        // Text in a date column that does not read as a valid date is delivered as plain text, so
        // the stored content is not lost.
        if (want == VarType::Date && parseDate(t, n, out.date)) {
            out.vt = VarType::Date;
        } else {
            out.vt = VarType::Text;
            // The view points into the packed row and has no zero byte at its end; use its length.
            out.text = std::string_view(t, n);
        }
        return t + n;
    }
    default:
        return p; // Empty
    }
}

// Makes a value of its own from a view: text is converted to a QString, so the result outlives the
// packed row.
COleVariant variantOf(const CDaoFieldView& v)
{
    switch (v.vt) {
    case VarType::Null:
        return COleVariant::Null();
    case VarType::Short:
        return COleVariant::Short(static_cast<int>(v.i));
    case VarType::Long:
        return COleVariant::Long(v.i);
    case VarType::Double:
        return COleVariant::Double(v.d);
    case VarType::Currency:
        return COleVariant::Currency(v.d);
    case VarType::Bool:
        return COleVariant::Bool(v.i != 0);
    case VarType::Date:
        return COleVariant::Date(v.date);
    case VarType::Text:
        if (v.isNumber)
            return COleVariant::Text(QString::number(v.i));
        return COleVariant::Text(QString::fromUtf8(v.text.data(), static_cast<qsizetype>(v.text.size())));
    default:
        return COleVariant();
    }
}

} // namespace

COleVariant CDaoRecordset::unpack(const char* packed, int column) const
{
    // Fields differ in length, so the ones before the wanted column are stepped over one by one.
    // For a whole row GetFieldViews is cheaper, as it passes over the data once.
    const char* p = packed;
    for (int i = 0; i < column; ++i)
        p = skipField(p);
    CDaoFieldView v;
    readField(p, m_columns[column].type, v);
    return variantOf(v);
}

COleVariant CDaoRecordset::GetFieldValue(const std::string& field)
{
    requireOpen();
    const int col = columnIndex(field);
    return unpack(currentRow().packed, col);
}

COleVariant CDaoRecordset::GetFieldValue(int index)
{
    requireOpen();
    if (index < 0 || index >= static_cast<int>(m_columns.size()))
        raise(kDaoErrUnknownName, "field index out of range");
    return unpack(currentRow().packed, index);
}

// Fills one view per column, in table order, and reuses the caller's vector. Text views point into
// the record set's memory and must not be used after Requery or Close.
void CDaoRecordset::GetFieldViews(std::vector<CDaoFieldView>& out)
{
    requireOpen();
    const char* p = currentRow().packed;
    out.resize(m_columns.size());
    for (size_t i = 0; i < m_columns.size(); ++i)
        p = readField(p, m_columns[i].type, out[i]);
}

// Unlike columnIndex it answers an unknown name with -1 instead of raising. A closed record set
// has no columns, so the answer is -1 there too.
int CDaoRecordset::FindFieldIndex(const std::string& field) const
{
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].name == field)
            return static_cast<int>(i);
    }
    return -1;
}

// Needs no current record. Values still waiting from an earlier AddNew or Edit are dropped.
void CDaoRecordset::AddNew()
{
    requireOpen();
    m_editMode = EditMode::Add;
    m_pending.clear();
}

void CDaoRecordset::Edit()
{
    requireOpen();
    // Called for its checks alone: it raises when there is no current record or it has been
    // deleted.
    currentRow();
    m_editMode = EditMode::Edit;
    m_pending.clear();
}

// Keeps the value until Update; reading the field still gives the stored one. A bad name or date
// raises here, before anything is written.
void CDaoRecordset::SetFieldValue(const std::string& field, const COleVariant& value)
{
    requireOpen();
    if (m_editMode == EditMode::None)
        raise(kDaoErrNotInEdit, "update or cancel without add or edit");
    const int col = columnIndex(field);
    if (value.vt() == VarType::Date && !value.date().IsValid())
        raise(kDaoErrBadValue, "invalid date value");
    for (auto& p : m_pending) {
        // A second value for the same field replaces the first, so the column is named once in the
        // SQL that Update builds.
        if (p.first == col) {
            p.second = value;
            return;
        }
    }
    m_pending.emplace_back(col, value);
}

// Reads the row back from the table, since what is stored can differ from what was set: defaults,
// the Counter number and SQLite's type conversions show up this way.
void CDaoRecordset::refreshRow(Row& row)
{
    std::string sql = "SELECT ";
    for (size_t i = 0; i < m_columns.size(); ++i)
        sql += (i ? ", " : "") + quoteIdent(m_columns[i].name);
    sql += " FROM " + quoteIdent(m_strTable) + " WHERE rowid = ?";
    Statement st(m_pDatabase->handle(), sql);
    sqlite3_bind_int64(st.get(), 1, row.key);
    std::string scratch;
    if (st.step()) {
        readRow(st.get(), 0, scratch);
    } else {
        // Gone meanwhile (another connection deleted it): it reads as nulls.
        scratch.assign(m_columns.size(), kTagNull);
    }
    row.packed = keep(scratch);
}

// Writes the pending values as one INSERT or UPDATE and brings the copy in memory up to date. If
// the database refuses, the mode and the values stay, so the caller can correct them and try again
// or call CancelUpdate.
void CDaoRecordset::Update()
{
    requireOpen();
    if (m_editMode == EditMode::None)
        raise(kDaoErrNotInEdit, "update or cancel without add or edit");
    sqlite3* db = m_pDatabase->handle();
    if (m_editMode == EditMode::Add) {
        std::string sql = "INSERT INTO " + quoteIdent(m_strTable);
        if (m_pending.empty()) {
            // SQLite has no INSERT with an empty column list; this form creates a row of defaults.
            sql += " DEFAULT VALUES";
        } else {
            std::string cols, marks;
            for (size_t i = 0; i < m_pending.size(); ++i) {
                cols += (i ? ", " : "") + quoteIdent(m_columns[m_pending[i].first].name);
                marks += i ? ", ?" : "?";
            }
            sql += " (" + cols + ") VALUES (" + marks + ")";
        }
        int64_t key = 0;
        {
            WriteTransaction tx(db);
            Statement st(db, sql);
            for (size_t i = 0; i < m_pending.size(); ++i)
                bindValue(st.get(), static_cast<int>(i) + 1, m_pending[i].second);
            st.step();
            // Read right after the insert, before another insert on this connection can change it.
            key = sqlite3_last_insert_rowid(db);
            tx.commit();
        }
        // If the rows have not been read yet, nothing is added here; the first fetch will find the
        // new row in the table.
        if (m_bFetched) {
            Row r{key, nullptr, false};
            refreshRow(r);
            // The new row goes to the end of the set without being tested against the set's
            // conditions. The cursor does not move to it.
            m_rows.push_back(std::move(r));
            ++m_nLive;
            // With three rows and the cursor after the end at 3, the new row would take place 3
            // and become current. Moving the cursor to 4 keeps it after the end.
            if (m_pos >= static_cast<int>(m_rows.size()) - 1)
                m_pos = static_cast<int>(m_rows.size()); // stays after the end
        }
    } else {
        Row& row = const_cast<Row&>(currentRow());
        if (!m_pending.empty()) {
            std::string sql = "UPDATE " + quoteIdent(m_strTable) + " SET ";
            for (size_t i = 0; i < m_pending.size(); ++i)
                sql += (i ? ", " : "") + quoteIdent(m_columns[m_pending[i].first].name) + " = ?";
            sql += " WHERE rowid = ?";
            WriteTransaction tx(db);
            Statement st(db, sql);
            for (size_t i = 0; i < m_pending.size(); ++i)
                bindValue(st.get(), static_cast<int>(i) + 1, m_pending[i].second);
            // The key follows the field values: with two fields set, it is parameter 3.
            sqlite3_bind_int64(st.get(), static_cast<int>(m_pending.size()) + 1, row.key);
            st.step();
            // No row changed means that another connection has deleted it. The exception leaves
            // the transaction uncommitted, and its destructor rolls it back.
            if (sqlite3_changes(db) == 0)
                raise(kDaoErrRecordDeleted, "record is deleted");
            tx.commit();
        }
        refreshRow(row);
    }
    m_editMode = EditMode::None;
    m_pending.clear();
}

// Drops the pending values without touching the table or the cursor, and is harmless when no edit
// is under way.
void CDaoRecordset::CancelUpdate()
{
    m_editMode = EditMode::None;
    m_pending.clear();
}

// Removes the current row from the table at once, without waiting for Update. A pending AddNew or
// Edit is cancelled along with it.
void CDaoRecordset::Delete()
{
    requireOpen();
    Row& row = const_cast<Row&>(currentRow());
    sqlite3* db = m_pDatabase->handle();
    {
        WriteTransaction tx(db);
        Statement st(db, "DELETE FROM " + quoteIdent(m_strTable) + " WHERE rowid = ?");
        sqlite3_bind_int64(st.get(), 1, row.key);
        st.step();
        tx.commit();
    }
    // The row stays in the list with a mark, so the other positions do not shift and the cursor
    // remains on it. The caller moves on with MoveNext, which skips marked rows.
    row.deleted = true;
    --m_nLive;
    m_editMode = EditMode::None;
    m_pending.clear();
}

// Moves to the first matching row of the set, counted from its beginning and not from the cursor.
// Without a match it returns false and the cursor stays where it was.
bool CDaoRecordset::FindFirst(const CDaoCondition& condition)
{
    fetch();
    // Called to raise on an unknown field before its name goes into the SQL; the index is not
    // needed.
    columnIndex(condition.m_strField);
    bool binds = false;
    const std::string sql =
        "SELECT rowid FROM " + quoteIdent(m_strTable) + " WHERE " + conditionSql(condition, binds);
    Statement st(m_pDatabase->handle(), sql);
    if (binds)
        bindCondition(st.get(), 1, condition);
    // SQLite does the comparing over the whole table, so the rules are those of the set's own
    // conditions. The keys found are then looked up in the rows in memory, which leaves out rows
    // that are not part of this set.
    std::unordered_set<int64_t> keys;
    while (st.step())
        keys.insert(sqlite3_column_int64(st.get(), 0));
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].deleted && keys.count(m_rows[i].key)) {
            m_pos = static_cast<int>(i);
            return true;
        }
    }
    return false;
}
