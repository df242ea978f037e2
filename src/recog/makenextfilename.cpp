/*
 * Finds the lowest unused number for a prefixed, zero-padded file name in a folder and hands back
 * the full path. Both public functions run the same search, forFreeNumbers, and differ in the
 * attempt they pass to it: one looks for the name or creates an empty file, the other moves a
 * finished file there. The directory listing merely skips numbers known to be used; the outcome of
 * each attempt tells the loop to stop, go on or give up. The caller's buffer is written only after
 * success.
 */
#include "recog/makenextfilename.h"

#include "platform/progfolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Ten to the power `digits`, one past the largest number that fits: 3 digits give 1000, so the
// search ends at 999. The cap of nine digits in forFreeNumbers keeps the result within a 32-bit
// long.
long limitFor(int digits)
{
    long limit = 1;
    for (int i = 0; i < digits; ++i)
        limit *= 10;
    return limit;
}

bool formatName(char* buffer, const char* folder, const char* prefix, const char* extension,
                int digits, long n)
{
    const int len = std::snprintf(buffer, kPathBufferSize, "%s/%s%0*ld.%s", folder, prefix, digits,
                                  n, extension);
    // snprintf returns the length the whole text needs, so a value at or above the buffer size
    // means the path was cut short.
    return len > 0 && len < kPathBufferSize;
}

// Numbers already used in `folder`, sorted. Only a hint for where to start: the exclusive
// creation (or link) that follows is what actually decides.
std::vector<long> takenNumbers(const char* folder, const char* prefix, const char* extension,
                               int digits)
{
    std::vector<long> taken;
    DIR* d = ::opendir(folder);
    if (!d)
        return taken;
    const size_t plen = std::strlen(prefix), elen = std::strlen(extension);
    // The exact length of a matching name: "ID", 6 digits and "jpg" make 2 + 6 + 1 + 3 = 12.
    // Testing it first keeps the fixed offsets below inside the name.
    const size_t want = plen + static_cast<size_t>(digits) + 1 + elen;
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strlen(name) != want || std::strncmp(name, prefix, plen) != 0 ||
            name[plen + digits] != '.' || std::strcmp(name + plen + digits + 1, extension) != 0)
            continue;
        long n = 0;
        bool digitsOnly = true;
        for (int i = 0; i < digits; ++i) {
            const char c = name[plen + i];
            if (c < '0' || c > '9') {
                digitsOnly = false;
                break;
            }
            n = n * 10 + (c - '0');
        }
        if (digitsOnly)
            taken.push_back(n);
    }
    ::closedir(d);
    // readdir gives no useful order, and forFreeNumbers walks this list once with an index that
    // only moves forward.
    std::sort(taken.begin(), taken.end());
    return taken;
}

// Calls `attempt(n)` for the free numbers in rising order until it returns true (done) or
// reports a hard failure.
enum class Attempt { Done, Taken, Failed };

template <typename F>
bool forFreeNumbers(const char* folder, const char* prefix, const char* extension, int digits,
                    F attempt)
{
    if (!folder || !prefix || !extension || digits < 1 || digits > 9)
        return false;
    const long limit = limitFor(digits);
    const std::vector<long> taken = takenNumbers(folder, prefix, extension, digits);
    size_t t = 0;
    for (long n = 1; n < limit; ++n) {
        // With 1, 2 and 4 taken, 3 is the first number tried; if that turns out to be taken too, 4
        // is skipped and 5 comes next.
        while (t < taken.size() && taken[t] < n)
            ++t;
        if (t < taken.size() && taken[t] == n)
            continue;
        switch (attempt(n)) {
        case Attempt::Done:
            return true;
        case Attempt::Failed:
            return false;
        case Attempt::Taken:
            break;
        }
    }
    return false;
}

} // namespace

bool MakeNextFileName(const char* folder, const char* prefix, const char* extension, int digits,
                      char* buffer, NameMode mode)
{
    if (!buffer)
        return false;
    char candidate[kPathBufferSize];
    const bool ok = forFreeNumbers(folder, prefix, extension, digits, [&](long n) {
        if (!formatName(candidate, folder, prefix, extension, digits, n))
            return Attempt::Failed;
        if (mode == NameMode::Look) {
            // lstat does not follow links, so a dangling symbolic link counts as taken, just as it
            // does for the exclusive open below.
            struct stat st;
            return ::lstat(candidate, &st) == 0 ? Attempt::Taken : Attempt::Done;
        }
        const int fd = ::open(candidate, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return Attempt::Done;
        }
        // Only an existing name is worth another number; a missing folder or a denied permission
        // ends the search.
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
    // Kept across attempts: once a hard link has been refused, later numbers go straight to the
    // rename.
    bool viaRename = false;
    const bool ok = forFreeNumbers(folder, prefix, extension, digits, [&](long n) {
        if (!formatName(candidate, folder, prefix, extension, digits, n))
            return Attempt::Failed;
        if (!viaRename) {
            // link never replaces an existing name, and the new name leads to the complete content
            // from the start.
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
        // rename would silently replace an existing file, which is why the name is reserved first.
        // If it fails, the empty reservation is removed and the number is free again.
        if (::rename(source.c_str(), candidate) != 0) {
            ::unlink(candidate);
            return Attempt::Failed;
        }
        return Attempt::Done;
    });
    if (!ok)
        return false;
    // After link the file has two names and the source one must go; after rename it is gone
    // already.
    if (!viaRename)
        ::unlink(source.c_str());
    std::memcpy(buffer, candidate, std::strlen(candidate) + 1);
    return true;
}
