/*
 * Maps library loading, symbol lookup and unloading onto dlopen, dlsym and dlclose, passing the
 * raw handle through as HMODULE.
 */
#include "platform/dynlib.h"

#include "platform/progfolder.h"

#include <dlfcn.h>
#include <string>
#include <strings.h>

namespace {

// Only a ".dll" ending in any letter case is replaced: "core.DLL" becomes "core.so", while
// "core.so.1" stays as it is.
std::string soName(std::string name)
{
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".dll") == 0)
        name.replace(name.size() - 4, 4, ".so");
    return name;
}

} // namespace

HMODULE LoadLibrary(const char* name)
{
    if (!name || !*name)
        return nullptr;
    const std::string file = soName(name);
    if (file.find('/') == std::string::npos) {
        const std::string folder = ProgramFolder();
        if (!folder.empty()) {
            // A failed attempt here is not final, since the system search below still follows.
            if (void* h = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
                return h;
        }
    }
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char* entryName)
{
    if (!module || !entryName)
        return nullptr;
    return reinterpret_cast<FARPROC>(dlsym(module, entryName));
}

bool FreeLibrary(HMODULE module)
{
    return module && dlclose(module) == 0;
}
