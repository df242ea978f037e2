#pragma once
// Where the program keeps its files and which run-time libraries it loads: the one place that
// knows the program folder's layout.
#include <optional>
#include <string>

/// The run-time libraries, by the names the program passes to the loader.
namespace runtime_library {
inline constexpr const char* kRecognitionCore = "idcarddll.dll";
inline constexpr const char* kTiffReader = "tifdll32.dll";
inline constexpr const char* kJpegReader = "jpgdll32.dll";
inline constexpr const char* kBmpReader = "bmpdll32.dll";
inline constexpr const char* kImageConverter = "convertImg.dll";
inline constexpr const char* kRecordPrinter = "PrintDll.dll";
} // namespace runtime_library

/// The program folder and the data under it. Paths have no trailing "/".
class ProgramLayout {
public:
    /// The module name the program folder is asked for.
    static constexpr const char* kModuleName = "vostrel.exe";
    /// Below the program folder.
    static constexpr const char* kDatabaseRelPath = "/Db/ID.mdb";
    static constexpr const char* kArchiveName = "ID";
    static constexpr const char* kInboxName = "Inbox";
    static constexpr const char* kHelpFileName = "Tessivar.html";
    static constexpr const char* kInstanceLockName = "vostrel.lock";

    explicit ProgramLayout(std::string folder) : m_folder(std::move(folder)) {}

    /// The layout of the running program: its executable must be the program itself (see
    /// GetProgramFolder), and its folder must fit the 127-byte path buffers. None otherwise.
    static std::optional<ProgramLayout> OfProgram();
    /// The folder of the running executable, whatever it is called; empty when unknown.
    static ProgramLayout OfRunningExecutable();
    /// The program's layout when there is one, else that of the running executable.
    static ProgramLayout OfProgramOrExecutable();

    const std::string& Folder() const { return m_folder; }
    std::string DatabaseFile() const { return m_folder + kDatabaseRelPath; }
    std::string ArchiveFolder() const { return m_folder + "/" + kArchiveName; }
    /// A file in the archive, by its plain name.
    std::string ArchiveFile(const std::string& name) const { return ArchiveFolder() + "/" + name; }
    std::string InboxFolder() const { return m_folder + "/" + kInboxName; }
    std::string HelpFile() const { return m_folder + "/" + kHelpFileName; }
    /// Held by the one program that runs from this folder.
    std::string InstanceLockFile() const { return m_folder + "/" + kInstanceLockName; }

private:
    std::string m_folder;
};
