#pragma once
// Building the bottom-up bitmap block that every reader hands back.
#include "dibheader.h"
#include "memblock.h"

#include <cstddef>
#include <cstdint>

namespace imageio {

/// Results of the readers: 0 is success, every other value a distinct failure.
enum ReadResult : int {
    kReadOk = 0,
    kReadBadArguments = 1,
    kReadCannotOpen = 2,
    kReadNotThisFormat = 3,
    kReadCorrupt = 4,
    kReadUnsupported = 5,
    kReadTooLarge = 6,
    kReadNoMemory = 7,
};

/// True when a width × height image at `bitCount` bits may be allocated at all.
bool DimensionsAcceptable(int64_t width, int64_t height, int bitCount);

/// A new movable block holding a bitmap of fixed size; freed unless released.
class DibBlock {
public:
    DibBlock() = default;
    ~DibBlock();
    DibBlock(const DibBlock&) = delete;
    DibBlock& operator=(const DibBlock&) = delete;

    /// Allocates a zeroed block for width × height at 8 or 24 bits, writes its header (and a
    /// grey ramp as the colour table for 8 bits) and keeps it locked. Checks the size cap first.
    ReadResult Create(int width, int height, int bitCount);

    /// Row `y` counted from the top of the picture (the block stores the bottom row first).
    uint8_t* TopDownRow(int y) const { return m_pixels + (m_height - 1 - y) * m_stride; }
    uint8_t* ColorTable() const { return m_base + kDibHeaderSize; }
    size_t Stride() const { return m_stride; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    /// Unlocks and gives the handle away; the block is no longer freed here.
    HGLOBAL Release();

private:
    HGLOBAL m_handle = nullptr;
    uint8_t* m_base = nullptr;
    uint8_t* m_pixels = nullptr;
    size_t m_stride = 0;
    int m_width = 0;
    int m_height = 0;
};

/// Puts the handle into the caller's read block, where the program looks for it.
void StoreHandle(void* readBlock, HGLOBAL handle);

/// Exchanges the first and third byte of each three-byte pixel.
void SwapRedBlue(uint8_t* row, int width);

} // namespace imageio
