#pragma once
#include "dibblock.h"

#include <cstddef>
#include <cstdint>

namespace imageio {

/// Decodes a baseline or progressive JPEG, grey or colour, into a bottom-up block: grey as
/// 8 bits, colour as 24 bits in blue, green, red order.
ReadResult DecodeJpegMemory(const uint8_t* data, size_t size, HGLOBAL* out);
ReadResult DecodeJpegFile(const char* path, HGLOBAL* out);

} // namespace imageio
