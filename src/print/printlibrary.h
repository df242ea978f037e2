#pragma once
#include "printrecord.h"

/// The record-printing entry, loaded from the program folder on first use and kept for the
/// program's life. Null when the library or its entry is missing; the next call tries again.
PrintRecordFn PrintRecordEntry();

/// The operator's message when the entry is missing.
inline constexpr const char* kPrintLibraryMissing = "打印库PrintDll加载失败！";
