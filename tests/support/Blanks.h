#pragma once
// Recognised text compared without its blanks: the engine may split or join words.

#include <string>
#include <string_view>

namespace pvtest {

inline std::string WithoutBlanks(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (c != ' ' && c != '\n' && c != '\t') {
            out += c;
        }
    }
    return out;
}

}  // namespace pvtest
