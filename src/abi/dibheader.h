#pragma once
// The packed bitmap layout that travels in a memory block between the image libraries and the
// program: a 40-byte header, an optional colour table, then rows bottom line first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

inline constexpr uint32_t BI_RGB = 0;
inline constexpr size_t kDibHeaderSize = 40;
/// The read block the program hands to an image library; its first bytes receive the handle.
inline constexpr size_t kReadBlockSize = 24;
/// No card scan comes near this; anything larger is refused before allocation.
inline constexpr uint64_t kMaxDibPixels = 100'000'000;

/// Bytes per row, padded to a multiple of four.
inline constexpr size_t DibStride(int64_t width, int bitCount) {
    return static_cast<size_t>(((width * bitCount + 31) / 32) * 4);
}

/// Colour-table entries implied by the bit count alone.
inline constexpr int DibColorCount(int bitCount) {
    switch (bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

/// Offset of the first pixel row in a block whose header says `bitCount`.
inline constexpr size_t DibPixelOffset(int bitCount) {
    return kDibHeaderSize + 4 * static_cast<size_t>(DibColorCount(bitCount));
}
