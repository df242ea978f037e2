#include "testfolder.h"

#include "db/persondb.h"
#include "platform/progfolder.h"
#include "recog/makenextfilename.h"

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
    char tmpl[] = "/tmp/tessivar-db-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    m_path = tmpl;
    std::filesystem::create_directories(m_path + "/Db");
    std::filesystem::create_directories(m_path + "/ID");
    if (withDatabase && !CreatePersonDatabase(database()))
        throw std::runtime_error("create database");
    SetExecutablePathForTesting(m_path + "/vostrel");
}

TestProgramFolder::~TestProgramFolder()
{
    SetExecutablePathForTesting({});
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TestProgramFolder::useConverter(const std::string& kind)
{
    const std::string link = m_path + "/convertImg.so";
    ::unlink(link.c_str());
    const std::string target = std::string(FAKE_CONVERT_DIR) + "/convert-" + kind + "/convertImg.so";
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("symlink");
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
