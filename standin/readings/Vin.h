#pragma once
// A vehicle identification number among the recognised lines.

#include <optional>
#include <string_view>
#include <vector>

#include "standin/readings/Lines.h"

namespace standin {

// The first 17-character VIN on the lines, read as one line: words the VIN (upper case, I
// and O read as 1 and 0, Q as 0, since a VIN has none of them), glyphs and box its own.
// Words split by the engine are joined when together they make 17 characters.
std::optional<Line> FindVin(const std::vector<Line>& lines);

// North American VINs (first character 1-5) carry a check digit at position 9; others
// are taken as they are. Any VIN has 17 characters from 0-9 and A-Z less I, O and Q.
bool VinValid(std::string_view vin);

}  // namespace standin
