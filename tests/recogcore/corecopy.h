#pragma once
// A private program folder holding a copy of the core, its data and a scanner configuration,
// so each test drives its own instance without touching the real program folder.
#include "recog/recogcore.h"

#include <filesystem>
#include <string>

/// The core bound through the program's own binding, loaded from the private folder.
class CoreCopy : public CRecogCore {
public:
    /// ini: the content of idcard.ini in the private folder. lineModels: the folder the core
    /// finds as its second line recogniser's; empty for the program's own.
    explicit CoreCopy(const std::string& ini, const std::filesystem::path& lineModels = {});
    ~CoreCopy() override;
    bool loaded() const { return m_bound; }
    const std::filesystem::path& folder() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    bool m_bound = false;
};

/// A fresh empty folder under the system's temporary folder.
std::filesystem::path FreshFolder(const std::string& tag);
/// Runs cardgen with the given arguments; true when it succeeded.
bool RunCardgen(const std::string& args);
std::string ReadText(const std::filesystem::path& p);
/// The value of "key": "..." in one of cardgen's JSON files.
std::string JsonValue(const std::string& json, const std::string& key);
/// UTF-8 from a GB18030 field.
std::string FieldUtf8(const char* field, size_t width);
