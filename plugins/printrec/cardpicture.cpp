/*
 * Loads a card picture through a reader library chosen by the file's ending and returns it as a
 * 24-bit, bottom-up bitmap no larger than the given limits. ReadCardPicture opens the library,
 * calls its ReadImage, takes ownership of the handle left in the read block and checks the header
 * against the real block size before touching a pixel. It then averages the pixels down into its
 * own buffer. Any failure on the way returns a picture without pixels.
 */
#include "cardpicture.h"

#include "memblock.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace printrec {
namespace {

using ReadImageFn = int (*)(void* readBlock, const char* path);

// Asks the dynamic linker which file contains ReadCardPicture and strips the name. The result is
// empty when the lookup fails or the path has no slash, and openReader then uses the normal
// library search.
std::string ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ReadCardPicture), &info) == 0 || !info.dli_fname)
        return {};
    std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Beside this library first, as the program looks in its own folder first.
void* openReader(const char* name) {
    const std::string folder = ownFolder();
    if (!folder.empty())
        if (void* h = dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL))
            return h;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

struct Library {
    void* handle;
    ~Library() {
        if (handle)
            dlclose(handle);
    }
};

// Owns the handle from the reader. It unlocks before freeing, and unlocks only if the lock
// succeeded.
struct Block {
    HGLOBAL handle = nullptr;
    uint8_t* base = nullptr;
    ~Block() {
        if (base)
            GlobalUnlock(handle);
        if (handle)
            GlobalFree(handle);
    }
};

} // namespace

// Compares the last three characters without regard to case, and no dot is required. A name ending
// in .jpeg gives "peg" and so has no reader.
const char* ReaderForPath(const char* path) {
    if (!path)
        return nullptr;
    const size_t length = std::strlen(path);
    if (length < 3)
        return nullptr;
    std::string ending;
    for (size_t i = length - 3; i < length; ++i)
        ending += static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
    if (ending == "tif")
        return "tifdll32.so";
    if (ending == "bmp")
        return "bmpdll32.so";
    if (ending == "jpg")
        return "jpgdll32.so";
    return nullptr;
}

CardPicture ReadCardPicture(const char* path, int maxWidth, int maxHeight) {
    CardPicture picture;
    const char* readerName = ReaderForPath(path);
    if (!readerName || maxWidth <= 0 || maxHeight <= 0)
        return picture;
    // Declared before the Block below, so it is destroyed after it: the picture's memory is freed
    // while the reader is still loaded.
    Library reader{openReader(readerName)};
    if (!reader.handle)
        return picture;
    auto readImage = reinterpret_cast<ReadImageFn>(dlsym(reader.handle, "ReadImage"));
    if (!readImage)
        return picture;
    // Zeroed so that a reader which reports success without storing a handle leaves a null one,
    // caught below.
    uint8_t readBlock[kReadBlockSize] = {};
    if (readImage(readBlock, path) != 0)
        return picture;
    Block block;
    std::memcpy(&block.handle, readBlock, sizeof block.handle);
    if (!block.handle)
        return picture;
    block.base = static_cast<uint8_t*>(GlobalLock(block.handle));
    if (!block.base)
        return picture;

    // Trust only what the readers promise, and check that the rows are all there.
    const size_t blockSize = GlobalSize(block.handle);
    if (blockSize < kDibHeaderSize)
        return picture;
    BITMAPINFOHEADER source;
    std::memcpy(&source, block.base, kDibHeaderSize);
    const int w = source.biWidth;
    const int h = source.biHeight;
    const int bits = source.biBitCount;
    if ((bits != 8 && bits != 24) || source.biCompression != BI_RGB || w <= 0 || h <= 0 ||
        uint64_t(w) * uint64_t(h) > kMaxDibPixels)
        return picture;
    const size_t offset = DibPixelOffset(bits);
    const size_t stride = DibStride(w, bits);
    // Dividing the space by the stride avoids multiplying stride by height, and the first test
    // keeps the subtraction from wrapping.
    if (blockSize < offset || (blockSize - offset) / stride < size_t(h))
        return picture;
    const uint8_t* pixels = block.base + offset;
    // The BMP reader hands its colour pixels over red first.
    const bool redFirst = std::strcmp(readerName, "bmpdll32.so") == 0;

    // Target size: the picture's own, or averaged down to fit the printed size.
    int tw = w, th = h;
    if (w > maxWidth || h > maxHeight) {
        // The smaller ratio makes both sides fit and keeps the proportions: 1000 x 500 into 400 x
        // 400 gives 0.4, so 400 x 200. A very thin picture would round to 0 on one side, hence the
        // minimum of 1.
        const double k = std::min(double(maxWidth) / w, double(maxHeight) / h);
        tw = std::max(1, int(w * k));
        th = std::max(1, int(h * k));
    }
    const size_t outStride = DibStride(tw, 24);
    try {
        picture.bits.assign(outStride * size_t(th), 0);
    } catch (const std::bad_alloc&) {
        picture.bits.clear();
        return picture;
    }
    // Each target pixel averages the source pixels of its box; rows stay bottom first.
    for (int ty = 0; ty < th; ++ty) {
        // Neighbouring boxes meet without gap or overlap: 5 rows onto 2 gives rows 0-1 and 2-4.
        // The 64-bit product avoids overflow, and the minimum of one row keeps the divisor n above
        // zero. At unchanged size each box is a single pixel, which makes this a plain copy.
        const int y0 = int(int64_t(ty) * h / th);
        const int y1 = std::max(y0 + 1, int(int64_t(ty + 1) * h / th));
        uint8_t* out = picture.bits.data() + size_t(ty) * outStride;
        for (int tx = 0; tx < tw; ++tx) {
            const int x0 = int(int64_t(tx) * w / tw);
            const int x1 = std::max(x0 + 1, int(int64_t(tx + 1) * w / tw));
            uint64_t sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const uint8_t* row = pixels + size_t(y) * stride;
                for (int x = x0; x < x1; ++x) {
                    if (bits == 8) {
                        sum[0] += row[x], sum[1] += row[x], sum[2] += row[x];
                    } else {
                        const uint8_t* p = row + size_t(x) * 3;
                        // The sums are kept in blue, green, red order, so a red-first source has
                        // its outer bytes exchanged here.
                        sum[0] += redFirst ? p[2] : p[0];
                        sum[1] += p[1];
                        sum[2] += redFirst ? p[0] : p[2];
                    }
                }
            }
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            for (int c = 0; c < 3; ++c)
                out[size_t(tx) * 3 + size_t(c)] = static_cast<uint8_t>(sum[c] / n);
        }
    }
    picture.header.biSize = kDibHeaderSize;
    picture.header.biWidth = tw;
    picture.header.biHeight = th;
    picture.header.biPlanes = 1;
    picture.header.biBitCount = 24;
    picture.header.biCompression = BI_RGB;
    picture.header.biSizeImage = static_cast<uint32_t>(picture.bits.size());
    return picture;
}

} // namespace printrec
