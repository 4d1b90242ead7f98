/*
 * Evaluates the conical travel time, its derivative and its integral for one link at a time. The
 * constructor checks every link and derives beta_ once, and the three methods then rely on
 * positive capacities and alpha above 1. All of them measure volume as w = 1 - v / capacity, which
 * is 1 on an empty link, 0 at capacity and negative beyond it.
 */
#include "assign/conical_cost.hpp"

#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/error_text.hpp"

namespace nodeweave {

namespace {

inline double clamp_volume(double v) { return v > 0.0 ? v : 0.0; }

// G(w) of the integral (see the header).
inline double antiderivative(double w, double alpha, double beta) {
    return 0.5 * w * std::hypot(alpha * w, beta) + beta * beta / (2.0 * alpha) * std::asinh(alpha * w / beta);
}

}  // namespace

ConicalCost::ConicalCost(ConicalLinks links) : links_(std::move(links)) {
    const std::size_t n = links_.capacity.size();
    if (links_.free_flow_time.size() != n || links_.alpha.size() != n || links_.fixed_cost.size() != n)
        throw std::invalid_argument("link parameter arrays differ in length");
    beta_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string fault = link_parameter_fault(links_.free_flow_time[i], false);
        if (!fault.empty()) throw LinkParameterError(i, BprParameter::free_flow_time, fault);
        fault = link_parameter_fault(links_.capacity[i], true);
        if (!fault.empty()) throw LinkParameterError(i, BprParameter::capacity, fault);
        const double a = links_.alpha[i];
        if (!std::isfinite(a)) throw LinkParameterError(i, BprParameter::alpha, "must be a finite number, got " + exact_number_text(a));
        if (!(a > 1.0)) throw LinkParameterError(i, BprParameter::alpha, "must be above 1, got " + exact_number_text(a));
        fault = link_parameter_fault(links_.fixed_cost[i], false);
        if (!fault.empty()) throw LinkParameterError(i, BprParameter::fixed_cost, fault);
        // Alpha above 1 keeps the divisor positive. Alpha 4 gives beta 7/6, and at zero volume
        // hypot(4, 7/6) = 25/6, so time() yields 2 + 25/6 - 4 - 7/6 = 1 times the free-flow time.
        beta_[i] = (2.0 * a - 1.0) / (2.0 * a - 2.0);
    }
}

double ConicalCost::time(std::size_t i, double v) const {
    assert(i < size());
    const double a = links_.alpha[i], b = beta_[i];
    const double w = 1.0 - clamp_volume(v) / links_.capacity[i];
    return links_.free_flow_time[i] * (2.0 + std::hypot(a * w, b) - a * w - b);
}

double ConicalCost::derivative(std::size_t i, double v) const {
    assert(i < size());
    const double a = links_.alpha[i], b = beta_[i];
    const double w = 1.0 - clamp_volume(v) / links_.capacity[i];
    // The chain rule through w brings in -1 / capacity. At capacity w is 0 and the slope is alpha
    // * free-flow time / capacity.
    return links_.free_flow_time[i] / links_.capacity[i] * (a - a * a * w / std::hypot(a * w, b));
}

double ConicalCost::integral(std::size_t i, double v) const {
    assert(i < size());
    v = clamp_volume(v);
    const double a = links_.alpha[i], b = beta_[i], cap = links_.capacity[i];
    const double x = v / cap;
    const double g = antiderivative(1.0, a, b) - antiderivative(1.0 - x, a, b);
    // The fixed cost enters here only, as time() leaves it out.
    return links_.free_flow_time[i] * cap * ((2.0 - b) * x - a * (x - 0.5 * x * x) + g) + links_.fixed_cost[i] * v;
}

template class LinkCostLoops<ConicalCost>;

}  // namespace nodeweave
