#pragma once
#include "card/recordstore.h"

#include <string>

/// Writes a card-sized colour JPEG as a 300-dpi scan would be (1011 × 638 pixels) to `path`.
bool WriteCardJpeg(const std::string& path);

/// A plausible person whose identity number differs by `i` (modulo 10,000).
PersonCard BenchRecord(int i);
