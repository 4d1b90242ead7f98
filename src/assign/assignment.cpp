/*
 * Computes equilibrium link volumes by moving them, round after round, towards an all-or-nothing
 * load at the current costs. The first volumes come from a load at zero-volume costs; each round
 * then prices the volumes, loads again, measures the gap, records it and only then moves. The step
 * is 1 / (k + 1) for msa and comes from a line search otherwise, with ConjugateTargets choosing
 * the point to move to and being told of each step taken. A cost, total or objective that is not
 * finite ends the run with an AssignmentOverflow naming a link.
 */
#include "assign/assignment.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

#include "assign/conjugate_targets.hpp"
#include "assign/line_search.hpp"

namespace nodeweave {

namespace {

// Besides setting up ConjugateTargets, the depth decides whether cost derivatives are computed in
// each round; 0 means they are not needed.
int conjugate_depth(AssignmentAlgorithm algorithm) {
    switch (algorithm) {
        case AssignmentAlgorithm::conjugate_frank_wolfe: return 1;
        case AssignmentAlgorithm::biconjugate_frank_wolfe: return 2;
        default: return 0;
    }
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

using Quantity = AssignmentOverflow::Quantity;

const char* quantity_text(Quantity quantity) {
    switch (quantity) {
        case Quantity::cost: return "the cost";
        case Quantity::total_cost: return "the total cost";
        case Quantity::all_or_nothing_total: return "the all-or-nothing total cost";
        case Quantity::objective: return "the objective";
    }
    return "?";
}

// The first link whose term(i) is not finite or takes the running sum of the terms (added in
// link order, as the checked sum was) past the largest double; the last link if none does.
template <class Term>
std::size_t first_overflow(std::size_t n, Term term) {
    // Once the sum is not finite it stays so, which makes the first hit the link to name. Two
    // terms of 1e308 are finite alone, but their sum is not, so index 1 is returned.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += term(i);
        if (!std::isfinite(sum)) return i;
    }
    return n ? n - 1 : 0;
}

// Throws AssignmentOverflow for the first link whose cost is not finite.
void check_costs(const std::vector<double>& link_cost, const std::vector<double>& volume, int iteration) {
    // The volume is empty for the costs at zero volume, before the first load, and 0.0 is then
    // reported.
    for (std::size_t i = 0; i < link_cost.size(); ++i)
        if (!std::isfinite(link_cost[i]))
            throw AssignmentOverflow(Quantity::cost, iteration, i, volume.empty() ? 0.0 : volume[i], link_cost[i]);
}

}  // namespace

// The base class is built before the members, so the message has to use the parameters.
AssignmentOverflow::AssignmentOverflow(Quantity quantity_in, int iteration_in, std::size_t link_in, double volume_in,
                                       double value_in)
    : std::invalid_argument(std::string(quantity_text(quantity_in)) + " is not finite in iteration " +
                            std::to_string(iteration_in) + " (link " + std::to_string(link_in) + ")"),
      quantity(quantity_in),
      iteration(iteration_in),
      link(link_in),
      volume(volume_in),
      value(value_in) {}

AssignmentResult assign_equilibrium(const LinkCostFunction& cost, const AllOrNothing& load,
                                    const AssignmentOptions& options, const IterationObserver& observer) {
    // Written as a negation so that a NaN gap is refused too.
    if (!(options.target_gap >= 0.0)) throw std::invalid_argument("the target gap must be a number >= 0");
    if (options.max_iterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    if (options.algorithm == AssignmentAlgorithm::algorithm_b)
        throw std::invalid_argument("Algorithm B keeps bushes: assign_bushes runs it");
    const std::size_t n = cost.size();
    AssignmentResult result;
    // An alias, so each move updates the result in place and no copy is needed at the end.
    std::vector<double>& x = result.volume;
    std::vector<double> link_cost, y, s, direction, hessian;

    cost.costs(std::vector<double>(n, 0.0), link_cost);
    check_costs(link_cost, {}, 0);
    load(link_cost, x);
    assert(x.size() == n);

    ConjugateTargets targets(conjugate_depth(options.algorithm));
    const bool line_search = options.algorithm != AssignmentAlgorithm::msa;
    // The loop has no condition of its own: it ends when record_iteration returns false or an
    // exception is thrown.
    for (int k = 1;; ++k) {
        cost.costs(x, link_cost);
        check_costs(link_cost, x, k);
        const double load_total = load(link_cost, y);
        assert(y.size() == n);
        const double total = dot(link_cost, x);
        if (!std::isfinite(total)) {
            const std::size_t i = first_overflow(n, [&](std::size_t j) { return link_cost[j] * x[j]; });
            throw AssignmentOverflow(Quantity::total_cost, k, i, x[i], link_cost[i] * x[i]);
        }
        if (!std::isfinite(load_total) && n > 0) {
            // Route costs summed, not links: the link of the largest cost is named.
            const std::size_t i = std::size_t(std::max_element(link_cost.begin(), link_cost.end()) - link_cost.begin());
            throw AssignmentOverflow(Quantity::all_or_nothing_total, k, i, x[i], link_cost[i]);
        }
        // The share of the total cost that the all-or-nothing load would save: 1000 against 950
        // gives 0.05. A total of zero counts as no gap and avoids dividing by zero.
        const double gap = total > 0.0 ? (total - load_total) / total : 0.0;
        const double objective = cost.objective(x);
        if (!std::isfinite(objective)) {
            const std::size_t i = first_overflow(n, [&](std::size_t j) { return cost.integral(j, x[j]); });
            throw AssignmentOverflow(Quantity::objective, k, i, x[i], cost.integral(i, x[i]));
        }
        // Recording comes before the move, so on leaving the loop x still holds the volumes whose
        // gap and objective were recorded last.
        if (!record_iteration(result, k, gap, objective, options, observer)) break;

        TargetKind kind = TargetKind::frank_wolfe;
        // With these steps x is the plain average of the loads so far: 1/2 after the second load,
        // then 1/3 for the third, which leaves 2/3 on the two before.
        double step = 1.0 / (k + 1);
        if (!line_search) {
            // Swapping saves a copy; y is filled again by the next load.
            s.swap(y);
        } else {
            if (conjugate_depth(options.algorithm) > 0) cost.derivatives(x, hessian);
            kind = targets.choose(x, y, hessian, s);
            direction.resize(n);
            for (std::size_t i = 0; i < n; ++i) direction[i] = s[i] - x[i];
            LineSearch search = exact_line_search(cost, x, direction);
            // The negated test also catches a slope that is NaN.
            if (!(search.slope < 0.0) && kind != TargetKind::frank_wolfe) {
                // A conjugate target that does not descend: take the Frank-Wolfe one.
                kind = targets.frank_wolfe(y, s);
                for (std::size_t i = 0; i < n; ++i) direction[i] = s[i] - x[i];
                search = exact_line_search(cost, x, direction);
            }
            step = search.step;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // With x = 10, s = 4 and a step of 0.25 the volume becomes 8.5.
            const double v = x[i] + step * (s[i] - x[i]);
            x[i] = v > 0.0 ? v : 0.0;  // rounding may leave -0.0 or a tiny negative
        }
        result.step.back() = step;
        // Comes after the move and gets the kind really used, including a fallback, since later
        // targets are chosen from this history.
        targets.stepped(s, kind, step);
    }
    // Times and costs are evaluated again so that they belong to the final volumes.
    cost.times(x, result.time);
    cost.costs(x, result.cost);
    return result;
}

}  // namespace nodeweave
