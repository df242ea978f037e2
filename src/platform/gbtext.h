#pragma once
// Narrow texts are GB18030 (a superset of GBK, byte-identical for every GBK character).
// Windows stay Unicode; these convert at the edges and count bytes for length limits.
#include <QString>
#include <string>
#include <string_view>

namespace gb {

/// GB18030 bytes from a Unicode string. Characters GB18030 cannot hold do not occur (it covers
/// all of Unicode), so the conversion is lossless.
std::string FromUnicode(const QString& text);
/// Unicode from GB18030 bytes; invalid sequences become U+FFFD.
QString ToUnicode(std::string_view bytes);
/// Unicode from a NUL-terminated field of at most `width` bytes (stops at the first NUL).
QString FieldToUnicode(const char* field, size_t width);
/// UTF-8 to GB18030 and back, for code that keeps std::string.
std::string FromUtf8(std::string_view utf8);
std::string ToUtf8(std::string_view gb);
/// Length in GB18030 bytes: a Chinese character counts two (four for the rare ones).
int ByteLength(const QString& text);
/// Copies `text` into a field of `width` bytes as GB18030, cut on a character boundary so the
/// result and its NUL fit. Returns false when it had to cut.
bool CopyToField(const QString& text, char* field, size_t width);

} // namespace gb
