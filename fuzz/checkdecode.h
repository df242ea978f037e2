#pragma once
// What every reader's fuzz entry demands of a decode: a clean failure hands out no block, and a
// success hands out a block holding every byte its header claims.
#include "dibblock.h"

#include <cstdint>
#include <cstdlib>

inline void CheckDecodeResult(int result, HGLOBAL handle)
{
    if (result != imageio::kReadOk) {
        if (handle)
            std::abort();
        return;
    }
    // Touch the whole bitmap, so a block smaller than its header claims is caught.
    const auto* base = static_cast<const uint8_t*>(GlobalLock(handle));
    BITMAPINFOHEADER header;
    __builtin_memcpy(&header, base, sizeof header);
    const size_t bytes = DibPixelOffset(header.biBitCount) +
                         DibStride(header.biWidth, header.biBitCount) * size_t(header.biHeight);
    if (GlobalSize(handle) < bytes)
        std::abort();
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < bytes; i += 61)
        sum = static_cast<uint8_t>(sum + base[i]);
    sum = static_cast<uint8_t>(sum + base[bytes - 1]);
    GlobalUnlock(handle);
    GlobalFree(handle);
}
