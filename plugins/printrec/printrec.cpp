// The printing library's one entry.
#include "printrecord.h"
#include "recordlayout.h"

namespace {
// Turns a null argument into an empty string, because building a std::string from a null pointer
// is undefined.
std::string text(const char* s) {
    return s ? std::string(s) : std::string();
}
} // namespace

extern "C" __attribute__((visibility("default"))) void
PrintRecord(CDC* dc, RECT* rect, const char* name, const char* sex, const char* nation,
            const char* birth, const char* address, const char* number, const char* imagePath,
            int imageWidth, int imageHeight) {
    if (!dc || !rect)
        return;
    const printrec::RecordTexts texts{text(name),  text(sex),     text(nation),
                                      text(birth), text(address), text(number)};
    const int bottom = printrec::DrawRecord(*dc, *rect, texts, imagePath, imageWidth, imageHeight);
    // Moves the caller's rectangle past the record, so a second call with it draws underneath. A
    // rectangle under 40 wide comes back unchanged.
    rect->top = bottom;
}

// The entry must keep the caller's type.
static_assert(sizeof(&PrintRecord) == sizeof(PrintRecordFn));
