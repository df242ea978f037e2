/*
 * Decodes a JPEG from memory or a file into a bitmap block using libjpeg. Both entry points check
 * the leading bytes and pass on to run, which sets up the error hooks and the jump target before
 * it creates the decompressor, then calls decode for the header, the block and the rows. Fatal
 * library errors return to run by longjmp, while warnings about damaged data set a flag that
 * decode tests. The handle goes to the caller only on success; otherwise the Decoder frees the
 * block.
 */
#include "jpegread.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
// jerror.h lists the message codes; only the data-corruption warnings matter here.
#include <jerror.h>

namespace imageio {
namespace {

// Progressive files may repeat scans endlessly; real ones use a dozen or so.
constexpr int kMaxScans = 500;
// Coefficient buffers of a progressive 100-megapixel colour image fit; more is refused.
constexpr long kMaxDecoderMemory = 900L * 1024 * 1024;

// State shared by run, decode and the library callbacks, which reach it through client_data. The
// failure field carries the reason across a longjmp.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_progress_mgr progress{};
    std::jmp_buf escape;
    DibBlock block;
    bool corruptData = false;
    ReadResult failure = kReadCorrupt;
};

Decoder* owner(j_common_ptr cinfo) {
    return static_cast<Decoder*>(cinfo->client_data);
}

// The library requires that error_exit does not return, so the jump back into run is the way out.
// Running out of memory, or of the backing store needed beyond the memory limit, counts as too
// large rather than corrupt.
[[noreturn]] void onError(j_common_ptr cinfo) {
    Decoder* d = owner(cinfo);
    const int code = cinfo->err->msg_code;
    d->failure = (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) ? kReadTooLarge
                                                                               : kReadCorrupt;
    std::longjmp(d->escape, 1);
}

// Level -1 marks a warning, after which libjpeg carries on with made-up or partial data. Those
// that mean lost picture data are noted here, and decode turns them into a failure.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return; // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_TOO_MUCH_DATA:
        owner(cinfo)->corruptData = true;
        break;
    default:
        break; // harmless oddities such as stray bytes between markers
    }
}

// The library calls this while it works through the scans, including those absorbed inside
// jpeg_start_decompress, where decode has no chance to stop it.
void onProgress(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > kMaxScans) {
        owner(common)->failure = kReadCorrupt;
        std::longjmp(owner(common)->escape, 1);
    }
}

// Everything that may jump away lives in the Decoder, so no destructor is skipped.
ReadResult decode(Decoder& d) {
    DibBlock& block = d.block;
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK)
        return kReadCorrupt;
    int bitCount;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        cinfo.out_color_space = JCS_GRAYSCALE;
        bitCount = 8;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        // This libjpeg-turbo colour space writes blue, green, red directly, the order a 24-bit
        // block stores, so no swap is needed afterwards.
        cinfo.out_color_space = JCS_EXT_BGR;
        bitCount = 24;
        break;
    default:
        return kReadUnsupported; // CMYK and YCCK are not card scans
    }
    if (!DimensionsAcceptable(cinfo.image_width, cinfo.image_height, bitCount))
        return kReadTooLarge;
    const ReadResult created = block.Create(static_cast<int>(cinfo.image_width),
                                            static_cast<int>(cinfo.image_height), bitCount);
    if (created != kReadOk)
        return created;
    if (!jpeg_start_decompress(&cinfo))
        return kReadCorrupt;
    // The library writes whole rows straight into the block, so its output size must match what
    // was allocated or a row would run past its end.
    if (static_cast<int>(cinfo.output_width) != block.Width() ||
        static_cast<int>(cinfo.output_height) != block.Height() ||
        cinfo.output_components * 8 != bitCount)
        return kReadCorrupt;
    // Scanline 0 is the top row and lands last in the block: at height 100 it is stored as row 99.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {block.TopDownRow(static_cast<int>(cinfo.output_scanline))};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1)
            return kReadCorrupt;
        if (d.corruptData)
            return kReadCorrupt;
    }
    // Finishing reads on to the end of the image and can raise further warnings, hence the second
    // look at the flag.
    jpeg_finish_decompress(&cinfo);
    return d.corruptData ? kReadCorrupt : kReadOk;
}

ReadResult run(const uint8_t* data, size_t size, std::FILE* file, HGLOBAL* out) {
    if (!out)
        return kReadBadArguments;
    *out = nullptr;
    Decoder d;
    d.cinfo.err = jpeg_std_error(&d.err);
    d.cinfo.client_data = &d;
    d.err.error_exit = onError;
    d.err.emit_message = onMessage;
    d.err.output_message = [](j_common_ptr) {};
    d.progress.progress_monitor = onProgress;
    ReadResult result;
    // Returns 0 when set and 1 when a callback jumps back. It must come before
    // jpeg_create_decompress, which can already report an error.
    if (setjmp(d.escape) == 0) {
        jpeg_create_decompress(&d.cinfo); // keeps err and client_data
        d.cinfo.progress = &d.progress;
        d.cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
        if (file)
            jpeg_stdio_src(&d.cinfo, file);
        else
            jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
        result = decode(d);
    } else {
        result = d.failure;
    }
    // Reached on both paths. It also copes with a failed creation, since it skips a memory manager
    // that is still null.
    jpeg_destroy_decompress(&d.cinfo);
    if (result == kReadOk)
        *out = d.block.Release();
    return result;
}

bool hasJpegMagic(const uint8_t* p, size_t n) {
    return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

} // namespace

ReadResult DecodeJpegMemory(const uint8_t* data, size_t size, HGLOBAL* out) {
    if (!data || !hasJpegMagic(data, size)) {
        if (out)
            *out = nullptr;
        return out ? kReadNotThisFormat : kReadBadArguments;
    }
    return run(data, size, nullptr, out);
}

ReadResult DecodeJpegFile(const char* path, HGLOBAL* out) {
    if (!path || !out)
        return kReadBadArguments;
    *out = nullptr;
    // O_NONBLOCK keeps a FIFO from holding up the open before fstat can reject it.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return kReadCannotOpen;
    struct stat st {};
    uint8_t magic[3] = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::pread(fd, magic, 3, 0) != 3 ||
        !hasJpegMagic(magic, 3)) {
        ::close(fd);
        return kReadNotThisFormat;
    }
    // The stream takes over the descriptor, so fclose closes both. pread did not move the file
    // position, so decoding starts at the first byte.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return kReadCannotOpen;
    }
    const ReadResult result = run(nullptr, 0, file, out);
    std::fclose(file);
    return result;
}

} // namespace imageio
