#pragma once
// Data-access objects over SQLite: a database connection, a table definition, and a record set
// with positioning, typed field values and add / edit / delete. Statements are assembled here
// from condition objects; every value travels as a bound parameter, so no caller text ever
// becomes part of a statement, and nothing engine-specific is visible outside this layer.
// Table and field names are UTF-8.
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

/// A calendar date and time of day, as the database columns hold it.
struct COleDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    COleDateTime() = default;
    COleDateTime(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
        : year(y), month(mo), day(d), hour(h), minute(mi), second(s) {}

    /// Years 100 to 9999, months 1 to 12, a day that exists in that month (leap years included),
    /// and a time of day within 00:00:00 to 23:59:59.
    bool IsValid() const;
    static bool IsValidDate(int y, int mo, int d) { return COleDateTime(y, mo, d).IsValid(); }
    bool operator==(const COleDateTime&) const = default;
};

/// Kinds of value a field can deliver.
enum class VarType { Empty, Null, Short, Long, Double, Currency, Text, Date, Bool };

/// One field value. Texts are Unicode here; the byte limits of narrow text are the callers' concern.
class COleVariant {
public:
    COleVariant() = default; ///< Empty: no value at all (not the same as Null).
    static COleVariant Null();
    static COleVariant Long(int64_t v);
    static COleVariant Short(int v);
    static COleVariant Double(double v);
    static COleVariant Currency(double v);
    static COleVariant Text(const QString& v);
    static COleVariant Date(const COleDateTime& v);
    static COleVariant Bool(bool v);

    VarType vt() const { return m_vt; }
    int64_t lVal() const { return m_int; }
    double dblVal() const { return m_double; }
    bool boolVal() const { return m_int != 0; }
    const QString& strVal() const { return m_text; }
    const COleDateTime& date() const { return m_date; }

private:
    VarType m_vt = VarType::Empty;
    int64_t m_int = 0;
    double m_double = 0;
    QString m_text;
    COleDateTime m_date;
};

/// One field value as the record set holds it, without copying its text: the kind and value
/// are those GetFieldValue gives, a text as its UTF-8 bytes. A whole number stored in a text
/// column has `vt` Text, `isNumber` set and the number in `i` (its decimal digits are the text).
struct CDaoFieldView {
    VarType vt = VarType::Empty;
    bool isNumber = false;
    int64_t i = 0; ///< Short, Long; Bool as 0 or 1
    double d = 0;  ///< Double, Currency
    std::string_view text; ///< valid until the set is changed, requeried or closed
    COleDateTime date;
};

/// Raised for every engine error; carries the engine's own description.
class CDaoException : public std::runtime_error {
public:
    CDaoException(int code, const std::string& description)
        : std::runtime_error(description), m_nErrorCode(code) {}
    QString Description() const { return QString::fromUtf8(what()); }
    int m_nErrorCode;
};

/// Error codes the layer raises on its own (engine errors carry the engine's code).
enum : int {
    kDaoErrNoCurrentRecord = 3021,
    kDaoErrNotOpen = 3420,
    kDaoErrUnknownName = 3265,
    kDaoErrNotInEdit = 3020,
    kDaoErrRecordDeleted = 3167,
    kDaoErrBadValue = 3421,
};

enum { dbOpenTable = 1, dbOpenDynaset = 2, dbOpenSnapshot = 4 };
enum { dbInconsistent = 16, dbConsistent = 32 };

/// The column types a table definition can declare.
enum class DaoFieldType { Counter, Long, Short, Bool, Date, Text, Double, Currency };

/// A column of a table, as declared.
struct CDaoFieldInfo {
    std::string m_strName;
    DaoFieldType m_nType = DaoFieldType::Text;
    int m_lSize = 0; ///< capacity of a text column in narrow-text bytes; 0 for other types
    bool m_bRequired = false;
};

/// A connection to one database file, opened for shared use.
class CDaoDatabase {
public:
    CDaoDatabase() = default;
    ~CDaoDatabase();
    CDaoDatabase(const CDaoDatabase&) = delete;
    CDaoDatabase& operator=(const CDaoDatabase&) = delete;

    /// Opens an existing file; a missing file, or one that is no database, raises. Folder and
    /// file names that differ from the path only by letter case are found. `exclusive` and
    /// `readOnly` follow the classic meaning; `connect` must be empty.
    void Open(const std::string& path, bool exclusive = false, bool readOnly = false,
              const std::string& connect = {});
    /// Creates a new, empty database file; raises if the file exists or cannot be created.
    void Create(const std::string& path);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }
    const std::string& GetName() const { return m_path; }
    /// How long a statement waits for another connection's write lock, in milliseconds.
    void SetBusyTimeout(int ms);

    sqlite3* handle() const { return m_db; }

private:
    void configure(bool readOnly, bool keepLog);
    sqlite3* m_db = nullptr;
    std::string m_path;
};

/// The definition of one table: open an existing one, or create one with its fields and indexes.
class CDaoTableDef {
public:
    explicit CDaoTableDef(CDaoDatabase* db) : m_pDatabase(db) {}
    ~CDaoTableDef() = default;

    void Open(const std::string& name);
    void Close();
    bool IsOpen() const { return m_bOpen; }
    const std::string& GetName() const { return m_strName; }
    const std::vector<CDaoFieldInfo>& Fields() const { return m_fields; }
    int GetFieldCount() const { return static_cast<int>(m_fields.size()); }

    /// Starts the definition of a new table; `CreateField` adds columns, `Append` creates it.
    void Create(const std::string& name);
    void CreateField(const CDaoFieldInfo& field);
    void Append();
    /// Adds an index over one column of an open or appended table.
    void CreateIndex(const std::string& indexName, const std::string& field, bool unique = false);

    CDaoDatabase* m_pDatabase;

private:
    std::string m_strName;
    std::vector<CDaoFieldInfo> m_fields;
    std::vector<std::string> m_declared; // the engine's declared type of each field
    bool m_bOpen = false;
    bool m_bCreating = false;
};

/// One condition of a statement: a column compared with a value.
struct CDaoCondition {
    enum class Op { Equal, GreaterEqual, LessEqual, Like };
    std::string m_strField;
    Op m_op = Op::Equal;
    /// For Like, a text pattern: "*" any run of characters, "?" one character, "#" one digit,
    /// "[...]" one of a set ("[!...]" none of it). Letters match without regard to case.
    COleVariant m_value;

    static CDaoCondition Equal(std::string field, COleVariant v)
    {
        return {std::move(field), Op::Equal, std::move(v)};
    }
    static CDaoCondition AtLeast(std::string field, COleVariant v)
    {
        return {std::move(field), Op::GreaterEqual, std::move(v)};
    }
    static CDaoCondition AtMost(std::string field, COleVariant v)
    {
        return {std::move(field), Op::LessEqual, std::move(v)};
    }
    static CDaoCondition Like(std::string field, const QString& pattern)
    {
        return {std::move(field), Op::Like, COleVariant::Text(pattern)};
    }
};

/// A statement that selects all columns of the rows of one table meeting all conditions.
struct CDaoSelect {
    std::string m_strTable;
    std::vector<CDaoCondition> m_conditions; ///< joined with AND, in this order
};

/// The rows of a table or a statement, with a current record. The row keys and values are
/// read once, when the set is first positioned; changes made through the set are written
/// through and kept in it, rows added elsewhere show after `Requery`.
class CDaoRecordset {
public:
    explicit CDaoRecordset(CDaoDatabase* db) : m_pDatabase(db) {}
    ~CDaoRecordset();
    CDaoRecordset(const CDaoRecordset&) = delete;
    CDaoRecordset& operator=(const CDaoRecordset&) = delete;

    /// All rows of the table.
    void Open(CDaoTableDef* tableDef, int openType = dbOpenDynaset, int options = 0);
    /// The rows the statement selects.
    void Open(int openType, const CDaoSelect& select, int options = 0);
    void Close();
    bool IsOpen() const { return m_bOpen; }
    /// Reads the rows again under the same statement; the first becomes current.
    void Requery();

    bool IsBOF();
    bool IsEOF();
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrev();
    /// Number of rows in the set (deleted ones not counted).
    long GetRecordCount();

    COleVariant GetFieldValue(const std::string& field);
    COleVariant GetFieldValue(const char* field) { return GetFieldValue(std::string(field)); }
    void GetFieldValue(const std::string& field, COleVariant& value) { value = GetFieldValue(field); }
    COleVariant GetFieldValue(int index);
    /// Every field of the current row in column order, read in one pass; for listing many rows.
    void GetFieldViews(std::vector<CDaoFieldView>& out);
    /// The column of a field name, or -1 when the set has no such field.
    int FindFieldIndex(const std::string& field) const;
    int GetFieldCount() const { return static_cast<int>(m_columns.size()); }
    std::string GetFieldName(int index) const;

    void AddNew();
    void Edit();
    void SetFieldValue(const std::string& field, const COleVariant& value);
    void SetFieldValueNull(const std::string& field) { SetFieldValue(field, COleVariant::Null()); }
    /// Commits the pending new or edited row in one write transaction.
    void Update();
    void CancelUpdate();
    /// Deletes the current row at once; it stays current but can no longer be read.
    void Delete();
    /// Makes the first row meeting the condition current; false (position kept) when none does.
    bool FindFirst(const CDaoCondition& condition);

    /// The key (row id) of the current row.
    int64_t GetCurrentKey();

    CDaoDatabase* m_pDatabase;

private:
    struct Column {
        std::string name;
        VarType type;
    };
    struct Row {
        int64_t key;
        const char* packed; // in m_arena; each column: tag byte, then its bytes
        bool deleted = false;
    };
    enum class EditMode { None, Add, Edit };

    void openOn(const std::string& table, std::vector<CDaoCondition> conditions);
    void requireOpen() const;
    void fetch();
    const Row& currentRow();
    int columnIndex(const std::string& field) const;
    void settle(int from, int step);
    void readRow(sqlite3_stmt* st, int firstColumn, std::string& packed) const;
    COleVariant unpack(const char* packed, int column) const;
    const char* keep(const std::string& packed); // copies a packed row into the arena
    void refreshRow(Row& row);

    bool m_bOpen = false;
    bool m_bFetched = false;
    std::string m_strTable;
    std::vector<CDaoCondition> m_conditions;
    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    // Packed rows live in large blocks rather than one allocation each.
    std::vector<std::unique_ptr<char[]>> m_arena;
    size_t m_arenaUsed = 0, m_arenaSize = 0;
    long m_nLive = 0;
    int m_pos = -1; // index into m_rows; -1 before the first, size() after the last
    mutable size_t m_lastColumn = 0;
    EditMode m_editMode = EditMode::None;
    std::vector<std::pair<int, COleVariant>> m_pending;
};
