#include "card/recordstore.h"

#include "card/makenextfilename.h"
#include "card/persondb.h"
#include "platform/dao.h"
#include "platform/dynlib.h"
#include "platform/enginelog.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"
#include "platform/programlayout.h"

#include <QFile>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The marks of a birth-date text and the two sex texts, as GB18030 bytes.
const std::string kYearMark = "\xC4\xEA";  // 年
const std::string kMonthMark = "\xD4\xC2"; // 月
const std::string kDayMark = "\xC8\xD5";   // 日
const std::string kMale = "\xC4\xD0";      // 男
const std::string kFemale = "\xC5\xAE";    // 女

using InvertImageFn = int (*)(const char*, const char*);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void trimInPlace(std::string& s) { s = TrimmedText(s); }

// Length of the GB18030 character that starts at `p` (1, 2 or 4 bytes).
size_t charLength(const std::string& s, size_t p)
{
    const auto b = static_cast<unsigned char>(s[p]);
    if (b < 0x80 || p + 1 >= s.size())
        return 1;
    const auto b2 = static_cast<unsigned char>(s[p + 1]);
    if (b2 >= 0x30 && b2 <= 0x39 && p + 3 < s.size())
        return 4;
    return 2;
}

// First occurrence of `mark` that starts on a character boundary, or npos.
size_t findMark(const std::string& s, const std::string& mark)
{
    for (size_t p = 0; p < s.size(); p += charLength(s, p)) {
        if (s.compare(p, mark.size(), mark) == 0)
            return p;
    }
    return std::string::npos;
}

// A leading decimal number: blanks and a sign may come first, reading stops at the first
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
        if (v > INT_MAX)
            v = INT_MAX;
    }
    return static_cast<int>(negative ? -v : v);
}

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool sameFolder(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    char ra[PATH_MAX], rb[PATH_MAX];
    return ::realpath(a.c_str(), ra) && ::realpath(b.c_str(), rb) && std::strcmp(ra, rb) == 0;
}

bool isRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Work files of a store in progress start with this, followed by the process id. They live in
// a folder of their own inside the archive: on its file system, so a finished file can be
// linked into place, yet apart from the cards, so finding them never lists the whole archive.
const char* const kWorkPrefix = ".IDstore-";
const char* const kWorkFolder = "/.work";

std::string workFileName(const std::string& archive, const char* suffix)
{
    static std::atomic<unsigned> counter{0};
    const std::string folder = archive + kWorkFolder;
    ::mkdir(folder.c_str(), 0755); // an existing folder is fine; any other failure shows in the copy
    char name[96];
    std::snprintf(name, sizeof name, "%s%d-%u-%08x%s", kWorkPrefix, static_cast<int>(::getpid()),
                  counter++, static_cast<unsigned>(std::rand()), suffix);
    return folder + "/" + name;
}

// Work files of stores that died half-way (their process is gone) are removed, once per
// archive and process start.
void removeAbandonedWorkFiles(const std::string& archive)
{
    static std::mutex sweptLock;
    static std::set<std::string> swept;
    {
        std::lock_guard guard(sweptLock);
        if (!swept.insert(archive).second)
            return;
    }
    const std::string folder = archive + kWorkFolder;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;
    const size_t plen = std::strlen(kWorkPrefix);
    while (dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kWorkPrefix, plen) != 0)
            continue;
        const long pid = std::strtol(e->d_name + plen, nullptr, 10);
        if (pid <= 0 || pid == ::getpid())
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink((folder + "/" + e->d_name).c_str());
    }
    ::closedir(d);
}

// Copies `from` into the new file `to`, all of it on disk before returning true.
bool copyComplete(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    ok = ok && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

// A converted file counts only if it is a JPEG file and reaches the disk whole.
bool syncConvertedJpeg(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char head[3] = {0, 0, 0};
    bool ok = ::pread(fd, head, 3, 0) == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Converts `from` into the new JPEG file `to` through the conversion library.
// Returns false when the library or its entry is missing or no complete JPEG file results.
bool convertComplete(const std::string& from, const std::string& to, bool& libraryMissing)
{
    libraryMissing = false;
    HMODULE lib = LoadLibrary(runtime_library::kImageConverter);
    if (!lib) {
        libraryMissing = true;
        return false;
    }
    auto invert = reinterpret_cast<InvertImageFn>(GetProcAddress(lib, "InvertImage"));
    if (!invert) {
        libraryMissing = true;
        FreeLibrary(lib);
        return false;
    }
    invert(from.c_str(), to.c_str());
    FreeLibrary(lib);
    if (!syncConvertedJpeg(to)) {
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

// Where the card image of a stored row lives, and whether the store placed it there.
struct ArchiveImage {
    bool ok = false;
    std::string fileName; // the row's 图像
    std::string placed;   // a file this store created; removed again if the row is not added
};

ArchiveImage archiveImage(std::string path, const std::string& archive)
{
    ArchiveImage r;
    if (path.empty()) {
        r.ok = true;
        return r;
    }
    while (!path.empty() && isSpace(path.back()))
        path.pop_back();
    const std::string ext = path.size() >= 3 ? path.substr(path.size() - 3) : path;
    const bool inArchive = sameFolder(folderOf(path), archive);

    // A scan that already lies in the archive is named where it is.
    if (inArchive && (ext == "jpg" || ext == "tif")) {
        if (!isRegularFile(path))
            return r;
        r.fileName = baseName(path);
        r.ok = true;
        return r;
    }

    std::string work;
    if (ext == "jpg") {
        work = workFileName(archive, ".jpg");
        if (!copyComplete(path, work))
            return r;
    } else {
        // Anything else, a TIFF from elsewhere included, becomes a real JPEG file.
        if (!isRegularFile(path))
            return r;
        work = workFileName(archive, ".jpg");
        bool missing = false;
        if (!convertComplete(path, work, missing))
            return r;
    }
    char placed[kPathBufferSize];
    if (!PlaceUnderNextFileName(work, archive.c_str(), "ID", "jpg", 6, placed) ||
        !syncFolder(archive)) {
        ::unlink(work.c_str());
        return r;
    }
    r.placed = placed;
    r.fileName = baseName(r.placed);
    r.ok = true;
    return r;
}

StoreFailure failureOfEngine(int code)
{
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreFailure::Busy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return StoreFailure::ReadOnly;
    case SQLITE_FULL:
        return StoreFailure::DiskFull;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return StoreFailure::NoDatabase;
    default:
        return StoreFailure::Other;
    }
}

COleVariant textValue(const std::string& gbText) { return COleVariant::Text(gb::ToUnicode(gbText)); }

} // namespace

std::string TrimmedText(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

int ParseBirthText(std::string& text, int& year, int& month, int& day)
{
    trimInPlace(text);
    const size_t y = findMark(text, kYearMark);
    const size_t m = findMark(text, kMonthMark);
    const size_t d = findMark(text, kDayMark);
    if (y != 4)
        return -2;
    if (m == std::string::npos || d == std::string::npos)
        return -1;
    if (!(y < m && m < d))
        return -1;
    year = leadingNumber(text.substr(0, 4));
    month = leadingNumber(text.substr(y + 2, m - (y + 2)));
    day = leadingNumber(text.substr(m + 2, d - (m + 2)));
    if (!COleDateTime::IsValidDate(year, month, day))
        return -1;
    return 1;
}

int CheckRecord(PersonRecord& form, const RecogSettings& settings)
{
    if (settings.GenderAndNation == 1) {
        trimInPlace(form.m_strSex);
        if (form.m_strSex != kMale && form.m_strSex != kFemale)
            return kStoreBadSex;
    }
    if (settings.Birthday == 1) {
        int y = 0, m = 0, d = 0;
        const int r = ParseBirthText(form.m_strBirthday, y, m, d);
        if (r == -1)
            return kStoreBadBirth;
        if (r == -2)
            return kStoreBadYear;
    }
    if (settings.Number == 1) {
        trimInPlace(form.m_strNumber);
        const size_t len = form.m_strNumber.size();
        if (len != 15 && len != 18)
            return kStoreBadNumber;
        const size_t digits = len == 15 ? 13 : 16;
        for (size_t i = 0; i < digits; ++i) {
            if (form.m_strNumber[i] < '0' || form.m_strNumber[i] > '9')
                return kStoreBadNumber;
        }
    }
    return kStoreOk;
}

StoreOutcome StoreRecordEx(PersonRecord& form, const RecogSettings& settings, const std::string& imagePath,
                           int busyTimeoutMs)
{
    StoreOutcome out;
    auto fail = [&out](StoreFailure why, std::string detail = {}) {
        out.code = kStoreFailed;
        out.failure = why;
        out.detail = std::move(detail);
        return out;
    };
    const int check = CheckRecord(form, settings);
    if (check < 0) {
        out.code = check;
        return out;
    }

    const std::optional<ProgramLayout> layout = ProgramLayout::OfProgram();
    if (!layout)
        return fail(StoreFailure::Other, "program folder not found");
    const std::string dbPath = layout->DatabaseFile();
    const std::string archive = layout->ArchiveFolder();
    if (archive.size() >= static_cast<size_t>(kPathBufferSize))
        return fail(StoreFailure::Other, "path too long");

    ArchiveImage image;
    try {
        CDaoDatabase db;
        db.Open(dbPath, false, false, {});
        if (busyTimeoutMs >= 0)
            db.SetBusyTimeout(busyTimeoutMs);
        CDaoTableDef table(&db);
        table.Open(kPersonTable);
        CDaoRecordset rs(&db);
        rs.Open(&table, dbOpenDynaset, dbInconsistent);
        rs.AddNew();
        if (settings.Name == 1) {
            trimInPlace(form.m_strName);
            rs.SetFieldValue(kFieldName, textValue(form.m_strName));
        }
        if (settings.GenderAndNation == 1) {
            trimInPlace(form.m_strSex);
            rs.SetFieldValue(kFieldSex, COleVariant::Bool(form.m_strSex != kMale));
            trimInPlace(form.m_strNation);
            rs.SetFieldValue(kFieldNation, textValue(form.m_strNation));
        }
        if (settings.Birthday == 1) {
            char text[64];
            std::snprintf(text, sizeof text, "%d%s%d%s%d%s", form.m_nBirthYear, kYearMark.c_str(),
                          form.m_nBirthMonth, kMonthMark.c_str(), form.m_nBirthDay,
                          kDayMark.c_str());
            form.m_strBirthday = text;
            int y = 0, m = 0, d = 0;
            if (ParseBirthText(form.m_strBirthday, y, m, d) != 1)
                return fail(StoreFailure::Other, "birth date"); // the pending row is discarded with the record set
            rs.SetFieldValue(kFieldBirth, COleVariant::Date(COleDateTime(y, m, d)));
        }
        if (settings.Address == 1) {
            trimInPlace(form.m_strAddress);
            rs.SetFieldValue(kFieldAddress, textValue(form.m_strAddress));
        }
        if (settings.Number == 1) {
            trimInPlace(form.m_strNumber);
            rs.SetFieldValue(kFieldNumber, textValue(form.m_strNumber));
        }

        removeAbandonedWorkFiles(archive);
        errno = 0;
        image = archiveImage(imagePath, archive);
        if (!image.ok) {
            const int error = errno;
            return fail(error == ENOSPC || error == EDQUOT ? StoreFailure::DiskFull
                        : error == EROFS || error == EACCES ? StoreFailure::ReadOnly
                                                             : StoreFailure::Image,
                        error ? std::strerror(error) : std::string());
        }
        rs.SetFieldValue(kFieldImage, COleVariant::Text(QFile::decodeName(image.fileName.c_str())));
        // The image is whole on disk before the row that names it is committed.
        rs.Update();
        rs.Close();
        table.Close();
        db.Close();
    } catch (const CDaoException& e) {
        if (!image.placed.empty()) {
            ::unlink(image.placed.c_str());
            syncFolder(archive);
        }
        return fail(failureOfEngine(e.m_nErrorCode), e.what());
    }
    return out;
}

int StoreRecord(PersonRecord& form, const RecogSettings& settings, const std::string& imagePath)
{
    return StoreRecordEx(form, settings, imagePath).code;
}

QString StoreFailureText(StoreFailure failure)
{
    switch (failure) {
    case StoreFailure::None: return {};
    case StoreFailure::Busy: return QStringLiteral("数据库正被其他程序占用");
    case StoreFailure::ReadOnly: return QStringLiteral("数据库或图像文件夹不可写入");
    case StoreFailure::DiskFull: return QStringLiteral("磁盘空间已满");
    case StoreFailure::NoDatabase: return QStringLiteral("数据库文件不存在或已损坏");
    case StoreFailure::Image: return QStringLiteral("卡片图像无法放入图像文件夹");
    case StoreFailure::Other: break;
    }
    return QStringLiteral("数据库出错");
}

int StoredNumberCount(const std::string& numberGb18030)
{
    const std::string number = TrimmedText(numberGb18030);
    const std::optional<ProgramLayout> layout = ProgramLayout::OfProgram();
    if (number.empty() || !layout)
        return 0;
    std::vector<std::string> spellings{number};
    if (number.back() == 'x' || number.back() == 'X')
        spellings.push_back(number.substr(0, number.size() - 1) + (number.back() == 'x' ? "X" : "x"));
    std::set<int64_t> rows; // a row found under both spellings counts once
    try {
        CDaoDatabase db;
        db.Open(layout->DatabaseFile(), false, true);
        for (const std::string& spelling : spellings) {
            CDaoRecordset rs(&db);
            rs.Open(dbOpenSnapshot, CDaoSelect{kPersonTable, {CDaoCondition::Equal(kFieldNumber, textValue(spelling))}});
            for (; !rs.IsEOF(); rs.MoveNext())
                rows.insert(rs.GetFieldValue(kFieldSerial).lVal());
            rs.Close();
        }
        db.Close();
    } catch (const CDaoException& e) {
        qCInfo(lcEngine) << "count by number" << e.m_nErrorCode << e.Description();
        return 0;
    }
    return static_cast<int>(rows.size());
}

std::optional<bool> ImageIsStored(const std::string& archiveName)
{
    const std::optional<ProgramLayout> layout = ProgramLayout::OfProgram();
    if (!layout)
        return std::nullopt;
    try {
        CDaoDatabase db;
        db.Open(layout->DatabaseFile(), false, true);
        CDaoRecordset rs(&db);
        rs.Open(dbOpenSnapshot,
                CDaoSelect{kPersonTable, {CDaoCondition::Equal(kFieldImage, COleVariant::Text(QFile::decodeName(archiveName.c_str())))}});
        const bool found = !rs.IsEOF();
        rs.Close();
        db.Close();
        return found;
    } catch (const CDaoException& e) {
        qCInfo(lcEngine) << "image stored" << e.m_nErrorCode << e.Description();
        return std::nullopt;
    }
}



QString StoreResultText(int code, StoreCaller caller)
{
    const bool button = caller == StoreCaller::StoreButton;
    switch (code) {
    case kStoreOk:
        return button ? QStringLiteral("入库成功!") : QString();
    case kStoreFailed:
        return QStringLiteral("入库失败!");
    case kStoreBadSex:
        return button ? QStringLiteral("性别不正确，不能直接入库!")
                      : QStringLiteral("性别识别不正确，不能直接入库!");
    case kStoreBadBirth:
        return button ? QStringLiteral("出生年月不正确，不能直接入库!")
                      : QStringLiteral("出生年月识别不正确，不能直接入库!");
    case kStoreBadYear:
        return QStringLiteral("出生年月的年份不是四位数，不能直接入库!");
    case kStoreBadNumber:
        return button ? QStringLiteral("身份证号码不正确，不能直接入库!")
                      : QStringLiteral("身份证号码识别不正确，不能直接入库!");
    default:
        return {};
    }
}
