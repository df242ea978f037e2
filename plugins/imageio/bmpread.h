#pragma once
#include "bytesource.h"
#include "dibblock.h"

namespace imageio {

/// Reads an uncompressed 8- or 24-bit BMP into a bottom-up block. 24-bit pixels come out in
/// red, green, blue order, which is what the program expects of this reader.
ReadResult DecodeBmp(ByteSource& source, HGLOBAL* out);
ReadResult DecodeBmpFile(const char* path, HGLOBAL* out);

} // namespace imageio
