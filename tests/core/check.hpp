#pragma once
// What the core test programs share: a failed check is printed and counted, and the program's
// exit status says whether any failed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace nodeweave::testing {

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Equal, or apart by at most `relative` times the larger magnitude.
inline bool nearly_equal(double a, double b, double relative) {
    return a == b || std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b));
}

// Prints "<name>: ok" or "<name>: FAILED" and returns the exit status for it.
inline int report(const std::string& name) {
    std::printf("%s: %s\n", name.c_str(), failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

}  // namespace nodeweave::testing
