// The recognition core's seven entry points.
#include "cardlocator.h"
#include "fieldreader.h"
#include "idcardapi.h"
#include "imagefile.h"
#include "inifile.h"
#include "scansource.h"

#include <dlfcn.h>
#include <iconv.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#define IDCARD_EXPORT extern "C" __attribute__((visibility("default")))

using namespace idcard;

namespace {

static_assert(kName == FIELD_NAME && kSexNation == FIELD_SEX_NATION && kBirth == FIELD_BIRTH &&
              kAddress == FIELD_ADDRESS && kSignDate == FIELD_SIGN_DATE && kNumber == FIELD_NUMBER);

// Where this library lives: the program folder, which holds its data.
std::string libraryFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&libraryFolder), &info) || !info.dli_fname)
        return ".";
    std::string p = info.dli_fname;
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

struct Engine {
    std::mutex lock;
    bool tried = false;
    std::unique_ptr<FieldReader> reader;
};

// Never destroyed at exit: the recogniser's own static caches may be gone by then. The
// engine is released by FreeIdcardLibrary instead.
Engine& engine()
{
    static Engine* e = new Engine;
    return *e;
}

// Starts the engine once per load of the library; later calls reuse it.
FieldReader* startedReader()
{
    Engine& e = engine();
    if (!e.tried) {
        e.tried = true;
        const std::string folder = libraryFolder();
        auto r = std::make_unique<FieldReader>();
        // The second line recogniser's networks load beside the two Tesseract engines: neither
        // needs the other, and each takes a good part of the start. Without the line
        // recogniser's files every field is read by Tesseract.
        std::thread lines([&r, &folder] {
            try {
                r->initLines(folder + "/ppocr");
            } catch (const std::exception&) {
                // Whatever it loaded stays usable; the rest is read by Tesseract.
            }
        });
        bool started = false;
        try {
            started = r->init(folder + "/tessdata", folder + "/regions.json");
        } catch (...) {
            lines.join();
            throw;
        }
        lines.join();
        if (started)
            e.reader = std::move(r);
    }
    return e.reader.get();
}

struct Scanner {
    std::mutex lock;
    std::unique_ptr<ScanSource> source;
};

Scanner& scanner()
{
    static Scanner* s = new Scanner;
    return *s;
}

// Copies UTF-8 text into a fixed GB18030 field, whole characters only, NUL-terminated.
void putField(char* field, size_t width, const std::string& utf8)
{
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return;
    size_t used = 0;
    for (char32_t c : ToU32(utf8)) {
        std::string one = ToUtf8(std::u32string(1, c));
        char out[8];
        char* in = one.data();
        char* o = out;
        size_t inLeft = one.size(), outLeft = sizeof out;
        if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1))
            continue; // a character the code page lacks is dropped
        size_t n = sizeof out - outLeft;
        if (used + n + 1 > width)
            break;
        memcpy(field + used, out, n);
        used += n;
    }
    field[used] = 0;
    iconv_close(cd);
}

std::vector<std::string> splitList(const std::string& s)
{
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty())
            out.push_back(item);
    return out;
}

// The photograph's box on the card, in card fractions.
// Fewer characters than this read on a front's number line, with no back beside it: no card.
constexpr size_t kLeastNumberChars = 14;
const cv::Rect2d kPhotoBox(0.645, 0.17, 0.265, 0.56);

} // namespace

IDCARD_EXPORT int LoadIdcardLibrary(void)
{
    {
        std::lock_guard<std::mutex> g(engine().lock);
        startedReader();
    }
    const std::string folder = libraryFolder();
    IniFile ini;
    ini.load(folder + "/idcard.ini");
    const std::string kind = ini.get("Scanner", "Source", "inbox");
    std::lock_guard<std::mutex> g(scanner().lock);
    scanner().source.reset();
    if (kind == "sane") {
        auto s = std::make_unique<SaneSource>();
        if (!s->open(ini.get("Scanner", "Device"), splitList(ini.get("Scanner", "OpenButtons", "file"))))
            return 1;
        scanner().source = std::move(s);
        return 0;
    }
    std::string inbox = ini.get("Scanner", "Inbox", "Inbox");
    if (inbox.empty() || inbox[0] != '/')
        inbox = folder + "/" + inbox;
    auto s = std::make_unique<InboxSource>();
    if (!s->open(inbox))
        return 2;
    scanner().source = std::move(s);
    return 0;
}

IDCARD_EXPORT int FreeIdcardLibrary(void)
{
    {
        std::lock_guard<std::mutex> g(scanner().lock);
        scanner().source.reset();
    }
    std::lock_guard<std::mutex> g(engine().lock);
    engine().reader.reset();
    engine().tried = false;
    return 0;
}

IDCARD_EXPORT int RecogIdcardOnlyALL(const char* imagePath, IdCardRecord* record, int, int,
                                     int fieldMask, char* headPath)
{
    if (!imagePath || !record)
        return -1;
    // One card is small work: the image library's worker threads would only compete with
    // the program and leave threads spinning after each call.
    cv::setNumThreads(0);
    // A card read at about 300 dpi needs no more than half of a 600 dpi scan bed.
    cv::Mat scan = LoadImage(imagePath, 3200);
    if (scan.empty())
        return 1;
    Location loc = LocateCards(scan);
    if (!loc.hasFront)
        return 2;
    CardFields f;
    {
        std::lock_guard<std::mutex> g(engine().lock);
        FieldReader* reader = startedReader();
        if (!reader)
            return 3;
        f = reader->read(loc, fieldMask);
    }
    // Lines of print can take the shape of a card's front (a page of text); a real front's
    // number line holds most of its 18 characters even under a stamp or a thumb.
    if (!loc.hasBack && f.numberChars < kLeastNumberChars)
        return 2;
    if (headPath && *headPath) {
        std::vector<uchar> bytes;
        cv::Mat photo = CutRegion(scan, loc.front, kPhotoBox);
        if (EncodeFor(headPath, photo, bytes))
            ReplaceFile(headPath, bytes);
    }
    putField(record->name, sizeof record->name, f.name);
    putField(record->sex, sizeof record->sex, f.sex);
    putField(record->nation, sizeof record->nation, f.nation);
    putField(record->birth, sizeof record->birth, f.birth);
    putField(record->address, sizeof record->address, f.address);
    putField(record->signDate, sizeof record->signDate, f.signDate);
    putField(record->validTerm, sizeof record->validTerm, f.validTerm);
    putField(record->number, sizeof record->number, f.number);
    return 0;
}

IDCARD_EXPORT int RecogIdcardExALL(const char* imagePath, IdCardRecord* record, int fieldMask)
{
    return RecogIdcardOnlyALL(imagePath, record, 1, 0, fieldMask, nullptr);
}

IDCARD_EXPORT short GetButtonDownType(void)
{
    std::unique_lock<std::mutex> g(scanner().lock);
    if (!scanner().source) {
        g.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return kOffline;
    }
    return scanner().source->poll();
}

IDCARD_EXPORT int ScanImageEx(const char* imagePath, short buttonEvent)
{
    if (!imagePath)
        return -1;
    std::lock_guard<std::mutex> g(scanner().lock);
    if (!scanner().source)
        return -2;
    return scanner().source->scan(imagePath, buttonEvent);
}

IDCARD_EXPORT int CalibrateScanner(void)
{
    // Flatbed and inbox sources need no calibration; report whether one is ready.
    std::lock_guard<std::mutex> g(scanner().lock);
    return scanner().source ? 0 : 1;
}
