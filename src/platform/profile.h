#pragma once
// Sectioned key=value settings files, read and written as the classic profile calls do:
// sections and keys match without regard to case, section names may hold "/", everything
// else in the file is preserved, and a missing file or key gives the default.
#include <string>

/// A profile file named without a folder lives in $XDG_CONFIG_HOME (default ~/.config).
std::string ResolveProfilePath(const std::string& fileName);

int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                         const char* fileName);
std::string GetPrivateProfileString(const char* section, const char* key,
                                    const char* defaultValue, const char* fileName);
/// Writes (or replaces) one value; a null value removes the key. The file and its folder are
/// created when missing. Returns false when the file cannot be written.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName);
