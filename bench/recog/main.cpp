// Recognition benchmark: cardgen pictures of a fixed seed, one set per condition a front desk
// meets (scans tight and loose, light beds, copies, pages with both sides, phone photos, low
// resolution, bilingual cards), read through the core as the program reads them; prints per
// set the located rate, accuracy per field and whole card, time per card; then how many
// pictures without a card were wrongly accepted, engine start and peak memory.
#include "platform/gbtext.h"
#include "recog/recogcore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    const char* key;
    const char* title;
    const char* options;
    bool greyHalf; // half of the set scanned grey
};

// The order is fixed: a set's seed follows from its place here, whichever sets run.
const Set kSets[] = {
    {"tight", "tight clean", "--dpi 200:600 --vary", true},
    {"degraded", "tight degraded", "--dpi 200:600 --vary --blur 0.6:1.4 --noise 4:10 --brightness -20:20 --quality 70", true},
    {"loose", "loose dark bed", "--dpi 200:600 --vary --loose --rotate any --perspective 0:0.012", true},
    {"light", "light bed", "--dpi 200:600 --vary --loose --rotate any --bed 200:250", true},
    {"copy", "photocopy page", "--dpi 150:300 --vary --page --photocopy --rotate quarter", false},
    {"page", "both-sides page", "--dpi 150:300 --vary --page --rotate any", false},
    {"phone", "phone photo", "--vary --phone --rotate any", false},
    {"lowres", "low resolution", "--vary --card-px 250:400 --loose --rotate quarter --bed 20:240", true},
    {"bilingual", "bilingual", "--dpi 200:400 --vary --bilingual any --loose --rotate any --perspective 0:0.01", true},
};
const Set kRefuse = {"refuse", "no card", "--decoy any", false};

const char* kFields[] = {"name", "sex", "nation", "birth", "address", "number", "signDate", "validTerm"};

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

std::string readText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

std::string shellQuote(const std::string& s)
{
    std::string o = "'";
    for (char c : s)
        o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

struct Outcome {
    bool accepted = false;
    std::map<std::string, std::string> got;
    double ms = 0, cpu = 0;
};

Outcome recognise(CRecogCore& core, const fs::path& image, const fs::path& headDir)
{
    IdCardRecord rec;
    memset(&rec, 0, sizeof rec);
    const std::string head = (headDir / ("head" + image.extension().string())).string();
    std::vector<char> headBuf(head.begin(), head.end());
    headBuf.push_back(0);
    Outcome o;
    const auto a = std::chrono::steady_clock::now();
    const double c0 = cpuMs();
    o.accepted = core.RecogIdcardOnlyALL(image.string().c_str(), &rec, 1, 0, 63, headBuf.data()) == 0;
    o.cpu = cpuMs() - c0;
    o.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
    o.got = {{"name", field(rec.name, sizeof rec.name)},
             {"sex", field(rec.sex, sizeof rec.sex)},
             {"nation", field(rec.nation, sizeof rec.nation)},
             {"birth", field(rec.birth, sizeof rec.birth)},
             {"address", field(rec.address, sizeof rec.address)},
             {"number", field(rec.number, sizeof rec.number)},
             {"signDate", field(rec.signDate, sizeof rec.signDate)},
             {"validTerm", field(rec.validTerm, sizeof rec.validTerm)}};
    std::error_code ec;
    fs::remove(head, ec);
    return o;
}

// The JSON files cardgen wrote into a folder, in name order.
std::vector<fs::path> truths(const fs::path& dir)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".json")
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

const char* kUsage =
    "usage: recog-bench [--count N per set] [--seed S] [--sets a,b,...] [--font F] [--exclude-font F]...\n"
    "                   [--export DIR] [--verbose]\n"
    "  sets: tight degraded loose light copy page phone lowres bilingual refuse (default all)\n"
    "  --font / --exclude-font go to cardgen: print every card's values in F, or never use F\n"
    "  --export DIR keeps every picture and its ground truth in DIR/<set>/, and DIR/sets.tsv\n";

} // namespace

int main(int argc, char** argv)
{
    // One thread for the recognition engine, as the program runs it.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    int perSet = 20;
    unsigned long seed = 20240601;
    std::string exportDir, fontArgs;
    std::vector<std::string> wanted;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--count" && hasValue)
            perSet = std::max(2, atoi(argv[++i]));
        else if (a == "--seed" && hasValue)
            seed = strtoul(argv[++i], nullptr, 10);
        else if ((a == "--export" || a == "--keep") && hasValue)
            exportDir = argv[++i];
        else if ((a == "--font" || a == "--exclude-font") && hasValue)
            fontArgs += " " + a + " " + shellQuote(argv[++i]);
        else if (a == "--sets" && hasValue) {
            std::stringstream ss(argv[++i]);
            std::string s;
            while (std::getline(ss, s, ','))
                if (!s.empty())
                    wanted.push_back(s);
        } else if (a == "--verbose")
            verbose = true;
        else {
            fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    std::vector<std::pair<int, const Set*>> sets;
    bool refuse = wanted.empty();
    for (const std::string& w : wanted) {
        bool known = w == kRefuse.key;
        refuse = refuse || known;
        for (size_t k = 0; k < std::size(kSets); ++k)
            if (w == kSets[k].key) {
                sets.emplace_back(static_cast<int>(k), &kSets[k]);
                known = true;
            }
        if (!known) {
            fprintf(stderr, "recog-bench: unknown set %s\n%s", w.c_str(), kUsage);
            return 2;
        }
    }
    if (wanted.empty())
        for (size_t k = 0; k < std::size(kSets); ++k)
            sets.emplace_back(static_cast<int>(k), &kSets[k]);

    const std::string folder = programFolder();
    const fs::path scratch = fs::temp_directory_path() / ("recog-bench-" + std::to_string(getpid()));
    const fs::path work = exportDir.empty() ? scratch : fs::path(exportDir);
    const fs::path headDir = scratch / "heads";
    fs::create_directories(work);
    fs::create_directories(headDir);
    std::ofstream manifest;
    if (!exportDir.empty())
        manifest.open(work / "sets.tsv");

    // Generates a set into its folder; returns the cardgen time per picture, or -1.
    auto generate = [&](const Set& set, int index, int count) -> double {
        const fs::path dir = work / set.key;
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto t0 = std::chrono::steady_clock::now();
        const int halves = set.greyHalf ? 2 : 1;
        for (int half = 0; half < halves; ++half) {
            const int n = halves == 1 ? count : half == 0 ? count / 2 : count - count / 2;
            std::string cmd = "\"" + folder + "/cardgen\" --seed " + std::to_string(seed + 17 * index + half) +
                              " --count " + std::to_string(n) + " --out " + shellQuote(dir.string()) + " --prefix " +
                              (half ? "grey" : "colour") + " " + set.options + (half ? " --grey" : "") +
                              (std::string(set.key) == kRefuse.key ? "" : fontArgs);
            if (manifest.is_open())
                manifest << set.key << '\t' << set.title << '\t' << cmd.substr(cmd.find("--seed")) << '\n';
            if (std::system((cmd + " >/dev/null").c_str()) != 0) {
                fprintf(stderr, "recog-bench: cardgen failed: %s\n", cmd.c_str());
                return -1;
            }
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / count;
    };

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

    printf("cards per set: %d, seed %lu, one thread%s%s\n", perSet, seed, fontArgs.empty() ? "" : ", cardgen",
           fontArgs.c_str());
    printf("%-16s %4s %7s %5s %5s %6s %5s %7s %6s %5s %5s %6s %7s %7s %7s %7s\n", "set", "n", "located", "name", "sex",
           "nation", "birth", "address", "number", "sign", "valid", "card", "med ms", "p90 ms", "med cpu", "p90 cpu");
    double genTotal = 0;
    int genCount = 0;
    int exitCode = 0;
    for (const auto& [index, set] : sets) {
        const double gen = generate(*set, index, perSet);
        if (gen < 0) {
            exitCode = 4;
            break;
        }
        genTotal += gen * perSet;
        genCount += perSet;
        std::map<std::string, int> right;
        int located = 0, whole = 0, n = 0, backs = 0;
        std::vector<double> times, cpu;
        for (const fs::path& js : truths(work / set->key)) {
            const std::string truth = readText(js);
            const fs::path image = js.parent_path() / jsonValue(truth, "image");
            const bool hasBack = !jsonValue(truth, "signDate").empty();
            Outcome r = recognise(core, image, headDir);
            ++n;
            backs += hasBack;
            times.push_back(r.ms);
            cpu.push_back(r.cpu);
            located += r.accepted;
            bool all = r.accepted;
            for (const char* f : kFields) {
                const bool backField = strcmp(f, "signDate") == 0 || strcmp(f, "validTerm") == 0;
                if (backField && !hasBack)
                    continue;
                const bool ok = r.accepted && r.got[f] == jsonValue(truth, f);
                right[f] += ok;
                all = all && ok;
                if (!ok && verbose)
                    printf("  %s %s: read \"%s\", card \"%s\"%s\n", image.filename().c_str(), f, r.got[f].c_str(),
                           jsonValue(truth, f).c_str(), r.accepted ? "" : " (not located)");
            }
            whole += all;
        }
        const double d = std::max(1, n), db = std::max(1, backs);
        auto pct = [&](int k) { return 100.0 * k / d; };
        char sign[16] = "     -", valid[16] = "    -";
        if (backs) {
            snprintf(sign, sizeof sign, "%5.0f%%", 100.0 * right["signDate"] / db);
            snprintf(valid, sizeof valid, "%4.0f%%", 100.0 * right["validTerm"] / db);
        }
        printf("%-16s %4d %6.0f%% %4.0f%% %4.0f%% %5.0f%% %4.0f%% %6.0f%% %5.0f%% %s %s %5.0f%% %7.0f %7.0f %7.0f %7.0f\n",
               set->title, n, pct(located), pct(right["name"]), pct(right["sex"]), pct(right["nation"]),
               pct(right["birth"]), pct(right["address"]), pct(right["number"]), sign, valid, pct(whole),
               percentile(times, 0.5), percentile(times, 0.9), percentile(cpu, 0.5), percentile(cpu, 0.9));
        fflush(stdout);
    }
    if (refuse && exitCode == 0) {
        // Pictures with no card in them: every one must be refused.
        const int count = std::max(3, perSet / 2);
        if (generate(kRefuse, static_cast<int>(std::size(kSets)), count) < 0) {
            exitCode = 4;
        } else {
            std::map<std::string, std::pair<int, int>> byKind; // accepted, total
            int accepted = 0, n = 0;
            for (const fs::path& js : truths(work / kRefuse.key)) {
                const std::string truth = readText(js);
                Outcome r = recognise(core, js.parent_path() / jsonValue(truth, "image"), headDir);
                auto& k = byKind[jsonValue(truth, "decoy")];
                k.first += r.accepted;
                k.second += 1;
                accepted += r.accepted;
                ++n;
                if (r.accepted && verbose)
                    printf("  %s accepted: number \"%s\"\n", jsonValue(truth, "image").c_str(), r.got["number"].c_str());
            }
            printf("no card: %d of %d pictures wrongly accepted (", accepted, n);
            bool first = true;
            for (const auto& [kind, c] : byKind) {
                printf("%s%s %d/%d", first ? "" : ", ", kind.c_str(), c.first, c.second);
                first = false;
            }
            printf(")\n");
        }
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    printf("engine start (LoadIdcardLibrary): %.0f ms; peak memory: %.0f MB; cardgen: %.0f ms a picture\n", startMs,
           ru.ru_maxrss / 1024.0, genCount ? genTotal / genCount : 0.0);
    printf("ms: wall time of the recognition call; cpu: the calling thread's processor time; "
           "sign/valid: cards with the other side in the picture\n");
    core.FreeIdcardLibrary();
    core.UnloadCore();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return exitCode;
}
