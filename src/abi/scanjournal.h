#pragma once
// The scan journal: which inbox file became which archive image. The recognition core writes
// an entry, on disk, before it creates the archive image; the program removes it once the card's
// row is committed (and the inbox file with it) or the card is given up. An entry that outlives
// a crash tells the next start what to finish or undo. Shared by the core and the program, so
// it is plain C++ and POSIX only.
//
// Entries live in the hidden folder ".journal" of the archive folder, one small text file per
// archive name (ID000007.jpg -> ID/.journal/ID000007.jpg), each written whole through a
// temporary file, fsync and rename.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace scanjournal {

/// Results of ScanImageEx beyond 0 (done). Those from 10 to 19 are the file's own fault: the
/// file is moved into the inbox's refusal folder with a note. Those from 20 up are the
/// archive's: the file stays in the inbox and is tried again.
enum ScanResult : int {
    kScanDone = 0,
    kScanNothing = 1,      ///< no press waiting, or its file went away or is in work already
    kScanBadTarget = 2,    ///< the archive name has no jpg or tif extension
    kScanNotImage = 10,    ///< content is none of JPEG, TIFF, BMP, PNG
    kScanEmpty = 11,
    kScanDamaged = 12,     ///< cut short or corrupt
    kScanTooLarge = 13,
    kScanNotRegular = 14,  ///< a pipe, device, socket or folder
    kScanSymlink = 15,     ///< a symbolic link (not followed)
    kScanUnreadable = 16,  ///< no permission to read it
    kScanArchiveReadOnly = 20,
    kScanDiskFull = 21,
    kScanNameTaken = 22,   ///< the archive name exists already: ask again with the next
    kScanWriteFailed = 23, ///< another error writing the archive
};

inline bool IsRefusal(int result) { return result >= 10 && result < 20; }
inline bool IsArchiveFailure(int result) { return result >= 20 && result < 30; }

/// What a result means, for the operator (UTF-8).
inline const char* ResultText(int result)
{
    switch (result) {
    case kScanNotImage: return "不是图像文件（只收 JPEG、TIFF、BMP、PNG 图像）";
    case kScanEmpty: return "文件是空的";
    case kScanDamaged: return "图像数据不完整或已损坏";
    case kScanTooLarge: return "图像太大";
    case kScanNotRegular: return "不是普通文件（管道、设备、套接字或文件夹）";
    case kScanSymlink: return "是符号链接，不会跟随读取";
    case kScanUnreadable: return "没有读取权限";
    case kScanArchiveReadOnly: return "图像文件夹不可写入";
    case kScanDiskFull: return "磁盘空间已满";
    case kScanNameTaken: return "图像文件名已被占用";
    case kScanWriteFailed: return "写入图像文件夹失败";
    case kScanBadTarget: return "图像文件名的扩展名不是 jpg 或 tif";
    default: return "扫描失败";
    }
}

/// The result for an errno met while writing into the archive.
inline int ResultOfWriteError(int error)
{
    switch (error) {
    case EACCES: case EPERM: case EROFS: return kScanArchiveReadOnly;
    case ENOSPC: case EDQUOT: return kScanDiskFull;
    case EEXIST: return kScanNameTaken;
    default: return kScanWriteFailed;
    }
}

/// Name of the folder inside the inbox that receives refused files, with a note beside each.
inline const char* const kRefusedFolder = "待处理";

/// Enough of a file's status to tell it from a later file of the same name.
struct FileIdentity {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtimeNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity IdentityOf(const struct stat& st)
{
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),
            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

/// Identity of the file at `path` itself (a link is not followed); false when it is gone.
inline bool IdentityAt(const std::string& path, FileIdentity& id)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    id = IdentityOf(st);
    return true;
}

struct Entry {
    std::string archiveName; ///< file name in the archive, e.g. ID000007.jpg
    std::string inbox;       ///< the inbox file the image came from
    FileIdentity id;         ///< that file as it was when taken
    bool refused = false;    ///< no image was made: the file was refused or could not be placed
    int reason = 0;          ///< a ScanResult for a refused entry
    std::string moved;       ///< where a refused file went, if it was moved
};

inline std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

inline std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline std::string JournalFolder(const std::string& archiveFolder) { return archiveFolder + "/.journal"; }

inline std::string EntryPath(const std::string& archivePath)
{
    return JournalFolder(FolderOf(archivePath)) + "/" + BaseName(archivePath);
}

// Paths may hold any byte but NUL; line ends and the escape character are escaped.
inline std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '\n' || c == '\r') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

inline std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

inline std::string Format(const Entry& e)
{
    char id[128];
    std::snprintf(id, sizeof id, "%llu %llu %lld %lld", static_cast<unsigned long long>(e.id.dev),
                  static_cast<unsigned long long>(e.id.ino), static_cast<long long>(e.id.size),
                  static_cast<long long>(e.id.mtimeNs));
    std::string s = "scan-journal 1\n";
    s += "archive " + Escape(e.archiveName) + "\n";
    s += "inbox " + Escape(e.inbox) + "\n";
    s += std::string("identity ") + id + "\n";
    s += std::string("state ") + (e.refused ? "refused" : "taken") + "\n";
    s += "reason " + std::to_string(e.reason) + "\n";
    if (!e.moved.empty())
        s += "moved " + Escape(e.moved) + "\n";
    s += "end\n"; // a torn entry lacks it
    return s;
}

inline bool Parse(const std::string& text, Entry& e)
{
    e = Entry{};
    bool header = false, end = false, haveInbox = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            return false;
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        const size_t sp = line.find(' ');
        const std::string key = line.substr(0, sp);
        const std::string value = sp == std::string::npos ? std::string() : line.substr(sp + 1);
        if (key == "scan-journal")
            header = value == "1";
        else if (key == "archive")
            e.archiveName = Unescape(value);
        else if (key == "inbox")
            haveInbox = !(e.inbox = Unescape(value)).empty();
        else if (key == "identity") {
            unsigned long long dev = 0, ino = 0;
            long long size = 0, mtime = 0;
            if (std::sscanf(value.c_str(), "%llu %llu %lld %lld", &dev, &ino, &size, &mtime) != 4)
                return false;
            e.id = {dev, ino, size, mtime};
        } else if (key == "state")
            e.refused = value == "refused";
        else if (key == "reason")
            e.reason = std::atoi(value.c_str());
        else if (key == "moved")
            e.moved = Unescape(value);
        else if (key == "end")
            end = true;
    }
    return header && end && haveInbox && !e.archiveName.empty();
}

inline bool SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

/// Writes the entry for `archivePath` whole and durably. 0, or the errno that stopped it.
inline int Write(const std::string& archivePath, const Entry& e)
{
    const std::string folder = JournalFolder(FolderOf(archivePath));
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return errno;
    const std::string final = EntryPath(archivePath);
    const std::string temp = folder + "/." + BaseName(archivePath) + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    const std::string text = Format(e);
    int error = 0;
    for (size_t done = 0; done < text.size() && !error;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.c_str(), final.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    return SyncFolder(folder) ? 0 : errno;
}

inline bool ReadFile(const std::string& entryFile, Entry& e)
{
    const int fd = ::open(entryFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return Parse(text, e);
}

/// The entry for an archive image; false when there is none (or only a torn one).
inline bool Read(const std::string& archivePath, Entry& e) { return ReadFile(EntryPath(archivePath), e); }

/// Removes the entry for an archive image, durably. False only when it exists and stays.
inline bool Remove(const std::string& archivePath)
{
    if (::unlink(EntryPath(archivePath).c_str()) != 0 && errno != ENOENT)
        return false;
    SyncFolder(JournalFolder(FolderOf(archivePath)));
    return true;
}

/// Archive names that have an entry file (torn temporaries excluded).
inline std::vector<std::string> List(const std::string& archiveFolder)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(JournalFolder(archiveFolder).c_str());
    if (!d)
        return names;
    while (dirent* ent = ::readdir(d)) {
        if (ent->d_name[0] != '.')
            names.push_back(ent->d_name);
    }
    ::closedir(d);
    return names;
}

/// The inbox files of all taken entries, as they were when taken: the cards in work.
inline std::vector<Entry> TakenEntries(const std::string& archiveFolder)
{
    std::vector<Entry> out;
    for (const std::string& name : List(archiveFolder)) {
        Entry e;
        if (ReadFile(JournalFolder(archiveFolder) + "/" + name, e) && !e.refused)
            out.push_back(std::move(e));
    }
    return out;
}

/// Whether a taken (not refused) entry names this inbox file as it is now: the card is in work.
inline bool InWork(const std::string& archiveFolder, const std::string& inbox, const FileIdentity& id)
{
    for (const std::string& name : List(archiveFolder)) {
        Entry e;
        if (ReadFile(JournalFolder(archiveFolder) + "/" + name, e) && !e.refused && e.inbox == inbox &&
            e.id == id)
            return true;
    }
    return false;
}

/// Temporaries left by a write that died half-way.
inline void RemoveTornWrites(const std::string& archiveFolder)
{
    const std::string folder = JournalFolder(archiveFolder);
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* ent = ::readdir(d)) {
        const std::string n = ent->d_name;
        if (n.size() > 5 && n[0] == '.' && n.compare(n.size() - 4, 4, ".new") == 0)
            ::unlink((folder + "/" + n).c_str());
    }
    ::closedir(d);
}

} // namespace scanjournal
