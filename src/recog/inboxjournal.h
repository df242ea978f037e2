#pragma once
// The program's side of the scan journal (recog/scanjournal.h): handing a card's inbox file
// back when its work is done, and finishing or undoing, at start-up, what a crash interrupted.
#include <functional>
#include <optional>
#include <string>
#include <vector>

/// A card's work is done: its row is committed, or the operator stored or discarded its window.
/// Removes the inbox file the archive image `archivePath` came from (only if it is still that
/// same file) and then the journal entry. Does nothing for an image without an entry (an import,
/// a scanner scan). Safe to call more than once.
void ReleaseInboxCard(const std::string& archivePath);

/// A card whose store failed for good goes back to waiting in the inbox: its archive image, result
/// text and head photograph are removed; the entry stays, so the core does not take the file
/// again until ForgetInboxCard (or the next start).
void ReturnInboxCard(const std::string& archivePath);
/// Drops the entry of a returned card: the core takes its inbox file again.
void ForgetInboxCard(const std::string& archivePath);

/// Whether the archive image came from an inbox file that is still waiting for its card's work.
bool HasInboxCard(const std::string& archivePath);

/// A file the core refused or could not place, as the journal tells it.
struct ScanRefusal {
    std::string inboxFile; ///< the file as it arrived
    std::string movedTo;   ///< where it went (the refusal folder), or empty if it stayed
    int result = 0;        ///< the scan result (recog/scanjournal.h)
};

/// After a scan into `archivePath` failed: what the core recorded about it, if anything; the
/// record is removed. No image exists under that name.
std::optional<ScanRefusal> TakeScanRefusal(const std::string& archivePath);

/// The message for a failed scan, naming the file when it is known.
std::string ScanFailureText(int result, const ScanRefusal* refusal);

/// Counts of a start-up reconciliation.
struct ReconcileCounts {
    int finished = 0;  ///< row committed: inbox file and entry removed
    int undone = 0;    ///< no row: archive image (and its result and head files) and entry removed
    int undecided = 0; ///< the database could not say: left for later
    std::vector<std::string> undecidedNames;
};

/// Whether a row names the archive file; nullopt when the database cannot be read.
using RowLookup = std::function<std::optional<bool>(const std::string& archiveName)>;

/// Settles every entry of the archive's journal: a card whose row exists is finished, one
/// without a row is undone so that its inbox file is taken again. Run before the watch thread
/// starts; later only for the entries it left undecided (`only`), never for cards in work.
ReconcileCounts ReconcileInboxJournal(const std::string& archiveFolder, const RowLookup& rowExists,
                                      const std::vector<std::string>* only = nullptr);
