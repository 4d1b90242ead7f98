#pragma once
// Static user-equilibrium assignment: volumes at which no trip can lower its cost by changing
// route, found by moving from one all-or-nothing load toward the next. The network and the
// demand reach the assignment only through the all-or-nothing loader.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <vector>

#include "assign/link_cost.hpp"

namespace nodeweave {

// Loads the whole demand all-or-nothing on least-cost routes at the given link costs (one per
// link, link-table order): writes the link volumes into `volume` (resized to one per link) and
// returns the total cost, the sum over origin-destination pairs of demand times route cost.
using AllOrNothing = std::function<double(const std::vector<double>& link_cost, std::vector<double>& volume)>;

// Called after every iteration with (iteration, relative gap, objective) of the current
// volumes; returning false stops the assignment there.
using IterationObserver = std::function<bool(int iteration, double gap, double objective)>;

enum class AssignmentAlgorithm {
    msa,                      // method of successive averages: step 1 / (k + 1) toward the load
    frank_wolfe,              // exact line search toward the load
    conjugate_frank_wolfe,    // exact line search along a direction conjugate to the last one
    biconjugate_frank_wolfe,  // ... conjugate to the last two
    algorithm_b,              // origin-based, Dial 2006: assign/bush_assignment.hpp runs it
};

enum class AssignmentStop { converged, iteration_limit, observer };

struct AssignmentOptions {
    AssignmentAlgorithm algorithm = AssignmentAlgorithm::biconjugate_frank_wolfe;
    double target_gap = 1e-4;  // stop once the relative gap is at most this (0: run to the limit)
    int max_iterations = 100;  // at least 1
};

struct AssignmentResult {
    // Final link volumes, travel times and generalized costs (link-table order).
    std::vector<double> volume;
    std::vector<double> time;
    std::vector<double> cost;
    // One entry per iteration: relative gap and Beckmann objective of the volumes the
    // iteration measured, and the step it then took (0.0 for the last iteration, which stops).
    std::vector<double> gap;
    std::vector<double> objective;
    std::vector<double> step;
    bool converged = false;
    AssignmentStop stop = AssignmentStop::iteration_limit;
};

// The end of every solver's iteration k: records its gap and objective (and a step of 0.0, which
// the iteration overwrites if it goes on), asks the observer, and says whether to go on; when
// not, result.stop says why (the target gap before the observer's answer, before the limit).
// `Result` has the per-iteration fields of AssignmentResult.
template <class Result>
bool record_iteration(Result& result, int k, double gap, double objective, const AssignmentOptions& options,
                      const IterationObserver& observer) {
    result.gap.push_back(gap);
    result.objective.push_back(objective);
    result.step.push_back(0.0);
    result.converged = gap <= options.target_gap;
    const bool keep_going = !observer || observer(k, gap, objective);
    if (result.converged) {
        result.stop = AssignmentStop::converged;
        return false;
    }
    if (!keep_going) {
        result.stop = AssignmentStop::observer;
        return false;
    }
    if (k >= options.max_iterations) {
        result.stop = AssignmentStop::iteration_limit;
        return false;
    }
    return true;
}

// A number of the assignment that is not finite: the volumes went beyond what the link cost
// function can take (a huge demand, a large power), and no gap or step could be trusted.
// `link` is the first link whose term is not finite or takes its sum past the largest double
// (for the all-or-nothing total, which sums routes, the link of the largest cost), `volume`
// and `value` its volume and the term's value; `iteration` 0 means the zero-volume costs
// before the first load.
class AssignmentOverflow : public std::invalid_argument {
public:
    enum class Quantity {
        cost,                  // a link cost
        total_cost,            // the sum of cost x volume
        all_or_nothing_total,  // the all-or-nothing total cost (demand x least route cost)
        objective,             // the Beckmann objective, the sum of the cost integrals
    };
    AssignmentOverflow(Quantity quantity, int iteration, std::size_t link, double volume, double value);
    Quantity quantity;
    int iteration;
    std::size_t link;
    double volume;
    double value;
};

// Runs the assignment. The volumes start as the all-or-nothing load at zero-volume costs.
// Iteration k (from 1) loads all-or-nothing at the costs of the current volumes, which gives
// their relative gap (total cost - all-or-nothing total cost) / total cost (0 when the total
// cost is 0), then stops if the gap is at most the target, if the observer asks, or at the
// iteration limit; otherwise it steps toward the new load. So the result's volumes are those of
// the last iteration's gap and objective, and the loader runs once more than the iterations.
// Throws std::invalid_argument for a target gap that is negative or NaN, or fewer than one
// iteration, and AssignmentOverflow when a link cost, the total cost, the all-or-nothing total
// or the objective is not finite (before the observer hears of that iteration). Exceptions
// from the loader or the observer propagate.
AssignmentResult assign_equilibrium(const LinkCostFunction& cost, const AllOrNothing& load,
                                    const AssignmentOptions& options, const IterationObserver& observer = {});

}  // namespace nodeweave
