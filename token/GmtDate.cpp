#include "token/GmtDate.h"

// Placeholder until the date parser lands.
namespace token {
int GetMonthDig(const char*) { return 0; }
DateTime GMTToDateTime(const char*) { return kZeroDateTime; }
}  // namespace token
