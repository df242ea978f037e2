#pragma once
// Image files in and out of the core: sizes are checked before anything is decoded, and
// files are written without ever replacing an existing one.
#include <opencv2/core.hpp>
#include <string>
#include <vector>

struct stat;

namespace idcard {

/// Largest image the core decodes (pixels); a 600 dpi A3 bed fits.
constexpr long long kMaxPixels = 80'000'000;
/// Largest image file the core reads (bytes): an uncompressed 16-bit colour scan of that size.
constexpr long long kMaxFileBytes = kMaxPixels * 6 + (1 << 20);

/// What a file holds, told by its first bytes; the name's extension plays no part.
enum class ImageKind { Unknown, Jpeg, Png, Bmp, Tiff };
ImageKind SniffImage(const uchar* data, size_t size);

/// Why an image file could not be loaded.
enum class LoadError {
    None,
    Unreadable, ///< missing, or no permission to read it
    NotRegular, ///< a pipe, device, socket or folder: never read
    Empty,
    NotImage,   ///< none of JPEG, PNG, BMP, TIFF
    TooLarge,   ///< file or declared picture over the limits above
    Damaged,    ///< cut short or corrupt
};

/// Reads a whole regular file (a pipe or device is refused without blocking). `noFollow`
/// refuses a symbolic link instead of reading what it points to. `st` receives the file's status.
bool ReadImageFile(const std::string& path, std::vector<uchar>& bytes, LoadError& why,
                   bool noFollow = false, struct stat* st = nullptr);
/// Width and height declared in a JPEG, PNG, BMP or TIFF header; false for anything else.
bool DeclaredSize(const std::vector<uchar>& bytes, int& width, int& height);
bool DeclaredSize(const std::string& path, int& width, int& height);
/// Decodes JPEG, PNG, BMP or TIFF bytes to 8-bit grey or BGR; empty on any failure, including
/// a declared size over kMaxPixels. A JPEG whose shorter side exceeds reduceAbove pixels is
/// decoded at half size, which costs a fraction of the full decode.
cv::Mat DecodeImage(const std::vector<uchar>& bytes, int reduceAbove = 0, LoadError* why = nullptr);
/// ReadImageFile and DecodeImage in one.
cv::Mat LoadImage(const std::string& path, int reduceAbove = 0, LoadError* why = nullptr);
/// Whether the bytes end the way their format ends (a JPEG's end marker, a PNG's last chunk, a
/// BMP's declared length). False for an empty or cut-short file: it may still be being written.
bool LooksComplete(const std::vector<uchar>& bytes);
/// The encoder the file name's extension names (jpg, jpeg, tif, tiff, bmp), or empty.
std::string EncoderExtension(const std::string& path);
/// Encodes an image in the format of the path's extension.
bool EncodeFor(const std::string& path, const cv::Mat& image, std::vector<uchar>& bytes);
/// Creates the file (it must not exist yet), writes the bytes and syncs them to disk; a
/// partly written file is removed.
bool WriteNewFile(const std::string& path, const std::vector<uchar>& bytes);
/// The same, giving 0 or the errno of the step that failed (EEXIST: the name is taken).
int WriteNewFileError(const std::string& path, const std::vector<uchar>& bytes);
/// Writes the bytes to the path, replacing it through a temporary file and a rename.
bool ReplaceFile(const std::string& path, const std::vector<uchar>& bytes);

} // namespace idcard
