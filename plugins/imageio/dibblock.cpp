/*
 * Builds the packed bitmap block that carries a decoded picture: header, colour table, then pixel
 * rows. Create checks the size, allocates and locks the block, and sets the members last, so a
 * failed call leaves the object empty. After that either Release hands the handle over or the
 * destructor frees it, never both.
 */
#include "dibblock.h"

#include <cstring>

namespace imageio {

bool DimensionsAcceptable(int64_t width, int64_t height, int bitCount) {
    if (width <= 0 || height <= 0 || (bitCount != 8 && bitCount != 24))
        return false;
    // The width bound keeps width times 24 bits within a 32-bit int: 67,108,863 * 24 is
    // 1,610,612,712. Both bounds also keep the 64-bit product below from overflowing.
    if (width > INT32_MAX / 32 || height > INT32_MAX)
        return false;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDibPixels;
}

DibBlock::~DibBlock() {
    if (m_handle) {
        GlobalUnlock(m_handle);
        GlobalFree(m_handle);
    }
}

ReadResult DibBlock::Create(int width, int height, int bitCount) {
    if (m_handle || !DimensionsAcceptable(width, height, bitCount))
        return kReadTooLarge;
    const size_t stride = DibStride(width, bitCount);
    const size_t offset = DibPixelOffset(bitCount);
    const size_t imageBytes = stride * static_cast<size_t>(height);
    HGLOBAL handle = GlobalAlloc(GHND, offset + imageBytes);
    if (!handle)
        return kReadNoMemory;
    auto* base = static_cast<uint8_t*>(GlobalLock(handle));
    if (!base) {
        GlobalFree(handle);
        return kReadNoMemory;
    }
    BITMAPINFOHEADER header{};
    header.biSize = kDibHeaderSize;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(bitCount);
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<uint32_t>(imageBytes);
    header.biClrUsed = static_cast<uint32_t>(DibColorCount(bitCount));
    std::memcpy(base, &header, sizeof header);
    // Entry i becomes i, i, i, 0, so a pixel value is its own grey level; the fourth byte is
    // already zero from GHND.
    for (int i = 0; i < DibColorCount(bitCount); ++i) {
        uint8_t* entry = base + kDibHeaderSize + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
    }
    m_handle = handle;
    m_base = base;
    m_pixels = base + offset;
    m_stride = stride;
    m_width = width;
    m_height = height;
    return kReadOk;
}

// Clearing the members keeps the destructor from freeing a handle the caller now owns; a second
// call returns null.
HGLOBAL DibBlock::Release() {
    HGLOBAL handle = m_handle;
    if (handle)
        GlobalUnlock(handle);
    m_handle = nullptr;
    m_base = m_pixels = nullptr;
    return handle;
}

void StoreHandle(void* readBlock, HGLOBAL handle) {
    std::memcpy(readBlock, &handle, sizeof handle);
}

void SwapRedBlue(uint8_t* row, int width) {
    for (int x = 0; x < width; ++x, row += 3) {
        const uint8_t t = row[0];
        row[0] = row[2];
        row[2] = t;
    }
}

} // namespace imageio
