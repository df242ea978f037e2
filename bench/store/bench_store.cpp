// Stores per second: 1,000 stores of an imported 300-dpi card JPEG (checks, copy into the
// archive with sync, row committed), against a bare file copy plus insert.
#include "cardimage.h"
#include "card/persondb.h"
#include "card/recordstore.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"

#include <QGuiApplication>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock does not follow changes of the system time, so a clock adjustment during a run
// cannot spoil a figure.
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Prints one row under the table's header: 1,000 stores in 2.5 s show as 400.0 /s and 2.50 ms.
void line(const char* what, int n, double s)
{
    std::printf("%-44s %6d %9.2f s %9.1f /s %8.2f ms\n", what, n, s, n / s, s * 1000 / n);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform while the application object is built, so the variable is set first; a
    // value given by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    char tmpl[] = "/var/tmp/tessivar-bench-store-XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    std::filesystem::create_directories(folder + "/Db");
    std::filesystem::create_directories(folder + "/ID");
    std::filesystem::create_directories(folder + "/import");
    std::filesystem::create_directories(folder + "/bare");
    CreatePersonDatabase(folder + "/Db/ID.mdb");
    // StoreRecord is handed no folder, so the program path is set before the first store.
    SetExecutablePathForTesting(folder + "/vostrel");
    const std::string card = folder + "/import/card.jpg";
    if (!WriteCardJpeg(card)) {
        std::fprintf(stderr, "cannot write the card image\n");
        return 1;
    }
    std::printf("Record store, %d stores of a %.0f KB card JPEG (1011 x 638), folder on %s\n", n,
                std::filesystem::file_size(card) / 1024.0, folder.c_str());
    std::printf("%-44s %6s %11s %12s %11s\n", "operation", "count", "total", "rate", "per store");

    RecogSettings settings;
    auto t = Clock::now();
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        PersonCard r = BenchRecord(i);
        // A failed store is counted and the loop goes on, so the total and the rate still cover n
        // attempts.
        failed += !StoreRecord(r, settings, card).Stored();
    }
    line("store (checks, copy + sync, row + sync)", n, secondsSince(t));

    t = Clock::now();
    for (int i = 0; i < n; ++i) {
        // The index starts again at 0, so these records repeat the identity numbers of the first
        // pass.
        PersonCard r = BenchRecord(i);
        failed += !StoreRecord(r, settings, "").Stored();
    }
    line("store without an image (row only)", n, secondsSince(t));

    // Bare: copy the file and insert the row, library defaults, no syncing of our own.
    sqlite3* db = nullptr;
    CreatePersonDatabase(folder + "/bare/ID.mdb");
    sqlite3_open((folder + "/bare/ID.mdb").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PersonInfor (姓名, 性别, 民族, 出生年月, 住址, 编号, 图像) "
                           "VALUES ('张三', 0, '汉', '1980-05-07 00:00:00', '北京市', ?, ?)",
                       -1, &st, nullptr);
    t = Clock::now();
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "ID%06d.jpg", i + 1);
        std::filesystem::copy_file(card, folder + "/bare/" + name);
        sqlite3_bind_int(st, 1, i);
        // The name lives for one pass while the binding outlasts the reset, so SQLite is told to
        // take its own copy.
        sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        // Without the reset the next pass could not bind new values. No transaction is opened, so
        // each insert commits by itself.
        sqlite3_reset(st);
    }
    line("bare copy + insert (defaults)", n, secondsSince(t));
    // An open statement would make sqlite3_close refuse, so it goes first.
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (failed)
        std::printf("%d stores failed\n", failed);
    std::filesystem::remove_all(folder);
    return failed ? 1 : 0;
}
