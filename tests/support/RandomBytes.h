#pragma once
// Reproducible random bytes for test inputs.

#include <cstddef>
#include <random>
#include <string>

namespace pvtest {

inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(gen() & 0xFF);
    }
    return out;
}

}  // namespace pvtest
