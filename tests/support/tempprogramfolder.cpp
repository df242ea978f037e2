/*
 * Sets up a unique folder under /tmp, with an "ID" folder inside, and makes it the program's
 * folder until the destructor runs. The builder methods create or link what a test needs and
 * return the object, so calls can be chained.
 */
#include "tempprogramfolder.h"

#include "card/persondb.h"
#include "platform/progfolder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TempProgramFolder::TempProgramFolder()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tessivar-test-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
    makeFolders({"ID"});
    SetExecutablePathForTesting(file("vostrel"));
}

TempProgramFolder::~TempProgramFolder()
{
    SetExecutablePathForTesting({});
    // The error code keeps remove_all from throwing out of the destructor. Links are removed
    // without touching their targets.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

TempProgramFolder& TempProgramFolder::makeFolders(std::initializer_list<const char*> relatives)
{
    for (const char* relative : relatives)
        std::filesystem::create_directories(file(relative));
    return *this;
}

TempProgramFolder& TempProgramFolder::createDatabase()
{
    makeFolders({"Db"});
    std::string error;
    if (!CreatePersonDatabase(database(), &error))
        throw std::runtime_error("cannot create the person database: " + error);
    return *this;
}

TempProgramFolder& TempProgramFolder::linkProgramFiles(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        link(builtProgramFolder() + "/" + name, name);
    return *this;
}

TempProgramFolder& TempProgramFolder::link(const std::string& target, const std::string& name)
{
    std::error_code ec;
    // create_symlink fails on an existing name, so removing it first lets a name be linked again.
    std::filesystem::remove(file(name), ec);
    std::filesystem::create_symlink(target, file(name));
    return *this;
}

TempProgramFolder& TempProgramFolder::keepSettingsInside()
{
    makeFolders({"config"});
    ::setenv("XDG_CONFIG_HOME", file("config").c_str(), 1);
    return *this;
}

std::string TempProgramFolder::builtProgramFolder() { return PROGRAM_DIR; }
