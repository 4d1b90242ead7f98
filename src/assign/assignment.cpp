#include "assign/assignment.hpp"

#include <cassert>
#include <cmath>
#include <stdexcept>

#include "assign/conjugate_targets.hpp"
#include "assign/line_search.hpp"

namespace nodeweave {

namespace {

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

}  // namespace

AssignmentResult assign_equilibrium(const LinkCostFunction& cost, const AllOrNothing& load,
                                    const AssignmentOptions& options, const IterationObserver& observer) {
    if (!(options.target_gap >= 0.0)) throw std::invalid_argument("the target gap must be a number >= 0");
    if (options.max_iterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    const std::size_t n = cost.size();
    AssignmentResult result;
    std::vector<double>& x = result.volume;
    std::vector<double> link_cost, y, s, direction, hessian;

    cost.costs(std::vector<double>(n, 0.0), link_cost);
    load(link_cost, x);
    assert(x.size() == n);

    ConjugateTargets targets(conjugate_depth(options.algorithm));
    const bool line_search = options.algorithm != AssignmentAlgorithm::msa;
    for (int k = 1;; ++k) {
        cost.costs(x, link_cost);
        const double load_total = load(link_cost, y);
        assert(y.size() == n);
        const double total = dot(link_cost, x);
        const double gap = total > 0.0 ? (total - load_total) / total : 0.0;
        const double objective = cost.objective(x);
        result.gap.push_back(gap);
        result.objective.push_back(objective);
        result.step.push_back(0.0);
        result.converged = gap <= options.target_gap;
        const bool keep_going = !observer || observer(k, gap, objective);
        if (result.converged) {
            result.stop = AssignmentStop::converged;
            break;
        }
        if (!keep_going) {
            result.stop = AssignmentStop::observer;
            break;
        }
        if (k >= options.max_iterations) {
            result.stop = AssignmentStop::iteration_limit;
            break;
        }

        TargetKind kind = TargetKind::frank_wolfe;
        double step = 1.0 / (k + 1);
        if (!line_search) {
            s.swap(y);
        } else {
            if (conjugate_depth(options.algorithm) > 0) cost.derivatives(x, hessian);
            kind = targets.choose(x, y, hessian, s);
            direction.resize(n);
            for (std::size_t i = 0; i < n; ++i) direction[i] = s[i] - x[i];
            LineSearch search = exact_line_search(cost, x, direction);
            if (!(search.slope < 0.0) && kind != TargetKind::frank_wolfe) {
                // A conjugate target that does not descend: take the Frank-Wolfe one.
                kind = targets.frank_wolfe(y, s);
                for (std::size_t i = 0; i < n; ++i) direction[i] = s[i] - x[i];
                search = exact_line_search(cost, x, direction);
            }
            step = search.step;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[i] + step * (s[i] - x[i]);
            x[i] = v > 0.0 ? v : 0.0;  // rounding may leave -0.0 or a tiny negative
        }
        result.step.back() = step;
        targets.stepped(s, kind, step);
    }
    cost.times(x, result.time);
    cost.costs(x, result.cost);
    return result;
}

}  // namespace nodeweave
