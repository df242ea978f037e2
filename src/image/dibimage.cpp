/*
 * Reads tif, bmp and jpg files through reader libraries loaded at run time and turns the result
 * into two forms of the same picture: a 24-bit bottom-up bitmap block and an array of rows from
 * the top down. Load calls LoadImageFile and then normalise, which fills both. ScaleDibForDisplay
 * later shrinks only the block and leaves the rows at full size, while PaintDib draws whatever
 * block it is given. Grey conversion and expansion have AVX2 and portable paths that must produce
 * the same bytes.
 */
#include "image/dibimage.h"

#include "platform/dynlib.h"
#include "platform/msgbox.h"
#include "platform/programlayout.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sys/mman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const char* const kMsgNoMemory = "cannot locate memory!";
const char* const kMsgLockFailed = "error locking memory!";
const char* const kMsgRowsFailed = "系统申请内存空间失败！";

// With `report` false the failure stays silent and the caller learns of it from the return value
// alone.
void tell(bool report, const char* text) {
    if (report)
        AfxMessageBox(QString::fromUtf8(text));
}

using ReadImageFn = int (*)(void* readBlock, const char* path);

} // namespace

bool DibImage::PageBuffer::allocate(size_t bytes) {
    reset();
    // mmap refuses a length of zero, so at least one byte is asked for. Anonymous pages arrive
    // zeroed, which leaves the padding at the end of each row zero without a separate fill.
    void* p = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED)
        return false;
    // Huge pages: a page scan's rows are tens of megabytes written once.
    madvise(p, bytes, MADV_HUGEPAGE);
    m_data = static_cast<uint8_t*>(p);
    // munmap in reset needs the length that was mapped, including the substitute 1.
    m_size = bytes ? bytes : 1;
    return true;
}

void DibImage::PageBuffer::reset() {
    if (m_data)
        munmap(m_data, m_size);
    // Clearing the pointer makes a repeated reset harmless.
    m_data = nullptr;
    m_size = 0;
}

namespace {

// The three products of the grey formula for every byte value, computed exactly as the
// formula computes them, so a pixel costs two additions and no branch.
struct GreyTable {
    double blue[256], green[256], red[256];
    GreyTable() {
        for (int v = 0; v < 256; ++v) {
            blue[v] = 0.4 * v;
            green[v] = 0.8 * v;
            red[v] = 0.3 * v;
        }
    }
};
const GreyTable g_greyTable;

} // namespace

namespace {

// Grey is 0.4 blue + 0.8 green - 0.3 red. White gives 102 + 204 - 76.5 = 229.5 and is cut to 229;
// pure red falls below zero and becomes 0; full blue and green give 306 and become 255.
void greyRowPortable(uint8_t* row, int width, bool redFirst) {
    const GreyTable& t = g_greyTable;
    // The blue factor applies to byte 0 in blue-first pixels and to byte 2 in red-first ones; red
    // takes the other end.
    const int first = redFirst ? 2 : 0, last = redFirst ? 0 : 2;
    for (int x = 0; x < width; ++x, row += 3) {
        const double g = t.blue[row[first]] + t.green[row[1]] - t.red[row[last]];
        // The cast cuts towards zero, as the truncating conversion in greyFour does; rounding here
        // would make the two paths differ.
        int grey = static_cast<int>(g);
        grey = grey < 0 ? 0 : grey > 255 ? 255 : grey;
        row[0] = row[1] = row[2] = static_cast<uint8_t>(grey);
    }
}

#if defined(__x86_64__)
// Four pixels of twelve bytes to their grey levels, each three times, with the same double
// operations as the formula. Only AVX2 is enabled here, not FMA, so multiply and add stay two
// roundings.
__attribute__((target("avx2"))) inline __m128i greyFour(__m128i pixels, __m128i takeBlue,
                                                        __m128i takeRed) {
    // Picks bytes 1, 4, 7 and 10, the greens of four pixels, into the low byte of four 32-bit
    // lanes; -1 writes zero, so each lane holds a plain integer.
    const __m128i takeGreen =
        _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    // Repeats the low byte of each lane three times, which fills twelve bytes and leaves the top
    // four zero.
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -1, -1, -1, -1);
    const __m256d b =
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(pixels, takeBlue)), _mm256_set1_pd(0.4));
    const __m256d g =
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(pixels, takeGreen)), _mm256_set1_pd(0.8));
    const __m256d r =
        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_shuffle_epi8(pixels, takeRed)), _mm256_set1_pd(0.3));
    // Adding before subtracting follows the portable version; another order could round
    // differently and change a grey level.
    __m128i grey = _mm256_cvttpd_epi32(_mm256_sub_pd(_mm256_add_pd(b, g), r));
    // The limits must be applied before the shuffle, which keeps just the low byte: 306 would
    // otherwise turn into 50.
    grey = _mm_min_epi32(_mm_max_epi32(grey, _mm_setzero_si128()), _mm_set1_epi32(255));
    return _mm_shuffle_epi8(grey, spread);
}

// Eight pixels a step.
__attribute__((target("avx2"))) void greyRowAvx2(uint8_t* row, int width, bool redFirst) {
    const __m128i first = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i third =
        _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    // The mask named for blue moves to the third byte when red comes first; the arithmetic in
    // greyFour stays the same.
    const __m128i takeBlue = redFirst ? third : first;
    const __m128i takeRed = redFirst ? first : third;
    auto four = [&](__m128i pixels) { return greyFour(pixels, takeBlue, takeRed); };
    int x = 0;
    // Each step reads 28 bytes for 24, so it stops while the row still has that much.
    for (; x + 10 <= width; x += 8) {
        // A row of 10 pixels has 30 bytes, so one step may read 28 of them; the 2 pixels left over
        // go to the portable loop. With 20 pixels two steps run and 4 are left.
        uint8_t* p = row + 3 * size_t(x);
        const __m128i low = four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i high = four(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)));
        // Each half is stored as eight bytes and then four. A full sixteen-byte store of the
        // second half would put zeros over the next pixels, which have not been converted yet.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), low);
        const int lowTail = _mm_extract_epi32(low, 2);
        std::memcpy(p + 8, &lowTail, 4);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), high);
        const int highTail = _mm_extract_epi32(high, 2);
        std::memcpy(p + 20, &highTail, 4);
    }
    greyRowPortable(row + 3 * size_t(x), width - x, redFirst);
}

// Sixteen grey bytes to forty-eight bytes of pixels a step; returns how many pixels it did.
__attribute__((target("avx2"))) int expandGreyAvx2(const uint8_t* src, uint8_t* dst, int width) {
    // Sixteen bytes hold five whole pixels and one byte, so pixel 5 is split between the first and
    // second masks and pixel 10 between the second and third.
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int x = 0;
    // A step reads exactly 16 bytes and writes exactly 48, so unlike the grey conversion it needs
    // no spare pixels at the end of the row.
    for (; x + 16 <= width; x += 16) {
        const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        auto* out = reinterpret_cast<__m128i*>(dst + 3 * size_t(x));
        _mm_storeu_si128(out, _mm_shuffle_epi8(grey, first));
        _mm_storeu_si128(out + 1, _mm_shuffle_epi8(grey, second));
        _mm_storeu_si128(out + 2, _mm_shuffle_epi8(grey, third));
    }
    return x;
}
#endif

} // namespace

// `dst` must not overlap `src`: three bytes are written for each one read, so writing would
// overtake the unread pixels.
void ExpandGreyRow(const uint8_t* src, uint8_t* dst, int width) {
    int x = 0;
#if defined(__x86_64__)
    // The processor is asked once, at the first call, and the answer is kept.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        x = expandGreyAvx2(src, dst, width);
#endif
    // Four-byte stores, each overwriting the spare byte of the one before; the last pixel goes
    // byte by byte so nothing lands past the row.
    for (; x + 1 < width; ++x) {
        // A grey of 0x80 becomes 0x808080. In little-endian memory the zero top byte comes last,
        // where the next store covers it.
        const uint32_t v = src[x] * 0x010101u;
        std::memcpy(dst + 3 * size_t(x), &v, 4);
    }
    if (x < width)
        dst[3 * size_t(x)] = dst[3 * size_t(x) + 1] = dst[3 * size_t(x) + 2] = src[x];
}

// Works in place and touches just the 3 * width pixel bytes, not the row's padding.
void GreyRow(uint8_t* row, int width, bool redFirst) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        greyRowAvx2(row, width, redFirst);
        return;
    }
#endif
    greyRowPortable(row, width, redFirst);
}

// Leaves an empty image that can be loaded again. Load calls this first and after each of its
// failures, so a failed load keeps nothing of the old picture or the new one.
void DibImage::Free() {
    if (m_hDib) {
        GlobalFree(m_hDib);
        m_hDib = nullptr;
    }
    m_palette.reset();
    m_readBlock.reset();
    m_header.reset();
    m_rowBuffer.reset();
    // The row pointers lead into m_rowBuffer and must not outlive it.
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_rowsWidth = m_rowsHeight = 0;
}

// Returns a memory handle that the caller then owns, or null on failure. The messages here appear
// whatever `report` was given to Load.
HGLOBAL LoadImageFile(void* readBlock, const char* path, int* readerKind) {
    const std::string name = path ? path : "";
    // Only the last three characters count, in lower case: "A.JPG" gives "jpg", while "a.jpeg"
    // gives "peg", matches no reader and ends at the library message below.
    std::string ending;
    if (name.size() >= 3)
        for (char c : name.substr(name.size() - 3))
            ending += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // A bare library name, as the loader would complete it.
    const char* library = nullptr;
    int kind = kReaderBgr;
    if (ending == "tif") {
        library = runtime_library::kTiffReader;
    } else if (ending == "bmp") {
        library = runtime_library::kBmpReader;
        kind = kReaderRgb;
    } else if (ending == "jpg") {
        library = runtime_library::kJpegReader;
    }
    // Set before the library is loaded, so the caller has the byte order even when loading fails.
    if (readerKind)
        *readerKind = kind;

    HMODULE module = library ? LoadLibrary(library) : nullptr;
    if (!module) {
        AfxMessageBox(QStringLiteral("can find the dll"));
        return nullptr;
    }
    auto readImage = reinterpret_cast<ReadImageFn>(GetProcAddress(module, "ReadImage"));
    if (!readImage) {
        FreeLibrary(module);
        AfxMessageBox(QStringLiteral("cannot load the function"));
        return nullptr;
    }
    // Without a read block the reader is not called and -1 leads to the failure return.
    const int result = readBlock ? readImage(readBlock, path) : -1;
    // The library can go as soon as the call is over, on failure too, because the picture lies in
    // a global memory block.
    FreeLibrary(module);
    if (result != 0)
        return nullptr;
    HGLOBAL handle = nullptr;
    // The reader leaves the picture's handle in the first bytes of the block; memcpy takes it out
    // without relying on the block's alignment.
    std::memcpy(&handle, readBlock, sizeof handle);
    return handle;
}

bool DibImage::Load(const char* path, bool greyDisplay, bool report) {
    Free();
    // The block starts zeroed, so a reader that reports success without writing a handle yields
    // null, which counts as a failed load.
    m_readBlock.reset(new (std::nothrow) uint8_t[kReadBlockSize]());
    m_header.reset(new (std::nothrow) BITMAPINFOHEADER{});
    m_palette.reset(new (std::nothrow) DibPalette);
    if (!m_readBlock || !m_header || !m_palette) {
        tell(report, kMsgNoMemory);
        Free();
        return false;
    }
    int readerKind = kReaderBgr;
    // From here the handle belongs to this object, and Free releases it on the failure paths
    // below.
    m_hDib = LoadImageFile(m_readBlock.get(), path, &readerKind);
    if (!m_hDib) {
        Free();
        return false;
    }
    auto* block = static_cast<uint8_t*>(GlobalLock(m_hDib));
    if (!block) {
        tell(report, kMsgLockFailed);
        Free();
        return false;
    }
    if (!normalise(block, readerKind, greyDisplay, report)) {
        Free();
        return false;
    }
    // A palette comes only from a colour table, and the block now has none.
    return true;
}

// Called with the block locked; returns with it unlocked.
bool DibImage::normalise(uint8_t* block, int readerKind, bool greyDisplay, bool report) {
    const size_t blockSize = GlobalSize(m_hDib);
    // The header is copied only once the block is known to be large enough to contain it.
    if (blockSize < kDibHeaderSize) {
        GlobalUnlock(m_hDib);
        return false;
    }
    std::memcpy(m_header.get(), block, kDibHeaderSize);
    const int w = m_header->biWidth;
    const int h = m_header->biHeight;
    const int bits = m_header->biBitCount;
    // Only what the readers promise: 8 or 24 bits, uncompressed, bottom-up, and all there.
    bool usable = (bits == 8 || bits == 24) && m_header->biCompression == BI_RGB && w > 0 &&
                  h > 0 && uint64_t(w) * uint64_t(h) <= kMaxDibPixels;
    const size_t srcOffset = DibPixelOffset(bits);
    // The stride stays 0 for a rejected header; the `usable &&` on the next line then keeps it
    // from becoming a divisor.
    const size_t srcStride = usable ? DibStride(w, bits) : 0;
    // Dividing the space by the stride cannot overflow as a product could: 800 bytes at a stride
    // of 8 hold 100 rows, so a header claiming 101 is refused.
    usable = usable && blockSize >= srcOffset && (blockSize - srcOffset) / srcStride >= size_t(h);
    if (!usable) {
        GlobalUnlock(m_hDib);
        return false;
    }

    // The rows share the stride of the 24-bit block, so a whole row, padding included, can be
    // copied between them.
    const size_t stride24 = DibStride(w, 24);
    const size_t imageBytes = stride24 * size_t(h);
    bool rowsOk = m_rowBuffer.allocate(imageBytes);
    if (rowsOk) {
        // resize throws where the other allocations return null; catching it here leads to the
        // same message and return.
        try {
            m_rows.resize(size_t(h));
        } catch (const std::bad_alloc&) {
            rowsOk = false;
        }
    }
    if (!rowsOk) {
        tell(report, kMsgRowsFailed);
        GlobalUnlock(m_hDib);
        return false;
    }
    // Row 0 is the top of the picture, whereas the block starts with the bottom row.
    for (int y = 0; y < h; ++y)
        m_rows[size_t(y)] = m_rowBuffer.get() + size_t(y) * stride24;
    m_rowsWidth = w;
    m_rowsHeight = h;

    uint8_t* const pixels = block + srcOffset;
    const size_t newSize = kDibHeaderSize + imageBytes;
    // The header now describes the 24-bit result; it reaches the block only at the end of each
    // successful path.
    m_header->biBitCount = 24;
    m_header->biClrUsed = 0;
    m_header->biSizeImage = static_cast<uint32_t>(imageBytes);

    if (bits == 8) {
        // The 24-bit block is written beside the 8-bit one, each row while it is in cache, and
        // then takes its place; growing the old block would mean copying every row again.
        HGLOBAL wide = GlobalAlloc(GMEM_MOVEABLE, newSize);
        auto* out = wide ? static_cast<uint8_t*>(GlobalLock(wide)) : nullptr;
        if (!out) {
            tell(report, wide ? kMsgLockFailed : kMsgRowsFailed);
            if (wide)
                GlobalFree(wide);
            GlobalUnlock(m_hDib);
            return false;
        }
        std::memcpy(out, m_header.get(), kDibHeaderSize);
        // Going from the last row up to the first walks the block forwards in memory. With h = 3,
        // y = 2 reads block row 0 and y = 0 reads block row 2.
        for (int y = h - 1; y >= 0; --y) {
            uint8_t* row = m_rows[size_t(y)];
            ExpandGreyRow(pixels + size_t(h - 1 - y) * srcStride, row, w);
            std::memcpy(out + kDibHeaderSize + size_t(h - 1 - y) * stride24, row, stride24);
        }
        GlobalUnlock(wide);
        GlobalUnlock(m_hDib);
        // The old block is released only after the new one is complete, so each failure above
        // still leaves m_hDib valid for Free.
        GlobalFree(m_hDib);
        m_hDib = wide;
        return true;
    }

    const bool swap = readerKind == kReaderRgb;
    for (int y = h - 1; y >= 0; --y) {
        uint8_t* src = pixels + size_t(h - 1 - y) * srcStride;
        uint8_t* dst = m_rows[size_t(y)];
        std::memcpy(dst, src, stride24);
        // Blue-first pixels wanted in colour are already right, so the block row needs no writing
        // back.
        if (!swap && !greyDisplay)
            continue;
        if (greyDisplay) {
            // The byte order is passed to the formula and no swap follows, since the three bytes
            // of a grey pixel are equal.
            GreyRow(dst, w, swap);
        } else {
            for (uint8_t* p = dst; p < dst + 3 * size_t(w); p += 3)
                std::swap(p[0], p[2]);
        }
        // The block row gets the same bytes now, while both rows are in cache, so the block
        // needs no second pass.
        std::memcpy(src, dst, stride24);
    }
    if (blockSize == newSize) {
        std::memcpy(block, m_header.get(), kDibHeaderSize);
        GlobalUnlock(m_hDib);
        return true;
    }
    // A library gave more than the bitmap needs: trim the block to the bitmap.
    GlobalUnlock(m_hDib);
    // The block may move when it is resized, so it is unlocked first, and the old pointer is
    // replaced by a new lock afterwards.
    if (!GlobalReAlloc(m_hDib, newSize, GMEM_MOVEABLE) || GlobalSize(m_hDib) < newSize) {
        tell(report, kMsgRowsFailed);
        return false;
    }
    block = static_cast<uint8_t*>(GlobalLock(m_hDib));
    if (!block) {
        tell(report, kMsgLockFailed);
        return false;
    }
    std::memcpy(block, m_header.get(), kDibHeaderSize);
    GlobalUnlock(m_hDib);
    return true;
}

// Returns the number of lines the device call reports, or 0 when nothing could be drawn.
int PaintDib(CDC* dc, HGLOBAL block, const RECT& dest, const BITMAPINFOHEADER* header,
             const RECT& source, const DibPalette* palette) {
    if (!dc || !block || !header)
        return 0;
    const int w = header->biWidth;
    const int h = header->biHeight;
    const size_t offset = DibPixelOffset(header->biBitCount);
    // Never read past the block, whatever the header says.
    if (w <= 0 || h <= 0 || GlobalSize(block) < offset ||
        (GlobalSize(block) - offset) / DibStride(w, header->biBitCount) < size_t(h))
        return 0;
    auto* base = static_cast<const uint8_t*>(GlobalLock(block));
    if (!base)
        return 0;
    // Every device here is true colour, where a background palette changes nothing.
    (void)palette;
    // This mode drops surplus rows and columns when shrinking and does not blend them.
    dc->SetStretchBltMode(COLORONCOLOR);
    const int destW = dest.right - dest.left, destH = dest.bottom - dest.top;
    const int srcW = source.right - source.left, srcH = source.bottom - source.top;
    int lines;
    // Equal sizes are copied without stretching. SetDIBitsToDevice counts the source row of a
    // bottom-up bitmap from its lower edge, hence h - source.bottom: a whole image 400 high gives
    // 0.
    if (destW == srcW && destH == srcH)
        lines = dc->SetDIBitsToDevice(dest.left, dest.top, srcW, srcH, source.left,
                                      h - source.bottom, 0, static_cast<unsigned>(h), base + offset,
                                      header, DIB_RGB_COLORS);
    else
        lines = dc->StretchDIBits(dest.left, dest.top, destW, destH, source.left, source.top, srcW,
                                  srcH, base + offset, header, DIB_RGB_COLORS, SRCCOPY);
    GlobalUnlock(block);
    return lines;
}

// Samples from the full-size rows and not from the block, so calling it again loses no further
// detail.
DisplayCopyResult ScaleDibForDisplay(DibImage& image) {
    if (!image.m_hDib || !image.m_header || image.m_rows.empty())
        return kDisplayCopyNoImage;
    // 64-bit values keep the products below from overflowing. A 1280 by 800 image gives a height
    // of 800 * 640 / 1280 = 400.
    const int64_t w = image.m_rowsWidth;
    const int64_t h = image.m_rowsHeight;
    // A strip wider than 640 times its height still gets one line.
    const int64_t displayHeight = std::max<int64_t>(1, h * kDisplayWidth / w);
    if (uint64_t(displayHeight) * kDisplayWidth > kMaxDibPixels)
        return kDisplayCopyNoMemory;
    const int H = static_cast<int>(displayHeight);
    const size_t stride = DibStride(kDisplayWidth, 24);
    std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[stride * size_t(H)]());
    if (!rows)
        return kDisplayCopyNoMemory;

    // Byte offsets of the source columns, worked out once for all rows. With w = 1280 the last
    // entry is 1279 * 639 / 640 = 1277, so the index stays inside the row.
    size_t column[kDisplayWidth];
    for (int x = 0; x < kDisplayWidth; ++x)
        column[x] = size_t((w - 1) * x / kDisplayWidth) * 3;
    for (int y = 0; y < H; ++y) {
        const uint8_t* src = image.m_rows[size_t((h - 1) * y / H)];
        uint8_t* dst = rows.get() + size_t(y) * stride;
        for (int x = 0; x < kDisplayWidth; ++x, dst += 3)
            std::memcpy(dst, src + column[x], 3);
    }

    const size_t blockSize = kDibHeaderSize + stride * size_t(H);
    // A failed resize matters only if the block is too small; one that is already large enough
    // still takes the copy.
    if (!GlobalReAlloc(image.m_hDib, blockSize, GMEM_MOVEABLE) &&
        GlobalSize(image.m_hDib) < blockSize)
        return kDisplayCopyNoMemory;
    auto* block = static_cast<uint8_t*>(GlobalLock(image.m_hDib));
    if (!block)
        return kDisplayCopyLockFailed;
    // Changed only after the last failure return. From here the header gives the display size,
    // while m_rowsWidth and m_rowsHeight still give the full one.
    BITMAPINFOHEADER& header = *image.m_header;
    header.biWidth = kDisplayWidth;
    header.biHeight = H;
    header.biSizeImage = static_cast<uint32_t>(stride * size_t(H));
    // The block's own header follows too, so the block never claims more rows than it has.
    std::memcpy(block, &header, kDibHeaderSize);
    for (int y = 0; y < H; ++y)
        std::memcpy(block + kDibHeaderSize + size_t(H - 1 - y) * stride,
                    rows.get() + size_t(y) * stride, stride);
    GlobalUnlock(image.m_hDib);
    return kDisplayCopyDone;
}
