#pragma once
// Text from outside (file names, the service's messages) as it may reach a terminal: a
// control character in it could move the cursor, clear the screen or retitle the window.

#include <string>
#include <string_view>

namespace pv::cli {

// The text with each control character (bytes below 0x20 and 0x7F, and U+0080 to U+009F
// in UTF-8) as octal escapes ("\n" as \012, U+009B as \302\233) and a backslash as \\, so
// that an escape cannot pass for a name's own characters; everything else, UTF-8 text
// above all, unchanged.
std::string Printable(std::string_view text);

}  // namespace pv::cli
