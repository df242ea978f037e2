#pragma once
// The record-printing entry of the printing library, shared by the library and its callers.
#include "cdc.h"

/// Draws one person record inside `rect`, from its top edge down, and moves the top edge below
/// what it drew, which is less than half a page. Texts are GB18030; `imagePath` is the card
/// image's file name as the file system spells it (empty: the record is drawn without an
/// image); `imageWidth` × `imageHeight` gives the proportions it is drawn in. Nothing is
/// reported: a missing or unreadable image leaves an empty frame where it would be.
using PrintRecordFn = void (*)(CDC* dc, RECT* rect, const char* name, const char* sex,
                               const char* nation, const char* birth, const char* address,
                               const char* number, const char* imagePath, int imageWidth,
                               int imageHeight);

/// The one name the library exports its entry under.
inline constexpr const char* kPrintRecordEntry = "PrintRecord";
