// The three reader libraries and the converter, loaded as the program loads them.
#include "imagefiles.h"

#include "dibheader.h"
#include "memblock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

using namespace testimg;

namespace {

using ReadImageFn = int (*)(void*, const char*);
using InvertImageFn = int (*)(const char*, const char*);

// Returns null when either the library or the symbol is missing, so callers check before calling.
// RTLD_NOW makes an unresolved symbol fail here, not in the middle of a read. The module is not
// closed, which keeps the returned pointer valid for the rest of the run.
void* entry(const char* library, const char* name) {
    void* module = dlopen((std::string(PROGRAM_DIR) + "/" + library).c_str(), RTLD_NOW);
    return module ? dlsym(module, name) : nullptr;
}

// Builds the library name from the file ending: "tif" loads tifdll32.so. The result is null if the
// load or the lookup fails.
ReadImageFn reader(const std::string& ending) {
    return reinterpret_cast<ReadImageFn>(entry((ending + "dll32.so").c_str(), "ReadImage"));
}

/// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so text written by a loaded library is caught whether it goes
    // through stdio or straight to the descriptor. The flush first sends text that is already
    // buffered to the real standard error.
    StderrCapture() {
        std::fflush(stderr);
        m_saved = dup(2);
        m_file = std::tmpfile();
        dup2(fileno(m_file), 2);
    }
    // Restores standard error if Stop was not called, for instance when a scope is left early;
    // m_saved is -1 once that has been done.
    ~StderrCapture() {
        if (m_saved >= 0)
            Stop();
        std::fclose(m_file);
    }
    // Puts standard error back and returns what was collected. It gives up the saved descriptor,
    // so it is called once per capture. The flush must precede dup2, or buffered text would reach
    // the real standard error.
    std::string Stop() {
        std::fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
        std::string text;
        // Descriptor 2 shared its file position with m_file, so the position stands after the
        // captured text and has to go back to the start.
        std::rewind(m_file);
        // c is an int so that a 0xFF byte stays distinct from EOF.
        for (int c; (c = std::fgetc(m_file)) != EOF;)
            text += char(c);
        return text;
    }

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

/// The outcome of one ReadImage call: the result and the bitmap the block held.
struct Decoded {
    // Starts as a failure, so a reader that was never called cannot pass for a success.
    int result = -1;
    BITMAPINFOHEADER header{};
    std::vector<uint8_t> pixels; // storage order: bottom line first
    size_t stride = 0;
    std::string stderrText;

    // Pixel (x, y) counted from the top, three bytes or one.
    const uint8_t* at(int x, int y) const {
        // Turns a row counted from the top into the stored row. With height 3, stride 16 and 24
        // bits, pixel (1, 0) is at 2 × 16 + 3 = 35. Valid only after a successful read, with x and
        // y inside the picture.
        return pixels.data() + size_t(header.biHeight - 1 - y) * stride +
               size_t(x) * (header.biBitCount / 8);
    }
};

// Runs one reader on a file and copies header, pixels and printed text into a Decoded, so callers
// hold no global memory afterwards. After a failed read only result and stderrText are filled in,
// and the block is left unopened.
Decoded readThrough(const std::string& ending, const std::string& path) {
    Decoded d;
    ReadImageFn read = reader(ending);
    if (!read) {
        ADD_FAILURE() << "no ReadImage in " << ending << "dll32";
        return d;
    }
    // Zeroed first, and aligned because the reader receives it as an untyped pointer to a
    // structure that starts with a handle.
    alignas(8) uint8_t readBlock[kReadBlockSize] = {};
    StderrCapture capture;
    d.result = read(readBlock, path.c_str());
    // Stopped straight after the call, so only the reader's own output counts.
    d.stderrText = capture.Stop();
    if (d.result != 0)
        return d;
    HGLOBAL handle;
    // The handle is the first member of the block; memcpy reads it from the byte array without an
    // aliasing problem.
    std::memcpy(&handle, readBlock, sizeof handle);
    auto* base = static_cast<const uint8_t*>(GlobalLock(handle));
    if (!base) {
        ADD_FAILURE() << "the block cannot be locked";
        return d;
    }
    std::memcpy(&d.header, base, sizeof d.header);
    d.stride = DibStride(d.header.biWidth, d.header.biBitCount);
    const size_t offset = DibPixelOffset(d.header.biBitCount);
    // The rows are copied next from offset to offset + stride × height, so the block must be at
    // least that long.
    EXPECT_GE(GlobalSize(handle), offset + d.stride * size_t(d.header.biHeight));
    d.pixels.assign(base + offset, base + offset + d.stride * size_t(d.header.biHeight));
    GlobalUnlock(handle);
    // A successful read hands the block over to the caller, who frees it. GlobalFree answers null
    // when it succeeds.
    EXPECT_EQ(GlobalFree(handle), nullptr);
    return d;
}

// --- byte-level surgery on crafted files --------------------------------------------------

uint32_t le32(const Bytes& b, size_t at) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the
    // sign bit of an int. At least four bytes must follow at.
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// Overwrites four bytes in place, low byte first, the counterpart of le32; the vector does not
// grow.
void set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

/// Sets a one-value SHORT or LONG tag of the first directory of a little-endian TIFF.
Bytes patchTiffTag(Bytes b, uint16_t tag, uint32_t value) {
    // Bytes 4 to 7 of a classic TIFF header hold the offset of the first directory. b is a copy,
    // so the caller's file stays as it was.
    const uint32_t ifd = le32(b, 4);
    const unsigned count = b[ifd] | b[ifd + 1] << 8;
    for (unsigned i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag, type, count, then the
        // value at byte 8. For a directory at 8, entry 1 starts at 22 and its value at 30.
        const size_t e = ifd + 2 + 12 * i;
        if ((b[e] | b[e + 1] << 8) == tag) {
            const unsigned type = b[e + 2] | b[e + 3] << 8;
            // A SHORT sits in the first two of the four value bytes and keeps only the low 16
            // bits: 70000 would be stored as 4464. The other two bytes become zero.
            set32(b, e + 8, type == TIFF_SHORT ? (value & 0xFFFF) : value);
            return b;
        }
    }
    ADD_FAILURE() << "tag " << tag << " not found";
    return b;
}

/// Points the last directory's "next" link back at the first one.
Bytes makeTiffLoop(Bytes b) {
    const uint32_t first = le32(b, 4);
    uint32_t ifd = first;
    // Follows at most 16 directories, so a chain that already loops cannot hang the helper.
    for (int guard = 0; guard < 16; ++guard) {
        const unsigned count = b[ifd] | b[ifd + 1] << 8;
        // The link to the next directory comes right after the entries: a directory at 8 with 10
        // entries has it at 8 + 2 + 120 = 130. Zero marks the last one.
        const size_t next = ifd + 2 + 12 * count;
        if (le32(b, next) == 0) {
            set32(b, next, first);
            return b;
        }
        ifd = le32(b, next);
    }
    return b;
}

// Finds the first FF byte followed by marker, by a plain byte search that does not walk the
// segments. It starts at 2 to step over the start-of-image marker. Writing the bound as i + 1 <
// size keeps an empty vector from underflowing; no match gives npos.
size_t findMarker(const Bytes& b, uint8_t marker, size_t from = 2) {
    for (size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker)
            return i;
    return std::string::npos;
}

/// A restart marker in the middle of a scan that has no restart interval.
Bytes corruptJpegScan(Bytes b) {
    const size_t sos = findMarker(b, 0xDA);
    // The big-endian segment length includes its own two bytes but not the marker. With three
    // components it is 12, so the compressed data starts 14 bytes after the marker.
    const size_t data = sos + 2 + (b[sos + 2] << 8 | b[sos + 3]);
    // The 2 leaves out the end-of-image marker, so mid is halfway through the compressed data.
    const size_t mid = data + (b.size() - 2 - data) / 2;
    b[mid] = 0xFF, b[mid + 1] = 0xD5;
    return b;
}

/// A progressive file whose last scan repeats thousands of times.
Bytes repeatLastScan(Bytes b, int times) {
    size_t last = 0;
    // Each search resumes two bytes after the last hit, so the loop ends with last at the final
    // start-of-scan marker.
    for (size_t at = findMarker(b, 0xDA); at != std::string::npos; at = findMarker(b, 0xDA, at + 2))
        last = at;
    const size_t eoi = b.size() - 2;
    // Taken from the scan header up to the end marker. Huffman tables defined before that scan
    // stay in force, so the copies need none of their own.
    const Bytes scan(b.begin() + long(last), b.begin() + long(eoi));
    Bytes out(b.begin(), b.begin() + long(eoi));
    // The original scan is already in out, so 5000 repeats give 5001 scans; the end marker is put
    // back once, after them.
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF), out.push_back(0xD9);
    return out;
}

Bytes setJpegSize(Bytes b, uint16_t width, uint16_t height) {
    // Looks for a baseline frame header first and a progressive one second, so both kinds of file
    // can be patched.
    const size_t sof =
        findMarker(b, 0xC0) != std::string::npos ? findMarker(b, 0xC0) : findMarker(b, 0xC2);
    // After the marker come two length bytes and one precision byte, then the height and then the
    // width, each high byte first. The scan data is not touched, so the file then claims a size it
    // does not contain.
    b[sof + 5] = uint8_t(height >> 8), b[sof + 6] = uint8_t(height);
    b[sof + 7] = uint8_t(width >> 8), b[sof + 8] = uint8_t(width);
    return b;
}

Bytes cut(Bytes b, size_t keep) {
    // The minimum keeps resize from lengthening a short file with zeros.
    b.resize(std::min(keep, b.size()));
    return b;
}

// --- the table -----------------------------------------------------------------------------

enum class Expect { Fails, Bgr, Rgb, Grey };

// One row of the table. name becomes both the file name and the test name, so it must be unique
// and consist of letters, digits and underscores. make runs inside the test, not when the table is
// built.
struct Case {
    const char* name;
    const char* ending;
    std::function<Bytes()> make;
    Expect expect;
    int width = 5, height = 3;
    int tolerance = 0; // lossy formats
};

// Takes a default spec, lets change alter a few fields and returns it, so a table row names only
// what differs from a plain 5 × 3 file. tiff and jpeg work the same way.
BmpSpec bmp(std::function<void(BmpSpec&)> change) {
    BmpSpec s;
    change(s);
    return s;
}
TiffSpec tiff(std::function<void(TiffSpec&)> change) {
    TiffSpec s;
    change(s);
    return s;
}
JpegSpec jpeg(std::function<void(JpegSpec&)> change) {
    JpegSpec s;
    change(s);
    return s;
}

// The three base files are made once and captured by value, because the lambdas run after this
// function has returned. Expect names the byte order handed back: the BMP rows expect red first,
// the colour TIFF and JPEG rows blue first.
std::vector<Case> cases() {
    const Bytes bmp24 = MakeBmp({});
    const Bytes tif24 = MakeTiff({});
    const Bytes jpg24 = MakeJpeg({});
    return {
        // BMP: what is read
        {"bmp_24_bottom_up", "bmp", [=] { return bmp24; }, Expect::Rgb},
        {"bmp_24_top_down", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.height = -3; })); },
         Expect::Rgb},
        {"bmp_8_palette_ignored", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 // The stored indices must come back unchanged, although the palette maps them to
                 // other colours.
                 s.bitCount = 8;
                 s.invertedPalette = true;
             }));
         },
         Expect::Grey},
        {"bmp_8_short_palette", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 s.bitCount = 8;
                 // 16 entries take 64 bytes, so pixels start at 118. Indices above 15 occur, such
                 // as 50 at (1, 0), and are expected back as they are.
                 s.colorsUsed = 16;
             }));
         },
         Expect::Grey},
        {"bmp_core_header", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.infoSize = 12; })); },
         Expect::Rgb},
        {"bmp_v4_header", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.infoSize = 108; })); },
         Expect::Rgb},
        {"bmp_v5_header_8", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 // The 256-entry palette follows the longer header, which puts the pixels at 14 +
                 // 124 + 1024 = 1162.
                 s.infoSize = 124;
                 s.bitCount = 8;
             }));
         },
         Expect::Grey},
        {"bmp_odd_width_padding", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 // Seven pixels take 21 bytes and are padded to 24, so a reader that ignores
                 // padding shifts the second row.
                 s.width = 7;
                 s.height = 2;
             }));
         },
         Expect::Rgb, 7, 2},
        // BMP: what is refused
        {"bmp_empty", "bmp", [] { return Bytes{}; }, Expect::Fails},
        {"bmp_truncated", "bmp", [=] { return cut(bmp24, bmp24.size() - 7); }, Expect::Fails},
        {"bmp_header_only", "bmp", [=] { return cut(bmp24, 20); }, Expect::Fails},
        {"bmp_wrong_magic", "bmp", [=] { return jpg24; }, Expect::Fails},
        {"bmp_header_size_unknown", "bmp",
         [] { return MakeBmp(bmp([](auto& s) { s.infoSize = 20; })); }, Expect::Fails},
        {"bmp_header_size_huge", "bmp",
         [=] {
             Bytes b = bmp24;
             // Adding 16 or more to this size wraps a 32-bit sum round to a small number.
             set32(b, 14, 0xFFFFFFF0u);
             return b;
         },
         Expect::Fails},
        {"bmp_offset_past_end", "bmp",
         [=] {
             Bytes b = bmp24;
             set32(b, 10, 0x7FFFFFFF);
             return b;
         },
         Expect::Fails},
        {"bmp_offset_inside_header", "bmp",
         [=] {
             Bytes b = bmp24;
             // Offset 20 lies inside the 54 bytes of headers.
             set32(b, 10, 20);
             return b;
         },
         Expect::Fails},
        {"bmp_planes_zero", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.planes = 0; })); },
         Expect::Fails},
        {"bmp_32_bit", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.bitCount = 32; })); },
         Expect::Fails},
        {"bmp_16_bit", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.bitCount = 16; })); },
         Expect::Fails},
        {"bmp_1_bit", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.bitCount = 1; })); },
         Expect::Fails},
        {"bmp_0_bit", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.bitCount = 0; })); },
         Expect::Fails},
        {"bmp_palette_too_long", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 s.bitCount = 8;
                 // Only the header makes this claim; the file holds 256 entries.
                 s.colorsUsed = 100000;
             }));
         },
         Expect::Fails},
        {"bmp_palette_into_pixels", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 s.bitCount = 8;
                 // Leaves 16 bytes, room for four entries, while a colour count of zero calls for
                 // 256 at this depth.
                 s.pixelOffset = 14 + 40 + 16;
             }));
         },
         Expect::Fails},
        {"bmp_rle8", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 s.bitCount = 8;
                 s.compression = 1;
             }));
         },
         Expect::Fails},
        {"bmp_bitfields", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.compression = 3; })); },
         Expect::Fails},
        {"bmp_width_zero", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.width = 0; })); },
         Expect::Fails},
        {"bmp_width_negative", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.width = -5; })); },
         Expect::Fails},
        {"bmp_height_zero", "bmp", [] { return MakeBmp(bmp([](auto& s) { s.height = 0; })); },
         Expect::Fails},
        {"bmp_height_int_min", "bmp",
         [] { return MakeBmp(bmp([](auto& s) { s.height = INT32_MIN; })); }, Expect::Fails},
        {"bmp_huge", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 // 3.6 thousand million pixels exceed the limit in MakeBmp, so only headers are
                 // written. At 24 bits the picture would need 10.8 thousand million bytes, more
                 // than 32 bits can count.
                 s.width = 60000;
                 s.height = 60000;
             }));
         },
         Expect::Fails},
        {"bmp_huge_overflowing", "bmp",
         [] {
             return MakeBmp(bmp([](auto& s) {
                 // One row is 6442450944 bytes, already beyond 32 bits, and row size times height
                 // exceeds a signed 64-bit number.
                 s.width = INT32_MAX;
                 s.height = INT32_MAX;
             }));
         },
         Expect::Fails},

        // TIFF: what is read
        {"tif_rgb_strips", "tif", [=] { return tif24; }, Expect::Bgr},
        {"tif_grey_strips", "tif", [] { return MakeTiff(tiff([](auto& s) { s.samples = 1; })); },
         Expect::Grey},
        {"tif_rgb_lzw", "tif",
         [] { return MakeTiff(tiff([](auto& s) { s.compression = COMPRESSION_LZW; })); },
         Expect::Bgr},
        {"tif_grey_packbits", "tif",
         [] {
             return MakeTiff(tiff([](auto& s) {
                 s.samples = 1;
                 s.compression = COMPRESSION_PACKBITS;
             }));
         },
         Expect::Grey},
        {"tif_rgb_deflate_tiles", "tif",
         [] {
             return MakeTiff(tiff([](auto& s) {
                 s.compression = COMPRESSION_ADOBE_DEFLATE;
                 s.tiled = true;
                 // 20 × 18 needs four 16 × 16 tiles, three of them reaching past the right or
                 // lower edge.
                 s.width = 20;
                 s.height = 18;
             }));
         },
         Expect::Bgr, 20, 18},
        {"tif_grey_tiles", "tif",
         [] {
             return MakeTiff(tiff([](auto& s) {
                 s.samples = 1;
                 s.tiled = true;
                 // Two tiles across and three down, where the last column and the last row of
                 // tiles each hold a single line of pixels.
                 s.width = 17;
                 s.height = 33;
             }));
         },
         Expect::Grey, 17, 33},
        {"tif_rgb_planes_apart", "tif",
         [] { return MakeTiff(tiff([](auto& s) { s.separatePlanes = true; })); }, Expect::Bgr},
        {"tif_jpeg_ycbcr", "tif",
         [] {
             return MakeTiff(tiff([](auto& s) {
                 s.compression = COMPRESSION_JPEG;
                 s.width = 16;
                 s.height = 16;
                 // The whole picture in one strip; JPEG works on blocks of eight rows, so the
                 // default of two rows per strip would not suit it.
                 s.rowsPerStrip = 16;
             }));
         },
         Expect::Bgr, 16, 16, 8},
        {"tif_min_is_white", "tif",
         [] {
             return MakeTiff(tiff([](auto& s) {
                 s.samples = 1;
                 s.photometric = PHOTOMETRIC_MINISWHITE;
             }));
         },
         Expect::Fails /* checked below */},
        {"tif_first_of_three_pages", "tif",
         [] { return MakeTiff(tiff([](auto& s) { s.pages = 3; })); }, Expect::Bgr},
        {"tif_circular_directories", "tif",
         [] { return makeTiffLoop(MakeTiff(tiff([](auto& s) { s.pages = 2; }))); }, Expect::Bgr},
        // TIFF: what is refused
        {"tif_empty", "tif", [] { return Bytes{}; }, Expect::Fails},
        {"tif_truncated", "tif", [=] { return cut(tif24, tif24.size() / 2); }, Expect::Fails},
        {"tif_magic_only", "tif",
         [] {
             // The byte order and version are valid, but the file ends before the directory
             // offset.
             return Bytes{'I', 'I', 42, 0};
         },
         Expect::Fails},
        {"tif_wrong_magic", "tif", [=] { return bmp24; }, Expect::Fails},
        {"tif_16_bit", "tif", [] { return MakeTiff(tiff([](auto& s) { s.bits = 16; })); },
         Expect::Fails},
        {"tif_1_bit", "tif",
         [] {
             return MakeTiff(tiff([](auto& s) {
                 s.samples = 1;
                 s.bits = 1;
             }));
         },
         Expect::Fails},
        {"tif_palette", "tif",
         [] {
             return MakeTiff(tiff([](auto& s) {
                 s.samples = 1;
                 s.photometric = PHOTOMETRIC_PALETTE;
             }));
         },
         Expect::Fails},
        {"tif_width_zero", "tif", [=] { return patchTiffTag(tif24, TIFFTAG_IMAGEWIDTH, 0); },
         Expect::Fails},
        {"tif_huge", "tif",
         [=] {
             return patchTiffTag(patchTiffTag(tif24, TIFFTAG_IMAGEWIDTH, 200000),
                                 TIFFTAG_IMAGELENGTH, 200000);
         },
         Expect::Fails},
        {"tif_strip_past_end", "tif",
         [=] {
             // Three rows per strip cover the whole height, so there is one strip and its offset
             // sits in the entry itself. With several strips the entry would hold the position of
             // a list instead.
             return patchTiffTag(MakeTiff(tiff([](auto& s) { s.rowsPerStrip = 3; })),
                                 TIFFTAG_STRIPOFFSETS, 0x7FFFFF00);
         },
         Expect::Fails},

        // JPEG: what is read
        {"jpg_colour_baseline", "jpg", [=] { return jpg24; }, Expect::Bgr, 5, 3, 6},
        {"jpg_grey_baseline", "jpg",
         [] { return MakeJpeg(jpeg([](auto& s) { s.components = 1; })); }, Expect::Grey, 5, 3, 2},
        {"jpg_colour_progressive", "jpg",
         [] {
             return MakeJpeg(jpeg([](auto& s) {
                 s.progressive = true;
                 // Neither side is a multiple of eight, so the blocks at the right and lower edges
                 // are only partly used.
                 s.width = 19;
                 s.height = 11;
             }));
         },
         Expect::Bgr, 19, 11, 6},
        {"jpg_grey_progressive", "jpg",
         [] {
             return MakeJpeg(jpeg([](auto& s) {
                 s.components = 1;
                 s.progressive = true;
             }));
         },
         Expect::Grey, 5, 3, 2},
        // JPEG: what is refused
        {"jpg_empty", "jpg", [] { return Bytes{}; }, Expect::Fails},
        {"jpg_truncated", "jpg",
         [] {
             const Bytes b = MakeJpeg(jpeg([](auto& s) {
                 s.width = 64;
                 s.height = 64;
             }));
             // Keeps the first three quarters, so the end of the picture data and the end marker
             // are gone.
             return cut(b, b.size() * 3 / 4);
         },
         Expect::Fails},
        {"jpg_magic_only", "jpg",
         [] {
             return Bytes{0xFF, 0xD8, 0xFF};
         },
         Expect::Fails},
        {"jpg_wrong_magic", "jpg", [=] { return tif24; }, Expect::Fails},
        {"jpg_corrupt_scan", "jpg",
         [] {
             return corruptJpegScan(MakeJpeg(jpeg([](auto& s) {
                 s.width = 64;
                 s.height = 64;
                 s.quality = 90;
             })));
         },
         Expect::Fails},
        {"jpg_cmyk", "jpg", [] { return MakeJpeg(jpeg([](auto& s) { s.components = 4; })); },
         Expect::Fails},
        {"jpg_huge", "jpg", [=] { return setJpegSize(jpg24, 65000, 65000); }, Expect::Fails},
        {"jpg_width_zero", "jpg", [=] { return setJpegSize(jpg24, 0, 3); }, Expect::Fails},
        {"jpg_endless_scans", "jpg",
         [] { return repeatLastScan(MakeJpeg(jpeg([](auto& s) { s.progressive = true; })), 5000); },
         Expect::Fails},
    };
}

class ReaderTable : public testing::TestWithParam<Case> {};

// Writes one crafted file, reads it through the library for its ending and compares the result
// with the formulas that painted it. Silence on standard error and the time limit are checked for
// accepted and refused files alike.
TEST_P(ReaderTable, ReadsOrRefusesCleanly) {
    const Case& c = GetParam();
    const std::string folder = MakeTempFolder();
    const std::string path = folder + "/" + c.name + "." + c.ending;
    WriteFile(path, c.make());

    const auto start = std::chrono::steady_clock::now();
    const Decoded d = readThrough(c.ending, path);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(d.stderrText, "") << "a reader must print nothing";
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << "a hostile file must not hold the reader";
    // Removed before the checks that can leave the test early, so a failure does not leave the
    // folder behind.
    unlink(path.c_str());
    rmdir(folder.c_str());

    // Handled by name because the generic comparison expects unchanged levels. GreyPixel(1, 2) is
    // 84, so the reader must return 171.
    if (std::string(c.name) == "tif_min_is_white") {
        // Grey stored white-is-zero comes out as ordinary grey levels.
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(*d.at(1, 2), 255 - GreyPixel(1, 2));
        return;
    }
    if (c.expect == Expect::Fails) {
        EXPECT_NE(d.result, 0);
        return;
    }
    // Has to stop the test, because after a failed read there are no pixels for at() to point
    // into.
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.header.biSize, 40u);
    EXPECT_EQ(d.header.biWidth, c.width);
    // Positive for top-down sources too: a BMP with height -3 must come back as 3.
    EXPECT_EQ(d.header.biHeight, c.height) << "rows are stored bottom line first";
    EXPECT_EQ(d.header.biBitCount, c.expect == Expect::Grey ? 8 : 24);
    EXPECT_EQ(d.header.biCompression, 0u);
    int worst = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const uint8_t* p = d.at(x, y);
            if (c.expect == Expect::Grey) {
                worst = std::max(worst, std::abs(p[0] - GreyPixel(x, y)));
                continue;
            }
            const Rgb want = Pixel(x, y);
            // For Pixel(0, 0) = 3, 100, 200 the first byte must be 3 in Rgb order and 200 in Bgr.
            // The wrong order would give an error of 197, far above the tolerances in the table.
            const int first = c.expect == Expect::Rgb ? want.r : want.b;
            const int last = c.expect == Expect::Rgb ? want.b : want.r;
            worst = std::max(
                {worst, std::abs(p[0] - first), std::abs(p[1] - want.g), std::abs(p[2] - last)});
        }
    // The largest error of a single channel is what counts; with tolerance 0 each byte must match
    // exactly.
    EXPECT_LE(worst, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(CraftedFiles, ReaderTable, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(Readers, FailWithoutAFileOrArguments) {
    const std::string folder = MakeTempFolder();
    const std::string fifo = folder + "/pipe.img";
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so a
    // reader that simply opened it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* ending : {"tif", "jpg", "bmp"}) {
        SCOPED_TRACE(ending);
        ReadImageFn read = reader(ending);
        ASSERT_NE(read, nullptr);
        alignas(8) uint8_t readBlock[kReadBlockSize] = {};
        EXPECT_NE(read(readBlock, "/nonexistent/card.img"), 0);
        EXPECT_NE(read(readBlock, "/"), 0) << "a folder is no image";
        EXPECT_NE(read(readBlock, fifo.c_str()), 0) << "a pipe is refused, not waited on";
        EXPECT_NE(read(nullptr, "/tmp/x"), 0);
        EXPECT_NE(read(readBlock, nullptr), 0);
        // One comparison after the calls covers the four that were given this block, since a write
        // by one of them would still show.
        const uint8_t zero[kReadBlockSize] = {};
        EXPECT_EQ(std::memcmp(readBlock, zero, sizeof zero), 0) << "a failed read stores nothing";
    }
    unlink(fifo.c_str());
    rmdir(folder.c_str());
}

TEST(Readers, LeaveNoBlockBehindAfterAFailure) {
    const std::string folder = MakeTempFolder();
    const std::string path = folder + "/broken.jpg";
    WriteFile(path, cut(MakeJpeg(jpeg([](auto& s) {
                            s.width = 64;
                            s.height = 64;
                        })),
                        400));
    // Compared as a difference, so blocks held elsewhere in the process do not matter.
    const size_t before = GlobalLiveBlockCount();
    alignas(8) uint8_t readBlock[kReadBlockSize] = {};
    EXPECT_NE(reader("jpg")(readBlock, path.c_str()), 0);
    EXPECT_EQ(GlobalLiveBlockCount(), before);
    unlink(path.c_str());
    rmdir(folder.c_str());
}

// --- the converter -------------------------------------------------------------------------

class Converter : public testing::Test {
protected:
    // Looks up the converter before making the folder; a fatal failure here keeps the test body
    // from running.
    void SetUp() override {
        invert = reinterpret_cast<InvertImageFn>(entry("convertImg.so", "InvertImage"));
        ASSERT_NE(invert, nullptr);
        folder = MakeTempFolder();
    }
    // Removes the folder with whatever is in it, so the tests can leave their files behind.
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }

    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* e = readdir(dir))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.emplace_back(e->d_name);
            closedir(dir);
        }
        // readdir promises no order, and the callers compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    InvertImageFn invert = nullptr;
    std::string folder;
};

// Converts each source to JPEG, then decodes the result with the JPEG reader. The sources cover
// grey and colour, an upper-case ending and a name that does not match the content.
TEST_F(Converter, WritesWhatTheJpegReaderReads) {
    struct Source {
        const char* name;
        Bytes bytes;
        bool grey;
    };
    const std::vector<Source> sources = {
        {"card.bmp", MakeBmp({}), false},
        {"grey.bmp", MakeBmp(bmp([](auto& s) { s.bitCount = 8; })), true},
        {"card.tif", MakeTiff(tiff([](auto& s) { s.compression = COMPRESSION_LZW; })), false},
        {"CARD.JPG", MakeJpeg({}), false},
        // A TIFF stored under a JPEG name is recognised by its content.
        {"stored.jpg", MakeTiff({}), false},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        const std::string src = folder + "/" + s.name;
        const std::string dst = folder + "/ID000001.jpg";
        WriteFile(src, s.bytes);
        ASSERT_EQ(invert(src.c_str(), dst.c_str()), 0);
        const Decoded d = readThrough("jpg", dst);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.header.biWidth, 5);
        EXPECT_EQ(d.header.biHeight, 3);
        EXPECT_EQ(d.header.biBitCount, s.grey ? 8 : 24);
        // Colours keep their channels: compare the mean error over the picture.
        int total = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const uint8_t* p = d.at(x, y);
                if (s.grey) {
                    total += std::abs(p[0] - GreyPixel(x, y));
                } else {
                    const Rgb c = Pixel(x, y);
                    // The JPEG reader returns blue first, hence the order b, g, r.
                    total += std::abs(p[0] - c.b) + std::abs(p[1] - c.g) + std::abs(p[2] - c.r);
                }
            }
        // Swapped channels would differ by tens of levels on this picture.
        EXPECT_LE(total / (s.grey ? 15 : 45), 8);
        // Both known files go first, so anything still in the folder was left by the converter.
        unlink(src.c_str());
        unlink(dst.c_str());
        EXPECT_TRUE(folderContents().empty()) << "no temporary file is left";
    }
}

// Tries the converter with a broken source, a missing one, unusable destinations and a null
// argument, then checks that the old destination and the folder listing are unchanged. Only after
// that does a good source replace the file.
TEST_F(Converter, FailureLeavesTheDestinationAsItWas) {
    const std::string dst = folder + "/ID000002.jpg";
    WriteFile(dst, Bytes{'o', 'l', 'd'});
    const std::string broken = folder + "/broken.bmp";
    // Keeps the 54 header bytes and 6 of the 48 pixel bytes, so the damage shows only when the
    // rows are read.
    WriteFile(broken, cut(MakeBmp({}), 60));
    const std::string good = folder + "/good.bmp";
    WriteFile(good, MakeBmp({}));

    EXPECT_NE(invert(broken.c_str(), dst.c_str()), 0);
    EXPECT_NE(invert((folder + "/missing.bmp").c_str(), dst.c_str()), 0);
    EXPECT_NE(invert(good.c_str(), (folder + "/no/such/folder/x.jpg").c_str()), 0);
    EXPECT_NE(invert(good.c_str(), ""), 0);
    EXPECT_NE(invert(nullptr, dst.c_str()), 0);
    EXPECT_EQ(ReadFile(dst), (Bytes{'o', 'l', 'd'}));
    // An exact listing, so a leftover temporary file would fail the test as surely as a lost one.
    EXPECT_EQ(folderContents(),
              (std::vector<std::string>{"ID000002.jpg", "broken.bmp", "good.bmp"}));

    // A read-only folder: nothing can be created, and nothing is.
    chmod(folder.c_str(), 0555);
    if (access(folder.c_str(), W_OK) != 0) { // root writes anyway
        EXPECT_NE(invert(good.c_str(), (folder + "/ID000003.jpg").c_str()), 0);
    }
    // Write permission must return before the conversion below and before TearDown deletes the
    // files.
    chmod(folder.c_str(), 0755);

    // Success replaces the old file whole.
    ASSERT_EQ(invert(good.c_str(), dst.c_str()), 0);
    // The three bytes of the old file are no JPEG, so a successful read shows that they were
    // replaced.
    EXPECT_EQ(readThrough("jpg", dst).result, 0);
}

} // namespace
