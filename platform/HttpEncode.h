#pragma once
// Percent-encoding of form values: letters, digits and !$'()*-.@_ unchanged, a blank as
// "+", every other byte as "%XX" in upper case; a zero byte ends the input.

#include <string>
#include <string_view>

namespace pv {

std::string HTTPEncode(std::string_view AStr);

}  // namespace pv
