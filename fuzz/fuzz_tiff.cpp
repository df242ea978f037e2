// Fuzz entry for the Tiff reader: any bytes must give a clean result or a valid bitmap.
#include "tiffread.h"

#include "checkdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL handle = nullptr;
    const int result = imageio::DecodeTiffMemory(data, size, &handle);
    CheckDecodeResult(result, handle);
    return 0;
}
