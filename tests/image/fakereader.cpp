// A stand-in image library for tests: what it hands back is chosen by the file's name, so the
// program's handling of every kind of library answer can be exercised.
#include "dibheader.h"
#include "memblock.h"

#include <cstring>
#include <string>

namespace {

HGLOBAL makeBlock(int width, int height, int bits, size_t cutBytes = 0) {
    const size_t size =
        DibPixelOffset(bits) + DibStride(width, bits) * size_t(height < 0 ? -height : height);
    HGLOBAL h = GlobalAlloc(GHND, size - cutBytes);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = uint16_t(bits);
    std::memcpy(p, &header, sizeof header);
    GlobalUnlock(h);
    return h;
}

// The pixels of the grey-formula cases, each three bytes in the order the reader delivers.
const uint8_t kFormulaPixels[][3] = {{2, 43, 34}, {0, 0, 255}, {255, 255, 0}, {10, 10, 10}};

} // namespace

extern "C" __attribute__((visibility("default"))) int ReadImage(void* readBlock, const char* path) {
    const std::string p(path);
    const std::string name = p.substr(p.rfind('/') + 1);
    HGLOBAL h = nullptr;
    if (name.rfind("fail", 0) == 0)
        return 3;
    if (name.rfind("bits32", 0) == 0) {
        h = makeBlock(2, 2, 32);
    } else if (name.rfind("bits1", 0) == 0) {
        h = makeBlock(8, 2, 1);
    } else if (name.rfind("topdown", 0) == 0) {
        h = makeBlock(3, -2, 24);
    } else if (name.rfind("short", 0) == 0) {
        h = makeBlock(3, 4, 24, 10); // the header claims more rows than the block holds
    } else if (name.rfind("grey3x2", 0) == 0) {
        // 8 bits, 3 wide: 4-byte rows; a colour table that is no grey ramp.
        h = makeBlock(3, 2, 8);
        auto* b = static_cast<uint8_t*>(GlobalLock(h));
        for (int i = 0; i < 256; ++i)
            b[40 + 4 * i] = uint8_t(255 - i);
        const size_t pixels = DibPixelOffset(8);
        const uint8_t bottom[] = {1, 2, 3}, top[] = {200, 100, 50};
        std::memcpy(b + pixels, bottom, 3);
        std::memcpy(b + pixels + 4, top, 3);
        GlobalUnlock(h);
    } else if (name.rfind("formula", 0) == 0) {
        h = makeBlock(4, 1, 24);
        auto* b = static_cast<uint8_t*>(GlobalLock(h));
        std::memcpy(b + 40, kFormulaPixels, sizeof kFormulaPixels);
        GlobalUnlock(h);
    } else {
        return 2;
    }
    std::memcpy(readBlock, &h, sizeof h);
    return 0;
}
