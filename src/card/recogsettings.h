#pragma once
#include <string>

/// The operator's recognition choices, kept in "vostrel.ini".
struct RecogSettings {
    int HandorPrint = 0; ///< 0 automatic, 1 printed, 2 handwritten
    int Name = 1;
    int GenderAndNation = 1;
    int Birthday = 1;
    int Address = 1;
    int Number = 1;
    int SignDate = 1;
    int DirectToDb = 0; ///< 1 stores each recognised record at once; any other value is off
};

inline constexpr const char* kSettingsFile = "vostrel.ini";

/// Reads all eight keys; a missing file or key gives the default.
RecogSettings ReadRecogSettings(const std::string& file = kSettingsFile);
/// Writes seven keys; "SignDate" is never written. Returns false if the file cannot be written.
bool WriteRecogSettings(const RecogSettings& s, const std::string& file = kSettingsFile);

/// The field mask the core is asked to read: each set flag adds its weight.
int FieldMask(const RecogSettings& s);
