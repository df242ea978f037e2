#pragma once
// Card images and head photos in memory: a movable block with a 24-bit bottom-up bitmap, a
// copy of its header, and the full-size picture as top-down colour rows.
#include "cdc.h"
#include "dibheader.h"
#include "memblock.h"

#include <cstdint>
#include <memory>
#include <vector>

/// A logical palette; only a bitmap of 8 bits or fewer has one.
struct DibPalette {
    std::vector<uint32_t> entries; // 0x00RRGGBB
    bool HasPalette() const { return !entries.empty(); }
};

/// Reader kinds reported by LoadImageFile: which byte order its 24-bit pixels have.
enum : int { kReaderBgr = 0, kReaderRgb = 1 };

/// The width of the display copy.
inline constexpr int kDisplayWidth = 640;

/// Outcome of ScaleDibForDisplay.
enum DisplayCopyResult {
    kDisplayCopyDone,
    kDisplayCopyNoImage,    ///< nothing was loaded
    kDisplayCopyNoMemory,   ///< the rows or the bigger block could not be had; image unchanged
    kDisplayCopyLockFailed, ///< the block could not be locked; the caller says so
};

class DibImage;
DisplayCopyResult ScaleDibForDisplay(DibImage& image);

class DibImage {
public:
    DibImage() = default;
    ~DibImage() { Free(); }
    DibImage(const DibImage&) = delete;
    DibImage& operator=(const DibImage&) = delete;

    /// Reads an image file and turns it into a 24-bit bitmap. With `greyDisplay` colour pixels
    /// become grey; `report` allows the memory messages. On failure the image is left empty.
    bool Load(const char* path, bool greyDisplay, bool report);
    /// Releases everything; an empty image stays empty.
    void Free();

    bool IsEmpty() const { return m_hDib == nullptr; }
    HGLOBAL ImageBlock() const { return m_hDib; }
    /// Describes the pixels in the block (after a display copy: the display size).
    const BITMAPINFOHEADER* Header() const { return m_header.get(); }
    const DibPalette* Palette() const { return m_palette.get(); }
    /// The picture at the size it was read, top line first, three bytes a pixel (B, G, R).
    int RowsWidth() const { return m_rowsWidth; }
    int RowsHeight() const { return m_rowsHeight; }
    const uint8_t* Row(int y) const { return m_rows[static_cast<size_t>(y)]; }

private:
    friend DisplayCopyResult ScaleDibForDisplay(DibImage& image);
    bool normalise(uint8_t* block, int readerKind, bool greyDisplay, bool report);

    HGLOBAL m_hDib = nullptr;
    std::unique_ptr<DibPalette> m_palette;
    std::unique_ptr<uint8_t[]> m_readBlock;
    std::unique_ptr<BITMAPINFOHEADER> m_header;
    /// Zeroed memory straight from the system, released with it.
    class PageBuffer {
    public:
        PageBuffer() = default;
        ~PageBuffer() { reset(); }
        PageBuffer(const PageBuffer&) = delete;
        PageBuffer& operator=(const PageBuffer&) = delete;
        bool allocate(size_t bytes);
        void reset();
        uint8_t* get() const { return m_data; }

    private:
        uint8_t* m_data = nullptr;
        size_t m_size = 0;
    };
    PageBuffer m_rowBuffer;
    std::vector<uint8_t*> m_rows;
    int m_rowsWidth = 0;
    int m_rowsHeight = 0;
};

/// Hands a file to the image library its name's last three letters select ("tif", "bmp",
/// "jpg", any case) and returns the block the library filled, or null. Shows "can find the
/// dll" or "cannot load the function" when the library or its entry is missing.
HGLOBAL LoadImageFile(void* readBlock, const char* path, int* readerKind);

/// Draws a 24-bit block one-to-one when destination and source sizes agree, else stretched
/// with lines dropped. Returns the scan lines the context reports, or 0.
int PaintDib(CDC* dc, HGLOBAL block, const RECT& dest, const BITMAPINFOHEADER* header,
             const RECT& source, const DibPalette* palette);

/// Replaces the block's pixels by a copy 640 pixels wide sampled from the full-size rows
/// (nearest pixel; the last row and column are reached only by one-pixel images). The header
/// copy then describes the display copy; the rows keep the full-size picture, so calling it
/// again gives the same result.
DisplayCopyResult ScaleDibForDisplay(DibImage& image);

/// The grey level of a pixel stored blue, green, red, as the card display computes it: in
/// double precision, truncated toward zero, clamped to 0..255.
inline uint8_t DisplayGrey(uint8_t blue, uint8_t green, uint8_t red) {
    const double g = 0.4 * blue + 0.8 * green - 0.3 * red;
    const int truncated = static_cast<int>(g); // toward zero
    return static_cast<uint8_t>(truncated < 0 ? 0 : truncated > 255 ? 255 : truncated);
}

/// Turns `width` pixels of a 24-bit row to grey in place, exchanging the first and third byte
/// of each pixel first when `redFirst`. Gives exactly DisplayGrey for every pixel.
void GreyRow(uint8_t* row, int width, bool redFirst);

/// Writes each of `width` grey bytes three times, as a 24-bit grey pixel.
void ExpandGreyRow(const uint8_t* src, uint8_t* dst, int width);
