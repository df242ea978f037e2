#pragma once
// The card image as the printing library draws it: read through the program's image readers
// and kept as a 24-bit bottom-up bitmap, shrunk to the size it will be printed at.
#include "dibheader.h"

#include <cstdint>
#include <vector>

namespace printrec {

struct CardPicture {
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> bits; ///< rows bottom first, blue-green-red, padded to four bytes

    bool IsEmpty() const { return bits.empty(); }
};

/// Reads `path` with the reader its last three letters select ("tif", "bmp", "jpg", any
/// case), looked up beside this library first. A picture larger than `maxWidth` × `maxHeight`
/// is averaged down to at most that size. Returns an empty picture on any failure.
CardPicture ReadCardPicture(const char* path, int maxWidth, int maxHeight);

/// The reader library for a path, or null when the ending is none of the three.
const char* ReaderForPath(const char* path);

} // namespace printrec
