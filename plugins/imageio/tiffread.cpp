/*
 * Decodes the first image of a TIFF, from memory or a file, into a bitmap block using libtiff.
 * Both entry points check the leading bytes and give openAndDecode a function that opens their
 * kind of input; it silences the library, opens the TIFF, runs decode and closes the TIFF again.
 * Decode reads the tags, picks a Layout, allocates the block and passes it to the strip, tile or
 * RGBA reader. The block is released to the caller only when that reader succeeds; otherwise it is
 * freed.
 */
#include "tiffread.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>

namespace imageio {
namespace {

// No single buffer libtiff allocates for a card scan comes near this.
constexpr tmsize_t kMaxLibraryAlloc = 512 * 1024 * 1024;

// A nonzero result tells libtiff that the message has been dealt with, so it does not go on to the
// process-wide handler.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The change holds for the whole process, so other users of libtiff in it lose those messages too.
// The once flag lets several threads decode at the same time without racing on the handlers.
void silenceLibraryOnce() {
    // Codec errors reported without a TIFF handle reach the process-wide handlers.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// A read position over bytes that the caller owns and must keep alive until the TIFF is closed.
struct MemoryFile {
    const uint8_t* data;
    toff_t size;
    toff_t pos = 0;
};

// Reading at or past the end gives 0, and a read across the end is cut short: with size 10 and
// position 8, a request for 4 bytes returns 2.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n < 0 || f->pos >= f->size)
        return 0;
    const toff_t count = std::min<toff_t>(static_cast<toff_t>(n), f->size - f->pos);
    std::memcpy(buf, f->data + f->pos, count);
    f->pos += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
// Offsets are unsigned, so a negative one arrives as a huge value and is refused, as is a sum that
// wraps round. A position beyond the end is allowed; memRead then returns 0.
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    if (off > UINT64_MAX / 2 || base + off < base)
        return static_cast<toff_t>(-1);
    f->pos = base + off;
    return f->pos;
}
int memClose(thandle_t) {
    return 0;
}
toff_t memSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->size;
}
// Returning 0 means no mapping is available, so the library goes through memRead.
int memMap(thandle_t, void**, toff_t*) {
    return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

// How decoded samples reach the block: copied, inverted, reordered from RGB to BGR, or assembled
// by libtiff's RGBA interface when they do not come as whole pixels.
enum class Layout { Grey, MinIsWhite, Rgb, ViaRgba };

// Copies one decoded span of `width` pixels into a block row at column `x`.
void putPixels(Layout layout, const uint8_t* src, uint8_t* row, int x, int width) {
    switch (layout) {
    case Layout::Grey:
        std::memcpy(row + x, src, static_cast<size_t>(width));
        break;
    // Here 0 means white, so values are inverted to suit the block's grey ramp: 0 becomes 255 and
    // 200 becomes 55.
    case Layout::MinIsWhite:
        for (int i = 0; i < width; ++i)
            row[x + i] = static_cast<uint8_t>(255 - src[i]);
        break;
    case Layout::Rgb: {
        uint8_t* dst = row + 3 * x;
        for (int i = 0; i < width; ++i, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
        break;
    }
    // Nothing to copy: decode sends this layout to readViaRgba, which fills the rows itself.
    case Layout::ViaRgba:
        break;
    }
}

// Decodes strip by strip into one reused buffer and copies each row to its place in the block.
ReadResult readStrips(TIFF* tif, Layout layout, int spp, DibBlock& block) {
    uint32_t rowsPerStrip = 0;
    if (!TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip) || rowsPerStrip == 0)
        return kReadCorrupt;
    // Without the tag, libtiff's default is the largest 32-bit value, meaning a single strip.
    // Clamping to the height keeps the buffer to the real picture and lets the value fit an int.
    rowsPerStrip = std::min<uint32_t>(rowsPerStrip, static_cast<uint32_t>(block.Height()));
    const tmsize_t scanline = TIFFScanlineSize(tif);
    const size_t rowBytes = static_cast<size_t>(block.Width()) * static_cast<size_t>(spp);
    // putPixels reads rowBytes from each decoded row, so a shorter scanline would make it read
    // beyond the row.
    if (scanline <= 0 || static_cast<size_t>(scanline) < rowBytes)
        return kReadCorrupt;
    std::vector<uint8_t> strip;
    try {
        strip.resize(static_cast<size_t>(scanline) * rowsPerStrip);
    } catch (const std::bad_alloc&) {
        return kReadNoMemory;
    }
    const int height = block.Height();
    for (int y = 0; y < height; y += static_cast<int>(rowsPerStrip)) {
        // The last strip may be shorter: at height 100 with 30 rows per strip, the strip at row 90
        // supplies 10.
        const int rows = std::min<int>(static_cast<int>(rowsPerStrip), height - y);
        const uint32_t index = TIFFComputeStrip(tif, static_cast<uint32_t>(y), 0);
        const tmsize_t want = scanline * rows;
        // A short read counts as corrupt, and so does the library's error value of -1, because the
        // comparison is signed.
        if (TIFFReadEncodedStrip(tif, index, strip.data(), want) < want)
            return kReadCorrupt;
        for (int r = 0; r < rows; ++r)
            putPixels(layout, strip.data() + r * scanline, block.TopDownRow(y + r), 0,
                      block.Width());
    }
    return kReadOk;
}

// Works like readStrips, but each tile covers only part of a row, so putPixels also gets a
// starting column.
ReadResult readTiles(TIFF* tif, Layout layout, int spp, DibBlock& block) {
    uint32_t tileW = 0, tileH = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW) ||
        !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH) || tileW == 0 || tileH == 0)
        return kReadCorrupt;
    const tmsize_t tileBytes = TIFFTileSize(tif);
    const uint64_t tileRow = uint64_t{tileW} * static_cast<uint64_t>(spp);
    // Rows are taken from the buffer tileRow bytes apart, so the tile must hold tileH of them.
    if (tileBytes <= 0 || static_cast<uint64_t>(tileBytes) < tileRow * tileH)
        return kReadCorrupt;
    std::vector<uint8_t> tile;
    try {
        tile.resize(static_cast<size_t>(tileBytes));
    } catch (const std::bad_alloc&) {
        return kReadNoMemory;
    }
    const auto width = static_cast<uint32_t>(block.Width());
    const auto height = static_cast<uint32_t>(block.Height());
    for (uint32_t ty = 0; ty < height; ty += tileH) {
        for (uint32_t tx = 0; tx < width; tx += tileW) {
            const uint32_t index = TIFFComputeTile(tif, tx, ty, 0, 0);
            if (TIFFReadEncodedTile(tif, index, tile.data(), tileBytes) < tileBytes)
                return kReadCorrupt;
            // Tiles at the right and bottom edges are stored at full size, and the part outside
            // the picture is dropped: at width 1000 with tiles of 256, the one at column 768
            // supplies 232 columns.
            const uint32_t rows = std::min(tileH, height - ty);
            const uint32_t cols = std::min(tileW, width - tx);
            for (uint32_t r = 0; r < rows; ++r)
                putPixels(layout, tile.data() + r * tileRow, block.TopDownRow(int(ty + r)), int(tx),
                          int(cols));
        }
    }
    return kReadOk;
}

// Subsampled YCbCr or planes stored apart: let the library assemble RGBA rows.
ReadResult readViaRgba(TIFF* tif, DibBlock& block) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message))
        return kReadUnsupported;
    TIFFRGBAImage img{};
    if (!TIFFRGBAImageBegin(&img, tif, 0, message))
        return kReadCorrupt;
    std::vector<uint32_t> raster;
    ReadResult result = kReadOk;
    try {
        raster.resize(static_cast<size_t>(block.Width()) * static_cast<size_t>(block.Height()));
    } catch (const std::bad_alloc&) {
        // Recorded rather than returned, because img has been set up and TIFFRGBAImageEnd must
        // still run.
        result = kReadNoMemory;
    }
    // Must be set before the Get call. The library otherwise puts the bottom row first, and the
    // loop below, which pairs raster row y with TopDownRow, would turn the picture upside down.
    img.req_orientation = ORIENTATION_TOPLEFT;
    if (result == kReadOk &&
        !TIFFRGBAImageGet(&img, raster.data(), static_cast<uint32_t>(block.Width()),
                          static_cast<uint32_t>(block.Height())))
        result = kReadCorrupt;
    TIFFRGBAImageEnd(&img);
    if (result != kReadOk)
        return result;
    for (int y = 0; y < block.Height(); ++y) {
        const uint32_t* src = raster.data() + static_cast<size_t>(y) * block.Width();
        uint8_t* dst = block.TopDownRow(y);
        for (int x = 0; x < block.Width(); ++x, dst += 3) {
            // Each raster value packs four samples; the macros pick out the colours and alpha is
            // dropped.
            dst[0] = static_cast<uint8_t>(TIFFGetB(src[x]));
            dst[1] = static_cast<uint8_t>(TIFFGetG(src[x]));
            dst[2] = static_cast<uint8_t>(TIFFGetR(src[x]));
        }
    }
    return kReadOk;
}

ReadResult decode(TIFF* tif, HGLOBAL* out) {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, compression = 0;
    // These three have no usable default, so a file without them is corrupt. The tags after them
    // fall back to the standard's defaults; a missing bits-per-sample becomes 1 and is then
    // refused as unsupported.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        return kReadCorrupt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (bits != 8)
        return kReadUnsupported;

    Layout layout;
    int bitCount;
    // The sample count must match exactly, so grey or RGB with an extra alpha channel is
    // unsupported.
    if (spp == 1 &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        layout = photometric == PHOTOMETRIC_MINISBLACK ? Layout::Grey : Layout::MinIsWhite;
        bitCount = 8;
    } else if (spp == 3 && photometric == PHOTOMETRIC_RGB) {
        layout = planar == PLANARCONFIG_CONTIG ? Layout::Rgb : Layout::ViaRgba;
        bitCount = 24;
    } else if (spp == 3 && photometric == PHOTOMETRIC_YCBCR) {
        // The colour mode has to be set before a reader asks for scanline or tile sizes, since it
        // changes them from subsampled data to three bytes per pixel.
        if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG) {
            // The JPEG codec converts to RGB itself and then hands out whole pixels.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            layout = Layout::Rgb;
        } else {
            layout = Layout::ViaRgba;
        }
        bitCount = 24;
    } else {
        return kReadUnsupported;
    }
    if (!TIFFIsCODECConfigured(compression))
        return kReadUnsupported;
    // Tested on the full unsigned values, before they are narrowed to int for Create.
    if (!DimensionsAcceptable(width, height, bitCount))
        return kReadTooLarge;

    DibBlock block;
    if (const ReadResult r = block.Create(int(width), int(height), bitCount); r != kReadOk)
        return r;
    ReadResult result;
    if (layout == Layout::ViaRgba)
        result = readViaRgba(tif, block);
    else if (TIFFIsTiled(tif))
        result = readTiles(tif, layout, spp, block);
    else
        result = readStrips(tif, layout, spp, block);
    if (result == kReadOk)
        *out = block.Release();
    return result;
}

TIFFOpenOptions* quietOptions() {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxLibraryAlloc);
    }
    return opts;
}

// The byte order mark is II or MM, followed by 42 for classic TIFF or 43 for BigTIFF in that
// order: 42 is stored as 42, 0 after II and as 0, 42 after MM.
bool hasTiffMagic(const uint8_t* p, size_t n) {
    if (n < 4)
        return false;
    const bool little = p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0;
    const bool big = p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43);
    return little || big;
}

// ctx is passed untouched to open and must outlive this call. The TIFF is closed before the
// function returns, so the callers can keep their context on the stack.
ReadResult openAndDecode(TIFF* (*open)(TIFFOpenOptions*, void*), void* ctx, HGLOBAL* out) {
    silenceLibraryOnce();
    TIFFOpenOptions* opts = quietOptions();
    if (!opts)
        return kReadNoMemory;
    std::unique_ptr<TIFF, TiffCloser> tif(open(opts, ctx));
    // The TIFF keeps its own copy of the settings, so the options can go whether or not the open
    // succeeded.
    TIFFOpenOptionsFree(opts);
    if (!tif)
        return kReadCorrupt;
    return decode(tif.get(), out);
}

} // namespace

ReadResult DecodeTiffMemory(const uint8_t* data, size_t size, HGLOBAL* out) {
    if (!data || !out)
        return kReadBadArguments;
    *out = nullptr;
    if (!hasTiffMagic(data, size))
        return kReadNotThisFormat;
    MemoryFile file{data, size};
    return openAndDecode(
        [](TIFFOpenOptions* opts, void* ctx) {
            return TIFFClientOpenExt("memory", "rm", static_cast<thandle_t>(ctx), memRead, memWrite,
                                     memSeek, memClose, memSize, memMap, memUnmap, opts);
        },
        &file, out);
}

ReadResult DecodeTiffFile(const char* path, HGLOBAL* out) {
    if (!path || !out)
        return kReadBadArguments;
    *out = nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kReadCannotOpen;
    struct stat st {};
    uint8_t magic[4] = {};
    // pread needs no seek back, and a file shorter than four bytes fails here as not this format.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::pread(fd, magic, 4, 0) != 4 ||
        !hasTiffMagic(magic, 4)) {
        ::close(fd);
        return kReadNotThisFormat;
    }
    // Once open, the TIFF owns the descriptor and closes it; a failed open leaves it to us.
    struct Ctx {
        int fd;
        const char* path;
        bool handedOver = false;
    } ctx{fd, path};
    const ReadResult result = openAndDecode(
        [](TIFFOpenOptions* opts, void* c) {
            auto* x = static_cast<Ctx*>(c);
            // Read, not mapped: a file cut short under us must fail, not fault.
            TIFF* tif = TIFFFdOpenExt(x->fd, x->path, "rm", opts);
            x->handedOver = tif != nullptr;
            return tif;
        },
        &ctx, out);
    // After a successful open, TIFFClose has already closed the descriptor, and closing it again
    // could hit a number another thread has since been given. The flag also stays false when the
    // options could not be allocated and no open was tried.
    if (!ctx.handedOver)
        ::close(fd);
    return result;
}

} // namespace imageio
