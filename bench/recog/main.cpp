// Recognition benchmark: cardgen scans of a fixed seed in three sets, read through the core as
// the program reads them; prints accuracy per field, located rate, time per card, engine start
// and peak memory.
#include "platform/gbtext.h"
#include "recog/recogcore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Set {
    const char* name;
    const char* options;
};

const Set kSets[] = {
    {"tight clean", "--dpi 200:600"},
    {"tight degraded", "--dpi 200:600 --blur 0.6:1.4 --noise 4:10 --brightness -20:20 --quality 70"},
    {"loose", "--dpi 200:600 --loose --rotate any --perspective 0:0.012"},
};

const char* kFields[] = {"name", "sex", "nation", "birth", "address", "number"};

std::string programFolder()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    return fs::path(buf).parent_path().string();
}

// The value of "key": "..." in a one-line JSON object (our own files: no escapes but \" and \\).
std::string jsonValue(const std::string& json, const std::string& key)
{
    std::string pat = "\"" + key + "\": \"";
    size_t p = json.find(pat);
    if (p == std::string::npos)
        return {};
    std::string out;
    for (size_t i = p + pat.size(); i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\' && i + 1 < json.size())
            ++i;
        out += json[i];
    }
    return out;
}

double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
    return v[i];
}

std::string field(const char* f, size_t width)
{
    return gb::ToUtf8(std::string_view(f, strnlen(f, width)));
}

} // namespace

int main(int argc, char** argv)
{
    int perSet = 70;
    unsigned long seed = 20240601;
    std::string keep;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--count" && i + 1 < argc)
            perSet = std::max(2, atoi(argv[++i]));
        else if (a == "--seed" && i + 1 < argc)
            seed = strtoul(argv[++i], nullptr, 10);
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else if (a == "--verbose")
            verbose = true;
        else {
            fprintf(stderr, "usage: recog-bench [--count N per set] [--seed S] [--keep DIR] [--verbose]\n");
            return 2;
        }
    }
    const std::string folder = programFolder();
    const fs::path work = keep.empty() ? fs::temp_directory_path() / ("recog-bench-" + std::to_string(getpid()))
                                       : fs::path(keep);
    fs::create_directories(work);

    CRecogCore core;
    if (!core.LoadCore()) {
        fprintf(stderr, "recog-bench: cannot load the recognition core\n");
        return 3;
    }
    auto t0 = std::chrono::steady_clock::now();
    int started = core.LoadIdcardLibrary();
    double startMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (started != 0)
        fprintf(stderr, "recog-bench: scanner source not ready (%d); recognition goes on\n", started);

    printf("cards per set: %d (half colour, half grey), seed %lu, one thread\n", perSet, seed);
    printf("%-15s %7s %6s %6s %6s %6s %7s %6s %6s %7s %7s %7s %7s\n", "set", "located", "name", "sex",
           "nation", "birth", "address", "number", "card", "med ms", "p90 ms", "med cpu", "p90 cpu");
    int setIndex = 0;
    for (const Set& set : kSets) {
        const fs::path dir = work / ("set" + std::to_string(setIndex));
        fs::create_directories(dir);
        for (int half = 0; half < 2; ++half) {
            const int n = half == 0 ? perSet / 2 : perSet - perSet / 2;
            std::string cmd = "\"" + folder + "/cardgen\" --seed " + std::to_string(seed + 17 * setIndex + half) +
                              " --count " + std::to_string(n) + " --out \"" + dir.string() + "\" --prefix " +
                              (half ? "grey" : "colour") + " " + set.options + (half ? " --grey" : "") +
                              " 2>/dev/null";
            if (std::system(cmd.c_str()) != 0) {
                fprintf(stderr, "recog-bench: cardgen failed: %s\n", cmd.c_str());
                return 4;
            }
        }
        std::vector<fs::path> images;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".jpg" && e.path().stem().string().find("Head") == std::string::npos)
                images.push_back(e.path());
        std::sort(images.begin(), images.end());
        std::map<std::string, int> right;
        int located = 0, whole = 0;
        std::vector<double> times, cpu;
        for (const fs::path& img : images) {
            std::ifstream js(fs::path(img).replace_extension(".json"));
            std::string truth((std::istreambuf_iterator<char>(js)), std::istreambuf_iterator<char>());
            IdCardRecord rec;
            memset(&rec, 0, sizeof rec);
            std::string p = img.string();
            std::string head = p.substr(0, p.size() - 4) + "Head" + p.substr(p.size() - 4);
            std::vector<char> headBuf(head.begin(), head.end());
            headBuf.push_back(0);
            auto a = std::chrono::steady_clock::now();
            const double c0 = cpuMs();
            int code = core.RecogIdcardOnlyALL(p.c_str(), &rec, 1, 0, 63, headBuf.data());
            cpu.push_back(cpuMs() - c0);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
            std::map<std::string, std::string> got = {
                {"name", field(rec.name, sizeof rec.name)},       {"sex", field(rec.sex, sizeof rec.sex)},
                {"nation", field(rec.nation, sizeof rec.nation)}, {"birth", field(rec.birth, sizeof rec.birth)},
                {"address", field(rec.address, sizeof rec.address)}, {"number", field(rec.number, sizeof rec.number)}};
            if (code == 0)
                ++located;
            bool all = code == 0;
            for (const char* f : kFields) {
                bool ok = code == 0 && got[f] == jsonValue(truth, f);
                right[f] += ok;
                all = all && ok;
                if (!ok && verbose)
                    printf("  %s %s: read \"%s\", card \"%s\"\n", img.filename().c_str(), f, got[f].c_str(),
                           jsonValue(truth, f).c_str());
            }
            whole += all;
        }
        const double n = std::max<size_t>(1, images.size());
        auto pct = [&](int k) { return 100.0 * k / n; };
        printf("%-15s %6.1f%% %5.1f%% %5.1f%% %5.1f%% %5.1f%% %6.1f%% %5.1f%% %5.1f%% %7.0f %7.0f %7.0f %7.0f\n",
               set.name, pct(located), pct(right["name"]), pct(right["sex"]), pct(right["nation"]),
               pct(right["birth"]), pct(right["address"]), pct(right["number"]), pct(whole),
               percentile(times, 0.5), percentile(times, 0.9), percentile(cpu, 0.5), percentile(cpu, 0.9));
        fflush(stdout);
        ++setIndex;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("engine start (LoadIdcardLibrary): %.0f ms; peak memory: %.0f MB\n", startMs, ru.ru_maxrss / 1024.0);
    printf("ms: wall time of the recognition call; cpu: the calling thread's processor time\n");
    core.FreeIdcardLibrary();
    core.UnloadCore();
    if (keep.empty())
        fs::remove_all(work);
    return 0;
}
