#pragma once
// Numbered file names in the image archive: prefix, a zero-padded number, extension.
#include <string>

/// How a name is chosen.
enum class NameMode {
    Look,    ///< the first number with no file of that name; nothing is created
    Reserve, ///< the same, but the name is taken by creating an empty file exclusively, so two
             ///< threads or programs choosing at once never get the same name
};

/// Writes folder + "/" + prefix + number (`digits` places, zero-padded) + "." + extension into
/// `buffer` (128 bytes) for the lowest number from 1 that is free. Returns false when every
/// number is taken, the path would not fit in 127 bytes, or (Reserve) the file cannot be made.
bool MakeNextFileName(const char* folder, const char* prefix, const char* extension, int digits,
                      char* buffer, NameMode mode = NameMode::Look);

/// Gives the complete file `source` the lowest free numbered name in `folder` as one atomic
/// step: the name appears only with the whole content behind it, and an existing file is never
/// replaced. `source` must lie on the same file system; it is removed once placed. Returns
/// false (and leaves `source` as it was) when no name is free or the file system refuses.
bool PlaceUnderNextFileName(const std::string& source, const char* folder, const char* prefix,
                            const char* extension, int digits, char* buffer);
