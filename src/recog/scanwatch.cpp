#include "recog/scanwatch.h"

#include "platform/postmsg.h"
#include "platform/progfolder.h"
#include "recog/makenextfilename.h"

#include <sys/stat.h>

namespace {

bool stopRequested(ScanWatchContext& ctx)
{
    std::lock_guard guard(ctx.watchLock);
    return ctx.stop;
}

bool fileExists(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

// A name can be taken between the search and the scan (the store picks names too); the core
// never overwrites, so a refused scan moves on to the next free name.
constexpr int kScanAttempts = 5;

} // namespace

std::string ArchiveFolder()
{
    char folder[kPathBufferSize];
    std::string base = GetProgramFolder(folder, "vostrel.exe") ? std::string(folder) : ProgramFolder();
    return base + "/ID";
}

unsigned ScanWatchThread(ScanWatchContext ctx)
{
    bool stop = stopRequested(ctx);
    while (!stop) {
        short event = 0;
        while (event == 0 && !stop) {
            event = ctx.core.GetButtonDownType ? ctx.core.GetButtonDownType()
                                              : static_cast<short>(BUTTON_OFFLINE);
            stop = stopRequested(ctx);
        }
        {
            std::lock_guard scan(ctx.scanLock);
            if (stop || event == BUTTON_OFFLINE) {
                // The user-interface thread unloads the core and tells the operator: it may
                // be inside the core right now, and a worker never shows a window.
                if (event == BUTTON_OFFLINE && !stop)
                    PostMessage(ctx.frame, WM_SCAN_OFFLINE, std::string());
                break;
            }
        }
        const std::string folder = ArchiveFolder();
        const char* ext = event == BUTTON_OPEN_ONLY ? "tif" : "jpg";
        char path[kPathBufferSize] = {};
        bool named = false;
        for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
            if (!MakeNextFileName(folder.c_str(), "ID", ext, 6, path))
                break;
            named = true;
            int result;
            {
                std::lock_guard scan(ctx.scanLock);
                result = ctx.core.ScanImageEx(path, event);
            }
            if (result == 0 || !fileExists(path))
                break;
        }
        if (named)
            PostMessage(ctx.frame, event == BUTTON_OPEN_ONLY ? WM_SCAN_OPEN : WM_SCAN_RECOGNIZE, path);
        stop = stopRequested(ctx);
    }
    return 0;
}
