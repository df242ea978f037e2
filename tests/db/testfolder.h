#pragma once
// A throw-away program folder: the running executable seems to live in it, with Db/ID.mdb and
// the ID archive, and optionally a conversion library beside it.
#include <string>
#include <vector>

class TestProgramFolder {
public:
    explicit TestProgramFolder(bool withDatabase = true);
    ~TestProgramFolder();
    TestProgramFolder(const TestProgramFolder&) = delete;
    TestProgramFolder& operator=(const TestProgramFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string archive() const { return m_path + "/ID"; }
    std::string database() const { return m_path + "/Db/ID.mdb"; }
    /// Puts the conversion library `kind` ("ok", "noentry", "nofile") into the folder.
    void useConverter(const std::string& kind);

private:
    std::string m_path;
};

/// Writes `bytes` into `path`; true on success.
bool WriteFile(const std::string& path, const std::string& bytes);
/// The whole content of `path`, or empty.
std::string ReadFile(const std::string& path);
/// File names in `folder`, sorted, without "." and ".." and the files that keep its next number.
std::vector<std::string> ListFolder(const std::string& folder);
