#pragma once
#include "idcardapi.h"
#include "platform/dynlib.h"
#include "platform/programlayout.h"

#include <atomic>

/// The program's binding of the recognition core library: loads it, binds its seven entry
/// points by name, remembers whether the core was started, and unloads it.
class CRecogCore {
public:
    CRecogCore() = default;
    virtual ~CRecogCore() = default;
    CRecogCore(const CRecogCore&) = delete;
    CRecogCore& operator=(const CRecogCore&) = delete;

    /// 1 when the library loaded and all seven entries were found, else 0.
    int LoadCore();
    /// Stops a started core, then releases the library; a second call does nothing.
    void UnloadCore();

    /// Name the program passes to the loader.
    static constexpr const char* kLibraryName = runtime_library::kRecognitionCore;

    HMODULE m_hCoreDll = nullptr;
    PFN_LoadIdcardLibrary LoadIdcardLibrary = nullptr;
    PFN_FreeIdcardLibrary FreeIdcardLibrary = nullptr;
    PFN_RecogIdcardExALL RecogIdcardExALL = nullptr;
    PFN_RecogIdcardOnlyALL RecogIdcardOnlyALL = nullptr;
    PFN_GetButtonDownType GetButtonDownType = nullptr;
    PFN_ScanImageEx ScanImageEx = nullptr;
    PFN_CalibrateScanner CalibrateScanner = nullptr;
    // Read by both threads: the watch thread clears it when the scanner goes offline.
    std::atomic<int> m_bStarted{0};

private:
    void clearEntries();
};
