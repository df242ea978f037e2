#pragma once
// The CJK fonts test cards are printed in, found by family in the font database or by the
// file the Debian package installs.
#include <QString>
#include <string>
#include <vector>

struct CardFont {
    std::string key;   // short name: noto-sans, wqy-zenhei, ...
    QString family;
    std::vector<std::string> files; // where the package puts it
};

const std::vector<CardFont>& CardFonts();
/// Index into CardFonts() for a short name ("noto-sans", "noto-sans-bold") or a family name
/// (any case); -1 when unknown. `bold` tells whether a bold name was asked for.
int FindCardFont(const std::string& name, bool* bold = nullptr);
/// Makes sure the family can be drawn with; false when neither the database nor its file has it.
bool LoadCardFont(const CardFont& font);
/// A family that draws the given script (Qt writing system), preferring `preferred`; empty if none.
QString ScriptFamily(int writingSystem, const QString& preferred);
