#pragma once
// Draws the two sides of a card at a given resolution.
#include "cardrules.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

struct CardData {
    std::string name, sex, nation;
    idcard::Date birth;
    std::vector<std::string> addressLines;
    std::string number;
    std::string authority;
    idcard::Date validFrom, validTo; // validTo invalid: long-term
    uint64_t portraitSeed = 0;
};

enum class Guilloche { Waves, Rosette, Mesh, Rings };
// The script of a bilingual card's second language, printed above each Chinese line.
enum class Script { None, Uyghur, Tibetan, Mongolian };

// How the print looks. The defaults give the plain card the generator has always drawn.
struct PrintStyle {
    QString valueFont = QStringLiteral("WenQuanYi Zen Hei");
    QString labelFont = QStringLiteral("WenQuanYi Zen Hei");
    bool valueBold = false, nameBold = false;
    QPointF printShift; // mm: the whole print against the card's edge
    QPointF valueShift; // mm: the personal data against the pre-printed labels
    Guilloche guilloche = Guilloche::Waves;
    QColor frontTint{232, 241, 250}, backTint{238, 244, 250}, farTint{250, 236, 240};
    QColor lineA{120, 170, 225, 60}, lineB{235, 160, 190, 70};
    Script script = Script::None;
    QString scriptFont;      // a family with the script's glyphs; empty: drawn strokes
    bool washedPhoto = false; // a copier's pale rendering of the portrait
    bool fullEmblem = false;  // gate, stars and wheat ring instead of a plain disc and star
    uint64_t seed = 0;        // pattern placement and the second script's words
    // Another printer's habits: type size, line spacing, the values' distance from their
    // labels, the number's place and pitch, the pattern's strength. 1 and 0 change nothing.
    double typeScale = 1;     // height of the Chinese print
    double lineSpacing = 1;   // rows below the name, measured from the name's row
    double valueGap = 0;      // card widths: values further from (+) or nearer to (-) the labels
    double numberScale = 1;   // the number's digit size and pitch
    QPointF numberShift;      // card fractions: the number against the other values
    double patternStrength = 1; // opacity of the guilloche's lines
    QString numberFont;       // empty: OCR-B digits spread evenly; else this family's digits
    double numberWidth = 0;   // card widths the number fills in numberFont (0: its own advance)
};

QImage PaintFront(const CardData& card, double dpi, const PrintStyle& style = {});
QImage PaintBack(const CardData& card, double dpi, const PrintStyle& style = {});
