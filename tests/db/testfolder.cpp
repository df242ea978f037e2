/*
 * Builds the program folder a store test runs in, and gives the tests plain file helpers. The
 * constructor makes Db and, unless told not to, the database; useConverter can then link one of
 * the prepared conversion libraries into the folder. Tests lay out their inputs with WriteFile and
 * afterwards inspect the outcome with ReadFile and ListFolder, whose sorted names compare
 * directly.
 */
#include "testfolder.h"

#include "card/makenextfilename.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

TestProgramFolder::TestProgramFolder(bool withDatabase)
{
    makeFolders({"Db"});
    if (withDatabase)
        createDatabase();
}

void TestProgramFolder::useConverter(const std::string& kind)
{
    link(std::string(FAKE_CONVERT_DIR) + "/convert-" + kind + "/convertImg.so", "convertImg.so");
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListFolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty list and no
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name == ".work") {
            // The store's work folder may stay; what is left in it counts.
            for (const auto& w : std::filesystem::directory_iterator(e.path(), ec))
                names.push_back(name + "/" + w.path().filename().string());
        } else if (!IsNumberKeepingFile(name)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}
