#pragma once
// The Date header's form (IMF-fixdate of RFC 9110), e.g. "Tue, 15 Dec 2026 12:00:00 GMT".

#include <chrono>
#include <string>

namespace standin {

std::string ImfFixdate(std::chrono::system_clock::time_point when);

}  // namespace standin
