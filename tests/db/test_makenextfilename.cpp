// Numbered archive names: the first gap, separate sequences per extension, exclusive taking.
#include "platform/progfolder.h"
#include "recog/makenextfilename.h"
#include "testfolder.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

std::string nameOnly(const char* path)
{
    const std::string p = path;
    return p.substr(p.rfind('/') + 1);
}

TEST(MakeNextFileName, TakesTheFirstGapPerExtension)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    WriteFile(id + "/ID000001.jpg", "a");
    WriteFile(id + "/ID000003.jpg", "c");
    WriteFile(id + "/ID000001.tif", "t");
    WriteFile(id + "/ID00002.jpg", "not six digits");
    char buf[kPathBufferSize];
    struct Case {
        const char* ext;
        NameMode mode;
        const char* want;
    };
    const Case cases[] = {
        {"jpg", NameMode::Look, "ID000002.jpg"},    {"jpg", NameMode::Look, "ID000002.jpg"},
        {"jpg", NameMode::Reserve, "ID000002.jpg"}, {"jpg", NameMode::Reserve, "ID000004.jpg"},
        {"tif", NameMode::Look, "ID000002.tif"},    {"bmp", NameMode::Look, "ID000001.bmp"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(MakeNextFileName(id.c_str(), "ID", c.ext, 6, buf, c.mode));
        EXPECT_EQ(nameOnly(buf), c.want);
        EXPECT_EQ(std::string(buf).substr(0, id.size() + 1), id + "/");
    }
    // A reserved name is held by an empty file; the looked-up one is not created.
    EXPECT_EQ(ListFolder(id), (std::vector<std::string>{"ID000001.jpg", "ID000001.tif", "ID000002.jpg",
                                                        "ID000003.jpg", "ID000004.jpg", "ID00002.jpg"}));
    EXPECT_TRUE(ReadFile(id + "/ID000004.jpg").empty());
}

TEST(MakeNextFileName, FailsWhenFullTooLongOrUnwritable)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    char buf[kPathBufferSize] = "unchanged";
    for (int n = 1; n <= 9; ++n)
        WriteFile(id + "/ID" + std::to_string(n) + ".jpg", "x");
    EXPECT_FALSE(MakeNextFileName(id.c_str(), "ID", "jpg", 1, buf, NameMode::Look));
    EXPECT_FALSE(MakeNextFileName(id.c_str(), "ID", "jpg", 1, buf, NameMode::Reserve));
    EXPECT_STREQ(buf, "unchanged");

    const std::string longFolder = "/" + std::string(120, 'x');
    EXPECT_FALSE(MakeNextFileName(longFolder.c_str(), "ID", "jpg", 6, buf, NameMode::Look));
    // A missing folder: the name is free to look at, but cannot be reserved.
    const std::string missing = folder.path() + "/nothere";
    EXPECT_TRUE(MakeNextFileName(missing.c_str(), "ID", "jpg", 6, buf, NameMode::Look));
    EXPECT_EQ(nameOnly(buf), "ID000001.jpg");
    EXPECT_FALSE(MakeNextFileName(missing.c_str(), "ID", "jpg", 6, buf, NameMode::Reserve));
}

TEST(MakeNextFileName, ThreadsReservingAtOnceNeverShareAName)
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
                // Half reserve an empty name (the scanner), half place a complete file (the store).
                if (t % 2 == 0) {
                    if (MakeNextFileName(id.c_str(), "ID", "jpg", 6, buf, NameMode::Reserve))
                        got[t].push_back(buf);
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
    std::set<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(got[t].size(), static_cast<size_t>(kEach));
        for (const std::string& p : got[t]) {
            EXPECT_TRUE(all.insert(p).second) << p;
            EXPECT_EQ(ReadFile(p), t % 2 ? "content " + std::to_string(t) : std::string());
        }
    }
    EXPECT_EQ(ListFolder(id).size(), static_cast<size_t>(kThreads * kEach)); // no work file left
}

TEST(PlaceUnderNextFileName, NeverReplacesAndKeepsTheSourceOnFailure)
{
    TestProgramFolder folder(false);
    const std::string id = folder.archive();
    WriteFile(id + "/ID1.jpg", "old");
    WriteFile(id + "/ID2.jpg", "old");
    const std::string work = folder.path() + "/work";
    WriteFile(work, "new");
    char buf[kPathBufferSize];
    ASSERT_TRUE(PlaceUnderNextFileName(work, id.c_str(), "ID", "jpg", 1, buf));
    EXPECT_EQ(nameOnly(buf), "ID3.jpg");
    EXPECT_EQ(ReadFile(buf), "new");
    EXPECT_EQ(ReadFile(id + "/ID1.jpg"), "old");
    EXPECT_EQ(ListFolder(folder.path()), (std::vector<std::string>{"Db", "ID"}));

    for (int n = 4; n <= 9; ++n)
        WriteFile(id + "/ID" + std::to_string(n) + ".jpg", "x");
    WriteFile(work, "more");
    EXPECT_FALSE(PlaceUnderNextFileName(work, id.c_str(), "ID", "jpg", 1, buf));
    EXPECT_EQ(ReadFile(work), "more");
}

} // namespace
