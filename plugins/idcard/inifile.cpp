/*
 * Reads an INI-style file into one flat map and looks values up in it, lower-casing names on both
 * sides so that load and get build the same key.
 */
#include "inifile.h"

#include <algorithm>
#include <fstream>

namespace idcard {

namespace {
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    return s;
}
} // namespace

// Adds to what is already held, and a later duplicate overwrites an earlier value. Under [Scan],
// "DPI = 300" is stored as scan/dpi with 300.
bool IniFile::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line, section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = lower(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // Only the first equals sign splits, so a value may contain more.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        m_values[section + "/" + lower(trim(line.substr(0, eq)))] = trim(line.substr(eq + 1));
    }
    return true;
}

std::string IniFile::get(const std::string& section, const std::string& key,
                         const std::string& fallback) const
{
    auto it = m_values.find(lower(section) + "/" + lower(key));
    return it == m_values.end() ? fallback : it->second;
}

} // namespace idcard
