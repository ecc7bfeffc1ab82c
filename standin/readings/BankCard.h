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
    int type = 0;  // 1 debit (借记卡, 储蓄卡), 2 credit (信用卡, 贷记卡), 0 not printed
};

// The number is the run of digit groups (16 to 19 digits) that passes the Luhn check.
BankCardReading ReadBankCard(const std::vector<Line>& lines);

// Where a card's kind is looked for again when the reading of the whole card found a number
// but no kind: the card's lower part, below the number, where cards print it small beside
// the expiry and the network's badge. None otherwise.
std::vector<Box> CardTypeRegions(const PageText& page);

bool LuhnValid(std::string_view digits);

}  // namespace standin
