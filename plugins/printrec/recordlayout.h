#pragma once
// How the printing library lays out one person record.
#include "cdc.h"

#include <string>
#include <vector>

namespace printrec {

struct RecordTexts {
    std::string name, sex, nation, birth, address, number; // GB18030
};

/// Splits GB18030 text into lines no wider than `width` in the context's selected font,
/// breaking between characters and at line ends in the text. Every line holds at least one
/// character, so a narrow width cannot loop.
std::vector<std::string> WrapText(CDC& dc, const std::string& text, int width);

/// Draws the record into `rect` from its top edge and returns the bottom of what it drew.
/// The card image (when `imagePath` is not empty) takes the left part in the proportions
/// `imageWidth` × `imageHeight`; the labelled fields stand beside it. Sizes follow the
/// rectangle's width; when the record would take more than half of a page's height
/// (0.55 of the width) or more than the rectangle, everything is drawn smaller.
int DrawRecord(CDC& dc, const RECT& rect, const RecordTexts& texts, const char* imagePath,
               int imageWidth, int imageHeight);

} // namespace printrec
