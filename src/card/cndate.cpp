/*
 * Reads year, month and day from the digits before their two-byte GB18030 marks, and separately
 * derives a head photo's path from its image's path.
 */
#include "card/cndate.h"

#include <cstdlib>

namespace {
const std::string kYear = "\xC4\xEA";  // 年
const std::string kMonth = "\xD4\xC2"; // 月
const std::string kDay = "\xC8\xD5";   // 日

int readInt(const std::string& text, size_t from, size_t to)
{
    if (to <= from)
        return 0;
    return std::atoi(text.substr(from, to - from).c_str());
}
} // namespace

void ParseCnDate(const std::string& text, int& year, int& month, int& day)
{
    const size_t y = text.find(kYear);
    if (y != std::string::npos)
        year = readInt(text, 0, y);
    const size_t m = text.find(kMonth);
    // The 2 skips the year mark's bytes. Marks in the wrong order make readInt return 0, which
    // replaces the old month.
    if (y != std::string::npos && m != std::string::npos)
        month = readInt(text, y + 2, m);
    const size_t d = text.find(kDay);
    if (m != std::string::npos && d != std::string::npos)
        day = readInt(text, m + 2, d);
}

std::string HeadPhotoPath(const std::string& imagePath)
{
    if (imagePath.size() < 4)
        return imagePath + "Head";
    // The cut is by position, with no search for a dot: ID000001.jpg becomes ID000001Head.jpg.
    return imagePath.substr(0, imagePath.size() - 4) + "Head" + imagePath.substr(imagePath.size() - 4);
}
