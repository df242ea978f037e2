// The archive at a million cards against an empty one: stores through the record store, the
// scanner's choice of a name, the query dialog's preview of a card and the query printout of it.
//
//   bench_archive [cards] [stores] [rounds]   the comparison (default 1000000 40 11)
//   bench_archive store <program folder> <n>  n stores into a folder the comparison left behind
//   bench_archive names <program folder> <n>  n scanner names (nothing written) in such a folder
//   bench_archive preview|print <program folder> <card file> <n>
//                                             n previews (clicks) or printouts of that card there
//
// The archive's files are created empty (a card image, its result text and its head photo per
// card) in a tmpfs, once, and reused by later runs; the card that is previewed and printed is a
// real JPEG under the archive's last name. Folders for the comparison are made afresh each run.
#include "cardimage.h"
#include "app/dlgquery.h"
#include "card/makenextfilename.h"
#include "card/persondb.h"
#include "card/recordstore.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"
#include "print/queryprint.h"
#include "widgets/listctrl.h"

#include <QApplication>
#include <QPdfWriter>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Processor time of the whole process, in ms: less moved than the clock by other work on a
// shared machine.
double cpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const char* const kShm = "/dev/shm";
const std::string kBase = std::string(kShm) + "/tessivar-bench-archive";

std::string cardName(long n)
{
    char name[32];
    std::snprintf(name, sizeof name, "ID%06ld.jpg", n);
    return name;
}

// The million-card archive, made once: three empty files a card.
std::string cachedArchive(long cards)
{
    const std::string cache = std::string(kShm) + "/tessivar-archive-" + std::to_string(cards);
    if (fs::exists(cache + "/.complete"))
        return cache;
    std::error_code ec;
    fs::remove_all(cache, ec);
    fs::create_directories(cache);
    const auto t = Clock::now();
    for (long n = 1; n <= cards; ++n) {
        char base[64];
        std::snprintf(base, sizeof base, "%s/ID%06ld", cache.c_str(), n);
        for (const char* tail : {".jpg", "_result.txt", "Head.jpg"}) {
            const int fd = ::open((std::string(base) + tail).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                std::perror(base);
                std::exit(1);
            }
            ::close(fd);
        }
    }
    std::FILE* done = std::fopen((cache + "/.complete").c_str(), "w");
    if (done)
        std::fclose(done);
    std::printf("made the archive of %ld cards (%ld files) in %s in %.1f s\n", cards, 3 * cards, cache.c_str(),
                msSince(t) / 1000);
    return cache;
}

// A program folder: the run-time libraries, Db/ID.mdb with one row naming the card, and ID/ as
// a link to `archiveTarget`.
void makeProgramFolder(const std::string& folder, const std::string& archiveTarget, const std::string& card,
                       const std::string& cardFile)
{
    fs::create_directories(folder + "/Db");
    for (const auto& e : fs::directory_iterator(TESSIVAR_PROGRAM_DIR))
        if (e.path().extension() == ".so")
            fs::create_symlink(e.path(), folder + "/" + e.path().filename().string());
    fs::create_directory_symlink(archiveTarget, folder + "/ID");
    fs::copy_file(card, folder + "/ID/" + cardFile, fs::copy_options::overwrite_existing);
    const std::string db = folder + "/Db/ID.mdb";
    if (!CreatePersonDatabase(db)) {
        std::fprintf(stderr, "cannot make %s\n", db.c_str());
        std::exit(1);
    }
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    const std::string sql = "INSERT INTO PersonInfor (姓名, 性别, 民族, 出生年月, 住址, 编号, 图像) VALUES "
                            "('张三', 0, '汉', '1980-05-07 00:00:00', '北京市东城区', '11010519800507001X', '" +
                            cardFile + "')";
    sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
}

// Takes away what a run stored into the cached archive (numbers past its cards, up to its
// counter) and the counter itself.
void removeStored(const std::string& cache, long cards)
{
    long next = 0;
    if (std::FILE* f = std::fopen((cache + "/.ID.next").c_str(), "r")) {
        if (std::fscanf(f, "%ld", &next) != 1)
            next = 0;
        std::fclose(f);
    }
    for (long n = cards + 1; n < next; ++n) {
        char base[64];
        std::snprintf(base, sizeof base, "%s/ID%06ld", cache.c_str(), n);
        for (const char* tail : {".jpg", ".tif", "_result.txt"})
            ::unlink((std::string(base) + tail).c_str());
    }
    for (const char* keep : {".ID.next", ".ID.lock"})
        ::unlink((cache + "/" + keep).c_str());
}

void useFolder(const std::string& folder) { SetExecutablePathForTesting(folder + "/vostrel"); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

struct Side {
    const char* what;
    std::string folder;
    std::unique_ptr<CDlgQuery> dlg;
    std::vector<double> perOp;    // ms per operation, one figure a round
    std::vector<double> cpuPerOp; // the same in processor time
};

// Runs `op` `count` times on each side in turn, A B then B A, `rounds` times; prints the medians
// and the ratio full / empty.
void compare(const char* what, Side& empty, Side& full, int rounds, int count,
             const std::function<bool(Side&, int)>& op, const std::function<void(Side&)>& before = {},
             const std::function<void(Side&)>& after = {})
{
    empty.perOp.clear();
    full.perOp.clear();
    empty.cpuPerOp.clear();
    full.cpuPerOp.clear();
    std::vector<double> ratios, cpuRatios;
    int failed = 0, serial = 0;
    for (int r = 0; r < rounds; ++r) {
        Side* order[2] = {&empty, &full};
        if (r % 2)
            std::swap(order[0], order[1]);
        for (Side* s : order) {
            useFolder(s->folder);
            if (before)
                before(*s);
            const auto t = Clock::now();
            const double c = cpuMs();
            for (int i = 0; i < count; ++i)
                failed += !op(*s, serial++);
            s->cpuPerOp.push_back((cpuMs() - c) / count);
            s->perOp.push_back(msSince(t) / count);
            if (after)
                after(*s);
        }
        ratios.push_back(full.perOp.back() / empty.perOp.back());
        cpuRatios.push_back(full.cpuPerOp.back() / empty.cpuPerOp.back());
    }
    auto row = [&](const char* clock, const std::vector<double>& e, const std::vector<double>& f,
                   const std::vector<double>& r) {
        std::printf("%-34s %-5s %6d %10.3f %10.3f %8.3f %8.3f   %.3f .. %.3f\n", what, clock, rounds * count,
                    median(e), median(f), median(f) / median(e), median(r), *std::min_element(r.begin(), r.end()),
                    *std::max_element(r.begin(), r.end()));
    };
    row("wall", empty.perOp, full.perOp, ratios);
    row("cpu", empty.cpuPerOp, full.cpuPerOp, cpuRatios);
    if (failed)
        std::printf("  %d operations failed\n", failed);
}

int namesOnly(const std::string& folder, int n)
{
    const std::string archive = folder + "/ID";
    char buf[kPathBufferSize];
    int failed = 0;
    const auto t = Clock::now();
    for (int i = 0; i < n; ++i)
        failed += !MakeNextFileName(archive.c_str(), "ID", "tif", 6, buf, NameMode::Look);
    std::printf("%d names in %s: %.4f ms a name (last %s), %d failed\n", n, archive.c_str(), msSince(t) / n, buf,
                failed);
    return failed ? 1 : 0;
}

// The row that names the card, selected in a dialog open on the running program's folder.
std::unique_ptr<CDlgQuery> dialogOnCard(const std::string& cardFile)
{
    auto dlg = std::make_unique<CDlgQuery>();
    dlg->show();
    for (int i = 0; i < dlg->m_listRecords->GetItemCount(); ++i)
        dlg->m_listRecords->SetItemSelected(i, dlg->m_listRecords->GetItemText(i, 7) == QString::fromStdString(cardFile));
    return dlg;
}

QueryPrintRow cardRow(const std::string& cardFile)
{
    QueryPrintRow row;
    row.card.name = QStringLiteral("张三");
    row.card.sex = QStringLiteral("男");
    row.card.nation = QStringLiteral("汉");
    row.card.birthText = QStringLiteral("1980-5-7"); // as the list shows it
    row.card.address = QStringLiteral("北京市东城区");
    row.card.number = QStringLiteral("11010519800507001X");
    row.imageName = QString::fromStdString(cardFile);
    return row;
}

// n clicks on the card's row, or n printouts of it, in a folder the comparison left behind.
int previewOrPrintOnly(bool print, const std::string& folder, const std::string& cardFile, int n)
{
    useFolder(folder);
    int failed = 0;
    std::unique_ptr<CDlgQuery> dlg = print ? nullptr : dialogOnCard(cardFile);
    const auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
        if (print) {
            QPdfWriter pdf(QString::fromStdString(folder + "/out.pdf"));
            failed += RenderQueryPrintout(pdf, {cardRow(cardFile)}) != 1;
        } else {
            dlg->OnClickList();
            QApplication::processEvents();
            failed += dlg->m_strImagePath != QString::fromStdString(folder + "/ID/" + cardFile);
        }
    }
    std::printf("%d %s of %s in %s: %.3f ms each, %d failed\n", n, print ? "printouts" : "previews",
                cardFile.c_str(), folder.c_str(), msSince(t) / n, failed);
    return failed ? 1 : 0;
}

int storeOnly(const std::string& folder, int n)
{
    useFolder(folder);
    RecogSettings settings;
    const std::string card = kBase + "/import/card.jpg";
    int failed = 0;
    const auto t = Clock::now();
    for (int i = 0; i < n; ++i) {
        PersonCard r = BenchRecord(i);
        failed += !StoreRecord(r, settings, card).Stored();
    }
    std::printf("%d stores into %s: %.3f ms a store, %d failed\n", n, folder.c_str(), msSince(t) / n, failed);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "store")
        return storeOnly(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "names")
        return namesOnly(argv[2], std::atoi(argv[3]));
    if (argc == 5 && (std::string(argv[1]) == "preview" || std::string(argv[1]) == "print"))
        return previewOrPrintOnly(std::string(argv[1]) == "print", argv[2], argv[3], std::atoi(argv[4]));

    const long cards = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int stores = argc > 2 ? std::atoi(argv[2]) : 40;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 11;
    if (cards < 1 || stores < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_archive [cards] [stores] [rounds] | store <program folder> <n>\n");
        return 2;
    }
    const std::string cache = cachedArchive(cards);
    std::error_code ec;
    fs::remove_all(kBase, ec);
    fs::create_directories(kBase + "/import");
    const std::string card = kBase + "/import/card.jpg";
    if (!WriteCardJpeg(card)) {
        std::fprintf(stderr, "cannot write the card image\n");
        return 1;
    }
    // The card shown and printed is the archive's last, so a million cards give it seven digits.
    const std::string cardFile = cardName(cards);
    // Each run starts from the archive as made, with no counter: the first store picks it up.
    removeStored(cache, cards);

    Side empty{"empty archive", kBase + "/empty", nullptr, {}, {}};
    Side full{"full archive", kBase + "/full", nullptr, {}, {}};
    // Both archives are reached the same way, through a link to a folder of their own.
    fs::create_directories(kBase + "/empty-archive");
    makeProgramFolder(empty.folder, kBase + "/empty-archive", card, cardFile);
    makeProgramFolder(full.folder, cache, card, cardFile);
    std::printf("Archive of %ld cards (%ld files, empty ones; the previewed card %s is a %.0f KB JPEG) against\n"
                "an archive holding only that card; tmpfs at %s. %d rounds, sides taken in turn.\n",
                cards, 3 * cards, cardFile.c_str(), fs::file_size(card) / 1024.0, kBase.c_str(), rounds);

    // The first store after the upgrade: no counter yet, the folder is listed once.
    RecogSettings settings;
    for (Side* s : {&empty, &full}) {
        useFolder(s->folder);
        PersonCard r = BenchRecord(0);
        const auto t = Clock::now();
        const bool stored = StoreRecord(r, settings, card).Stored();
        std::printf("first store, %-13s (no counter: the archive is listed once) %9.1f ms%s\n", s->what,
                    msSince(t), stored ? "" : "  FAILED");
    }
    std::printf("\n%-34s %-5s %6s %10s %10s %8s %8s   %s\n", "operation (ms each, median of rounds)", "clock",
                "count", "empty", "full", "ratio", "pairs", "pair range");
    std::printf("(ratio: full / empty of the medians; pairs: median of the rounds' own ratios)\n");

    compare("store (copy in, sync, row committed)", empty, full, rounds, stores, [&](Side&, int i) {
        PersonCard r = BenchRecord(i);
        return StoreRecord(r, settings, card).Stored();
    });
    compare("scanner's name (Look, tif)", empty, full, rounds, stores, [&](Side& s, int) {
        char buf[kPathBufferSize];
        return MakeNextFileName((s.folder + "/ID").c_str(), "ID", "tif", 6, buf, NameMode::Look);
    });

    // Each block has a dialog of its own on its folder, the card's row selected and clicked once
    // before the clock starts, so neither side inherits the other's state.
    auto click = [&](Side& s, int) {
        s.dlg->OnClickList();
        QApplication::processEvents();
        return s.dlg->m_strImagePath == QString::fromStdString(s.folder + "/ID/" + cardFile);
    };
    compare("query dialog: click, preview of the card", empty, full, rounds, 20, click,
            [&](Side& s) {
                s.dlg = dialogOnCard(cardFile);
                click(s, 0);
            },
            [&](Side& s) { s.dlg.reset(); });
    const QueryPrintRow row = cardRow(cardFile);
    compare("query printout of the card (PDF)", empty, full, rounds, 5, [&](Side&, int) {
        QPdfWriter pdf(QString::fromStdString(kBase + "/out.pdf"));
        return RenderQueryPrintout(pdf, {row}) == 1;
    });
    SetExecutablePathForTesting({});
    std::printf("\nLeft for whole-process runs: %s/{empty,full} (bench_archive store|names <folder> <n>).\n"
                "The archive stays in %s for the next run; remove it when done.\n",
                kBase.c_str(), cache.c_str());
    return 0;
}
