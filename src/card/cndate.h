#pragma once
#include <string>

/// Reads a date written as digits with the marks 年, 月 and 日 (GB18030 text). A place whose
/// mark is missing keeps its value; the month needs the year mark and the day the month mark.
void ParseCnDate(const std::string& gbText, int& year, int& month, int& day);

/// The head photo path of an image: "Head" before the last four characters (dot and ending).
std::string HeadPhotoPath(const std::string& imagePath);
