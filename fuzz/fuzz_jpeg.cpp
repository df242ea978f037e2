// Fuzz entry for the Jpeg reader: any bytes must give a clean result or a valid bitmap.
#include "jpegread.h"

#include "checkdecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL handle = nullptr;
    const int result = imageio::DecodeJpegMemory(data, size, &handle);
    CheckDecodeResult(result, handle);
    return 0;
}
