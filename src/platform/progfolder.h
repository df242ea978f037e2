#pragma once
#include <string>

/// Size of the fixed path buffers the program builds paths in (127 bytes plus NUL).
inline constexpr int kPathBufferSize = 128;

/// Fills `buffer` (128 bytes) with the folder of the running executable, without a trailing
/// "/", when the executable's file name is `moduleName` (a ".exe" ending is ignored, case is
/// not significant). Returns false and leaves the buffer untouched when the name does not match
/// or the executable's path does not fit in 127 bytes.
bool GetProgramFolder(char* buffer, const char* moduleName);

/// The folder of the running executable, whatever its name; empty if it cannot be read.
std::string ProgramFolder();

/// Tests pretend the running executable lives at `exePath`; an empty path restores the real one.
void SetExecutablePathForTesting(const std::string& exePath);
