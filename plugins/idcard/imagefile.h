#pragma once
// Image files in and out of the core: sizes are checked before anything is decoded, and
// files are written without ever replacing an existing one.
#include <opencv2/core.hpp>
#include <string>

namespace idcard {

/// Largest image the core decodes (pixels); a 600 dpi A3 bed fits.
constexpr long long kMaxPixels = 80'000'000;

/// Width and height declared in a JPEG, PNG, BMP or TIFF header; false for anything else.
bool DeclaredSize(const std::string& path, int& width, int& height);
/// Decodes a JPEG, PNG, BMP or TIFF file to 8-bit grey or BGR; empty on any failure,
/// including a declared size over kMaxPixels. A JPEG whose shorter side exceeds
/// reduceAbove pixels is decoded at half size, which costs a fraction of the full decode.
cv::Mat LoadImage(const std::string& path, int reduceAbove = 0);
/// The encoder the file name's extension names (jpg, jpeg, tif, tiff, bmp), or empty.
std::string EncoderExtension(const std::string& path);
/// Encodes an image in the format of the path's extension.
bool EncodeFor(const std::string& path, const cv::Mat& image, std::vector<uchar>& bytes);
/// Creates the file (it must not exist yet), writes the bytes and syncs them to disk; a
/// partly written file is removed.
bool WriteNewFile(const std::string& path, const std::vector<uchar>& bytes);
/// Writes the bytes to the path, replacing it through a temporary file and a rename.
bool ReplaceFile(const std::string& path, const std::vector<uchar>& bytes);

} // namespace idcard
