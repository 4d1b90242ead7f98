#pragma once
// Exact line search on the Beckmann objective.
#include <functional>
#include <vector>

#include "assign/link_cost.hpp"

namespace nodeweave {

struct LineSearch {
    double step = 0.0;   // in [0, 1]
    double slope = 0.0;  // derivative of the objective along the direction at step 0
};

// Minimizes the objective over volume + step * direction, step in [0, 1] (the caller makes
// volume + direction feasible). The objective is convex along the line, so its derivative
// sum(cost(volume + step * direction) * direction) rises with the step: the root is bracketed
// and found by Newton steps, falling back to bisection, until the derivative is within
// rounding of zero or the bracket is a few ulps wide. A direction that does not descend
// (slope >= 0) gives step 0.
LineSearch exact_line_search(const LinkCostFunction& cost, const std::vector<double>& volume,
                             const std::vector<double>& direction);

// The same search on any objective convex along the line, given by the derivative in the step
// (a Slope, as LinkCostFunction::slope gives) at a step in [0, 1].
using SlopeAt = std::function<LinkCostFunction::Slope(double step)>;
LineSearch exact_line_search(const SlopeAt& slope_at);

}  // namespace nodeweave
