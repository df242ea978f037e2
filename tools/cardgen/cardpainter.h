#pragma once
// Draws the two sides of a card at a given resolution.
#include "cardrules.h"

#include <QImage>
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

QImage PaintFront(const CardData& card, double dpi);
QImage PaintBack(const CardData& card, double dpi);
