/*
 * Finds the step in [0, 1] where the slope along a direction reaches zero. The overload for a
 * LinkCostFunction wraps its slope and hands over to the general one, which settles steps 0 and 1
 * first and otherwise narrows a bracket around the root. It relies on a slope that rises with the
 * step.
 */
#include "assign/line_search.hpp"

#include <cassert>
#include <cmath>
#include <limits>

namespace nodeweave {

namespace {

using Slope = LinkCostFunction::Slope;

bool within_rounding(const Slope& s) {
    return std::fabs(s.value) <= 64 * std::numeric_limits<double>::epsilon() * s.scale;
}

}  // namespace

LineSearch exact_line_search(const LinkCostFunction& cost, const std::vector<double>& volume,
                             const std::vector<double>& direction) {
    assert(volume.size() == cost.size() && direction.size() == cost.size());
    return exact_line_search([&](double step) { return cost.slope(volume, direction, step); });
}

LineSearch exact_line_search(const SlopeAt& slope_at) {
    LineSearch result;
    const Slope at_zero = slope_at(0.0);
    result.slope = at_zero.value;
    if (!(at_zero.value < 0.0) || within_rounding(at_zero)) return result;
    const Slope at_one = slope_at(1.0);
    if (at_one.value <= 0.0) {
        result.step = 1.0;
        return result;
    }
    // Bracket [lo, hi] with slope(lo) < 0 < slope(hi); start where the secant crosses zero.
    double lo = 0.0, hi = 1.0;
    // Slopes of -3 at 0 and 1 at 1 start the search at -3 / (-3 - 1) = 0.75.
    double step = at_zero.value / (at_zero.value - at_one.value);
    if (!(step > lo && step < hi)) step = 0.5;
    constexpr int max_rounds = 200;  // Newton needs a few; bisection alone about 60 unless the root is tiny
    for (int round = 0; round < max_rounds; ++round) {
        const Slope s = slope_at(step);
        if (s.value == 0.0 || within_rounding(s)) break;
        (s.value < 0.0 ? lo : hi) = step;
        // One end of the bracket now equals step, so a Newton step that does not move, as with
        // infinite curvature, is replaced by the midpoint.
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
