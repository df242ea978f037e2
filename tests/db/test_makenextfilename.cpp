// Numbered archive names: one sequence for every extension, kept beside the archive, never a
// number twice, past six digits, exclusive taking deciding.
#include "platform/progfolder.h"
#include "card/makenextfilename.h"
#include "testfolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string nameOnly(const char* path)
{
    const std::string p = path;
    return p.substr(p.rfind('/') + 1);
}

// The number of an archive name ("ID000012.jpg" → 12), -1 when it is none.
long numberOf(const std::string& name)
{
    if (name.rfind("ID", 0) != 0)
        return -1;
    size_t i = 2;
    long n = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        n = n * 10 + (name[i++] - '0');
    return i - 2 >= 6 ? n : -1;
}

std::string counterOf(const std::string& archive) { return archive + "/.ID.next"; }

enum class Op { Look, Reserve, Place, Remove };

struct Step {
    Op op;
    const char* ext;  // extension asked for; for Remove the file to delete
    const char* want; // the name given, or nullptr when the call must fail
};

// Runs the steps in order on `archive`; a Look is followed by the file being written, as the
// scanner does.
void runSteps(const std::string& archive, const std::vector<Step>& steps)
{
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++) + (s.want ? std::string(" → ") + s.want : ""));
        char buf[kPathBufferSize] = "unchanged";
        bool ok = true;
        switch (s.op) {
        case Op::Look:
            ok = MakeNextFileName(archive.c_str(), "ID", s.ext, 6, buf, NameMode::Look);
            if (ok) {
                EXPECT_FALSE(std::filesystem::exists(buf)); // looked at, not made
                WriteFile(buf, "scan");
            }
            break;
        case Op::Reserve:
            ok = MakeNextFileName(archive.c_str(), "ID", s.ext, 6, buf, NameMode::Reserve);
            if (ok) {
                EXPECT_TRUE(ReadFile(buf).empty());
            }
            break;
        case Op::Place: {
            const std::string work = archive + "/.IDstore-work";
            WriteFile(work, "placed");
            ok = PlaceUnderNextFileName(work, archive.c_str(), "ID", s.ext, 6, buf);
            if (ok) {
                EXPECT_EQ(ReadFile(buf), "placed");
                EXPECT_FALSE(std::filesystem::exists(work));
            }
            ::unlink(work.c_str());
            break;
        }
        case Op::Remove:
            ASSERT_EQ(::unlink((archive + "/" + s.ext).c_str()), 0) << s.ext;
            continue;
        }
        if (!s.want) {
            EXPECT_FALSE(ok);
            EXPECT_STREQ(buf, "unchanged");
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(nameOnly(buf), s.want);
        EXPECT_EQ(std::string(buf).substr(0, archive.size() + 1), archive + "/");
    }
}

TEST(MakeNextFileName, OneSequenceForEveryExtensionAndNoNumberTwice)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    runSteps(id, {
        {Op::Reserve, "jpg", "ID000001.jpg"},
        // An open-only scan never sits beside another person's card under the same number.
        {Op::Look, "tif", "ID000002.tif"},
        {Op::Look, "jpg", "ID000003.jpg"},
        {Op::Place, "jpg", "ID000004.jpg"},
        // A deleted card's number, its result text's and head photo's, is not handed out again.
        {Op::Remove, "ID000004.jpg", nullptr},
        {Op::Remove, "ID000003.jpg", nullptr},
        {Op::Place, "jpg", "ID000005.jpg"},
        {Op::Look, "tif", "ID000006.tif"},
        {Op::Reserve, "bmp", "ID000007.bmp"},
        {Op::Remove, "ID000007.bmp", nullptr},
        {Op::Reserve, "jpg", "ID000008.jpg"},
    });
    // Only names made by the steps are there; the counter files are the archive's own.
    EXPECT_EQ(ListFolder(id), (std::vector<std::string>{"ID000001.jpg", "ID000002.tif", "ID000005.jpg",
                                                        "ID000006.tif", "ID000008.jpg"}));
    EXPECT_EQ(ReadFile(counterOf(id)), "9\n");
}

TEST(MakeNextFileName, LooksNeverHandOutTheSameNameTwice)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    char a[kPathBufferSize], b[kPathBufferSize];
    // Nothing is written between the two: the first number is spent all the same.
    ASSERT_TRUE(MakeNextFileName(id.c_str(), "ID", "jpg", 6, a, NameMode::Look));
    ASSERT_TRUE(MakeNextFileName(id.c_str(), "ID", "jpg", 6, b, NameMode::Look));
    EXPECT_EQ(nameOnly(a), "ID000001.jpg");
    EXPECT_EQ(nameOnly(b), "ID000002.jpg");
}

TEST(MakeNextFileName, AnExistingArchiveIsPickedUpOnce)
{
    struct Case {
        std::vector<std::string> files;
        const char* want; // first name for a "jpg" card
    };
    const Case cases[] = {
        {{}, "ID000001.jpg"},
        {{"ID000001.jpg", "ID000003.jpg"}, "ID000004.jpg"}, // no gap is filled
        {{"ID000007.tif", "ID000002.jpg"}, "ID000008.jpg"},
        {{"ID000001.jpg", "ID000009_result.txt"}, "ID000010.jpg"},
        {{"ID000012Head.jpg"}, "ID000013.jpg"},
        {{"ID999999.jpg"}, "ID1000000.jpg"},
        {{"ID1000003.tif", "ID999999.jpg"}, "ID1000004.jpg"},
        // Not archive names: fewer than six digits, no digits, another prefix, work files.
        {{"ID00002.jpg", "IDx.jpg", "photo123456.jpg", ".IDstore-77-0-0.jpg", "readme.txt"}, "ID000001.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        TestProgramFolder folder(false);
        const std::string id = folder.archive();
        for (const std::string& f : c.files)
            WriteFile(id + "/" + f, "x");
        char buf[kPathBufferSize];
        ASSERT_TRUE(MakeNextFileName(id.c_str(), "ID", "jpg", 6, buf, NameMode::Reserve));
        EXPECT_EQ(nameOnly(buf), c.want);
        // From then on the counter decides: the folder is not listed again for a name that was
        // put there by hand and is not in the way.
        WriteFile(id + "/ID000900.jpg", "by hand");
        const long first = numberOf(nameOnly(buf));
        ASSERT_TRUE(MakeNextFileName(id.c_str(), "ID", "tif", 6, buf, NameMode::Reserve));
        EXPECT_EQ(numberOf(nameOnly(buf)), first + 1);
    }
}

TEST(MakeNextFileName, GoesOnWithSevenDigitsAfterTheSixth)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    WriteFile(id + "/ID999997.jpg", "x");
    runSteps(id, {
        {Op::Reserve, "jpg", "ID999998.jpg"},
        {Op::Look, "tif", "ID999999.tif"},
        {Op::Place, "jpg", "ID1000000.jpg"},
        {Op::Look, "tif", "ID1000001.tif"},
        {Op::Reserve, "jpg", "ID1000002.jpg"},
    });
    // A seven-digit archive is picked up as it is when the counter is gone.
    ::unlink(counterOf(id).c_str());
    runSteps(id, {{Op::Reserve, "jpg", "ID1000003.jpg"}});
}

TEST(MakeNextFileName, ACounterCorruptOrBehindNeverGivesANameInUse)
{
    struct Case {
        const char* what;
        std::string counter; // content of the counter file; "-" for none
        std::vector<std::string> files;
        const char* want;
    };
    const std::vector<std::string> twenty = [] {
        std::vector<std::string> v;
        for (int n = 1; n <= 20; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "ID%06d.jpg", n);
            v.push_back(name);
        }
        v.push_back("ID000021.tif");
        return v;
    }();
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> v = twenty;
        v.insert(v.end(), extra.begin(), extra.end());
        return v;
    };
    const Case cases[] = {
        {"missing", "-", twenty, "ID000022.jpg"},
        {"empty", "", twenty, "ID000022.jpg"},
        {"not a number", "garbage\n", twenty, "ID000022.jpg"},
        {"digits and junk", "12x\n", twenty, "ID000022.jpg"},
        {"no line end (cut short)", "4", twenty, "ID000022.jpg"},
        {"zero", "0\n", twenty, "ID000022.jpg"},
        {"negative", "-5\n", twenty, "ID000022.jpg"},
        {"beyond every number", "99999999999999\n", twenty, "ID000022.jpg"},
        {"behind (an old copy put back)", "3\n", twenty, "ID000022.jpg"},
        {"behind, taken under another extension", "21\n", twenty, "ID000022.jpg"},
        {"behind, only a result text left", "22\n", with({"ID000022_result.txt"}), "ID000023.jpg"},
        {"behind, only a head photo left", "22\n", with({"ID000022Head.tif"}), "ID000023.jpg"},
        {"a half-written new counter beside it", "-", with({".ID.next.new"}), "ID000022.jpg"},
        {"ahead is trusted", "500\n", twenty, "ID000500.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (NameMode mode : {NameMode::Look, NameMode::Reserve}) {
            TestProgramFolder folder(false);
            const std::string id = folder.archive();
            for (const std::string& f : c.files)
                WriteFile(id + "/" + f, "x");
            if (c.counter != "-")
                WriteFile(counterOf(id), c.counter);
            char buf[kPathBufferSize];
            ASSERT_TRUE(MakeNextFileName(id.c_str(), "ID", "jpg", 6, buf, mode));
            EXPECT_EQ(nameOnly(buf), c.want);
            // The counter has moved past what was handed out.
            EXPECT_EQ(ReadFile(counterOf(id)), std::to_string(numberOf(c.want) + 1) + "\n");
            EXPECT_FALSE(std::filesystem::exists(counterOf(id) + ".new"));
        }
    }
    // A placed file is never put over a name in use, whatever the counter says.
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    for (const std::string& f : twenty)
        WriteFile(id + "/" + f, "old");
    WriteFile(counterOf(id), "1\n");
    runSteps(id, {{Op::Place, "jpg", "ID000022.jpg"}, {Op::Place, "jpg", "ID000023.jpg"}});
    EXPECT_EQ(ReadFile(id + "/ID000001.jpg"), "old");
}

TEST(MakeNextFileName, FailsWhenFullTooLongOrUnwritable)
{
    {
        TestProgramFolder folder(false);
        const std::string id = folder.archive();
        WriteFile(id + "/ID999999999.jpg", "the last number there is");
        runSteps(id, {{Op::Look, "jpg", nullptr}, {Op::Reserve, "tif", nullptr}, {Op::Place, "jpg", nullptr}});
    }
    TestProgramFolder folder(false);
    char buf[kPathBufferSize] = "unchanged";
    const std::string longFolder = "/" + std::string(120, 'x');
    EXPECT_FALSE(MakeNextFileName(longFolder.c_str(), "ID", "jpg", 6, buf, NameMode::Look));
    // A path that would not fit spends no number.
    const std::string deep = folder.path() + "/" + std::string(117 - folder.path().size() - 1, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    EXPECT_FALSE(MakeNextFileName(deep.c_str(), "ID", "jpg", 6, buf, NameMode::Reserve));
    EXPECT_FALSE(std::filesystem::exists(counterOf(deep)));
    EXPECT_STREQ(buf, "unchanged");
    // A missing folder: the name is free to look at, but cannot be reserved, and nothing is kept.
    const std::string missing = folder.path() + "/nothere";
    EXPECT_TRUE(MakeNextFileName(missing.c_str(), "ID", "jpg", 6, buf, NameMode::Look));
    EXPECT_EQ(nameOnly(buf), "ID000001.jpg");
    EXPECT_FALSE(MakeNextFileName(missing.c_str(), "ID", "jpg", 6, buf, NameMode::Reserve));
    EXPECT_FALSE(std::filesystem::exists(missing));
    // Arguments no caller may pass.
    const std::string id = folder.archive();
    EXPECT_FALSE(MakeNextFileName(id.c_str(), "", "jpg", 6, buf, NameMode::Look));
    EXPECT_FALSE(MakeNextFileName(id.c_str(), "a/b", "jpg", 6, buf, NameMode::Look));
    EXPECT_FALSE(MakeNextFileName(id.c_str(), "ID", "jpg", 0, buf, NameMode::Look));
    EXPECT_FALSE(MakeNextFileName(id.c_str(), "ID", "jpg", 10, buf, NameMode::Look));
    // A folder whose counter cannot be kept gives no name (root may write anywhere).
    if (::geteuid() != 0) {
        const std::string ro = folder.path() + "/ro";
        ASSERT_TRUE(std::filesystem::create_directory(ro));
        ::chmod(ro.c_str(), 0555);
        EXPECT_FALSE(MakeNextFileName(ro.c_str(), "ID", "jpg", 6, buf, NameMode::Look));
        ::chmod(ro.c_str(), 0755);
    }
}

TEST(MakeNextFileName, ThreadsChoosingAtOnceNeverShareANumber)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    constexpr int kThreads = 6, kEach = 40;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char buf[kPathBufferSize];
            for (int i = 0; i < kEach; ++i) {
                // The scanner reserves, the open-only scan looks, the store places a complete file.
                if (t % 3 == 0) {
                    if (MakeNextFileName(id.c_str(), "ID", "jpg", 6, buf, NameMode::Reserve))
                        got[t].push_back(buf);
                } else if (t % 3 == 1) {
                    if (MakeNextFileName(id.c_str(), "ID", "tif", 6, buf, NameMode::Look)) {
                        got[t].push_back(buf);
                        WriteFile(buf, "scan " + std::to_string(t));
                    }
                } else {
                    const std::string work = id + "/.work-" + std::to_string(t) + "-" + std::to_string(i);
                    WriteFile(work, "content " + std::to_string(t));
                    if (PlaceUnderNextFileName(work, id.c_str(), "ID", "jpg", 6, buf))
                        got[t].push_back(buf);
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::set<long> numbers;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(got[t].size(), static_cast<size_t>(kEach));
        for (const std::string& p : got[t]) {
            EXPECT_TRUE(numbers.insert(numberOf(nameOnly(p.c_str()))).second) << p;
            const std::string want = t % 3 == 0 ? "" : (t % 3 == 1 ? "scan " : "content ") + std::to_string(t);
            EXPECT_EQ(ReadFile(p), want);
        }
    }
    EXPECT_EQ(ListFolder(id).size(), static_cast<size_t>(kThreads * kEach)); // no work file left
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kEach));
}

// Programs choose at once, and some are killed at any moment: no number twice, and the counter
// that a killed one leaves is whole and past every name it made.
TEST(MakeNextFileName, ProgramsChoosingAtOnceOrKilledNeverShareANumber)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    constexpr int kPrograms = 4, kEach = 60;
    auto child = [&](int c) {
        char buf[kPathBufferSize];
        for (int i = 0; i < kEach; ++i) {
            const char* ext = c % 2 ? "tif" : "jpg";
            if (!MakeNextFileName(id.c_str(), "ID", ext, 6, buf, NameMode::Reserve))
                ::_exit(2);
            // The content says who made it, so a name given twice would show.
            if (!WriteFile(buf, std::to_string(c)))
                ::_exit(3);
        }
        ::_exit(0);
    };
    std::vector<pid_t> pids;
    for (int c = 0; c < kPrograms; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            child(c);
        pids.push_back(pid);
    }
    // Killed ones, at spread-out moments of their run.
    std::vector<pid_t> killed;
    for (int k = 0; k < 6; ++k) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            child(100 + k);
        ::usleep(static_cast<useconds_t>(300 + 700 * k));
        ::kill(pid, SIGKILL);
        killed.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (pid_t pid : killed)
        ::waitpid(pid, nullptr, 0);

    std::set<long> numbers;
    std::map<int, int> perProgram;
    long highest = 0;
    for (const std::string& name : ListFolder(id)) {
        const long n = numberOf(name);
        ASSERT_GT(n, 0) << name;
        EXPECT_TRUE(numbers.insert(n).second) << name;
        highest = std::max(highest, n);
        const std::string who = ReadFile(id + "/" + name);
        if (!who.empty())
            ++perProgram[std::atoi(who.c_str())];
    }
    for (int c = 0; c < kPrograms; ++c)
        EXPECT_EQ(perProgram[c], kEach) << c;
    // The counter is whole and past everything; the next name is new.
    const std::string counter = ReadFile(id + "/.ID.next");
    ASSERT_FALSE(counter.empty());
    EXPECT_EQ(counter.back(), '\n');
    EXPECT_GT(std::atol(counter.c_str()), highest);
    char buf[kPathBufferSize];
    ASSERT_TRUE(MakeNextFileName(id.c_str(), "ID", "jpg", 6, buf, NameMode::Reserve));
    EXPECT_GT(numberOf(nameOnly(buf)), highest);
}

TEST(PlaceUnderNextFileName, NeverReplacesAndKeepsTheSourceOnFailure)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    WriteFile(id + "/ID000001.jpg", "old");
    WriteFile(id + "/ID000002.jpg", "old");
    const std::string work = folder.path() + "/work";
    WriteFile(work, "new");
    char buf[kPathBufferSize];
    ASSERT_TRUE(PlaceUnderNextFileName(work, id.c_str(), "ID", "jpg", 6, buf));
    EXPECT_EQ(nameOnly(buf), "ID000003.jpg");
    EXPECT_EQ(ReadFile(buf), "new");
    EXPECT_EQ(ReadFile(id + "/ID000001.jpg"), "old");
    EXPECT_EQ(ListFolder(folder.path()), (std::vector<std::string>{"Db", "ID"}));

    TestProgramFolder full(false);
    WriteFile(full.archive() + "/ID999999999.jpg", "x");
    WriteFile(work, "more");
    EXPECT_FALSE(PlaceUnderNextFileName(work, full.archive().c_str(), "ID", "jpg", 6, buf));
    EXPECT_EQ(ReadFile(work), "more");
}

TEST(IsNumberKeepingFile, OnlyTheCounterItsLockAndItsNewCopy)
{
    for (const char* yes : {".ID.next", ".ID.lock", ".ID.next.new"})
        EXPECT_TRUE(IsNumberKeepingFile(yes)) << yes;
    for (const char* no : {"ID000001.jpg", ".IDstore-1-0-0.jpg", "ID.next", ".next", "x.lock", ""})
        EXPECT_FALSE(IsNumberKeepingFile(no)) << no;
}

} // namespace
