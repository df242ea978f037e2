// Fuzz entry for the Bmp reader: any bytes must give a clean result or a valid bitmap.
#include "bmpread.h"

#include "checkdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL handle = nullptr;
    imageio::MemorySource source(data, size);
    const int result = imageio::DecodeBmp(source, &handle);
    CheckDecodeResult(result, handle);
    return 0;
}
