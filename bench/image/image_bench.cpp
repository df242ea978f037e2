// Loads a 300-dpi A4 page scan in each format the program reads, as the document does
// (DibImage::Load with grey display, then the 640-pixel display copy), and decodes the same
// files with the bare libraries, and prints both times and their ratio.
// Usage: image_bench [repetitions] [part of a file label, e.g. BMP]
#include "image/dibimage.h"
#include "platform/msgbox.h"
#include "platform/progfolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

// The page has 8,699,840 pixels, or 26,099,520 bytes in 24-bit colour.
constexpr int kWidth = 2480, kHeight = 3508; // A4 at 300 dots per inch

// A page that compresses like a scan: paper tone with a slow gradient, a card-sized block,
// dark strokes like print, and a little sensor noise.
std::vector<uint8_t> makePage() {
    // Rows run from the top down, three bytes a pixel in R, G, B order with no padding; the
    // writers below index it on that assumption.
    std::vector<uint8_t> rgb(size_t(kWidth) * kHeight * 3);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Integer division makes the gradient slow: red falls from 236 to 219 down the page
            // and green from 232 to 224 across it.
            int r = 236 - y / 200, g = 232 - x / 300, b = 222;
            // 1010 by 637 pixels, about 85.5 by 54 mm at this resolution.
            const bool card = x > 300 && x < 1311 && y > 400 && y < 1038;
            // Adding 4000 keeps the left side of % positive, as x - y goes down to -736 here and a
            // negative remainder would raise blue instead of lowering it. At x = 301, y = 1037 it
            // gives 3264 % 50 = 14, so blue is 216.
            if (card)
                r = 200 + (x + y) % 40, g = 210 + (x * 3 + y) % 30, b = 230 - (x - y + 4000) % 50;
            // On the page, four rows in 48 carry ink, in dashes of 28 pixels with gaps of 7. On
            // the card it is five rows in 60, with 60 pixels of each 90 inked.
            const bool stroke = (y % 48 < 4 && (x / 7) % 5 != 0 && x > 150 && x < 2300) ||
                                (card && y % 60 < 5 && x % 90 < 60);
            if (stroke)
                r = g = b = 30;
            uint8_t* p = &rgb[(size_t(y) * kWidth + x) * 3];
            // Each channel draws its own noise, on strokes and paper alike, so LZW finds few long
            // runs of equal pixels.
            p[0] = uint8_t(std::clamp(r + noise(random), 0, 255));
            p[1] = uint8_t(std::clamp(g + noise(random), 0, 255));
            p[2] = uint8_t(std::clamp(b + noise(random), 0, 255));
        }
    return rgb;
}

// The weights add up to 100, so white stays 255 and the result fits a byte. The paper tone 236,
// 232, 222 gives 23210 / 100 = 232.
std::vector<uint8_t> toGrey(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> grey(rgb.size() / 3);
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = uint8_t((rgb[3 * i] * 30 + rgb[3 * i + 1] * 59 + rgb[3 * i + 2] * 11) / 100);
    return grey;
}

void writeJpeg(const std::string& path, const std::vector<uint8_t>& pixels, int components) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = kWidth, c.image_height = kHeight, c.input_components = components;
    // Must be set before jpeg_set_defaults, which derives the file's colour space from it. The
    // quality comes after that call, which would otherwise put the default tables back.
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&pixels[size_t(c.next_scanline) * kWidth * components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Writes out what the compressor still buffers, so the file may be closed only afterwards.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void writeTiff(const std::string& path, const std::vector<uint8_t>& pixels, int samples,
               int compression) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The default strip height is worked out from the length of a scanline, so width, samples and
    // bits have to be set before this.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    // Rows go in order from the top, as compressed strips require.
    for (int y = 0; y < kHeight; ++y)
        TIFFWriteScanline(t, const_cast<uint8_t*>(&pixels[size_t(y) * kWidth * samples]),
                          uint32_t(y), 0);
    TIFFClose(t);
}

void writeBmp(const std::string& path, const std::vector<uint8_t>& pixels, int bits) {
    // BMP rows are padded to a multiple of four bytes. At this width they are 7440 or 2480 bytes
    // long, so no padding is needed.
    const size_t stride = DibStride(kWidth, bits);
    const size_t palette = bits == 8 ? 1024 : 0;
    // 54 is the 14-byte file header plus the 40-byte info header. The zero fill supplies the
    // fields not set below, among them compression, where 0 means uncompressed.
    std::vector<uint8_t> file(54 + palette + stride * kHeight, 0);
    // Stores the low byte first, as BMP requires, whatever the machine's own byte order: 40
    // becomes 40, 0, 0, 0.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = uint8_t(v >> (8 * i));
    };
    file[0] = 'B', file[1] = 'M';
    put32(2, uint32_t(file.size()));
    // Where the pixels start: 54 in 24-bit files, 1078 in 8-bit ones, after 256 palette entries of
    // four bytes.
    put32(10, uint32_t(54 + palette));
    put32(14, 40);
    put32(18, kWidth);
    // A positive height means the bottom row comes first, so the loop below writes page row 0 to
    // the end of the file.
    put32(22, kHeight);
    file[26] = 1, file[28] = uint8_t(bits);
    // Entry i is the grey i, so the pixel bytes can be stored unchanged.
    for (size_t i = 0; i < palette / 4; ++i)
        file[54 + 4 * i] = file[55 + 4 * i] = file[56 + 4 * i] = uint8_t(i);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = &file[54 + palette + size_t(kHeight - 1 - y) * stride];
        for (int x = 0; x < kWidth; ++x) {
            if (bits == 8) {
                row[x] = pixels[size_t(y) * kWidth + x];
            } else {
                const uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 3];
                // BMP keeps blue first, so the page's R, G, B order is turned round.
                row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
            }
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

// --- the bare decoders ---------------------------------------------------------------------

size_t bareJpeg(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, f);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output dimensions are settled by jpeg_start_decompress, so the buffer can be sized only
    // after it.
    const size_t rowBytes = size_t(d.output_width) * d.output_components;
    std::vector<uint8_t> out(rowBytes * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[d.output_scanline * rowBytes];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(f);
    return out.size();
}

// Decodes strip by strip into one buffer with room for full strips throughout; the last strip may
// fill only part of its share.
size_t bareTiff(const std::string& path) {
    TIFF* t = TIFFOpen(path.c_str(), "r");
    const tmsize_t strip = TIFFStripSize(t);
    const uint32_t strips = TIFFNumberOfStrips(t);
    std::vector<uint8_t> out(size_t(strip) * strips);
    for (uint32_t s = 0; s < strips; ++s)
        TIFFReadEncodedStrip(t, s, &out[size_t(s) * size_t(strip)], strip);
    TIFFClose(t);
    return out.size();
}

// An uncompressed BMP needs no decoding, so reading its bytes is the yardstick. read may return
// less than asked, hence the loop; an error or an early end of file stops it with a short count.
size_t bareRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st {};
    fstat(fd, &st);
    std::vector<uint8_t> out(size_t(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = read(fd, out.data() + done, out.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(fd);
    return done;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    // At least one repetition, also when the argument is not a number (atoi gives 0), so there is
    // a measured round after the warm-up.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    SetExecutablePathForTesting(std::string(PROGRAM_DIR) + "/vostrel");
    MessageBoxRecorder quiet; // a failure shows up as a missing row, not a blocking box

    char folderTemplate[] = "/tmp/tessivar-bench-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    const std::vector<uint8_t> rgb = makePage();
    const std::vector<uint8_t> grey = toGrey(rgb);

    struct Entry {
        const char* label;
        std::string path;
        std::function<size_t(const std::string&)> bare;
        const char* bareLabel;
    };
    std::vector<Entry> entries = {
        {"JPEG 24-bit q90", folder + "/page24.jpg", bareJpeg, "libjpeg decode"},
        {"JPEG 8-bit q90", folder + "/page8.jpg", bareJpeg, "libjpeg decode"},
        {"TIFF 24-bit plain", folder + "/page24.tif", bareTiff, "libtiff strips"},
        {"TIFF 8-bit plain", folder + "/page8.tif", bareTiff, "libtiff strips"},
        {"TIFF 24-bit LZW", folder + "/page24-lzw.tif", bareTiff, "libtiff strips"},
        {"TIFF 8-bit LZW", folder + "/page8-lzw.tif", bareTiff, "libtiff strips"},
        {"BMP 24-bit", folder + "/page24.bmp", bareRead, "plain read"},
        {"BMP 8-bit", folder + "/page8.bmp", bareRead, "plain read"},
    };
    // The indices follow the order of entries above; moving an entry means moving its writer call
    // as well.
    writeJpeg(entries[0].path, rgb, 3);
    writeJpeg(entries[1].path, grey, 1);
    writeTiff(entries[2].path, rgb, 3, COMPRESSION_NONE);
    writeTiff(entries[3].path, grey, 1, COMPRESSION_NONE);
    writeTiff(entries[4].path, rgb, 3, COMPRESSION_LZW);
    writeTiff(entries[5].path, grey, 1, COMPRESSION_LZW);
    writeBmp(entries[6].path, rgb, 24);
    writeBmp(entries[7].path, grey, 8);

    std::printf("A4 page %d x %d, best of %d runs, times in ms\n", kWidth, kHeight, repetitions);
    std::printf("%-18s %9s %-15s %9s %9s %9s %7s\n", "file", "bare", "(bare is)", "load", "display",
                "ours", "ratio");
    // An empty filter is found in each label, so without an argument all entries run. "BMP" keeps
    // two of them and "8-bit" four.
    const std::string only = argc > 2 ? argv[2] : "";
    for (const Entry& e : entries) {
        if (std::string(e.label).find(only) == std::string::npos)
            continue;
        struct stat st {};
        stat(e.path.c_str(), &st);
        // Bare and ours take turns, and each keeps its best time: on a shared machine the
        // best run is the one least disturbed by others.
        double bare = 1e9, load = 1e9, display = 1e9, ours = 1e9;
        bool ok = true;
        // Counts from 0 to repetitions inclusive: seven repetitions make eight rounds, the first
        // of them unmeasured.
        for (int i = 0; i <= repetitions && ok; ++i) {
            auto start = std::chrono::steady_clock::now();
            e.bare(e.path);
            const double b = msSince(start);
            // A new image each round, constructed outside both timed spans, so that Load starts
            // from an empty object.
            DibImage image;
            start = std::chrono::steady_clock::now();
            ok = image.Load(e.path.c_str(), true, false);
            const double l = msSince(start);
            const auto scaleStart = std::chrono::steady_clock::now();
            // The display copy is made only if the load succeeded.
            ok = ok && ScaleDibForDisplay(image) == kDisplayCopyDone;
            const double d = msSince(scaleStart);
            if (i == 0)
                continue; // the first run warms the page cache and the loader
            bare = std::min(bare, b);
            load = std::min(load, l);
            display = std::min(display, d);
            // The best sum of a single round, not the sum of the two bests. Rounds of 10 + 5 and
            // 12 + 2 give load 10, display 2 and ours 14.
            ours = std::min(ours, l + d);
        }
        // The ratio sets loading plus the display copy against the bare decode alone, which makes
        // no such copy.
        std::printf("%-18s %9.1f %-15s %9.1f %9.1f %9.1f %6.2fx   (%.1f MB)\n", e.label, bare,
                    e.bareLabel, load, display, ours, ours / bare, double(st.st_size) / 1e6);
    }
    // rmdir removes only an empty folder, so the files go first, including those the filter
    // skipped.
    for (const Entry& e : entries)
        unlink(e.path.c_str());
    rmdir(folder.c_str());
    return 0;
}
