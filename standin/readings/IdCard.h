#pragma once
// The fields of a Chinese identity card, found by their printed labels.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/readings/Lines.h"

namespace standin {

struct IdCardReading {
    std::string imageStatus;  // "normal", "reversed_side" or "non_idcard"
    // The side's fields in the answer's order; a field not found is an empty line.
    std::vector<std::pair<std::string, Line>> fields;
    bool numberValid = false;  // front: the number's check character holds
};

// Each value stands after its label on the same line, or on the next line; the address
// goes on over the lines below it up to the next label. Sex and birth date not read come
// from a valid number (they are part of it), without a location.
IdCardReading ReadIdCard(const std::vector<Line>& lines, bool back);

// 18 characters, 17 digits and a check character (0-9 or X) by ISO 7064 MOD 11-2.
bool IdNumberValid(std::string_view number);

}  // namespace standin
