/*
 * Keeps the table of print fonts, looks entries up by key or family name, and gets a chosen one
 * into Qt's font database. FindCardFont turns a name into an index into CardFonts(), and
 * LoadCardFont takes that entry and registers its file if the family is missing. The database
 * needs a running QGuiApplication, so loading and script lookups come after it is created.
 */
#include "fonts.h"

#include <QFontDatabase>
#include <QStringList>
#include <filesystem>

const std::vector<CardFont>& CardFonts()
{
    // Callers hold positions in this table as plain ints, so reordering it changes which font a
    // seeded draw picks.
    static const std::vector<CardFont> fonts = {
        {"noto-sans", QStringLiteral("Noto Sans CJK SC"),
         {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"}},
        {"noto-serif", QStringLiteral("Noto Serif CJK SC"),
         {"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc"}},
        {"wqy-microhei", QStringLiteral("WenQuanYi Micro Hei"), {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"}},
        {"wqy-zenhei", QStringLiteral("WenQuanYi Zen Hei"), {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"}},
        {"uming", QStringLiteral("AR PL UMing CN"), {"/usr/share/fonts/truetype/arphic/uming.ttc"}},
        {"ukai", QStringLiteral("AR PL UKai CN"), {"/usr/share/fonts/truetype/arphic/ukai.ttc"}},
        {"droid", QStringLiteral("Droid Sans Fallback"), {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"}},
        {"ocr-b", QStringLiteral("OCR B"), {"/usr/share/fonts/opentype/ocr-b/OCRB.otf"}},
    };
    return fonts;
}

int FindCardFont(const std::string& name, bool* bold)
{
    std::string n = name;
    bool b = false;
    for (const char* suffix : {"-bold", "-regular"}) {
        const std::string s = suffix;
        // The size test keeps a bare suffix from becoming an empty name; noto-sans-bold becomes
        // noto-sans with b true.
        if (n.size() > s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0) {
            b = s == "-bold";
            n.resize(n.size() - s.size());
            break;
        }
    }
    if (bold)
        *bold = b;
    const auto& fonts = CardFonts();
    for (size_t i = 0; i < fonts.size(); ++i)
        if (fonts[i].key == n || fonts[i].family.compare(QString::fromStdString(n), Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

bool LoadCardFont(const CardFont& font)
{
    if (QFontDatabase::families().contains(font.family))
        return true;
    for (const std::string& f : font.files) {
        std::error_code ec;
        if (!std::filesystem::exists(f, ec))
            continue;
        // A file can load and still lack the family, so the names it registered are checked as
        // well as the id.
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(f));
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(font.family))
            return true;
    }
    return QFontDatabase::families().contains(font.family);
}

QString ScriptFamily(int writingSystem, const QString& preferred)
{
    const QStringList fams = QFontDatabase::families(static_cast<QFontDatabase::WritingSystem>(writingSystem));
    if (fams.contains(preferred))
        return preferred;
    // Without the preferred family, the first one the database lists for the script will do.
    return fams.isEmpty() ? QString() : fams.first();
}
