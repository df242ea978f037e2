// idcard-recog: reads card images through the recognition core, as the program does.
#include "platform/gbtext.h"
#include "recog/recogcore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* kUsage = "usage: idcard-recog [--json] [--mask N] FILE...\n"
                     "  --json    one JSON object per file, on one line\n"
                     "  --mask N  fields to read (1 name, 2 sex and nationality, 4 birth,\n"
                     "            8 address, 16 date of issue, 32 number; default 63)\n";

std::string jsonString(const std::string& s)
{
    std::string o = "\"";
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

// The photograph's path: "Head" before the last four characters (the dot and extension).
std::string headPathFor(const std::string& image)
{
    if (image.size() < 4)
        return image + "Head";
    return image.substr(0, image.size() - 4) + "Head" + image.substr(image.size() - 4);
}

std::string field(const char* f, size_t width)
{
    return gb::ToUtf8(std::string_view(f, strnlen(f, width)));
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    int mask = 63;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--mask" && i + 1 < argc) {
            char* end = nullptr;
            long v = strtol(argv[++i], &end, 0);
            if (*end || v < 0 || v > 63) {
                fputs(kUsage, stderr);
                return 2;
            }
            mask = int(v);
        } else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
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
        memset(&rec, 0, sizeof rec);
        std::string head = headPathFor(file);
        std::vector<char> headBuf(head.begin(), head.end());
        headBuf.push_back(0);
        if (exists(head))
            remove(head.c_str()); // so that only this run's photograph is reported
        auto t0 = std::chrono::steady_clock::now();
        int code = core.RecogIdcardOnlyALL(file.c_str(), &rec, 1, 0, mask, headBuf.data());
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (code != 0)
            ++failures;
        const std::string written = code == 0 && exists(head) ? head : std::string();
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
        fflush(stdout);
    }
    core.UnloadCore();
    return failures ? 1 : 0;
}
