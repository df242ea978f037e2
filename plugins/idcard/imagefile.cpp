/*
 * Turns image files into 8-bit pixel matrices and writes encoded bytes back to disk. Loading runs
 * in a fixed order: ReadImageFile checks and reads the file, SniffImage picks the format from the
 * first bytes, DeclaredSize parses the dimensions out of the header, and only then does
 * DecodeImage let a decoder allocate pixels. JPEG goes through libjpeg directly and the other
 * formats through OpenCV. On the way out, EncodeFor makes the bytes and WriteNewFileError puts
 * them on disk, with ReplaceFile adding a temporary file and a rename. Nothing is shared between
 * calls; failures come back as a LoadError, an errno, false or an empty matrix.
 */
#include "imagefile.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace idcard {

namespace {

// Bytes of a file, read with bounds checks.
struct Bytes {
    const std::vector<uchar>& b;
    bool read(size_t at, void* out, size_t n) const
    {
        // Compared by subtraction because at + n could wrap round for a huge offset taken from a
        // file; the first test keeps b.size() - at from wrapping in turn.
        if (at > b.size() || n > b.size() - at)
            return false;
        memcpy(out, b.data() + at, n);
        return true;
    }
};

unsigned be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
unsigned le16(const uint8_t* p) { return p[1] << 8 | p[0]; }
// The top byte is widened before its shift: as a plain int, 0x80 or more moved up by 24 would run
// into the sign bit.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]; }

// Walks the segments from just after the two-byte start marker until a frame header gives the
// size. Each step, fill bytes included, uses one of the 1000 rounds, so damaged data cannot keep
// the loop going.
bool jpegSize(const Bytes& f, int& w, int& h)
{
    size_t pos = 2;
    uint8_t m[9];
    for (int guard = 0; guard < 1000; ++guard) {
        if (!f.read(pos, m, 4))
            return false;
        if (m[0] != 0xFF)
            return false;
        unsigned marker = m[1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        // These markers stand alone, with no length field after them.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        unsigned len = be16(m + 2);
        if (len < 2)
            return false;
        // C4, C8 and CC lie in the frame headers' range but are not frame headers.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC;
        if (sof) {
            // After marker and length come one byte of precision, then height before width, two
            // bytes each.
            if (!f.read(pos + 4, m, 6))
                return false;
            h = static_cast<int>(be16(m + 1));
            w = static_cast<int>(be16(m + 3));
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return false; // image data before any frame header
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // puts the next marker at 20.
        pos += 2 + len;
    }
    return false;
}

bool tiffSize(const Bytes& f, bool little, int& w, int& h)
{
    auto u16 = [&](const uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [&](const uint8_t* p) { return little ? le32(p) : be32(p); };
    uint8_t b[12];
    if (!f.read(4, b, 4))
        return false;
    // The directory may lie anywhere in the file, so its offset is only used through the checked
    // read. Entries are 12 bytes after a two-byte count: with the directory at 8, entry 3 starts
    // at 46.
    size_t ifd = u32(b);
    if (!f.read(ifd, b, 2))
        return false;
    unsigned n = u16(b);
    long long W = -1, H = -1;
    for (unsigned i = 0; i < n && i < 4096; ++i) {
        if (!f.read(ifd + 2 + 12 * i, b, 12))
            return false;
        unsigned tag = u16(b), type = u16(b + 2);
        // Type 3 is a 16-bit value held in the first two bytes of the field, type 4 a 32-bit one.
        // The expression is unsigned, so another type yields 4294967295, which the upper limit
        // below refuses.
        long long v = type == 3 ? u16(b + 8) : type == 4 ? u32(b + 8) : -1;
        if (tag == 256)
            W = v;
        else if (tag == 257)
            H = v;
    }
    if (W <= 0 || H <= 0 || W > 1 << 30 || H > 1 << 30)
        return false;
    w = static_cast<int>(W);
    h = static_cast<int>(H);
    return true;
}

// JPEG is decoded here rather than by the image library, whose decoder prints libjpeg's
// warnings (a file cut short, say) to stderr and returns what it got so far. Here every
// message stays silent and any warning refuses the file.
struct QuietJpegError {
    // Must stay the first member: libjpeg hands back a pointer to mgr, and jpegFail casts it to
    // the whole struct to reach jump.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires its error handler not to return, so this jumps back to the setjmp in
// decodeJpeg, whose frame must still be active.
[[noreturn]] void jpegFail(j_common_ptr c)
{
    longjmp(reinterpret_cast<QuietJpegError*>(c->err)->jump, 1);
}

void jpegMessage(j_common_ptr c, int level)
{
    if (level < 0) // a warning: the data is damaged
        jpegFail(c);
}

void jpegSilent(j_common_ptr) {}

// Grey or BGR; halved when asked. Only C types live between setjmp and the decoder's calls.
bool decodeJpeg(const std::vector<uchar>& bytes, bool half, cv::Mat& out)
{
    jpeg_decompress_struct info;
    QuietJpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegMessage;
    err.mgr.output_message = jpegSilent;
    // Reached a second time, with a non-zero result, from any jpegFail below. The handlers are
    // installed and the jump point set before the first decoder call, since even creating the
    // decoder may report an error.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        out.release();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (info.num_components == 1)
        info.out_color_space = JCS_GRAYSCALE;
    else if (info.num_components == 3)
        info.out_color_space = JCS_EXT_BGR;
    else if (info.num_components == 4)
        info.out_color_space = JCS_CMYK;
    else
        jpegFail(reinterpret_cast<j_common_ptr>(&info));
    // libjpeg rounds halved sides up: 1001 pixels become 501.
    if (half) {
        info.scale_num = 1;
        info.scale_denom = 2;
    }
    jpeg_start_decompress(&info);
    // The output size and channel count are known only once decompression has started, with
    // scaling and colour space applied.
    out.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
               CV_8UC(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (out.channels() == 4) {
        // Four-channel JPEG is inverted CMYK as print software writes it.
        cv::Mat bgr(out.size(), CV_8UC3);
        for (int y = 0; y < out.rows; ++y) {
            const uchar* s = out.ptr(y);
            uchar* d = bgr.ptr(y);
            for (int x = 0; x < out.cols; ++x, s += 4, d += 3) {
                // Inverted, each ink value already works as a light level, scaled by the black
                // channel: 200 with black at 128 gives 200 * 128 / 255 = 100. The order flips from
                // C, M, Y to B, G, R.
                d[0] = static_cast<uchar>(s[2] * s[3] / 255);
                d[1] = static_cast<uchar>(s[1] * s[3] / 255);
                d[2] = static_cast<uchar>(s[0] * s[3] / 255);
            }
        }
        out = bgr;
    }
    return true;
}

} // namespace

// The length is tested before any byte is looked at, so empty data gives Unknown without touching
// the pointer.
ImageKind SniffImage(const uchar* h, size_t got)
{
    if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF)
        return ImageKind::Jpeg;
    if (got >= 8 && memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0)
        return ImageKind::Png;
    if (got >= 2 && h[0] == 'B' && h[1] == 'M')
        return ImageKind::Bmp;
    if (got >= 4 && (memcmp(h, "II*\0", 4) == 0 || memcmp(h, "MM\0*", 4) == 0))
        return ImageKind::Tiff;
    return ImageKind::Unknown;
}

// On failure `bytes` is left empty and `why` says what happened. `status` is filled as soon as the
// file's status is known, even when the file is then refused.
bool ReadImageFile(const std::string& path, std::vector<uchar>& bytes, LoadError& why, bool noFollow,
                   struct stat* status)
{
    bytes.clear();
    why = LoadError::None;
    // Non-blocking: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        // With O_NOFOLLOW, a symbolic link as the last part of the path fails with ELOOP.
        why = errno == ELOOP ? LoadError::NotRegular : LoadError::Unreadable;
        return false;
    }
    struct stat st;
    // The status is asked of the open descriptor, not the path, so the checks apply to the very
    // file that is read, even if the name is given to another meanwhile.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && status)
        *status = st;
    if (!ok)
        why = LoadError::Unreadable;
    else if (!S_ISREG(st.st_mode))
        why = LoadError::NotRegular;
    else if (st.st_size == 0)
        why = LoadError::Empty;
    else if (st.st_size > kMaxFileBytes)
        why = LoadError::TooLarge;
    if (why != LoadError::None) {
        ::close(fd);
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done); // a file that shrank while read keeps what was there
    if (bytes.empty()) {
        why = LoadError::Empty;
        return false;
    }
    return true;
}

bool DeclaredSize(const std::vector<uchar>& bytes, int& width, int& height)
{
    const uchar* h = bytes.data();
    const size_t got = bytes.size();
    switch (SniffImage(h, got)) {
    case ImageKind::Jpeg:
        return jpegSize(Bytes{bytes}, width, height);
    case ImageKind::Png:
        if (got < 24)
            return false;
        // The signature, chunk length and chunk name take 16 bytes before the width. Capping at 1
        // << 30 keeps the cast positive, and such a side alone still exceeds kMaxPixels in
        // DecodeImage.
        width = static_cast<int>(std::min<uint32_t>(be32(h + 16), 1u << 30));
        height = static_cast<int>(std::min<uint32_t>(be32(h + 20), 1u << 30));
        return true;
    case ImageKind::Bmp: {
        if (got < 26)
            return false;
        int32_t w = static_cast<int32_t>(le32(h + 18)), hh = static_cast<int32_t>(le32(h + 22));
        // A negative height means rows stored top to bottom, so -600 is read as 600; INT32_MIN has
        // no positive counterpart in an int.
        if (w <= 0 || hh == INT32_MIN)
            return false;
        width = w;
        height = hh < 0 ? -hh : hh;
        return true;
    }
    case ImageKind::Tiff:
        return got >= 8 && tiffSize(Bytes{bytes}, h[0] == 'I', width, height);
    case ImageKind::Unknown:
        break;
    }
    return false;
}

bool DeclaredSize(const std::string& path, int& width, int& height)
{
    std::vector<uchar> bytes;
    LoadError why;
    return ReadImageFile(path, bytes, why) && DeclaredSize(bytes, width, height);
}

cv::Mat DecodeImage(const std::vector<uchar>& bytes, int reduceAbove, LoadError* why)
{
    LoadError dummy;
    LoadError& reason = why ? *why : dummy;
    reason = LoadError::None;
    if (bytes.empty()) {
        reason = LoadError::Empty;
        return {};
    }
    const ImageKind kind = SniffImage(bytes.data(), bytes.size());
    if (kind == ImageKind::Unknown) {
        reason = LoadError::NotImage;
        return {};
    }
    int w = 0, h = 0;
    if (!DeclaredSize(bytes, w, h) || w <= 0 || h <= 0) {
        reason = LoadError::Damaged;
        return {};
    }
    // Multiplied as long long: 60000 by 60000 would overflow an int. The full declared size
    // counts, even for a JPEG about to be halved.
    if (static_cast<long long>(w) * h > kMaxPixels) {
        reason = LoadError::TooLarge;
        return {};
    }
    cv::Mat m;
    if (kind == ImageKind::Jpeg) {
        // Halving in the decoder costs a fraction of the full decode.
        if (!decodeJpeg(bytes, reduceAbove > 0 && std::min(w, h) > reduceAbove, m))
            m.release();
    } else {
        try {
            // Depth and alpha arrive as stored and are normalised below. Orientation tags are not
            // applied, so width and height agree with DeclaredSize.
            m = cv::imdecode(bytes, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const cv::Exception&) {
            m.release();
        }
    }
    // 65535 / 257 is exactly 255, so the full 16-bit range maps onto 8 bits. Depths other than
    // these two are refused.
    if (!m.empty() && m.depth() == CV_16U)
        m.convertTo(m, CV_8U, 1.0 / 257);
    else if (!m.empty() && m.depth() != CV_8U)
        m.release();
    // Alpha is dropped, not blended with a background.
    if (!m.empty() && m.channels() == 4)
        cv::cvtColor(m, m, cv::COLOR_BGRA2BGR);
    else if (!m.empty() && (m.channels() == 2 || m.channels() > 4))
        m.release();
    if (m.empty())
        reason = LoadError::Damaged;
    return m;
}

cv::Mat LoadImage(const std::string& path, int reduceAbove, LoadError* why)
{
    std::vector<uchar> bytes;
    LoadError reason;
    if (!ReadImageFile(path, bytes, reason)) {
        if (why)
            *why = reason;
        return {};
    }
    return DecodeImage(bytes, reduceAbove, why);
}

bool LooksComplete(const std::vector<uchar>& bytes)
{
    const size_t n = bytes.size();
    switch (SniffImage(bytes.data(), n)) {
    case ImageKind::Jpeg: {
        // The end marker, possibly followed by a little padding.
        const size_t from = n > 4096 ? n - 4096 : 0;
        // The index stops at from + 1 because each round also looks at the byte before it.
        for (size_t i = n; i-- > from + 1;)
            if (bytes[i - 1] == 0xFF && bytes[i] == 0xD9)
                return true;
        return false;
    }
    case ImageKind::Png: {
        const char iend[] = "IEND";
        const size_t from = n > 64 ? n - 64 : 0;
        // The array's terminating zero is left out of the search; the chunk name in the file has
        // none.
        return std::search(bytes.begin() + static_cast<long>(from), bytes.end(), iend, iend + 4) != bytes.end();
    }
    case ImageKind::Bmp:
        return n >= 6 && n >= le32(bytes.data() + 2);
    case ImageKind::Tiff:
        return n >= 8;
    case ImageKind::Unknown:
        return n > 0;
    }
    return true;
}

std::string EncoderExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
    // A slash after the dot means the dot belongs to a folder, as in scans.d/page.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos)
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext == "jpg" || ext == "jpeg")
        return ".jpg";
    if (ext == "tif" || ext == "tiff")
        return ".tif";
    if (ext == "bmp")
        return ".bmp";
    return {};
}

bool EncodeFor(const std::string& path, const cv::Mat& image, std::vector<uchar>& bytes)
{
    std::string ext = EncoderExtension(path);
    if (ext.empty() || image.empty())
        return false;
    std::vector<int> params;
    if (ext == ".jpg")
        params = {cv::IMWRITE_JPEG_QUALITY, 92};
    else if (ext == ".tif")
        params = {cv::IMWRITE_TIFF_COMPRESSION, 1}; // uncompressed: every reader takes it
    try {
        return cv::imencode(ext, image, bytes, params);
    } catch (const cv::Exception&) {
        return false;
    }
}

namespace {
bool writeAll(int fd, const std::vector<uchar>& bytes)
{
    // One write may take only part of the bytes, so the loop goes on from where it stopped.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}
} // namespace

int WriteNewFileError(const std::string& path, const std::vector<uchar>& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    // Cleared so that a failure that sets no errno is reported as EIO and not as some earlier
    // error.
    errno = 0;
    bool ok = writeAll(fd, bytes);
    int error = ok ? 0 : (errno ? errno : EIO);
    // A failed close counts as a failed write, but an earlier error is the one kept.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno ? errno : EIO;
    }
    // O_EXCL guarantees this call created the file, so removing it cannot delete somebody's
    // earlier one.
    if (!ok)
        unlink(path.c_str());
    return error;
}

bool WriteNewFile(const std::string& path, const std::vector<uchar>& bytes)
{
    return WriteNewFileError(path, bytes) == 0;
}

bool ReplaceFile(const std::string& path, const std::vector<uchar>& bytes)
{
    std::string tmp = path + ".part";
    // A leftover from an interrupted run would make the exclusive create fail.
    unlink(tmp.c_str());
    if (!WriteNewFile(tmp, bytes))
        return false;
    // The temporary file sits in the same folder, so the rename swaps complete, already synced
    // contents in: readers see the old file or the new one.
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace idcard
