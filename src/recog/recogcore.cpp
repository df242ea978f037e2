/*
 * Loads the core library at run time and fills the function pointers by name, so that the program
 * calls the core through this object. LoadCore must succeed before the entries are used. The
 * started flag is set from outside; UnloadCore reads it to decide whether the core must be stopped
 * before its library is released.
 */
#include "recog/recogcore.h"

namespace {
template <typename Fn> bool bind(HMODULE module, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
    return slot != nullptr;
}
} // namespace

int CRecogCore::LoadCore()
{
    HMODULE h = LoadLibrary(kLibraryName);
    if (!h)
        return 0;
    if (m_hCoreDll && m_hCoreDll != h)
        FreeLibrary(m_hCoreDll); // an earlier incomplete load: keep only one reference
    else if (m_hCoreDll == h)
        FreeLibrary(h); // the loader counted this load twice
    m_hCoreDll = h;
    // Every name is looked up, even after a miss, in the fixed order.
    bool all = true;
    all &= bind(h, "LoadIdcardLibrary", LoadIdcardLibrary);
    all &= bind(h, "FreeIdcardLibrary", FreeIdcardLibrary);
    all &= bind(h, "RecogIdcardExALL", RecogIdcardExALL);
    all &= bind(h, "ScanImageEx", ScanImageEx);
    all &= bind(h, "RecogIdcardOnlyALL", RecogIdcardOnlyALL);
    all &= bind(h, "GetButtonDownType", GetButtonDownType);
    all &= bind(h, "CalibrateScanner", CalibrateScanner);
    return all ? 1 : 0;
}

void CRecogCore::UnloadCore()
{
    if (!m_hCoreDll)
        return;
    // The stop function lives in the library, so it has to run before FreeLibrary.
    if (m_bStarted) {
        if (FreeIdcardLibrary)
            FreeIdcardLibrary();
        m_bStarted = 0;
    }
    FreeLibrary(m_hCoreDll);
    m_hCoreDll = nullptr;
    // The pointers would otherwise lead into a released library.
    clearEntries();
}

void CRecogCore::clearEntries()
{
    LoadIdcardLibrary = nullptr;
    FreeIdcardLibrary = nullptr;
    RecogIdcardExALL = nullptr;
    RecogIdcardOnlyALL = nullptr;
    GetButtonDownType = nullptr;
    ScanImageEx = nullptr;
    CalibrateScanner = nullptr;
}
