#include "card/makenextfilename.h"

#include "platform/progfolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxDigits = 9;
const char* const kCounterSuffix = ".next";
const char* const kLockSuffix = ".lock";
const char* const kNewSuffix = ".new"; // a counter being written, before it replaces the old

// The card extensions a number can appear under, besides the one asked for.
const char* const kCardExtensions[] = {"jpg", "tif"};

std::string keepingFile(const char* folder, const char* prefix, const char* suffix)
{
    return std::string(folder) + "/." + prefix + suffix;
}

bool formatName(char* buffer, const char* folder, const char* prefix, const char* extension,
                int digits, long n)
{
    const int len = std::snprintf(buffer, kPathBufferSize, "%s/%s%0*ld.%s", folder, prefix, digits,
                                  n, extension);
    return len > 0 && len < kPathBufferSize;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool folderExists(const char* folder)
{
    struct stat st;
    return ::stat(folder, &st) == 0;
}

bool syncFolder(const char* folder)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// Held while a number is read, spent and its name taken. The lock file is never replaced, so
// everyone locks the same file; the counter beside it is replaced whole on every change.
class NumberLock {
public:
    NumberLock(const char* folder, const char* prefix)
    {
        const std::string path = keepingFile(folder, prefix, kLockSuffix);
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_fd < 0 && (errno == EACCES || errno == EROFS))
            m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~NumberLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    NumberLock(const NumberLock&) = delete;
    NumberLock& operator=(const NumberLock&) = delete;

    bool held() const { return m_fd >= 0; }
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

// The next number to hand out, or 0 when there is no counter or it cannot be read as one.
long readCounter(const char* folder, const char* prefix)
{
    const std::string path = keepingFile(folder, prefix, kCounterSuffix);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    char text[24];
    ssize_t n;
    do
        n = ::read(fd, text, sizeof text);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    // Exactly the digits of a number in range and a line end; anything else is no counter.
    if (n < 2 || n > kMaxDigits + 2 || text[n - 1] != '\n')
        return 0;
    long value = 0;
    for (ssize_t i = 0; i < n - 1; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + (text[i] - '0');
    }
    return value >= 1 && value <= kLastArchiveNumber + 1 ? value : 0;
}

// Replaces the counter by `next`, on disk before returning true: a crash leaves either the old
// counter or the new one, never a part of one.
bool writeCounter(const char* folder, const char* prefix, long next)
{
    const std::string path = keepingFile(folder, prefix, kCounterSuffix);
    const std::string fresh = path + kNewSuffix;
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    char text[24];
    const int len = std::snprintf(text, sizeof text, "%ld\n", next);
    bool ok = writeAll(fd, text, static_cast<size_t>(len)) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(fresh.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(fresh.c_str());
        return false;
    }
    return syncFolder(folder);
}

// The highest number any file of the folder carries: the prefix, at least `digits` digits,
// then anything but a digit (an extension, "_result.txt", "Head.jpg") or nothing.
long highestInUse(const char* folder, const char* prefix, int digits)
{
    long highest = 0;
    DIR* d = ::opendir(folder);
    if (!d)
        return highest;
    const size_t plen = std::strlen(prefix);
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strncmp(name, prefix, plen) != 0)
            continue;
        const char* p = name + plen;
        int run = 0;
        long n = 0;
        while (p[run] >= '0' && p[run] <= '9' && run <= kMaxDigits) {
            n = n * 10 + (p[run] - '0');
            ++run;
        }
        if (run >= digits && run <= kMaxDigits)
            highest = std::max(highest, n);
    }
    ::closedir(d);
    return highest;
}

// Whether number `n` already belongs to a card: its name under the asked extension or a card
// extension, or its result text or head photo (left behind by a card deleted since).
bool numberInUse(const char* folder, const char* prefix, const char* extension, int digits, long n)
{
    char base[kPathBufferSize];
    const int len = std::snprintf(base, sizeof base, "%s/%s%0*ld", folder, prefix, digits, n);
    if (len <= 0 || len >= kPathBufferSize)
        return false;
    const std::string b = base;
    if (exists(b + "_result.txt"))
        return true;
    auto taken = [&](const char* ext) { return exists(b + "." + ext) || exists(b + "Head." + ext); };
    if (taken(extension))
        return true;
    for (const char* ext : kCardExtensions)
        if (std::strcmp(ext, extension) != 0 && taken(ext))
            return true;
    return false;
}

enum class Attempt { Done, Taken, Failed };

// Spends the folder's next free number and calls `attempt(n)` to take its name; goes on with
// the following numbers while the name turns out taken. Everything happens under the folder's
// number lock, so two choosers (threads or programs) never get the same number.
template <typename F>
bool takeNextNumber(const char* folder, const char* prefix, const char* extension, int digits,
                    bool lookOnly, F attempt)
{
    if (!folder || !prefix || !extension || !*prefix || std::strchr(prefix, '/') || digits < 1 ||
        digits > kMaxDigits)
        return false;
    NumberLock lock(folder, prefix);
    if (!lock.held()) {
        // No archive folder: nothing is in it, so the first name is free to look at.
        if (lookOnly && lock.error() == ENOENT && !folderExists(folder))
            return attempt(1) == Attempt::Done;
        return false;
    }
    bool listed = false;
    long n = readCounter(folder, prefix);
    if (n == 0) {
        // First use, or a counter that cannot be read: the folder as it is says where to go on.
        n = highestInUse(folder, prefix, digits) + 1;
        listed = true;
    }
    // The counter is behind the folder (an old copy put back, names made by hand): one look at
    // the whole folder puts it past everything there.
    auto skip = [&] {
        if (!listed) {
            listed = true;
            n = std::max(n, highestInUse(folder, prefix, digits)) + 1;
        } else {
            ++n;
        }
    };
    for (;;) {
        if (n > kLastArchiveNumber)
            return false;
        char probe[kPathBufferSize];
        if (!formatName(probe, folder, prefix, extension, digits, n))
            return false;
        if (numberInUse(folder, prefix, extension, digits, n)) {
            skip();
            continue;
        }
        // The number is spent before its name is taken: a crash from here on leaves a gap,
        // never a number handed out twice.
        if (!writeCounter(folder, prefix, n + 1))
            return false;
        switch (attempt(n)) {
        case Attempt::Done:
            return true;
        case Attempt::Failed:
            return false;
        case Attempt::Taken:
            skip();
            break;
        }
    }
}

} // namespace

bool MakeNextFileName(const char* folder, const char* prefix, const char* extension, int digits,
                      char* buffer, NameMode mode)
{
    if (!buffer)
        return false;
    char candidate[kPathBufferSize];
    const bool lookOnly = mode == NameMode::Look;
    const bool ok = takeNextNumber(folder, prefix, extension, digits, lookOnly, [&](long n) {
        if (!formatName(candidate, folder, prefix, extension, digits, n))
            return Attempt::Failed;
        if (lookOnly)
            return exists(candidate) ? Attempt::Taken : Attempt::Done;
        const int fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return Attempt::Done;
        }
        return errno == EEXIST ? Attempt::Taken : Attempt::Failed;
    });
    if (ok)
        std::memcpy(buffer, candidate, std::strlen(candidate) + 1);
    return ok;
}

bool PlaceUnderNextFileName(const std::string& source, const char* folder, const char* prefix,
                            const char* extension, int digits, char* buffer)
{
    if (!buffer)
        return false;
    char candidate[kPathBufferSize];
    bool viaRename = false;
    const bool ok = takeNextNumber(folder, prefix, extension, digits, false, [&](long n) {
        if (!formatName(candidate, folder, prefix, extension, digits, n))
            return Attempt::Failed;
        if (!viaRename) {
            if (::link(source.c_str(), candidate) == 0)
                return Attempt::Done;
            if (errno == EEXIST)
                return Attempt::Taken;
            if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
                return Attempt::Failed;
            viaRename = true; // a file system without hard links
        }
        // Reserve the name exclusively, then move the complete file over the empty reservation.
        const int fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return errno == EEXIST ? Attempt::Taken : Attempt::Failed;
        ::close(fd);
        if (::rename(source.c_str(), candidate) != 0) {
            ::unlink(candidate);
            return Attempt::Failed;
        }
        return Attempt::Done;
    });
    if (!ok)
        return false;
    if (!viaRename)
        ::unlink(source.c_str());
    std::memcpy(buffer, candidate, std::strlen(candidate) + 1);
    return true;
}

bool IsNumberKeepingFile(const std::string& fileName)
{
    if (fileName.size() < 2 || fileName[0] != '.')
        return false;
    auto endsWith = [&](const std::string& tail) {
        return fileName.size() > tail.size() + 1 &&
               fileName.compare(fileName.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith(kCounterSuffix) || endsWith(kLockSuffix) ||
           endsWith(std::string(kCounterSuffix) + kNewSuffix);
}

std::string HeadPhotoPath(const std::string& imagePath)
{
    if (imagePath.size() < 4)
        return imagePath + "Head";
    return imagePath.substr(0, imagePath.size() - 4) + "Head" + imagePath.substr(imagePath.size() - 4);
}
