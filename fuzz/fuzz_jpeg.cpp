// Fuzz entry for the Jpeg reader: any bytes must give a clean result or a valid bitmap.
#include "jpegread.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL handle = nullptr;
    const int result = imageio::DecodeJpegMemory(data, size, &handle);
    if (result == imageio::kReadOk) {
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
    } else if (handle) {
        std::abort(); // a failure must not hand out a block
    }
    return 0;
}
