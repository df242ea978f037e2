/*
 * Encodes a bitmap block held in memory as a JPEG by way of a temporary file. The block's header
 * is checked first; the encoder then fills the temporary, which is flushed, synced and closed
 * before a rename puts it in the target's place. A libjpeg error makes the encoder return false,
 * and the temporary is then removed.
 */
#include "jpegwrite.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace convert {
namespace {

constexpr int kQuality = 92;

struct Encoder {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    std::jmp_buf escape;
};

// libjpeg's own error_exit ends the process and a replacement must not return, so this jumps to
// the setjmp in encode.
[[noreturn]] void onError(j_common_ptr cinfo) {
    std::longjmp(static_cast<Encoder*>(cinfo->client_data)->escape, 1);
}

// Runs the encoder; false on any library error. Nothing here owns resources that a jump
// would skip.
bool encode(Encoder& e, std::FILE* file, const BITMAPINFOHEADER& header, const uint8_t* pixels,
            size_t stride, PixelOrder order) {
    e.cinfo.err = jpeg_std_error(&e.err);
    e.cinfo.client_data = &e;
    e.err.error_exit = onError;
    e.err.emit_message = [](j_common_ptr, int) {};
    e.err.output_message = [](j_common_ptr) {};
    if (setjmp(e.escape) != 0)
        return false;
    // The error handler and the jump target are set by now because creating the compressor can
    // itself fail.
    jpeg_create_compress(&e.cinfo);
    jpeg_stdio_dest(&e.cinfo, file);
    e.cinfo.image_width = static_cast<JDIMENSION>(header.biWidth);
    e.cinfo.image_height = static_cast<JDIMENSION>(header.biHeight);
    if (header.biBitCount == 8) {
        e.cinfo.input_components = 1;
        e.cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        e.cinfo.input_components = 3;
        e.cinfo.in_color_space = order == PixelOrder::Bgr ? JCS_EXT_BGR : JCS_EXT_RGB;
    }
    // The defaults depend on in_color_space and overwrite quality and sampling, so this call
    // stands between them.
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, kQuality, TRUE);
    // Full colour resolution: the archive copy is read again, and card print is fine.
    for (int c = 0; c < e.cinfo.num_components; ++c)
        e.cinfo.comp_info[c].h_samp_factor = e.cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&e.cinfo, TRUE);
    const int height = header.biHeight;
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        const int y = static_cast<int>(e.cinfo.next_scanline);
        // Rows are stored bottom-up: for a height of 638, output row 0 is read from stored row
        // 637.
        JSAMPROW row[1] = {const_cast<uint8_t*>(pixels + size_t(height - 1 - y) * stride)};
        jpeg_write_scanlines(&e.cinfo, row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

int WriteJpegAtomically(const uint8_t* block, size_t blockSize, PixelOrder order,
                        const char* path) {
    if (!block || !path || !*path || blockSize < kDibHeaderSize)
        return imageio::kReadBadArguments;
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    const int bits = header.biBitCount;
    if (!imageio::DimensionsAcceptable(header.biWidth, header.biHeight, bits))
        return imageio::kReadUnsupported;
    const size_t stride = DibStride(header.biWidth, bits);
    const size_t offset = DibPixelOffset(bits);
    if ((blockSize - offset) / stride < size_t(header.biHeight))
        return imageio::kReadCorrupt;

    // The temporary file lives beside the target so the final rename stays in one file system.
    const std::string target(path);
    const std::string folder = folderOf(target);
    std::string temp = folder + "/.convert-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return kWriteFailed;
    ::fchmod(fd, 0644);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        ::close(fd);
        ::unlink(temp.c_str());
        return kWriteFailed;
    }
    Encoder encoder;
    bool ok = encode(encoder, file, header, block + offset, stride, order);
    jpeg_destroy_compress(&encoder.cinfo);
    // fflush hands the stream's buffer to the kernel and fsync puts it on disk. Both must precede
    // the rename, or after a crash the name could point to incomplete data.
    ok = ok && std::fflush(file) == 0 && !std::ferror(file) && ::fsync(fd) == 0;
    // fclose comes first in the expression so that it runs even when ok is already false.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return kWriteFailed;
    }
    // Make the new name itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The file is already in place, so a failure here does not change the result.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return 0;
}

} // namespace convert
