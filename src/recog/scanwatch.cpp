#include "recog/scanwatch.h"

#include "card/makenextfilename.h"
#include "platform/postmsg.h"
#include "platform/progfolder.h"
#include "platform/programlayout.h"
#include "recog/inboxjournal.h"
#include "scanjournal.h"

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
    return ProgramLayout::OfProgramOrExecutable().ArchiveFolder();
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
                // The user-interface thread releases the core and tells the operator: it may
                // be inside the core right now, and a worker never shows a window.
                if (event == BUTTON_OFFLINE && !stop)
                    PostMessage(ctx.receiver, WM_SCAN_OFFLINE, std::string());
                break;
            }
        }
        const std::string folder = ArchiveFolder();
        const char* ext = event == BUTTON_OPEN_ONLY ? "tif" : "jpg";
        char path[kPathBufferSize] = {};
        int result = scanjournal::kScanWriteFailed;
        bool named = false;
        for (int attempt = 0; attempt < kScanAttempts; ++attempt) {
            if (!MakeNextFileName(folder.c_str(), "ID", ext, 6, path))
                break;
            named = true;
            {
                std::lock_guard scan(ctx.scanLock);
                result = ctx.core.ScanImageEx(path, event);
            }
            // A name taken meanwhile (the store picks names too): the next free one.
            if (result == 0 || !fileExists(path))
                break;
        }
        if (named && result == 0) {
            PostMessage(ctx.receiver, event == BUTTON_OPEN_ONLY ? WM_SCAN_OPEN : WM_SCAN_RECOGNIZE, path);
        } else if (named) {
            // No image under that name: only what went wrong is handed on.
            const std::optional<ScanRefusal> refusal = TakeScanRefusal(path);
            if (refusal)
                PostMessage(ctx.receiver, WM_SCAN_NOTICE, ScanFailureText(result, &*refusal));
            else if (scanjournal::IsArchiveFailure(result))
                PostMessage(ctx.receiver, WM_SCAN_NOTICE,
                            "扫描图像无法写入 " + folder + "：" + scanjournal::ResultText(result) +
                                "，收件箱里的卡片保留，稍后自动重试");
            else if (result != scanjournal::kScanNothing)
                PostMessage(ctx.receiver, WM_SCAN_NOTICE, ScanFailureText(result, nullptr));
        } else {
            PostMessage(ctx.receiver, WM_SCAN_NOTICE, "扫描图像无法命名：图像文件夹 " + folder + " 没有空闲的编号或路径太长");
        }
        stop = stopRequested(ctx);
    }
    return 0;
}
