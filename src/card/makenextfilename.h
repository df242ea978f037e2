#pragma once
// Numbered file names in the image archive: prefix, a zero-padded number, extension.
//
// The next number is kept beside the names, in the folder itself: a counter file
// ("." + prefix + ".next") written whole or not at all, and a lock file ("." + prefix + ".lock")
// that every chooser holds while it reads the counter, spends a number and takes its name. So
// choosing costs the same however many names the folder holds, a number is never handed out
// twice (not after its files are deleted either), and one number belongs to one card whatever
// the extension. Only when there is no counter yet, or it is found behind the folder, is the
// folder listed once for the highest number in use.
#include <string>

/// How a name is chosen. Either way its number is spent: no later call hands it out again.
enum class NameMode {
    Look,    ///< no file is made: the caller's own writer creates it, refusing to overwrite
    Reserve, ///< the name is taken by creating an empty file exclusively
};

/// Highest number ever handed out; beyond it a folder is full.
inline constexpr long kLastArchiveNumber = 999999999;

/// Writes folder + "/" + prefix + number + "." + extension into `buffer` (128 bytes) for the
/// next number of the folder. The number has at least `digits` places, zero-padded, and more
/// once it outgrows them (ID999999 is followed by ID1000000). A number is skipped while any file
/// of it exists (any card extension, its result text or head photo). Returns false, leaving
/// `buffer` alone, when the folder is full, the path would not fit in 127 bytes, or the
/// folder's counter cannot be kept (or, with Reserve, the file cannot be made). A missing
/// folder holds nothing: Look gives the first number there and nothing is kept.
bool MakeNextFileName(const char* folder, const char* prefix, const char* extension, int digits,
                      char* buffer, NameMode mode = NameMode::Look);

/// Gives the complete file `source` the next numbered name in `folder` (as MakeNextFileName) as
/// one atomic step: the name appears only with the whole content behind it, and an existing file
/// is never replaced. `source` must lie on the same file system; it is removed once placed.
/// Returns false (and leaves `source` as it was) when no name is free or the file system refuses.
bool PlaceUnderNextFileName(const std::string& source, const char* folder, const char* prefix,
                            const char* extension, int digits, char* buffer);

/// True for the names of the files that keep a folder's next number (the counter, its lock,
/// a counter being written): they live in the archive but are not cards.
bool IsNumberKeepingFile(const std::string& fileName);

/// The head photo path of an image: "Head" before the last four characters (dot and ending).
std::string HeadPhotoPath(const std::string& imagePath);
