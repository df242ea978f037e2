// Stores the same card image again and again into a program folder, for the crash-safety
// check: crashtest.sh kills it at random moments and then inspects what was left.
//   store_loop FOLDER IMAGE [COUNT]   (COUNT 0 or missing: until killed)
//   store_loop --card PATH            writes a card JPEG to PATH
#include "cardimage.h"
#include "card/persondb.h"
#include "card/recordstore.h"
#include "platform/gbtext.h"
#include "platform/progfolder.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--card") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return WriteCardJpeg(argv[2]) ? 0 : 1;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER IMAGE [COUNT] | --card PATH\n", argv[0]);
        return 2;
    }
    SetExecutablePathForTesting(std::string(argv[1]) + "/vostrel");
    const long count = argc > 3 ? std::atol(argv[3]) : 0;
    RecogSettings settings;
    for (long i = 0; count == 0 || i < count; ++i) {
        PersonCard r = BenchRecord(static_cast<int>(i));
        if (!StoreRecord(r, settings, argv[2]).Stored()) {
            std::fprintf(stderr, "store failed\n");
            return 1;
        }
    }
    return 0;
}
