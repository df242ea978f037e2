/*
 * Reads and writes settings files line by line, without keeping anything in memory between calls.
 * Each call resolves the path and reads the file anew, so changes made by others are seen at once.
 * Reading stops at the first matching key; writing edits the list of lines and replaces the file
 * as a whole. Nothing here locks the file, so writers of the same file have to take turns.
 */
#include "platform/profile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool sameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A file that cannot be opened gives no lines, which lets lookups fall back to the default and
// writes start a new file.
std::vector<std::string> readLines(const std::string& path, bool* exists = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    if (exists)
        *exists = static_cast<bool>(in);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // The carriage return is dropped here because writing adds "\r\n" to each line again.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Section header "[name]" -> name; otherwise empty with isSection false.
bool sectionName(const std::string& line, std::string& name)
{
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    const auto close = t.find(']');
    if (close == std::string::npos)
        return false;
    // Spaces inside the brackets and text after them are ignored: "[ a/b ] x" gives "a/b".
    name = trim(t.substr(1, close - 1));
    return true;
}

// Splits at the first "=", so a value may hold more of them: "a = b=c" gives key "a" and value
// "b=c". Lines with an empty key or starting with ";" are not keys.
bool keyLine(const std::string& line, std::string& key, std::string& value)
{
    const auto eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return !key.empty() && key[0] != ';';
}

bool lookup(const std::string& path, const char* section, const char* key, std::string& out)
{
    bool inSection = false;
    for (const auto& line : readLines(path)) {
        std::string name, k, v;
        if (sectionName(line, name)) {
            // Each header switches the flag on or off, so keys before the first header never
            // match.
            inSection = sameText(name, section);
        } else if (inSection && keyLine(line, k, v) && sameText(k, key)) {
            // A value in matching quotes loses them, as the classic reader does.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            out = v;
            return true;
        }
    }
    return false;
}

} // namespace

std::string ResolveProfilePath(const std::string& fileName)
{
    if (fileName.find('/') != std::string::npos)
        return fileName;
    std::string base;
    // A variable that is set but empty counts as unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".";
    return base + "/" + fileName;
}

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                         const char* fileName)
{
    std::string v;
    if (!lookup(ResolveProfilePath(fileName), section, key, v))
        return defaultValue;
    // Leading digits count, like the classic reader; no digits read as 0.
    return static_cast<int>(std::strtol(v.c_str(), nullptr, 10));
}

std::string GetPrivateProfileString(const char* section, const char* key,
                                    const char* defaultValue, const char* fileName)
{
    std::string v;
    if (lookup(ResolveProfilePath(fileName), section, key, v))
        return v;
    return defaultValue ? defaultValue : "";
}

// Finds the section and key in one pass, changes at most the lines concerned, then writes all
// lines to a temporary file that takes the place of the old one.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName)
{
    if (!section || !key)
        return false;
    const std::string path = ResolveProfilePath(fileName);
    std::vector<std::string> lines = readLines(path);

    long sectionAt = -1;   // index of the section header
    long sectionEnd = -1;  // index after the last non-blank line of the section
    long keyAt = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name, k, v;
        if (sectionName(lines[i], name)) {
            // The next header ends the section, so a key of the same name further down is left
            // alone.
            if (sectionAt >= 0)
                break;
            if (sameText(name, section)) {
                sectionAt = static_cast<long>(i);
                sectionEnd = sectionAt + 1;
            }
        } else if (sectionAt >= 0) {
            // Blank lines do not move the end. With the header at index 0, a key at 1, a blank at
            // 2 and the next header at 3, the end is 2, so a new key goes in before the blank.
            if (!trim(lines[i]).empty())
                sectionEnd = static_cast<long>(i) + 1;
            // The first match is kept, as it is the one a lookup returns.
            if (keyAt < 0 && keyLine(lines[i], k, v) && sameText(k, key))
                keyAt = static_cast<long>(i);
        }
    }

    const std::string entry = std::string(key) + "=" + (value ? value : "");
    if (keyAt >= 0) {
        if (value)
            lines[keyAt] = entry;
        else
            lines.erase(lines.begin() + keyAt);
    } else if (value) {
        if (sectionAt < 0) {
            // Sets a new section apart with a blank line, unless the file is empty or already ends
            // in one.
            if (!lines.empty() && !trim(lines.back()).empty())
                lines.emplace_back();
            lines.push_back("[" + std::string(section) + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + sectionEnd, entry);
        }
    } else {
        // The key to remove is not there, so the file stays untouched and is not created.
        return true;
    }

    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    // An error here is not checked, because opening the temporary file then fails and reports it.
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    // Write beside and rename, so a full disk never leaves half a settings file.
    const std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream before the rename, so the file is complete when it
        // takes its final name.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        for (const auto& line : lines)
            out << line << "\r\n";
        // Flushing brings out write errors still waiting in the buffer, so the check below sees
        // them while the old file is intact.
        out.flush();
        if (!out) {
            std::filesystem::remove(tmp, ec);
            return false;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}
