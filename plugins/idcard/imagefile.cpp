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

struct File {
    FILE* f = nullptr;
    explicit File(const std::string& p) : f(fopen(p.c_str(), "rb")) {}
    ~File()
    {
        if (f)
            fclose(f);
    }
    bool read(long at, void* buf, size_t n) { return fseek(f, at, SEEK_SET) == 0 && fread(buf, 1, n, f) == n; }
};

unsigned be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
unsigned le16(const uint8_t* p) { return p[1] << 8 | p[0]; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]; }

bool jpegSize(File& f, int& w, int& h)
{
    long pos = 2;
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
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            pos += 2;
            continue;
        }
        unsigned len = be16(m + 2);
        if (len < 2)
            return false;
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                   marker != 0xCC;
        if (sof) {
            if (!f.read(pos + 4, m, 6))
                return false;
            h = static_cast<int>(be16(m + 1));
            w = static_cast<int>(be16(m + 3));
            return true;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return false; // image data before any frame header
        pos += 2 + len;
    }
    return false;
}

bool tiffSize(File& f, bool little, int& w, int& h)
{
    auto u16 = [&](const uint8_t* p) { return little ? le16(p) : be16(p); };
    auto u32 = [&](const uint8_t* p) { return little ? le32(p) : be32(p); };
    uint8_t b[12];
    if (!f.read(4, b, 4))
        return false;
    long ifd = u32(b);
    if (!f.read(ifd, b, 2))
        return false;
    unsigned n = u16(b);
    long long W = -1, H = -1;
    for (unsigned i = 0; i < n && i < 4096; ++i) {
        if (!f.read(ifd + 2 + 12 * i, b, 12))
            return false;
        unsigned tag = u16(b), type = u16(b + 2);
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
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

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

bool isJpeg(const std::string& path)
{
    File f(path);
    uint8_t h[3];
    return f.f && f.read(0, h, 3) && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

// Grey or BGR; halved when asked. Only C types live between setjmp and the decoder's calls.
bool decodeJpeg(const std::string& path, bool half, cv::Mat& out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    jpeg_decompress_struct info;
    QuietJpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegMessage;
    err.mgr.output_message = jpegSilent;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        fclose(f);
        out.release();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    if (info.num_components == 1)
        info.out_color_space = JCS_GRAYSCALE;
    else if (info.num_components == 3)
        info.out_color_space = JCS_EXT_BGR;
    else if (info.num_components == 4)
        info.out_color_space = JCS_CMYK;
    else
        jpegFail(reinterpret_cast<j_common_ptr>(&info));
    if (half) {
        info.scale_num = 1;
        info.scale_denom = 2;
    }
    jpeg_start_decompress(&info);
    out.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width),
               CV_8UC(info.output_components));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    fclose(f);
    if (out.channels() == 4) {
        // Four-channel JPEG is inverted CMYK as print software writes it.
        cv::Mat bgr(out.size(), CV_8UC3);
        for (int y = 0; y < out.rows; ++y) {
            const uchar* s = out.ptr(y);
            uchar* d = bgr.ptr(y);
            for (int x = 0; x < out.cols; ++x, s += 4, d += 3) {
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

bool DeclaredSize(const std::string& path, int& width, int& height)
{
    File f(path);
    if (!f.f)
        return false;
    uint8_t h[26];
    size_t got = fread(h, 1, sizeof h, f.f);
    if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF)
        return jpegSize(f, width, height);
    if (got >= 24 && memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) {
        width = static_cast<int>(std::min<uint32_t>(be32(h + 16), 1u << 30));
        height = static_cast<int>(std::min<uint32_t>(be32(h + 20), 1u << 30));
        return true;
    }
    if (got >= 26 && h[0] == 'B' && h[1] == 'M') {
        int32_t w = static_cast<int32_t>(le32(h + 18)), hh = static_cast<int32_t>(le32(h + 22));
        if (w <= 0 || hh == INT32_MIN)
            return false;
        width = w;
        height = hh < 0 ? -hh : hh;
        return true;
    }
    if (got >= 8 && (memcmp(h, "II*\0", 4) == 0 || memcmp(h, "MM\0*", 4) == 0))
        return tiffSize(f, h[0] == 'I', width, height);
    return false;
}

cv::Mat LoadImage(const std::string& path, int reduceAbove)
{
    int w = 0, h = 0;
    if (!DeclaredSize(path, w, h) || w <= 0 || h <= 0 ||
        static_cast<long long>(w) * h > kMaxPixels)
        return {};
    cv::Mat m;
    if (isJpeg(path)) {
        // Halving in the decoder costs a fraction of the full decode.
        if (!decodeJpeg(path, reduceAbove > 0 && std::min(w, h) > reduceAbove, m))
            return {};
    } else {
        try {
            m = cv::imread(path, cv::IMREAD_UNCHANGED | cv::IMREAD_IGNORE_ORIENTATION);
        } catch (const cv::Exception&) {
            return {};
        }
    }
    if (m.empty())
        return {};
    if (m.depth() == CV_16U)
        m.convertTo(m, CV_8U, 1.0 / 257);
    else if (m.depth() != CV_8U)
        return {};
    if (m.channels() == 4)
        cv::cvtColor(m, m, cv::COLOR_BGRA2BGR);
    else if (m.channels() == 2 || m.channels() > 4)
        return {};
    return m;
}

std::string EncoderExtension(const std::string& path)
{
    size_t dot = path.rfind('.');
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
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}
} // namespace

bool WriteNewFile(const std::string& path, const std::vector<uchar>& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, bytes);
    ok = close(fd) == 0 && ok;
    if (!ok)
        unlink(path.c_str());
    return ok;
}

bool ReplaceFile(const std::string& path, const std::vector<uchar>& bytes)
{
    std::string tmp = path + ".part";
    unlink(tmp.c_str());
    if (!WriteNewFile(tmp, bytes))
        return false;
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace idcard
