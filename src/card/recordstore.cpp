/*
 * Checks a person card and adds it as one row together with its card image. StoreRecord checks
 * first, then fills a pending row, brings the image into the archive, and commits last. An image
 * that cannot be named where it lies is copied or converted to a work file in a side folder,
 * synced, then placed under an ID name. If the database then throws, the placed file is taken away
 * again. Which fields are checked and written follows the settings, where only the value 1 counts
 * as on.
 */
#include "card/recordstore.h"

#include "card/dberror.h"
#include "card/makenextfilename.h"
#include "card/persondb.h"
#include "card/personlookup.h"
#include "platform/dao.h"
#include "platform/dynlib.h"
#include "platform/enginelog.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"
#include "platform/programlayout.h"

#include <QFile>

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

using InvertImageFn = int (*)(const char*, const char*);

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void trimInPlace(QString& s) { s = TrimmedText(s); }

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A bare file name has no folder and gives an empty string, which realpath() rejects, so
// sameFolder does not place it in the archive.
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

// A new file name survives a power cut only once its folder is synced too; syncing the file itself
// covers just the contents.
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

// Process id, counter and random part keep names apart between processes, threads and restarts, as
// in `.IDstore-4711-0-1a2b3c4d.jpg`. The id must stay directly behind the prefix, where
// removeAbandonedWorkFiles reads it.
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
        // The lock covers the set alone, not the sweep: the first caller for an archive does the
        // work, and others go on without waiting for it.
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
        // Parsing stops at the first `-`, so `4711-0-1a2b3c4d.jpg` gives 4711; a name without a
        // number gives 0 and is left alone.
        const long pid = std::strtol(e->d_name + plen, nullptr, 10);
        // Files of this process may belong to a store running on another thread.
        if (pid <= 0 || pid == ::getpid())
            continue;
        // Signal 0 only asks whether the process exists. EPERM means that it does, under another
        // user, so ESRCH alone allows the removal.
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
    // O_EXCL makes an existing `to` a failure, so the clean-up at the end can only concern a file
    // made here.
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
        // write() may take less than asked: if 40000 of 65536 bytes go out, the next round starts
        // at 40000 with 25536 left.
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
    // close() stands first so that it runs even after a failure, and its own result counts because
    // it can report a late write error.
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
    // FF D8 FF opens a JPEG file; a file of fewer than three bytes fails the length test.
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
    // The library's return value is not used; the file it leaves behind decides.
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
    // The last three characters, compared with case: `scan.JPG` does not match `jpg` and goes
    // through conversion.
    const std::string ext = path.size() >= 3 ? path.substr(path.size() - 3) : path;
    const bool inArchive = sameFolder(folderOf(path), archive);

    // A scan that already lies in the archive is named where it is.
    if (inArchive && (ext == "jpg" || ext == "tif")) {
        if (!isRegularFile(path))
            return r;
        // `placed` stays empty, so a failed store does not delete a scan that was here before.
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
    // The work file is whole by now. Syncing the folder makes its new name durable before the row
    // that uses it is committed.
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

StoreError storeErrorOf(DbError error)
{
    switch (error) {
    case DbError::Busy: return StoreError::Busy;
    case DbError::ReadOnly: return StoreError::ReadOnly;
    case DbError::DiskFull: return StoreError::DiskFull;
    case DbError::NoDatabase: return StoreError::NoDatabase;
    case DbError::None:
    case DbError::NotFound:
    case DbError::Other: break;
    }
    return StoreError::Other;
}

COleVariant textValue(const QString& text) { return COleVariant::Text(text); }

} // namespace

bool IsCheckError(StoreError error)
{
    return error == StoreError::BadSex || error == StoreError::BadBirthDate || error == StoreError::BadBirthYear ||
           error == StoreError::BadNumber;
}

// The first check that fails decides the result, in the order sex, birth date, number; a field
// whose setting is not 1 is passed over. Sex and number are left trimmed in the card.
StoreError CheckRecord(PersonCard& card, const RecogSettings& settings)
{
    if (settings.GenderAndNation == 1) {
        trimInPlace(card.sex);
        if (!IsSexText(card.sex))
            return StoreError::BadSex;
    }
    if (settings.Birthday == 1) {
        CardDate date;
        // Only the text is judged here; the parsed date is dropped, and StoreRecord builds its own
        // from `card.birth`.
        switch (ParseBirthText(card.birthText, date)) {
        case BirthTextError::NotADate: return StoreError::BadBirthDate;
        case BirthTextError::YearNotFourDigits: return StoreError::BadBirthYear;
        case BirthTextError::None: break;
        }
    }
    if (settings.Number == 1) {
        trimInPlace(card.number);
        // Lengths and places count the bytes the database column holds.
        const std::string number = gb::FromUnicode(card.number);
        // A full-width digit takes two bytes, so 15 characters with one of them count 16 and are
        // refused.
        const size_t len = number.size();
        if (len != 15 && len != 18)
            return StoreError::BadNumber;
        // A length of 15 needs 13 leading digits and 18 needs 16, so an 18-character number ending
        // in X passes.
        const size_t digits = len == 15 ? 13 : 16;
        for (size_t i = 0; i < digits; ++i) {
            if (number[i] < '0' || number[i] > '9')
                return StoreError::BadNumber;
        }
    }
    return StoreError::None;
}

StoreResult StoreRecord(PersonCard& card, const RecogSettings& settings, const std::string& imagePath,
                        int busyTimeoutMs)
{
    auto fail = [](StoreError why, std::string detail = {}) { return StoreResult{why, std::move(detail)}; };
    const StoreError check = CheckRecord(card, settings);
    if (check != StoreError::None)
        return fail(check);

    const std::optional<ProgramLayout> layout = ProgramLayout::OfProgram();
    if (!layout)
        return fail(StoreError::Other, "program folder not found");
    const std::string dbPath = layout->DatabaseFile();
    const std::string archive = layout->ArchiveFolder();
    // archiveImage receives the placed path in a buffer of kPathBufferSize, so a longer archive
    // path is refused before the database is opened.
    if (archive.size() >= static_cast<size_t>(kPathBufferSize))
        return fail(StoreError::Other, "path too long");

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
        // A field switched off is not set at all, rather than written as empty.
        if (settings.Name == 1) {
            trimInPlace(card.name);
            rs.SetFieldValue(kFieldName, textValue(card.name));
        }
        if (settings.GenderAndNation == 1) {
            trimInPlace(card.sex);
            rs.SetFieldValue(kFieldSex, COleVariant::Bool(FemaleFlagOf(card.sex)));
            trimInPlace(card.nation);
            rs.SetFieldValue(kFieldNation, textValue(card.nation));
        }
        if (settings.Birthday == 1) {
            // The text is rebuilt from `birth`, so the check made earlier on the old text does not
            // cover it and it is parsed again.
            card.birthText = CnDateText(card.birth);
            CardDate date;
            if (ParseBirthText(card.birthText, date) != BirthTextError::None)
                return fail(StoreError::Other, "birth date"); // the pending row is discarded with the record set
            rs.SetFieldValue(kFieldBirth, COleVariant::Date(COleDateTime(date.year, date.month, date.day)));
        }
        if (settings.Address == 1) {
            trimInPlace(card.address);
            rs.SetFieldValue(kFieldAddress, textValue(card.address));
        }
        if (settings.Number == 1) {
            trimInPlace(card.number);
            rs.SetFieldValue(kFieldNumber, textValue(card.number));
        }

        removeAbandonedWorkFiles(archive);
        // The sweep above can leave an errno behind; with it cleared, a zero afterwards means the
        // image step gave no system reason.
        errno = 0;
        // The image comes after the other fields, so an exception in one of them leaves no new
        // file in the archive.
        image = archiveImage(imagePath, archive);
        if (!image.ok) {
            const int error = errno;
            return fail(error == ENOSPC || error == EDQUOT ? StoreError::DiskFull
                        : error == EROFS || error == EACCES ? StoreError::ReadOnly
                                                             : StoreError::Image,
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
        const DbResult db = DbFailure(e, "store");
        return fail(storeErrorOf(db.error), db.detail);
    }
    return {};
}

int StoredNumberCount(const std::string& numberGb18030)
{
    // Zero also stands for an empty number or an unreadable database, since the error is not asked
    // for.
    const std::optional<StoredPerson> found = FindStoredNumber(numberGb18030);
    return found ? found->count : 0;
}

std::optional<bool> ImageIsStored(const std::string& archiveName) { return IsImageStored(archiveName); }

