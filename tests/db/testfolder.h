#pragma once
// The store's program folder: the shared temporary one with Db (and, unless asked otherwise,
// an empty person database), and a stand-in conversion library when a test chooses one.
#include "tempprogramfolder.h"

#include <string>
#include <vector>

class TestProgramFolder : public TempProgramFolder {
public:
    explicit TestProgramFolder(bool withDatabase = true);
    /// Puts the conversion library `kind` ("ok", "noentry", "nofile") into the folder.
    void useConverter(const std::string& kind);
};

/// Writes `bytes` into `path`; true on success.
bool WriteFile(const std::string& path, const std::string& bytes);
/// The whole content of `path`, or empty.
std::string ReadFile(const std::string& path);
/// File names in `folder`, sorted, without "." and ".." and the files that keep its next number.
std::vector<std::string> ListFolder(const std::string& folder);
