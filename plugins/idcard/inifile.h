#pragma once
// The core's own small settings file: [section] and key=value lines, names without case,
// ";" or "#" comments.
#include <map>
#include <string>

namespace idcard {

class IniFile {
public:
    bool load(const std::string& path);
    std::string get(const std::string& section, const std::string& key,
                    const std::string& fallback = {}) const;

private:
    std::map<std::string, std::string> m_values; // "section/key" in lower case
};

} // namespace idcard
