#pragma once
// Chinese licence plates: the characters from the recognised lines, the colour and the
// outline from the pixels around them.

#include <string>
#include <vector>

#include "standin/readings/Lines.h"

namespace standin {

struct Plate {
    std::string number;  // e.g. 京A12345
    Line chars;          // the glyphs of the number, one per character
    std::string color;   // blue, yellow, green, white or black; empty until measured
    Box outline;         // the plate's background around the characters
};

// Where plates may be on the picture: regions of one plate colour (blue, yellow, green)
// shaped like a plate, cut inside its frame, largest first.
std::vector<Box> PlateRegions(const Pixels& pixels);

// Every plate number on the lines: a province character, a letter, then 5 or 6 letters
// and digits; separators ("·") and blanks between them are dropped.
std::vector<Plate> FindPlates(const std::vector<Line>& lines);

// Whether the glyphs of one line hold a plate number.
bool HoldsPlate(const std::vector<Glyph>& glyphs);

// Sets the plate's colour from its background, the colour most of the pixels around its
// characters have, and its outline as far as that background reaches. Without pixels the
// outline is the characters' box and the colour stays empty.
void MeasurePlate(const Pixels& pixels, Plate& plate);

}  // namespace standin
