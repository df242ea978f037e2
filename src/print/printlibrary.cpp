#include "print/printlibrary.h"

#include "platform/dynlib.h"
#include "platform/programlayout.h"

PrintRecordFn PrintRecordEntry() {
    static PrintRecordFn entry = nullptr;
    if (entry)
        return entry;
    HMODULE module = LoadLibrary(runtime_library::kRecordPrinter);
    if (!module)
        return nullptr;
    entry = reinterpret_cast<PrintRecordFn>(GetProcAddress(module, kPrintRecordEntry));
    if (!entry)
        FreeLibrary(module);
    // Once found, the library stays loaded: pages may be drawn again at any time (preview).
    return entry;
}
