#pragma once
#include "dibblock.h"

#include <cstddef>
#include <cstdint>

namespace imageio {

/// Decodes the first page of a TIFF (strips or tiles, any compression the library reads) with
/// 8-bit grey or 8-bit-per-sample colour into a bottom-up block: grey as 8 bits, colour as
/// 24 bits in blue, green, red order.
ReadResult DecodeTiffMemory(const uint8_t* data, size_t size, HGLOBAL* out);
ReadResult DecodeTiffFile(const char* path, HGLOBAL* out);

} // namespace imageio
