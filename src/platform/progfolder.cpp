/*
 * Finds the folder of the running executable, from the /proc/self/exe link or from a path set by
 * tests. Both lookups go through executablePath(), so an override affects them alike, and the
 * mutex guards just that override string. GetProgramFolder adds a name check and a length limit;
 * ProgramFolder applies neither.
 */
#include "platform/progfolder.h"

#include <cstring>
#include <mutex>
#include <strings.h>
#include <unistd.h>

namespace {

std::mutex g_overrideLock;
std::string g_exeOverride;

std::string executablePath()
{
    {
        std::lock_guard guard(g_overrideLock);
        if (!g_exeOverride.empty())
            return g_exeOverride;
    }
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating NUL, so the returned length sets the string's size.
    return std::string(buf, static_cast<size_t>(n));
}

std::string withoutExe(std::string name)
{
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0)
        name.resize(name.size() - 4);
    return name;
}

} // namespace

bool GetProgramFolder(char* buffer, const char* moduleName)
{
    if (!buffer || !moduleName)
        return false;
    const std::string path = executablePath();
    // The limit counts the whole path, file name included: at 128 bytes it is refused even if the
    // folder alone would fit.
    if (path.empty() || path.size() > kPathBufferSize - 1)
        return false;
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (strcasecmp(withoutExe(base).c_str(), withoutExe(moduleName).c_str()) != 0)
        return false;
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::memcpy(buffer, folder.c_str(), folder.size() + 1);
    return true;
}

std::string ProgramFolder()
{
    const std::string path = executablePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void SetExecutablePathForTesting(const std::string& exePath)
{
    std::lock_guard guard(g_overrideLock);
    g_exeOverride = exePath;
}
