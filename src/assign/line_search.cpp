#include "assign/line_search.hpp"

#include <cassert>
#include <cmath>
#include <limits>

namespace nodeweave {

namespace {

struct Slope {
    double value = 0.0;      // d objective / d step
    double curvature = 0.0;  // d2 objective / d step2
    double scale = 0.0;      // sum of |term|: the rounding level of value
};

Slope slope_at(const LinkCostFunction& cost, const std::vector<double>& x, const std::vector<double>& d, double step) {
    Slope s;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (d[i] == 0.0) continue;
        const double v = x[i] + step * d[i];
        const double term = cost.cost(i, v) * d[i];
        s.value += term;
        s.scale += std::fabs(term);
        s.curvature += cost.derivative(i, v) * d[i] * d[i];
    }
    return s;
}

bool within_rounding(const Slope& s) {
    return std::fabs(s.value) <= 64 * std::numeric_limits<double>::epsilon() * s.scale;
}

}  // namespace

LineSearch exact_line_search(const LinkCostFunction& cost, const std::vector<double>& volume,
                             const std::vector<double>& direction) {
    assert(volume.size() == cost.size() && direction.size() == cost.size());
    LineSearch result;
    const Slope at_zero = slope_at(cost, volume, direction, 0.0);
    result.slope = at_zero.value;
    if (!(at_zero.value < 0.0) || within_rounding(at_zero)) return result;
    const Slope at_one = slope_at(cost, volume, direction, 1.0);
    if (at_one.value <= 0.0) {
        result.step = 1.0;
        return result;
    }
    // Bracket [lo, hi] with slope(lo) < 0 < slope(hi); start where the secant crosses zero.
    double lo = 0.0, hi = 1.0;
    double step = at_zero.value / (at_zero.value - at_one.value);
    if (!(step > lo && step < hi)) step = 0.5;
    constexpr int max_rounds = 200;  // Newton needs a few; bisection alone about 60 unless the root is tiny
    for (int round = 0; round < max_rounds; ++round) {
        const Slope s = slope_at(cost, volume, direction, step);
        if (s.value == 0.0 || within_rounding(s)) break;
        (s.value < 0.0 ? lo : hi) = step;
        double next = step - s.value / s.curvature;
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);  // also catches a NaN or infinite curvature
        if (next == step || hi - lo <= 4 * std::numeric_limits<double>::epsilon() * hi) {
            step = next;
            break;
        }
        step = next;
    }
    result.step = step;
    return result;
}

}  // namespace nodeweave
