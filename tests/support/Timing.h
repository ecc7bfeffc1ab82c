#pragma once
// Bounds on how long something may take, for the tests that check that it happens promptly.
// A build that runs slower (ThreadSanitizer: 5 to 15 times) stretches them by the whole
// number in PELLAVINE_TEST_TIME_SCALE, which its tests get from CMake; unset, they stand.

#include <chrono>
#include <cstdlib>

namespace pvtest {

inline int TimeScale() {
    static const int scale = [] {
        const char* value = std::getenv("PELLAVINE_TEST_TIME_SCALE");
        const int n = value != nullptr ? std::atoi(value) : 1;
        return n >= 1 ? n : 1;
    }();
    return scale;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> Scaled(std::chrono::duration<Rep, Period> bound) {
    return bound * TimeScale();
}

}  // namespace pvtest
