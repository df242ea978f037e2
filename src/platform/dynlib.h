#pragma once
// Run-time loaded libraries, by the names the program has always used.

using HMODULE = void*;
using FARPROC = void (*)();

/// Loads a library by name; a ".dll" ending becomes ".so". A bare name is looked up in the
/// program folder first, then by the system's search. Returns null on failure.
HMODULE LoadLibrary(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* entryName);
bool FreeLibrary(HMODULE module);
