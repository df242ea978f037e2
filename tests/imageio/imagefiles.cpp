/*
 * Builds small BMP, TIFF and JPEG files as byte vectors, with pictures drawn from two formulas of
 * x and y, so a test can recompute what a decoder should return for a given pixel. BMP files are
 * laid out byte by byte, which lets a spec ask for headers that contradict their contents. TIFF
 * goes through libtiff and a temporary file that is read back and removed, JPEG through libjpeg
 * and a memory buffer. The file and folder helpers at the end carry such bytes to disk for code
 * that takes a path.
 */
#include "imagefiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

namespace testimg {

// The casts keep the low eight bits, so values wrap instead of clamping: Pixel(1, 2) gives 62, 171
// and 313 - 256 = 57. The multipliers differ per channel and per axis, so swapped channels or a
// flipped picture show up as wrong values.
Rgb Pixel(int x, int y) {
    return {uint8_t(x * 37 + y * 11 + 3), uint8_t(x * 13 + y * 29 + 100),
            uint8_t(x * 7 + y * 53 + 200)};
}

uint8_t GreyPixel(int x, int y) {
    return uint8_t(x * 41 + y * 17 + 9);
}

namespace {

// Stores the low 16 bits, low byte first, and drops the rest: a height of -3 becomes FD FF. The
// vector must already reach past at + 1, since nothing here grows it.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

} // namespace

Bytes MakeBmp(const BmpSpec& s) {
    const int64_t w = s.width;
    // Widened to 64 bits before the sign is turned, because -INT32_MIN does not fit in an int32_t.
    const int64_t h = s.height < 0 ? -int64_t(s.height) : s.height;
    const bool core = s.infoSize == 12;
    const int entrySize = core ? 3 : 4;
    // A count of zero means a full palette at 8 bits or less, so 8 bits give 256 entries; at 24
    // bits it means no palette.
    const uint32_t entries =
        s.bitCount <= 8 ? (s.colorsUsed ? s.colorsUsed : 1u << s.bitCount) : s.colorsUsed;
    // The header may claim 100000 colours, but at most 256 entries are laid out.
    const size_t paletteBytes = std::min<size_t>(entries, 256) * entrySize;
    const size_t headerEnd = 14 + size_t(s.infoSize);
    const size_t offset = s.pixelOffset >= 0 ? size_t(s.pixelOffset) : headerEnd + paletteBytes;
    // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, which round up to 128, or
    // 16 bytes.
    const size_t stride = w > 0 ? size_t(((w * s.bitCount + 31) / 32) * 4) : 0;
    // Pixels only for sizes a test can afford; huge headers come with no pixels at all.
    const bool withPixels = w > 0 && h > 0 && w * h <= 4'000'000;
    // The larger of the two ends is taken so that palette and rows both fit even when pixelOffset
    // points into the palette. The default spec gives 54 + 3 × 16 = 102 bytes.
    Bytes b(std::max(offset, headerEnd + paletteBytes) + (withPixels ? stride * size_t(h) : 0));
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, uint32_t(offset));
    put32(b, 14, uint32_t(s.infoSize));
    if (core) {
        put16(b, 18, uint32_t(s.width));
        put16(b, 20, uint32_t(s.height));
        put16(b, 22, s.planes);
        put16(b, 24, s.bitCount);
    } else {
        put32(b, 18, uint32_t(s.width));
        put32(b, 22, uint32_t(s.height));
        put16(b, 26, s.planes);
        put16(b, 28, s.bitCount);
        put32(b, 30, s.compression);
        put32(b, 34, uint32_t(stride * size_t(h)));
        put32(b, 46, s.colorsUsed);
    }
    // Entries are written as i, i, i, or as 255 - i, i, 255 - i when inverted. A fourth byte,
    // where there is one, stays zero.
    for (size_t i = 0; i * entrySize < paletteBytes; ++i) {
        const uint8_t v = s.invertedPalette ? uint8_t(255 - i) : uint8_t(i);
        b[headerEnd + i * entrySize] = v;
        b[headerEnd + i * entrySize + 1] = uint8_t(s.invertedPalette ? i : v);
        b[headerEnd + i * entrySize + 2] = v;
    }
    if (!withPixels)
        return b;
    for (int64_t row = 0; row < h; ++row) {
        // Bottom-up files store the bottom line first.
        const int y = int(s.height < 0 ? row : h - 1 - row);
        uint8_t* p = b.data() + offset + size_t(row) * stride;
        for (int x = 0; x < w; ++x) {
            // Depths other than 8 and 24 keep their zero bytes; the rows are still there at full
            // length.
            if (s.bitCount == 8) {
                p[x] = GreyPixel(x, y);
            } else if (s.bitCount == 24) {
                const Rgb c = Pixel(x, y);
                p[3 * x] = c.b, p[3 * x + 1] = c.g, p[3 * x + 2] = c.r;
            }
        }
    }
    return b;
}

Bytes MakeTiff(const TiffSpec& s) {
    char name[] = "/tmp/tessivar-tiff-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        throw std::runtime_error("mkstemp");
    // mkstemp is used for the unique name; libtiff then opens the file by that name.
    close(fd);
    TIFF* tif = TIFFOpen(name, "w");
    if (!tif)
        throw std::runtime_error("TIFFOpen");
    for (int page = 0; page < s.pages; ++page) {
        // Later pages are 2 × 2 in one constant colour, so a reader that picks the wrong page
        // gives a different size and different pixels.
        const int w = page == 0 ? s.width : 2, h = page == 0 ? s.height : 2;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
        const int photometric = s.photometric >= 0 ? s.photometric
                                : s.samples == 1   ? PHOTOMETRIC_MINISBLACK
                                                   : PHOTOMETRIC_RGB;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                     s.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        // The JPEG tags exist only once the compression is set, so this block must follow it. RGB
        // colour mode lets the loops below pass plain RGB while libtiff stores YCbCr, and 1, 1
        // keeps chroma at full resolution.
        if (s.compression == COMPRESSION_JPEG && s.samples == 3) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        }
        if (photometric == PHOTOMETRIC_PALETTE) {
            std::vector<uint16_t> map(size_t(1) << s.bits, 0);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        // Rounded up to whole bytes: 5 pixels of three 8-bit samples take 15 bytes, 5 one-bit
        // pixels take 1.
        const int rowBytes = (w * s.bits * (s.separatePlanes ? 1 : s.samples) + 7) / 8;
        const int planes = s.separatePlanes ? s.samples : 1;
        if (s.tiled) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
            const int spp = s.separatePlanes ? 1 : s.samples;
            for (int plane = 0; plane < planes; ++plane)
                for (int ty = 0; ty < h; ty += 16)
                    for (int tx = 0; tx < w; tx += 16) {
                        // Tiles are written whole, with zeros beyond the picture's edge. The
                        // buffer has one byte per sample, so tiled specs need 8 bits.
                        Bytes tile(size_t(16 * 16 * spp), 0);
                        for (int y = ty; y < std::min(h, ty + 16); ++y)
                            for (int x = tx; x < std::min(w, tx + 16); ++x) {
                                // The position counts from the tile's own corner: pixel (17, 1) in
                                // the tile at tx = 16 starts at (16 + 1) × 3 = 51.
                                uint8_t* p = tile.data() + ((y - ty) * 16 + (x - tx)) * spp;
                                const Rgb c = page == 0 ? Pixel(x, y) : Rgb{1, 2, 3};
                                if (s.samples == 1)
                                    p[0] = page == 0 ? GreyPixel(x, y) : 7;
                                else if (spp == 3)
                                    p[0] = c.r, p[1] = c.g, p[2] = c.b;
                                else
                                    p[0] = plane == 0 ? c.r : plane == 1 ? c.g : c.b;
                            }
                        TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0,
                                      uint16_t(plane));
                    }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < h; ++y) {
                    Bytes row(size_t(rowBytes) + 8, 0);
                    // Only 8-bit samples are filled in; other depths write rows of zeros.
                    for (int x = 0; x < w && s.bits == 8; ++x) {
                        const Rgb c = page == 0 ? Pixel(x, y) : Rgb{1, 2, 3};
                        if (s.samples == 1)
                            row[size_t(x)] = page == 0 ? GreyPixel(x, y) : 7;
                        else if (!s.separatePlanes)
                            row[3 * size_t(x)] = c.r, row[3 * size_t(x) + 1] = c.g,
                                    row[3 * size_t(x) + 2] = c.b;
                        else
                            row[size_t(x)] = plane == 0 ? c.r : plane == 1 ? c.g : c.b;
                    }
                    TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(plane));
                }
        }
        // Ends the current page; the tags set in the next round belong to a new directory.
        TIFFWriteDirectory(tif);
    }
    // Closing flushes the file, so it has to come before the read.
    TIFFClose(tif);
    Bytes bytes = ReadFile(name);
    unlink(name);
    return bytes;
}

Bytes MakeJpeg(const JpegSpec& s) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(s.width);
    cinfo.image_height = JDIMENSION(s.height);
    cinfo.input_components = s.components;
    // The input colour space must be set before jpeg_set_defaults, which derives the file's colour
    // space from it. The sampling factors and the progressive script come after, or the defaults
    // would overwrite them.
    cinfo.in_color_space = s.components == 1   ? JCS_GRAYSCALE
                           : s.components == 4 ? JCS_CMYK
                                               : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, s.quality, TRUE);
    if (s.components == 3) {
        // No chroma subsampling, so colours survive closely enough to compare.
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (s.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(size_t(s.width) * size_t(s.components));
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < s.width; ++x) {
            const Rgb c = Pixel(x, y);
            uint8_t* p = row.data() + size_t(x) * size_t(s.components);
            if (s.components == 1)
                p[0] = GreyPixel(x, y);
            else if (s.components == 3)
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            else
                p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 0;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only after jpeg_finish_compress. The memory came from the
    // library's malloc, so it is copied here and released with free.
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

Bytes ReadFile(const std::string& path) {
    // A file that cannot be opened yields an empty vector, not an exception.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string MakeTempFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's inside the string itself, so
    // pattern ends up as the real path; removing the folder is up to the caller.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessivar-img-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    return pattern;
}

} // namespace testimg
