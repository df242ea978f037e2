/*
 * Converts text between Unicode, UTF-8 and GB18030, with iconv doing the work in one shared
 * routine. QString input goes through UTF-8 first, so both directions use the same two encodings.
 * Byte counting and field copying build on these conversions, so they measure text exactly as it
 * is stored.
 */
#include "platform/gbtext.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace gb {
namespace {

// Damaged input never stops the conversion; each bad byte becomes a replacement mark. An encoding
// pair iconv does not offer gives an empty result.
std::string convert(const char* to, const char* from, std::string_view in, bool* ok = nullptr)
{
    if (ok)
        *ok = true;
    if (in.empty())
        return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (ok)
            *ok = false;
        return {};
    }
    std::string out;
    std::vector<char> buf(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf.data(), buf.size() - dstLeft);
        if (r == static_cast<size_t>(-1)) {
            // The buffer is full, but its contents are already in `out` and iconv has advanced
            // `src`, so the next round carries on from there.
            if (errno == E2BIG)
                continue;
            // Invalid or incomplete input: skip one byte and mark the loss.
            if (ok)
                *ok = false;
            ++src;
            --srcLeft;
            out += (std::strcmp(to, "UTF-8") == 0) ? "\xEF\xBF\xBD" : "?";
        }
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string FromUtf8(std::string_view utf8) { return convert("GB18030", "UTF-8", utf8); }
std::string ToUtf8(std::string_view bytes) { return convert("UTF-8", "GB18030", bytes); }

std::string FromUnicode(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return FromUtf8(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString ToUnicode(std::string_view bytes)
{
    const std::string utf8 = ToUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString FieldToUnicode(const char* field, size_t width)
{
    if (!field)
        return {};
    // strnlen stops at `width`, so a field filled to its last byte without a NUL is not read past
    // its end.
    return ToUnicode(std::string_view(field, strnlen(field, width)));
}

int ByteLength(const QString& text) { return static_cast<int>(FromUnicode(text).size()); }

bool CopyToField(const QString& text, char* field, size_t width)
{
    if (!field || width == 0)
        return false;
    std::string bytes;
    bool cut = false;
    // Add whole characters while they fit, so a multi-byte character is never split.
    for (qsizetype i = 0; i < text.size();) {
        // A character beyond the basic plane takes two QChars, which must be converted together.
        const qsizetype len = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const std::string ch = FromUnicode(text.mid(i, len));
        // One byte is held back for the NUL. With width 4 and two Chinese characters of two bytes
        // each, the first fits and the second would make 4 > 3, so it is cut.
        if (bytes.size() + ch.size() > width - 1) {
            cut = true;
            break;
        }
        bytes += ch;
        i += len;
    }
    // Clearing the whole field supplies the NUL and leaves no old bytes behind the text.
    std::memset(field, 0, width);
    std::memcpy(field, bytes.data(), bytes.size());
    return !cut;
}

} // namespace gb
