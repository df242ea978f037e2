#include "recog/inboxjournal.h"

#include "scanjournal.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace sj = scanjournal;

namespace {

// Removes the inbox file named by the entry if it is still the file that was taken: one of the
// same name that arrived since is another card.
bool removeInboxFile(const sj::Entry& e)
{
    sj::FileIdentity now;
    if (!sj::IdentityAt(e.inbox, now))
        return true; // gone already
    if (!(now == e.id))
        return true; // replaced by a newer file, which is a card of its own
    if (::unlink(e.inbox.c_str()) != 0 && errno != ENOENT)
        return false;
    sj::SyncFolder(sj::FolderOf(e.inbox));
    return true;
}

std::string withoutExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

// The archive image and what was made beside it: the result text and the head photograph.
void removeArchiveImage(const std::string& archivePath)
{
    const std::string base = withoutExtension(archivePath);
    const std::string ext = archivePath.substr(base.size());
    ::unlink(archivePath.c_str());
    ::unlink((base + "_result.txt").c_str());
    ::unlink((base + "Head" + ext).c_str());
    sj::SyncFolder(sj::FolderOf(archivePath));
}

} // namespace

void ReleaseInboxCard(const std::string& archivePath)
{
    sj::Entry e;
    if (!sj::Read(archivePath, e) || e.refused)
        return;
    // The inbox file first: while it stays, so does the entry that keeps it from being taken again.
    if (removeInboxFile(e))
        sj::Remove(archivePath);
}

void ReturnInboxCard(const std::string& archivePath)
{
    if (HasInboxCard(archivePath))
        removeArchiveImage(archivePath);
}

void ForgetInboxCard(const std::string& archivePath)
{
    sj::Entry e;
    if (sj::Read(archivePath, e) && !e.refused) {
        struct stat st;
        if (::stat(archivePath.c_str(), &st) != 0) // its image is gone: nothing to finish
            sj::Remove(archivePath);
    }
}

bool HasInboxCard(const std::string& archivePath)
{
    sj::Entry e;
    return sj::Read(archivePath, e) && !e.refused;
}

std::optional<ScanRefusal> TakeScanRefusal(const std::string& archivePath)
{
    sj::Entry e;
    if (!sj::Read(archivePath, e) || !e.refused)
        return std::nullopt;
    sj::Remove(archivePath);
    return ScanRefusal{e.inbox, e.moved, e.reason};
}

std::string ScanFailureText(int result, const ScanRefusal* refusal)
{
    const std::string reason = sj::ResultText(result);
    if (!refusal)
        return "扫描失败：" + reason;
    const std::string name = sj::BaseName(refusal->inboxFile);
    if (!refusal->movedTo.empty())
        return "拒收 " + name + "：" + reason + "，已移到 " + sj::BaseName(sj::FolderOf(refusal->movedTo)) +
               " 文件夹（原因写在旁边的 .txt 文件里）";
    if (sj::IsArchiveFailure(result))
        return name + " 暂不能入档：" + reason + "，文件留在收件箱，稍后自动重试";
    return "拒收 " + name + "：" + reason + "，文件留在收件箱";
}

ReconcileCounts ReconcileInboxJournal(const std::string& archiveFolder, const RowLookup& rowExists,
                                      const std::vector<std::string>* only)
{
    ReconcileCounts counts;
    if (!only)
        sj::RemoveTornWrites(archiveFolder);
    for (const std::string& name : only ? *only : sj::List(archiveFolder)) {
        const std::string archivePath = archiveFolder + "/" + name;
        sj::Entry e;
        if (!sj::ReadFile(sj::JournalFolder(archiveFolder) + "/" + name, e) || e.refused) {
            if (only && ::access((sj::JournalFolder(archiveFolder) + "/" + name).c_str(), F_OK) != 0)
                continue; // settled meanwhile
            // A torn or a refusal record: no image was made under its name by it.
            sj::Remove(archivePath);
            continue;
        }
        const std::optional<bool> stored = rowExists(name);
        if (!stored) {
            ++counts.undecided;
            counts.undecidedNames.push_back(name);
            continue;
        }
        if (*stored) {
            if (removeInboxFile(e)) {
                sj::Remove(archivePath);
                ++counts.finished;
            } else {
                ++counts.undecided; // the inbox cannot be written: the entry keeps the file from being taken again
            }
        } else {
            removeArchiveImage(archivePath);
            sj::Remove(archivePath);
            ++counts.undone;
        }
    }
    return counts;
}
