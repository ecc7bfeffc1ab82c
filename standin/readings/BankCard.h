#pragma once
// A bank card's number, expiry and bank, read from the lines on the card.

#include <string>
#include <string_view>
#include <vector>

#include "standin/readings/Lines.h"

namespace standin {

struct BankCardReading {
    std::string number;     // as printed, groups kept; empty when none was read
    std::string validDate;  // MM/YY, or empty
    std::string bankName;   // e.g. 中国工商银行, or empty
};

// The number is the run of digit groups (16 to 19 digits) that passes the Luhn check.
BankCardReading ReadBankCard(const std::vector<Line>& lines);

bool LuhnValid(std::string_view digits);

}  // namespace standin
