#pragma once
// A private program folder holding a copy of the core, its data and a scanner configuration,
// so each test drives its own instance without touching the real program folder.
#include "recog/idcardapi.h"

#include <filesystem>
#include <string>

class CoreCopy {
public:
    /// ini: the content of idcard.ini in the private folder.
    explicit CoreCopy(const std::string& ini);
    ~CoreCopy();
    bool loaded() const { return m_handle != nullptr; }
    const std::filesystem::path& folder() const { return m_dir; }

    PFN_LoadIdcardLibrary LoadIdcardLibrary = nullptr;
    PFN_FreeIdcardLibrary FreeIdcardLibrary = nullptr;
    PFN_RecogIdcardExALL RecogIdcardExALL = nullptr;
    PFN_RecogIdcardOnlyALL RecogIdcardOnlyALL = nullptr;
    PFN_GetButtonDownType GetButtonDownType = nullptr;
    PFN_ScanImageEx ScanImageEx = nullptr;
    PFN_CalibrateScanner CalibrateScanner = nullptr;

private:
    std::filesystem::path m_dir;
    void* m_handle = nullptr;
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
