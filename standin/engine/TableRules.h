#pragma once
// The rules of ruled tables on a thresholded picture, found with Leptonica's morphology:
// long thin runs kept by an opening, one table per connected set of rules.

#include <vector>

#include "standin/engine/Picture.h"
#include "standin/readings/Tables.h"

namespace standin {

struct RuledTable {
    Box box;    // in the picture's pixels
    Grid grid;  // positions inside box
};

struct TableRules {
    std::vector<RuledTable> tables;  // top to bottom
    PixPtr rules;                    // every rule found, 1 bit a pixel, the picture's size
};

// binary: 1 bit a pixel, 1 for dark; textHeight: of its characters, 0 when unknown. A run
// counts as a rule when it is at least a twentieth of the picture long and twice the text's
// height (no stroke of a character is); a set of rules is a table when it is at least a
// tenth of the picture wide and its rules make at least two cells. rules is null when
// Leptonica fails.
TableRules FindTableRules(Pix* binary, int textHeight);

}  // namespace standin
