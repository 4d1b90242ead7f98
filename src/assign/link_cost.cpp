/*
 * Evaluates the BPR travel time, its derivative and its integral per link, and supplies the
 * parameter checks and the error type that names a faulty link. Constructors pass each value
 * through link_parameter_fault and turn a non-empty text into a LinkParameterError, as ConicalCost
 * does too. The evaluating methods then rely on positive capacities and non-negative powers, and
 * treat a negative volume as zero.
 */
#include "assign/link_cost.hpp"

#include "engine/error_text.hpp"

#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace nodeweave {

namespace {

// r ^ p for r >= 0; the usual BPR power 4 without a call to pow.
inline double ratio_power(double r, double p) {
    // Also serves the derivative of a link with power 5, which asks for p - 1.
    if (p == 4.0) {
        const double r2 = r * r;
        return r2 * r2;
    }
    return std::pow(r, p);
}

inline double clamp_volume(double v) { return v > 0.0 ? v : 0.0; }

}  // namespace

std::string link_parameter_fault(double x, bool positive) {
    const std::string text = exact_number_text(x);
    // Has to come first among the tests: NaN would pass the x < 0.0 test and be accepted.
    if (!std::isfinite(x)) return std::string("must be a finite number, got ") + text;
    if (positive && !(x > 0.0)) return std::string("must be positive, got ") + text;
    if (x < 0.0) return std::string("must not be negative, got ") + text;
    return {};
}

const char* parameter_name(BprParameter parameter) {
    switch (parameter) {
        case BprParameter::free_flow_time: return "free-flow time";
        case BprParameter::capacity: return "capacity";
        case BprParameter::b: return "b";
        case BprParameter::power: return "power";
        case BprParameter::fixed_cost: return "fixed cost";
        case BprParameter::alpha: return "alpha";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

LinkParameterError::LinkParameterError(std::size_t index, BprParameter which, const std::string& what)
    : std::invalid_argument("link " + std::to_string(index) + ": " + parameter_name(which) + " " + what),
      link(index),
      parameter(which),
      fault(what) {}

BprCost::BprCost(BprLinks links) : links_(std::move(links)) {
    const std::size_t n = links_.capacity.size();
    if (links_.free_flow_time.size() != n || links_.b.size() != n || links_.power.size() != n ||
        links_.fixed_cost.size() != n)
        throw std::invalid_argument("link parameter arrays differ in length");
    // Link by link, so that the message names the first offending link.
    const struct {
        const std::vector<double>* values;
        BprParameter parameter;
    } parameters[] = {{&links_.free_flow_time, BprParameter::free_flow_time},
                      {&links_.capacity, BprParameter::capacity},
                      {&links_.b, BprParameter::b},
                      {&links_.power, BprParameter::power},
                      {&links_.fixed_cost, BprParameter::fixed_cost}};
    for (std::size_t i = 0; i < n; ++i)
        for (const auto& p : parameters) {
            // Capacity alone must be above zero, because the methods divide by it.
            const std::string fault =
                link_parameter_fault((*p.values)[i], p.parameter == BprParameter::capacity);
            if (!fault.empty()) throw LinkParameterError(i, p.parameter, fault);
        }
}

double BprCost::time(std::size_t i, double v) const {
    assert(i < size());
    const double r = clamp_volume(v) / links_.capacity[i];
    // Free-flow time 10, b 0.15, power 4 and a volume of twice the capacity give 10 * (1 + 0.15 *
    // 16) = 34.
    return links_.free_flow_time[i] * (1.0 + links_.b[i] * ratio_power(r, links_.power[i]));
}

double BprCost::derivative(std::size_t i, double v) const {
    assert(i < size());
    const double p = links_.power[i];
    if (p == 0.0) return 0.0;  // constant time; avoids 0 * pow(0, -1)
    const double cap = links_.capacity[i];
    const double r = clamp_volume(v) / cap;
    // A power between 0 and 1 raises 0 to a negative exponent at zero volume, which is infinite.
    // The line search then bisects, and ConjugateTargets::choose falls back to the plain load.
    return links_.free_flow_time[i] * links_.b[i] * p / cap * ratio_power(r, p - 1.0);
}

double BprCost::integral(std::size_t i, double v) const {
    assert(i < size());
    v = clamp_volume(v);
    const double cap = links_.capacity[i];
    const double p = links_.power[i];
    const double r = v / cap;
    // Splitting r^(p + 1) into r * r^p keeps the short cut for power 4. With the numbers above and
    // capacity 100, volume 200 gives 10 * (200 + 3 * 2 * 16) = 2960 before the fixed cost.
    return links_.free_flow_time[i] * (v + links_.b[i] * cap / (p + 1.0) * r * ratio_power(r, p)) +
           links_.fixed_cost[i] * v;
}

template class LinkCostLoops<BprCost>;

}  // namespace nodeweave
