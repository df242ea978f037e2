/*
 * Builds a throwaway program folder around a copy of the core library, binds the core from there,
 * and removes the folder when the object goes. The constructor must lay out library, data and
 * configuration before it loads the core; a failed load shows only through loaded(). The free
 * functions prepare folders, run the card generator and turn its output and the core's fields into
 * comparable text.
 */
#include "corecopy.h"

#include "platform/progfolder.h"

#include <cstring>
#include <fstream>
#include <iconv.h>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path FreshFolder(const std::string& tag)
{
    static int serial = 0;
    fs::path p = fs::temp_directory_path() /
                 ("recogcore-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    // Clears what an earlier process with the same id may have left.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

CoreCopy::CoreCopy(const std::string& ini, const fs::path& lineModels)
{
    const fs::path lib(IDCARD_LIB);
    const fs::path program = lib.parent_path();
    m_dir = FreshFolder("core");
    fs::copy_file(lib, m_dir / "idcarddll.so");
    fs::create_directory_symlink(program / "tessdata", m_dir / "tessdata");
    const fs::path lines = lineModels.empty() ? program / "ppocr" : lineModels;
    if (fs::exists(lines))
        fs::create_directory_symlink(lines, m_dir / "ppocr");
    if (fs::exists(program / "regions.json"))
        fs::copy_file(program / "regions.json", m_dir / "regions.json");
    // The temporary stream closes at the end of this statement, so the configuration is on disk
    // before the core loads.
    std::ofstream(m_dir / "idcard.ini") << ini;
    // The binding looks in the program folder first: pretend the program lives here.
    SetExecutablePathForTesting((m_dir / "vostrel").string());
    m_bound = LoadCore() == 1;
    SetExecutablePathForTesting("");
}

CoreCopy::~CoreCopy()
{
    // Tests start and stop the core as they please; it is always stopped before release.
    m_bStarted = 1;
    UnloadCore();
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

bool RunCardgen(const std::string& args)
{
    std::string cmd = std::string("\"") + CARDGEN + "\" " + args + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

std::string ReadText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string JsonValue(const std::string& json, const std::string& key)
{
    const std::string pat = "\"" + key + "\": \"";
    size_t p = json.find(pat);
    if (p == std::string::npos)
        return {};
    size_t end = json.find('"', p + pat.size());
    return json.substr(p + pat.size(), end - p - pat.size());
}

std::string FieldUtf8(const char* field, size_t width)
{
    // A field that fills its whole width needs no terminator.
    std::string in(field, strnlen(field, width));
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    // Two GB18030 bytes for 男 give 12 bytes of room; three are used, outLeft is 9, and the resize
    // keeps 3.
    std::string out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    iconv(cd, &src, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}
