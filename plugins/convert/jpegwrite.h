#pragma once
#include "dibblock.h"

namespace convert {

/// Failure to create, write or rename the output file.
inline constexpr int kWriteFailed = 8;

/// Byte order of the 24-bit pixels in a block.
enum class PixelOrder { Bgr, Rgb };

/// Writes the bitmap in a locked block (8-bit grey or 24-bit colour, bottom-up) as a JPEG file
/// at `path`, atomically: the file appears complete under its name or not at all, and a file
/// already there is replaced only on success. Returns 0 on success.
int WriteJpegAtomically(const uint8_t* block, size_t blockSize, PixelOrder order, const char* path);

} // namespace convert
