// The reader's one entry point, as the program loads it by name.
#include "jpegread.h"

extern "C" __attribute__((visibility("default"))) int ReadImage(void* readBlock, const char* path) {
    if (!readBlock || !path)
        return imageio::kReadBadArguments;
    HGLOBAL handle = nullptr;
    const int result = imageio::DecodeJpegFile(path, &handle);
    if (result == imageio::kReadOk)
        imageio::StoreHandle(readBlock, handle);
    return result;
}
