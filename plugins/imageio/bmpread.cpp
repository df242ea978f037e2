/*
 * Decodes uncompressed 8-bit and 24-bit BMP data into a DIB block that is handed to the caller as
 * a global memory handle. The headers are parsed and checked against the source's size first, so
 * nothing is allocated for a file that fails there. The palette and the rows are then read
 * straight from the offsets found, with rows placed by the file's direction and 24-bit pixels
 * swapped between red and blue. The path variant only opens the file and passes it on.
 */
#include "bmpread.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace imageio {
namespace {

constexpr size_t kFileHeaderSize = 14;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool knownHeaderSize(uint32_t size) {
    switch (size) {
    case 12:  // OS/2 1.x core header
    case 40:  // the common one
    case 52:  // with RGB masks
    case 56:  // with RGBA masks
    case 64:  // OS/2 2.x
    case 108: // version 4
    case 124: // version 5
        return true;
    default:
        return false;
    }
}

// What the decoder needs from the headers, whichever header version they came from. Offsets count
// from the start of the file.
struct BmpLayout {
    int64_t width = 0;
    int64_t height = 0; // always positive here
    bool topDown = false;
    int bitCount = 0;
    uint32_t paletteEntries = 0;
    uint32_t paletteEntrySize = 4;
    uint64_t paletteOffset = 0;
    uint64_t pixelOffset = 0;
};

// Before the "BM" mark is confirmed, failures mean "not this format"; after it, they say what is
// wrong with the BMP. The limits are checked before any size is computed from the dimensions.
ReadResult parseHeaders(ByteSource& src, BmpLayout& layout) {
    uint8_t head[kFileHeaderSize + 40] = {};
    // These 18 bytes hold the mark, the pixel offset and the info header's size, which decides how
    // much more to read. The smallest file accepted has 14 + 12 header bytes.
    if (src.Size() < kFileHeaderSize + 12 || !src.ReadAt(0, head, kFileHeaderSize + 4))
        return kReadNotThisFormat;
    if (head[0] != 'B' || head[1] != 'M')
        return kReadNotThisFormat;
    const uint32_t infoSize = le32(head + kFileHeaderSize);
    if (!knownHeaderSize(infoSize))
        return kReadCorrupt;
    // Longer headers begin with the same 40 bytes, and nothing beyond them is used here.
    const size_t fixedPart = std::min<size_t>(infoSize, 40);
    if (!src.ReadAt(kFileHeaderSize, head + kFileHeaderSize, fixedPart))
        return kReadCorrupt;
    const uint8_t* info = head + kFileHeaderSize;
    uint32_t planes, compression = 0, colorsUsed = 0;
    // The core header has unsigned 16-bit dimensions, so its rows always run bottom-up, and
    // three-byte palette entries.
    if (infoSize == 12) {
        layout.width = le16(info + 4);
        layout.height = le16(info + 6);
        planes = le16(info + 8);
        layout.bitCount = le16(info + 10);
        layout.paletteEntrySize = 3;
    } else {
        layout.width = static_cast<int32_t>(le32(info + 4));
        const auto height = static_cast<int32_t>(le32(info + 8));
        // Its positive counterpart, 2147483648, would not fit the int that the height is later
        // cast to.
        if (height == INT32_MIN)
            return kReadCorrupt;
        layout.topDown = height < 0;
        layout.height = height < 0 ? -static_cast<int64_t>(height) : height;
        planes = le16(info + 12);
        layout.bitCount = le16(info + 14);
        compression = le32(info + 16);
        colorsUsed = le32(info + 32);
    }
    if (planes != 1)
        return kReadCorrupt;
    if (layout.bitCount != 8 && layout.bitCount != 24)
        return kReadUnsupported;
    // Run-length and bit-field data are not card scans; refuse rather than guess.
    if (compression != BI_RGB)
        return kReadUnsupported;
    if (layout.width <= 0 || layout.height <= 0)
        return kReadCorrupt;
    if (!DimensionsAcceptable(layout.width, layout.height, layout.bitCount))
        return kReadTooLarge;

    if (colorsUsed > 256)
        return kReadCorrupt;
    layout.paletteEntries = colorsUsed;
    // Zero stands for a full palette at 8 bits. A 24-bit file may carry one as well; it is checked
    // but not read.
    if (layout.bitCount == 8 && colorsUsed == 0)
        layout.paletteEntries = 256;
    // With a 40-byte header and 256 entries the palette starts at 54 and ends at 54 + 1024 = 1078,
    // the lowest pixel offset accepted.
    layout.paletteOffset = kFileHeaderSize + infoSize;
    layout.pixelOffset = le32(head + 10);
    const uint64_t paletteEnd =
        layout.paletteOffset + uint64_t{layout.paletteEntries} * layout.paletteEntrySize;
    // The core header's writers often left the palette short of its full size; others must not
    // claim a palette that runs into the pixels.
    if (layout.pixelOffset < layout.paletteOffset)
        return kReadCorrupt;
    if (paletteEnd > layout.pixelOffset) {
        if (infoSize != 12)
            return kReadCorrupt;
        // Only as many entries as fit before the pixels: with pixels at 74, (74 - 26) / 3 = 16.
        layout.paletteEntries =
            static_cast<uint32_t>((layout.pixelOffset - layout.paletteOffset) / 3);
    }
    const uint64_t stride = DibStride(layout.width, layout.bitCount);
    const uint64_t pixelBytes = stride * static_cast<uint64_t>(layout.height);
    // Subtracting after the first comparison cannot wrap, whereas adding the offset to a huge
    // pixel size could.
    if (layout.pixelOffset > src.Size() || pixelBytes > src.Size() - layout.pixelOffset)
        return kReadCorrupt;
    return kReadOk;
}

} // namespace

ReadResult DecodeBmp(ByteSource& src, HGLOBAL* out) {
    if (!out)
        return kReadBadArguments;
    *out = nullptr;
    BmpLayout layout;
    if (const ReadResult r = parseHeaders(src, layout); r != kReadOk)
        return r;

    DibBlock block;
    if (const ReadResult r = block.Create(static_cast<int>(layout.width),
                                          static_cast<int>(layout.height), layout.bitCount);
        r != kReadOk)
        return r;

    if (layout.bitCount == 8 && layout.paletteEntries > 0) {
        std::vector<uint8_t> palette(size_t{layout.paletteEntries} * layout.paletteEntrySize);
        if (!src.ReadAt(layout.paletteOffset, palette.data(), palette.size()))
            return kReadCorrupt;
        uint8_t* table = block.ColorTable();
        // Indexes beyond a short palette thus become black, and the fourth byte of each entry
        // stays 0, as only three are copied.
        std::memset(table, 0, 256 * 4);
        for (uint32_t i = 0; i < layout.paletteEntries; ++i)
            std::memcpy(table + 4 * i, palette.data() + i * layout.paletteEntrySize, 3);
    }

    const size_t stride = block.Stride();
    const int height = block.Height();
    if (!layout.topDown) {
        // File rows are in block order already: read them in large runs straight into place.
        const int rowsPerRun = std::max<int>(1, static_cast<int>((1u << 20) / stride));
        for (int first = 0; first < height; first += rowsPerRun) {
            const int rows = std::min(rowsPerRun, height - first);
            // The first file row of a run is the lowest in the picture, and the rows above it
            // follow in memory. With a height of 1000, the run starting at 349 begins at top-down
            // row 650.
            uint8_t* dst = block.TopDownRow(height - 1 - first);
            if (!src.ReadAt(layout.pixelOffset + uint64_t(first) * stride, dst, stride * rows))
                return kReadCorrupt;
            if (layout.bitCount == 24)
                for (int r = 0; r < rows; ++r)
                    SwapRedBlue(dst + r * stride, block.Width());
        }
    } else {
        // Here the file's order is the reverse of the block's, so each row needs its own read.
        for (int y = 0; y < height; ++y) {
            uint8_t* dst = block.TopDownRow(y);
            if (!src.ReadAt(layout.pixelOffset + uint64_t(y) * stride, dst, stride))
                return kReadCorrupt;
            if (layout.bitCount == 24)
                SwapRedBlue(dst, block.Width());
        }
    }
    *out = block.Release();
    return kReadOk;
}

ReadResult DecodeBmpFile(const char* path, HGLOBAL* out) {
    if (!path || !out)
        return kReadBadArguments;
    FileSource src(path);
    if (!src.IsOpen())
        return kReadCannotOpen;
    return DecodeBmp(src, out);
}

} // namespace imageio
