// InvertImage: turns any image the readers accept into a JPEG file.
#include "bmpread.h"
#include "jpegread.h"
#include "jpegwrite.h"
#include "tiffread.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The source is chosen by its content, not its name: the archive may hold a TIFF that was
// stored under a ".jpg" name.
int decodeAny(const char* path, HGLOBAL* out, convert::PixelOrder* order) {
    uint8_t magic[4] = {};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return imageio::kReadCannotOpen;
    const ssize_t n = ::pread(fd, magic, sizeof magic, 0);
    ::close(fd);
    if (n < 2)
        return imageio::kReadNotThisFormat;
    *order = convert::PixelOrder::Bgr;
    if (magic[0] == 'B' && magic[1] == 'M') {
        *order = convert::PixelOrder::Rgb;
        return imageio::DecodeBmpFile(path, out);
    }
    if (magic[0] == 0xFF && magic[1] == 0xD8)
        return imageio::DecodeJpegFile(path, out);
    if ((magic[0] == 'I' && magic[1] == 'I') || (magic[0] == 'M' && magic[1] == 'M'))
        return imageio::DecodeTiffFile(path, out);
    return imageio::kReadNotThisFormat;
}

} // namespace

/// Reads `source` (BMP, JPEG or TIFF) and writes it to `destination` as a JPEG file.
/// Returns 0 on success; on failure `destination` is left as it was.
extern "C" __attribute__((visibility("default"))) int InvertImage(const char* source,
                                                                  const char* destination) {
    if (!source || !destination || !*destination)
        return imageio::kReadBadArguments;
    HGLOBAL handle = nullptr;
    convert::PixelOrder order;
    const int read = decodeAny(source, &handle, &order);
    if (read != imageio::kReadOk)
        return read;
    int result = convert::kWriteFailed;
    if (const auto* block = static_cast<const uint8_t*>(GlobalLock(handle))) {
        result = convert::WriteJpegAtomically(block, GlobalSize(handle), order, destination);
        GlobalUnlock(handle);
    }
    GlobalFree(handle);
    return result;
}
