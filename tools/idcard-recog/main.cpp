// idcard-recog: reads card images through the recognition core, as the program does.
#include "platform/gbtext.h"
#include "recog/recogcore.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The --mask values are single bits, so they add up: 1 + 32 = 33 asks for name and number, and 63
// is all six bits together.
const char* kUsage = "usage: idcard-recog [--json] [--mask N] [--heads DIR] FILE...\n"
                     "  --json       one JSON object per file, on one line\n"
                     "  --mask N     fields to read (1 name, 2 sex and nationality, 4 birth,\n"
                     "               8 address, 16 date of issue, 32 number; default 63)\n"
                     "  --heads DIR  write each card's photograph into DIR as <name>Head<ext>\n"
                     "               (an existing file is never replaced: <name>Head-2<ext>, ...);\n"
                     "               without it no photograph is written\n";

// Returns s as a quoted JSON string. Quotes, backslashes and control bytes are escaped; UTF-8
// bytes from 0x80 up pass through unchanged.
std::string jsonString(const std::string& s)
{
    std::string o = "\"";
    // The byte must be unsigned: where char is signed, the bytes of a Chinese character would be
    // negative, pass the < 0x20 test and be escaped as control characters.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += char(c);
        }
    }
    return o + "\"";
}

bool exists(const std::string& path)
{
    // lstat does not follow symbolic links, so a dangling link counts as existing too.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The photograph's file name for an image: "Head" before the extension, numbered from 2 on
// when taken (`n` > 1). An image without an extension gets a JPEG photograph.
std::string headNameFor(const std::string& image, int n)
{
    // For scans/a.png the base is a.png and the result aHead.png, or aHead-2.png when n is 2. The
    // directory is dropped, so images of the same name in different folders get the same result.
    const size_t slash = image.rfind('/');
    const std::string base = slash == std::string::npos ? image : image.substr(slash + 1);
    // A dot in first place starts a hidden file's name, not an extension: .scan gives
    // .scanHead.jpg.
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string(".jpg") : base.substr(dot);
    return stem + "Head" + (n > 1 ? "-" + std::to_string(n) : std::string()) + ext;
}

// Photographs are cut into a private folder inside the chosen one and then linked into place
// under a name nobody holds, so no file that was there before is ever replaced.
class HeadFolder {
public:
    // Returns false with errno from mkdtemp, which main prints. m_work is set only on success, so
    // after a failure active() stays false and the destructor has nothing to remove.
    bool open(const std::string& dir)
    {
        m_dir = dir;
        std::string pattern = dir + "/.idcard-recog-XXXXXX";
        // mkdtemp overwrites the six X's in place, so it needs a writable, terminated copy of the
        // pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data()))
            return false;
        m_work = buf.data();
        return true;
    }
    ~HeadFolder()
    {
        // rmdir removes only an empty directory, so this relies on place() having cleared the work
        // files after each image.
        if (!m_work.empty())
            rmdir(m_work.c_str());
    }
    bool active() const { return !m_work.empty(); }
    // Where the core writes the photograph of `image`.
    std::string workPath(const std::string& image) const { return m_work + "/" + headNameFor(image, 1); }
    // Moves the photograph into the folder; the name it got, or empty if there is none.
    std::string place(const std::string& image)
    {
        // The same name the core was given through workPath(), so both calls must get the same
        // image string.
        const std::string work = workPath(image);
        std::string placed;
        if (exists(work)) {
            for (int n = 1; n < 1000 && placed.empty(); ++n) {
                const std::string target = m_dir + "/" + headNameFor(image, n);
                // link fails with EEXIST if the name is taken, so testing and claiming the name
                // are one step and another process cannot slip in between. Hard links need a
                // single file system, which is why the work folder lies inside m_dir. Any other
                // error ends the search, as does running out of numbers after 999; the result is
                // then empty.
                if (link(work.c_str(), target.c_str()) == 0)
                    placed = target;
                else if (errno != EEXIST)
                    break;
            }
        }
        // After a successful link the photograph lives on under its new name; only the work name
        // goes. This runs on failure as well, so a later image with the same base name cannot pick
        // up an old photograph.
        unlink(work.c_str());
        unlink((work + ".part").c_str());
        return placed;
    }

private:
    // An empty m_work means that no photographs are wanted or the folder could not be made.
    std::string m_dir, m_work;
};

// A value that fills its whole field may have no terminator, so the length is bounded by the width
// before conversion to UTF-8.
std::string field(const char* f, size_t width)
{
    return gb::ToUtf8(std::string_view(f, strnlen(f, width)));
}


} // namespace

// Exit status: 0 if every file was read, 1 if at least one failed, 2 for bad usage or an unusable
// photograph folder, 3 if the core does not load.
int main(int argc, char** argv)
{
    bool json = false;
    int mask = 63;
    std::string headsDir;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--mask" && i + 1 < argc) {
            char* end = nullptr;
            // Base 0 also accepts hexadecimal and octal, so 0x21 is the same as 33. Trailing
            // characters, as in 33x, are refused through end.
            long v = strtol(argv[++i], &end, 0);
            if (*end || v < 0 || v > 63) {
                fputs(kUsage, stderr);
                return 2;
            }
            mask = int(v);
        } else if (a == "--heads" && i + 1 < argc) {
            headsDir = argv[++i];
        } else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            // A help request goes to stdout with status 0, unlike the usage errors on stderr.
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            // An option missing its value also ends here, because the branches above need a
            // following argument. A lone "-" is taken as a file name.
            fputs(kUsage, stderr);
            return 2;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        fputs(kUsage, stderr);
        return 2;
    }
    // Declared before the core, so it is destroyed after it, and its work folder is removed on
    // every later return.
    HeadFolder heads;
    if (!headsDir.empty() && !heads.open(headsDir)) {
        fprintf(stderr, "idcard-recog: cannot write photographs into %s: %s\n", headsDir.c_str(), strerror(errno));
        return 2;
    }
    CRecogCore core;
    if (!core.LoadCore()) {
        fprintf(stderr, "idcard-recog: cannot load the recognition core\n");
        return 3;
    }
    int failures = 0;
    if (!json)
        printf("%-28s %4s %-10s %-3s %-8s %-12s %-19s %6s  %s\n", "file", "code", "name", "sex",
               "nation", "birth", "number", "ms", "address");
    for (const std::string& file : files) {
        IdCardRecord rec;
        // A file that is never handed to the core then prints empty fields instead of leftover
        // memory.
        memset(&rec, 0, sizeof rec);
        // No photograph path, no photograph: the core writes nothing beside the image.
        const std::string head = heads.active() ? heads.workPath(file) : std::string();
        // A writable, terminated copy of the path; without --heads it holds just the terminator,
        // an empty path.
        std::vector<char> headBuf(head.begin(), head.end());
        headBuf.push_back(0);
        // Only plain files are read: a pipe or a device would block or never end.
        struct stat st;
        // Starts as a failure, so a file that is missing or not regular is counted and reported
        // like one the core could not read.
        int code = 1;
        double ms = 0;
        if (stat(file.c_str(), &st) != 0) {
            fprintf(stderr, "idcard-recog: %s: %s\n", file.c_str(), strerror(errno));
        } else if (!S_ISREG(st.st_mode)) {
            fprintf(stderr, "idcard-recog: %s: not a regular file\n", file.c_str());
        } else {
            // A steady clock keeps the time right if the system clock is changed during the run.
            auto t0 = std::chrono::steady_clock::now();
            code = core.RecogIdcardOnlyALL(file.c_str(), &rec, 1, 0, mask, headBuf.data());
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        }
        if (code != 0)
            ++failures;
        // Called even when reading failed, since it also empties the work folder for the next
        // file.
        const std::string placed = heads.active() ? heads.place(file) : std::string();
        const std::string written = code == 0 ? placed : std::string();
        if (code != 0 && !placed.empty())
            unlink(placed.c_str()); // ours, made for a card that was not read
        const std::string name = field(rec.name, sizeof rec.name), sex = field(rec.sex, sizeof rec.sex),
                          nation = field(rec.nation, sizeof rec.nation),
                          birth = field(rec.birth, sizeof rec.birth),
                          address = field(rec.address, sizeof rec.address),
                          signDate = field(rec.signDate, sizeof rec.signDate),
                          validTerm = field(rec.validTerm, sizeof rec.validTerm),
                          number = field(rec.number, sizeof rec.number);
        if (json) {
            printf("{\"file\": %s, \"code\": %d, \"name\": %s, \"sex\": %s, \"nation\": %s, "
                   "\"birth\": %s, \"address\": %s, \"signDate\": %s, \"validTerm\": %s, "
                   "\"number\": %s, \"head\": %s, \"ms\": %.1f}\n",
                   jsonString(file).c_str(), code, jsonString(name).c_str(),
                   jsonString(sex).c_str(), jsonString(nation).c_str(), jsonString(birth).c_str(),
                   jsonString(address).c_str(), jsonString(signDate).c_str(),
                   jsonString(validTerm).c_str(), jsonString(number).c_str(),
                   jsonString(written).c_str(), ms);
        } else if (code != 0) {
            printf("%-28s %4d  (no card located or file unreadable)\n", file.c_str(), code);
        } else {
            printf("%-28s %4d %-10s %-3s %-8s %-12s %-19s %6.0f  %s%s%s\n", file.c_str(), code,
                   name.c_str(), sex.c_str(), nation.c_str(), birth.c_str(), number.c_str(), ms,
                   address.c_str(), signDate.empty() ? "" : ("  issued " + signDate).c_str(),
                   validTerm.empty() ? "" : (" " + validTerm).c_str());
        }
        // Each result reaches a pipe or log at once, even if a later file takes long.
        fflush(stdout);
    }
    core.UnloadCore();
    return failures ? 1 : 0;
}
