// Recognition benchmark: cardgen pictures of a fixed seed, one set per condition a front desk
// meets (scans tight and loose, light beds, copies, pages with both sides, phone photos, low
// resolution, bilingual cards), read through the core as the program reads them; prints per
// set the located rate, accuracy per field and whole card, time per card; then how many
// pictures without a card were wrongly accepted, engine start and peak memory. With --peer the
// general OCR reader in peer/ reads the very same pictures afterwards, and its figures are
// printed under ours with our/peer ratios.
#include "platform/gbtext.h"
#include "recog/recogcore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// The process environment, handed to posix_spawnp so that a child gets what we have, with main's
// OMP_THREAD_LIMIT in it.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// One picture condition. key is at once the name taken by --sets, the folder under the work
// directory and the key that pairs our row with the peer's. options goes into a shell command
// unquoted, so it must stay plain words and numbers.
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
    // A front desk's copier scans at 600 dpi too: the time to find a card on such a page counts.
    {"page600", "A4 page 600 dpi", "--dpi 600 --vary --page --rotate any", false},
    // Print as other printers set it: shifts, type size, spacing, name and address lengths,
    // and a tight scan cut a little wide or narrow.
    {"varied", "varied print", "--dpi 200:600 --vary-more", true},
};
// Kept out of kSets because its right answer is a refusal and it is scored by its own loop in
// main. Its seed place is the number of entries in kSets, now 11, so adding a set there moves its
// pictures too.
const Set kRefuse = {"refuse", "no card", "--decoy any", false};

// These names are the keys everywhere: in cardgen's truth files, in Outcome::got, in the peer's
// lines and in printRow. A rename in one place alone turns that field into a miss or a dash.
const char* kFields[] = {"name", "sex", "nation", "birth", "address", "number", "signDate", "validTerm"};

// Folder of the running binary, where main looks for cardgen, so the benchmark can be started from
// any directory. When the link cannot be read it falls back to the current directory.
std::string programFolder()
{
    char buf[4096];
    // readlink does not end its result with a zero; one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    buf[n] = 0;
    return fs::path(buf).parent_path().string();
}

// The value of "key": "..." in a one-line JSON object (our own files: no escapes but \" and \\).
std::string jsonValue(const std::string& json, const std::string& key)
{
    // The match wants exactly one space after the colon and an opening quote. A null or numeric
    // value therefore gives an empty string, just as a missing key does, and main relies on that
    // to tell cards without a back.
    std::string pat = "\"" + key + "\": \"";
    size_t p = json.find(pat);
    if (p == std::string::npos)
        return {};
    std::string out;
    for (size_t i = p + pat.size(); i < json.size() && json[i] != '"'; ++i) {
        // Drops the backslash and takes the next character as it stands, so an escaped quote does
        // not end the value.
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

// Processor time of the calling thread alone. Work the engine did on other threads would not show
// here, which is one more reason main limits it to one thread.
double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes its own copy to sort, so the caller's list keeps picture order. An empty list gives 0.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank, without interpolation. With 20 times, q 0.9 gives 0.9 * 19 + 0.5 = 17.6, so
    // index 17, the 18th smallest; q 0.5 gives index 10, the upper of the two middle values.
    size_t i = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
    return v[i];
}

// A record field may fill its whole array with no closing zero, so the length is bounded by the
// width. The text becomes UTF-8 here to be compared byte for byte with the truth files.
std::string field(const char* f, size_t width)
{
    return gb::ToUtf8(std::string_view(f, strnlen(f, width)));
}

// Inside single quotes the shell interprets nothing, so only the quote itself needs work: it is
// closed, written escaped and opened again. it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s)
{
    std::string o = "'";
    for (char c : s)
        o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

// What one recognition call gave. got is filled even when accepted is false, so its text must not
// count as read unless accepted is checked first, as main does.
struct Outcome {
    bool accepted = false;
    std::map<std::string, std::string> got;
    double ms = 0, cpu = 0;
};

// Runs the core on one picture and times that call only: the path buffers are made before the
// clocks start, and text conversion and clean-up come after they stop.
Outcome recognise(CRecogCore& core, const fs::path& image, const fs::path& headDir)
{
    IdCardRecord rec;
    // Zeroed so that a field the core leaves untouched reads as empty and not as stack leftovers.
    memset(&rec, 0, sizeof rec);
    const std::string head = (headDir / ("head" + image.extension().string())).string();
    // The core takes the head path as a writable char pointer, hence a buffer of our own with its
    // closing zero added by hand.
    std::vector<char> headBuf(head.begin(), head.end());
    headBuf.push_back(0);
    Outcome o;
    const auto a = std::chrono::steady_clock::now();
    const double c0 = cpuMs();
    // A return of 0 is what counts as located; any other value counts as a refusal, whatever the
    // record holds.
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
    // Each call uses the same head name for its extension, so the file is removed before the next
    // picture. A missing file is no error, and other failures are ignored through ec.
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
    // Directory order is unspecified; sorting makes the verbose output come in the same order on
    // each run.
    std::sort(out.begin(), out.end());
    return out;
}

// One reader's figures on one set. Percentages; a field no card of the set has is empty.
struct Row {
    int n = 0;
    int whole = 0; // cards with every field right (no-card pictures: refused)
    // For the no-card set this is the share wrongly accepted, so there a low figure is the good
    // one, while card holds the share refused.
    double found = 0;
    // An empty value prints as a dash, which keeps "no card had this field" apart from a true 0%.
    std::map<std::string, std::optional<double>> field;
    double card = 0;
    double medMs = 0, p90Ms = 0, medCpu = 0;
    // Optional because the rows built from the peer's lines leave it unset; printRow then shows a
    // dash.
    std::optional<double> p90Cpu;
};

// width counts the percent sign: 93.4 at width 5 is printed as "93" right-aligned in four columns,
// then "%". The dash fills the same width, so the columns stay in line.
std::string percentCell(std::optional<double> v, int width)
{
    char buf[32];
    if (v)
        snprintf(buf, sizeof buf, "%*.0f%%", width - 1, *v);
    else
        snprintf(buf, sizeof buf, "%*s", width, "-");
    return buf;
}

// Widths and field order here must match printHeader, or the figures land under the wrong titles.
void printRow(const char* label, const Row& r)
{
    char p90cpu[16];
    if (r.p90Cpu)
        snprintf(p90cpu, sizeof p90cpu, "%7.0f", *r.p90Cpu);
    else
        snprintf(p90cpu, sizeof p90cpu, "%7s", "-");
    // A key missing from the map and a key with an empty value both come out as a dash. Our own
    // rows leave the key out; the peer's rows store it empty.
    auto f = [&](const char* key, int width) {
        auto it = r.field.find(key);
        return percentCell(it == r.field.end() ? std::nullopt : it->second, width);
    };
    printf("%-16s %4d %6.0f%% %s %s %s %s %s %s %s %s %5.0f%% %7.0f %7.0f %7.0f %s\n", label, r.n, r.found,
           f("name", 5).c_str(), f("sex", 5).c_str(), f("nation", 6).c_str(), f("birth", 5).c_str(),
           f("address", 7).c_str(), f("number", 6).c_str(), f("signDate", 6).c_str(), f("validTerm", 5).c_str(),
           r.card, r.medMs, r.p90Ms, r.medCpu, p90cpu);
}

void printHeader()
{
    printf("%-16s %4s %7s %5s %5s %6s %5s %7s %6s %6s %5s %6s %7s %7s %7s %7s\n", "set", "n", "located", "name", "sex",
           "nation", "birth", "address", "number", "sign", "valid", "card", "med ms", "p90 ms", "med cpu", "p90 cpu");
}

// The values of a one-line JSON object whose values are strings, numbers or null (null: empty).
// Escapes are taken literally but for the escaped character itself; the peer writes none else.
bool parseFlatJson(const std::string& line, std::map<std::string, std::optional<std::string>>& out)
{
    // i is the one read position, shared with the two lambdas; each step leaves it just past what
    // it took, and each read of line[i] is preceded by a check against n.
    size_t i = 0;
    const size_t n = line.size();
    auto ws = [&] {
        while (i < n && isspace(static_cast<unsigned char>(line[i])))
            ++i;
    };
    // Appends the unescaped text to s and leaves i after the closing quote. A string that runs to
    // the end of the line is a failure, so a cut-off line is not taken for a full one.
    auto str = [&](std::string& s) {
        if (i >= n || line[i] != '"')
            return false;
        for (++i; i < n && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < n)
                ++i;
            s += line[i];
        }
        if (i >= n)
            return false;
        ++i;
        return true;
    };
    ws();
    if (i >= n || line[i] != '{')
        return false;
    ++i;
    ws();
    if (i < n && line[i] == '}')
        return true;
    for (;;) {
        ws();
        std::string key;
        if (!str(key))
            return false;
        ws();
        if (i >= n || line[i] != ':')
            return false;
        ++i;
        ws();
        if (i >= n)
            return false;
        if (line[i] == '"') {
            std::string v;
            if (!str(v))
                return false;
            out[key] = v;
        } else if (line.compare(i, 4, "null") == 0) {
            // The key is kept with no value, so a caller can still tell a null from a key that was
            // not there.
            out[key] = std::nullopt;
            i += 4;
        } else {
            // Anything else must be a number from end to end, and it is kept as its text. 12.5
            // passes; true fails because strtod stops at its first letter.
            size_t j = i;
            while (j < n && line[j] != ',' && line[j] != '}' && !isspace(static_cast<unsigned char>(line[j])))
                ++j;
            const std::string v = line.substr(i, j - i);
            char* end = nullptr;
            strtod(v.c_str(), &end);
            if (v.empty() || *end)
                return false;
            out[key] = v;
            i = j;
        }
        ws();
        // After a comma the loop demands another key, so a comma just before the closing brace is
        // refused.
        if (i < n && line[i] == ',') {
            ++i;
            continue;
        }
        return i < n && line[i] == '}';
    }
}

// Runs args[0], looked up on PATH, with argv as given (no shell) and stdin from /dev/null. Its
// stdout goes line by line to onLine, or to our stderr when there is no onLine, so that our
// table stays clean. Returns why it failed, or nothing when it ran and exited 0.
std::string runProgram(const std::vector<std::string>& args, const std::function<void(const std::string&)>& onLine)
{
    // The pointers lead into args, which outlives the spawn. The cast only meets the signature of
    // posix_spawnp, which does not write to the strings.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the started program; the copy made onto its stdout
    // by dup2 does not carry the flag and stays open.
    if (onLine && pipe2(fds, O_CLOEXEC) != 0)
        return std::string("cannot make a pipe: ") + strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, onLine ? fds[1] : STDERR_FILENO, STDOUT_FILENO);
    // Empties our buffers first, so that what we have already printed comes out ahead of the
    // child's output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = 0;
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go before the read loop: while it is open, read would wait
    // for more data even after the child has ended.
    if (onLine)
        close(fds[1]);
    // posix_spawnp returns the error number itself and does not report through errno, so strerror
    // gets err. No child exists here, so there is nothing to wait for.
    if (err != 0) {
        if (onLine)
            close(fds[0]);
        return "cannot start " + args[0] + ": " + strerror(err);
    }
    if (onLine) {
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t got = read(fds[0], buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            // A read can stop in the middle of a line, so the rest waits in pending. Reads of
            // "ab\ncd" and "e\n" deliver "ab" and then "cde".
            pending.append(buf, static_cast<size_t>(got));
            for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                onLine(pending.substr(0, nl));
        }
        // The last line may lack its newline; it is delivered all the same.
        if (!pending.empty())
            onLine(pending);
        close(fds[0]);
    }
    // The child is waited for only after its output has been drained. The other way round, a child
    // that filled the pipe would block on writing while we blocked on its end.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return "lost " + args[0] + ": " + strerror(errno);
    if (WIFEXITED(status))
        return WEXITSTATUS(status) == 0 ? std::string() : args[0] + " exited with code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return args[0] + " was killed by signal " + std::to_string(WTERMSIG(status));
    return args[0] + " ended abnormally";
}

// error and rows can both be filled: sets read before a failure keep their figures, and main
// prints them along with the reason.
struct PeerFigures {
    std::string error; // why there are no figures
    std::string name;
    double loadMs = 0, peakMb = 0;
    std::map<std::string, Row> rows; // by set key
};

// Sets up the peer reader (its own set-up step) and reads every set folder of setsDir with it.
PeerFigures runPeer(const fs::path& setsDir)
{
    PeerFigures p;
#ifdef PEER_DIR
    const fs::path home = PEER_DIR;
#else
    p.error = "this build does not know where the peer reader is";
    return p;
#endif
    // Checked before the set-up so that a missing Node gives a clear reason. The empty callback
    // swallows the version text, which would otherwise go to stderr.
    std::string why = runProgram({"node", "--version"}, [](const std::string&) {});
    if (!why.empty()) {
        p.error = "Node is needed to run the peer (" + why + ")";
        return p;
    }
    fprintf(stderr, "recog-bench: setting up the peer (%s)\n", (home / "setup.sh").c_str());
    // Without a callback the script's output goes to stderr, where it can be followed without
    // mixing into the table.
    why = runProgram({"bash", (home / "setup.sh").string()}, nullptr);
    if (!why.empty()) {
        p.error = "the peer's set-up failed (" + why + ")";
        return p;
    }
    std::string badLine;
    // The callback runs inside runProgram, line by line, so it may fill p and badLine by
    // reference. The keys present decide the kind of line: "peer" names the reader, "peak_mb"
    // gives its memory, "set" carries one set's figures; other valid lines are passed over.
    why = runProgram({"node", (home / "peer.js").string(), setsDir.string()}, [&](const std::string& line) {
        std::map<std::string, std::optional<std::string>> v;
        if (!parseFlatJson(line, v)) {
            // Only the first unreadable line is kept for the message; later lines are still
            // parsed, so their figures are not lost.
            if (badLine.empty())
                badLine = line;
            return;
        }
        auto num = [&](const char* k) -> std::optional<double> {
            auto it = v.find(k);
            if (it == v.end() || !it->second)
                return std::nullopt;
            return strtod(it->second->c_str(), nullptr);
        };
        if (v.count("peer")) {
            p.name = v["peer"].value_or("");
            p.loadMs = num("load_ms").value_or(0);
        } else if (v.count("peak_mb")) {
            p.peakMb = num("peak_mb").value_or(0);
        } else if (v.count("set") && v["set"]) {
            Row r;
            r.n = static_cast<int>(num("cards").value_or(0));
            r.found = num("found").value_or(0);
            // num gives nothing for a missing or null field, and that is stored as it is, so the
            // table shows a dash and not 0%.
            for (const char* f : kFields)
                r.field[f] = num(f);
            r.card = num("card").value_or(0);
            // The count is worked back from the percentage and rounded, since rounding in the text
            // can leave it just short: 14.2857% of 7 cards is 0.999999, which must be 1 and not 0.
            r.whole = static_cast<int>(std::lround(r.card * r.n / 100.0));
            r.medMs = num("median_ms").value_or(0);
            r.p90Ms = num("p90_ms").value_or(0);
            r.medCpu = num("median_cpu_ms").value_or(0);
            fprintf(stderr, "recog-bench: the peer read %s (%d pictures)\n", v["set"]->c_str(), r.n);
            p.rows[*v["set"]] = r;
        }
    });
    // A failed run is the stronger reason and hides a bad line, which may be no more than its
    // result.
    if (!why.empty())
        p.error = "the peer failed (" + why + ")";
    else if (!badLine.empty())
        p.error = "the peer printed a line that is not its figures: " + badLine.substr(0, 200);
    return p;
}

// Our whole cards and cpu median against the peer's on one set.
void printComparison(const char* title, const Row& ours, const Row* peer)
{
    if (!peer) {
        printf("%-16s %6.1f%% %7s\n", title, ours.card, "-");
        return;
    }
    // Ours over the peer's, so below 1 means we are faster. With no time from the peer there is
    // nothing to divide by and a dash is printed.
    auto ratio = [](double a, double b) {
        char buf[16];
        if (b > 0)
            snprintf(buf, sizeof buf, "%.2f", a / b);
        else
            snprintf(buf, sizeof buf, "-");
        return std::string(buf);
    };
    std::string verdict;
    // Counts are compared, not percentages, so a tie is exact. Both tests are strict: an equal
    // count is not more cards, and an equal median is not faster.
    const bool moreCards = ours.whole > peer->whole;
    const bool faster = ours.medCpu < peer->medCpu;
    if (peer->n != ours.n)
        verdict = "not comparable: the peer read " + std::to_string(peer->n) + " pictures";
    else if (moreCards && faster)
        verdict = "ahead";
    else {
        // Builds the reasons in one line: as many cards but no faster gives "not ahead: as many
        // cards, slower"; more cards but no faster gives "not ahead: slower", without the comma.
        verdict = "not ahead:";
        if (!moreCards)
            verdict += ours.whole == peer->whole ? " as many cards" : " fewer cards";
        if (!faster)
            verdict += std::string(moreCards ? "" : ",") + " slower";
    }
    printf("%-16s %6.1f%% %6.1f%% %+7.1f %9s %9s  %s\n", title, ours.card, peer->card, ours.card - peer->card,
           ratio(ours.medMs, peer->medMs).c_str(), ratio(ours.medCpu, peer->medCpu).c_str(), verdict.c_str());
}

const char* kUsage =
    "usage: recog-bench [--count N per set] [--seed S] [--sets a,b,...] [--font F] [--exclude-font F]...\n"
    "                   [--export DIR] [--peer] [--verbose]\n"
    "  sets: tight degraded loose light copy page phone lowres bilingual page600 varied refuse (default all)\n"
    "  --font / --exclude-font go to cardgen: print every card's values in F, or never use F\n"
    "  --export DIR keeps every picture and its ground truth in DIR/<set>/, and DIR/sets.tsv\n"
    "  --peer also reads the same pictures with the general OCR reader in bench/recog/peer (set up\n"
    "         on first use; needs Node) and prints its figures under ours with our/peer ratios\n";

} // namespace

int main(int argc, char** argv)
{
    // One thread for the recognition engine, as the program runs it.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    int perSet = 20;
    // A fixed default, so that two runs without --seed ask cardgen for the same pictures and their
    // figures can be compared.
    unsigned long seed = 20240601;
    std::string exportDir, fontArgs;
    std::vector<std::string> wanted;
    bool verbose = false, withPeer = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage text with exit code 2.
        const bool hasValue = i + 1 < argc;
        // At least 2, so that a set split into colour and grey has a picture in each half.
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
        else if (a == "--peer")
            withPeer = true;
        else {
            fprintf(stderr, "%s", kUsage);
            return 2;
        }
    }
    // Each set travels with its place in kSets, because the seed is worked out from that place.
    // Running only "light" thus gives the same pictures as running all sets.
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
    // The process id keeps runs at the same time apart. With --export the pictures go elsewhere,
    // but the head files and the peer's links still live here.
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
        // Clears what an earlier run left in an export folder; truths takes each JSON file it
        // finds, so old cards would be scored with the new ones.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const auto t0 = std::chrono::steady_clock::now();
        const int halves = set.greyHalf ? 2 : 1;
        for (int half = 0; half < halves; ++half) {
            // An odd count puts the extra picture in the grey half: 21 gives 10 in colour and 11
            // in grey.
            const int n = halves == 1 ? count : half == 0 ? count / 2 : count - count / 2;
            // The step of 17 leaves room for both halves: set 0 uses seed and seed + 1, set 1 uses
            // seed + 17 and seed + 18. Both halves share one folder, hence the different prefixes.
            // The font options are left out for pictures without a card.
            std::string cmd = shellQuote(folder + "/cardgen") + " --seed " + std::to_string(seed + 17 * index + half) +
                              " --count " + std::to_string(n) + " --out " + shellQuote(dir.string()) + " --prefix " +
                              (half ? "grey" : "colour") + " " + set.options + (half ? " --grey" : "") +
                              (std::string(set.key) == kRefuse.key ? "" : fontArgs);
            // Records the arguments from --seed on, without the program's own path, one line for
            // each half.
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
    // The core must be loaded before the library start below. A failure here ends the run with
    // code 3, while a failed start is only reported.
    if (!core.LoadCore()) {
        fprintf(stderr, "recog-bench: cannot load the recognition core\n");
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return 3;
    }
    auto t0 = std::chrono::steady_clock::now();
    int started = core.LoadIdcardLibrary();
    double startMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (started != 0)
        fprintf(stderr, "recog-bench: scanner source not ready (%d); recognition goes on\n", started);

    printf("cards per set: %d, seed %lu, one thread%s%s\n", perSet, seed, fontArgs.empty() ? "" : ", cardgen",
           fontArgs.c_str());
    // With the peer our rows wait for its figures, to be printed each above the peer's.
    if (!withPeer)
        printHeader();
    double genTotal = 0;
    int genCount = 0;
    int exitCode = 0;
    std::vector<std::pair<const Set*, Row>> ours;
    for (const auto& [index, set] : sets) {
        const double gen = generate(*set, index, perSet);
        // Stops the remaining sets and the no-card set too, but the sets already read are still
        // reported and clean-up still runs.
        if (gen < 0) {
            exitCode = 4;
            break;
        }
        // generate returns time per picture; multiplied back, it makes the final average one over
        // pictures. The no-card set is not counted in it.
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
            // Starts from accepted, so a card that was not located can never count as whole.
            bool all = r.accepted;
            for (const char* f : kFields) {
                const bool backField = strcmp(f, "signDate") == 0 || strcmp(f, "validTerm") == 0;
                // A picture of the front alone is not judged on the back's two fields, so it can
                // still be wholly right.
                if (backField && !hasBack)
                    continue;
                // Exact equality of the UTF-8 text: one wrong character makes the field wrong, and
                // every judged field of a card not located is wrong.
                const bool ok = r.accepted && r.got[f] == jsonValue(truth, f);
                right[f] += ok;
                all = all && ok;
                if (!ok && verbose)
                    printf("  %s %s: read \"%s\", card \"%s\"%s\n", image.filename().c_str(), f, r.got[f].c_str(),
                           jsonValue(truth, f).c_str(), r.accepted ? "" : " (not located)");
            }
            whole += all;
        }
        // Held at 1 or more so that an empty set gives 0% and not a division by zero.
        const double d = std::max(1, n), db = std::max(1, backs);
        Row row;
        row.n = n;
        row.whole = whole;
        row.found = 100.0 * located / d;
        for (const char* f : kFields) {
            const bool backField = strcmp(f, "signDate") == 0 || strcmp(f, "validTerm") == 0;
            // Back fields are measured against the cards that have a back: with 20 cards, 8 of
            // them with backs and 6 sign dates right, the figure is 75%, not 30%. With no backs
            // the key is left out.
            if (!backField || backs)
                row.field[f] = 100.0 * right[f] / (backField ? db : d);
        }
        row.card = 100.0 * whole / d;
        row.medMs = percentile(times, 0.5);
        row.p90Ms = percentile(times, 0.9);
        row.medCpu = percentile(cpu, 0.5);
        row.p90Cpu = percentile(cpu, 0.9);
        ours.emplace_back(set, row);
        if (withPeer)
            fprintf(stderr, "recog-bench: read %s (%d pictures)\n", set->title, n);
        else
            printRow(set->title, row);
        // Shows each row as its set ends, even when stdout is a file or a pipe.
        fflush(stdout);
    }
    std::string refuseLine;
    std::optional<Row> refuseRow;
    if (refuse && exitCode == 0) {
        // Pictures with no card in them: every one must be refused.
        const int count = std::max(3, perSet / 2);
        if (generate(kRefuse, static_cast<int>(std::size(kSets)), count) < 0) {
            exitCode = 4;
        } else {
            std::map<std::string, std::pair<int, int>> byKind; // accepted, total
            int accepted = 0, n = 0;
            std::vector<double> times, cpu;
            for (const fs::path& js : truths(work / kRefuse.key)) {
                const std::string truth = readText(js);
                Outcome r = recognise(core, js.parent_path() / jsonValue(truth, "image"), headDir);
                // A new kind starts at 0 of 0 when the map creates it. The map also keeps the
                // kinds in name order for the summary.
                auto& k = byKind[jsonValue(truth, "decoy")];
                k.first += r.accepted;
                k.second += 1;
                accepted += r.accepted;
                ++n;
                times.push_back(r.ms);
                cpu.push_back(r.cpu);
                if (r.accepted && verbose)
                    printf("  %s accepted: number \"%s\"\n", jsonValue(truth, "image").c_str(), r.got["number"].c_str());
            }
            refuseLine = "no card: " + std::to_string(accepted) + " of " + std::to_string(n) +
                         " pictures wrongly accepted (";
            bool first = true;
            for (const auto& [kind, c] : byKind) {
                refuseLine += (first ? "" : ", ") + kind + " " + std::to_string(c.first) + "/" + std::to_string(c.second);
                first = false;
            }
            refuseLine += ")";
            // Compared as a set whose right answer is "no card".
            Row row;
            row.n = n;
            // With 10 pictures and 1 accepted, whole is 9, found 10% and card 90%, so more is
            // better in card here as in the other sets.
            row.whole = n - accepted;
            row.found = 100.0 * accepted / std::max(1, n);
            row.card = 100.0 * row.whole / std::max(1, n);
            row.medMs = percentile(times, 0.5);
            row.p90Ms = percentile(times, 0.9);
            row.medCpu = percentile(cpu, 0.5);
            row.p90Cpu = percentile(cpu, 0.9);
            refuseRow = row;
            if (withPeer)
                fprintf(stderr, "recog-bench: read %s (%d pictures)\n", kRefuse.title, n);
            else
                printf("%s\n", refuseLine.c_str());
        }
    }

    PeerFigures peer;
    if (withPeer) {
        if (ours.empty() && !refuseRow) {
            peer.error = "no set was generated";
        } else {
            // The peer reads every folder it is given: hand it this run's sets only, not whatever
            // else an export folder holds.
            const fs::path peerSets = scratch / "peer-sets";
            std::vector<const char*> keys;
            for (const auto& [set, row] : ours)
                keys.push_back(set->key);
            if (refuseRow)
                keys.push_back(kRefuse.key);
            std::error_code ec;
            fs::create_directories(peerSets, ec);
            // The link target is made absolute because a relative one would be looked up from the
            // link's own folder, not from ours. The loop stops at the first failure, and the peer
            // is then not run.
            for (size_t k = 0; k < keys.size() && !ec; ++k)
                fs::create_directory_symlink(fs::absolute(work / keys[k]), peerSets / keys[k], ec);
            if (ec)
                peer.error = "cannot hand the sets to the peer: " + ec.message();
            else
                peer = runPeer(peerSets);
        }
        if (!peer.error.empty()) {
            fprintf(stderr, "recog-bench: no figures from the peer: %s\n", peer.error.c_str());
            // An earlier failure keeps its code: 4 from cardgen is not replaced by 5.
            exitCode = exitCode ? exitCode : 5;
        }
        // The pointer leads into peer.rows, which is not changed from here on. A null means the
        // peer gave no figures for that set.
        auto peerRow = [&](const char* key) -> const Row* {
            auto it = peer.rows.find(key);
            return it == peer.rows.end() ? nullptr : &it->second;
        };
        printHeader();
        for (const auto& [set, row] : ours) {
            printRow(set->title, row);
            if (const Row* p = peerRow(set->key))
                printRow("  peer", *p);
            else
                printf("%-16s no figures\n", "  peer");
        }
        if (refuseRow) {
            printf("%s\n", refuseLine.c_str());
            // The peer's card figure on this set is taken as the share refused, so the rest of its
            // pictures were taken for a card.
            if (const Row* p = peerRow(kRefuse.key))
                printf("no card, peer: %d of %d pictures taken for a card\n", p->n - p->whole, p->n);
            else
                printf("no card, peer: no figures\n");
        }
        // Also printed when the peer failed part way: sets it did read are compared, the others
        // show a dash.
        if (!peer.rows.empty()) {
            printf("\nours vs peer: whole cards right, points ahead, median time ours/peer\n");
            printf("%-16s %7s %7s %7s %9s %9s  %s\n", "set", "card", "peer", "points", "wall o/p", "cpu o/p", "verdict");
            for (const auto& [set, row] : ours)
                printComparison(set->title, row, peerRow(set->key));
            if (refuseRow)
                printComparison(kRefuse.title, *refuseRow, peerRow(kRefuse.key));
            printf("ahead: more whole cards right than the peer and a lower median cpu time a card\n\n");
        }
    }
    rusage ru{};
    // Covers this process alone, so neither cardgen nor the peer adds to the peak. Linux gives
    // ru_maxrss in kilobytes, hence the division by 1024.
    getrusage(RUSAGE_SELF, &ru);
    printf("engine start (LoadIdcardLibrary): %.0f ms; peak memory: %.0f MB; cardgen: %.0f ms a picture\n", startMs,
           ru.ru_maxrss / 1024.0, genCount ? genTotal / genCount : 0.0);
    printf("ms: wall time of the recognition call; cpu: the calling thread's processor time; "
           "sign/valid: cards with the other side in the picture\n");
    if (withPeer && !peer.error.empty())
        printf("peer: no figures: %s\n", peer.error.c_str());
    else if (withPeer)
        printf("peer: %s; models loaded in %.0f ms; peak memory %.0f MB; ms: wall time of the whole read, file to "
               "fields; cpu: the peer process's processor time, all its threads\n",
               peer.name.c_str(), peer.loadMs, peer.peakMb);
    // Undone in the reverse order of loading: the library goes first, while the core is still
    // there to free it.
    core.FreeIdcardLibrary();
    core.UnloadCore();
    std::error_code ec;
    // remove_all deletes the peer's links themselves and does not follow them, so pictures kept by
    // --export survive.
    fs::remove_all(scratch, ec);
    return exitCode;
}
