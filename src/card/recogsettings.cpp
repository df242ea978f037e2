/*
 * Loads and saves the operator's choices as integers under three sections of an INI file, and
 * packs the field choices into one number for the recognition core.
 */
#include "card/recogsettings.h"

#include "platform/profile.h"

namespace {
constexpr const char* kHand = "Hand/Print-Discrimination";
constexpr const char* kRecog = "RecogSelection";
constexpr const char* kScan = "ScanSelection";
} // namespace

RecogSettings ReadRecogSettings(const std::string& file)
{
    const char* f = file.c_str();
    RecogSettings s;
    // The third argument is the value used for a missing key; these repeat the struct's own
    // defaults, so change both together.
    s.HandorPrint = GetPrivateProfileInt(kHand, "HandorPrint", 0, f);
    s.Name = GetPrivateProfileInt(kRecog, "Name", 1, f);
    s.GenderAndNation = GetPrivateProfileInt(kRecog, "GenderAndNation", 1, f);
    s.Birthday = GetPrivateProfileInt(kRecog, "Birthday", 1, f);
    s.Address = GetPrivateProfileInt(kRecog, "Address", 1, f);
    s.SignDate = GetPrivateProfileInt(kRecog, "SignDate", 1, f);
    s.Number = GetPrivateProfileInt(kRecog, "Number", 1, f);
    s.DirectToDb = GetPrivateProfileInt(kScan, "DirectToDb", 0, f);
    return s;
}

bool WriteRecogSettings(const RecogSettings& s, const std::string& file)
{
    const char* f = file.c_str();
    auto put = [f](const char* section, const char* key, int value) {
        return WritePrivateProfileString(section, key, std::to_string(value).c_str(), f);
    };
    bool ok = true;
    // `&=` does not short-circuit, so a failed key does not keep the later ones from being
    // written, and one failure makes the result false.
    ok &= put(kHand, "HandorPrint", s.HandorPrint);
    ok &= put(kRecog, "Name", s.Name);
    ok &= put(kRecog, "GenderAndNation", s.GenderAndNation);
    ok &= put(kRecog, "Birthday", s.Birthday);
    ok &= put(kRecog, "Address", s.Address);
    ok &= put(kRecog, "Number", s.Number);
    ok &= put(kScan, "DirectToDb", s.DirectToDb);
    return ok;
}

int FieldMask(const RecogSettings& s)
{
    // The weights stay apart only while each flag is 0 or 1: Name, Birthday, Address and Number
    // alone give 1 + 4 + 8 + 32 = 45, but a Name of 2 would read as GenderAndNation.
    return s.Name + 2 * s.GenderAndNation + 4 * s.Birthday + 8 * s.Address + 16 * s.SignDate +
           32 * s.Number;
}
