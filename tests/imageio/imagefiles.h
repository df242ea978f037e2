#pragma once
// Small image files crafted at test time, well formed or broken on purpose.
#include <cstdint>
#include <string>
#include <vector>

namespace testimg {

using Bytes = std::vector<uint8_t>;

/// The test picture: a colour that differs in every channel from pixel to pixel.
struct Rgb {
    uint8_t r, g, b;
};
Rgb Pixel(int x, int y);
uint8_t GreyPixel(int x, int y);

struct BmpSpec {
    int infoSize = 40;
    int32_t width = 5;
    int32_t height = 3; // negative: rows stored top line first
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    int64_t pixelOffset = -1;     // -1: right after the palette
    bool invertedPalette = false; // 8-bit: a palette that is no grey ramp
};
Bytes MakeBmp(const BmpSpec& spec);

struct TiffSpec {
    int width = 5;
    int height = 3;
    int samples = 3; // 1 grey, 3 colour
    int bits = 8;
    int photometric = -1; // -1: min-is-black or RGB by samples
    int compression = 1;
    bool tiled = false;
    int rowsPerStrip = 2;
    bool separatePlanes = false;
    int pages = 1; // later pages are 2 × 2 and plain
};
Bytes MakeTiff(const TiffSpec& spec);

struct JpegSpec {
    int width = 5;
    int height = 3;
    int components = 3;
    bool progressive = false;
    int quality = 100;
};
Bytes MakeJpeg(const JpegSpec& spec);

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
/// A fresh empty folder under the test's temporary folder.
std::string MakeTempFolder();

} // namespace testimg
