/*
 * Finds a multi-class equilibrium by repeatedly loading all classes at the current costs and
 * stepping toward a target built from those loads. Problem turns the stacked volumes into link
 * volumes, costs, total cost, objective and slope, while assign_classes owns the vectors and runs
 * the loop. Each round goes from x to v to cost to the load y, then to the gap, the target s and
 * the step. The order matters: load_class reads the cost vector last computed, and
 * ConjugateTargets::stepped may take s away once x has moved. A non-finite cost, total or
 * objective ends the run with AssignmentOverflow.
 */
#include "assign/class_assignment.hpp"

#include <cassert>
#include <cmath>
#include <stdexcept>

#include "assign/conjugate_targets.hpp"
#include "assign/line_search.hpp"

namespace nodeweave {

namespace {

using Quantity = AssignmentOverflow::Quantity;
using Slope = LinkCostFunction::Slope;

// The default, which msa falls into, makes ConjugateTargets::choose return the load itself and
// stepped keep no history.
int conjugate_depth(AssignmentAlgorithm algorithm) {
    switch (algorithm) {
        case AssignmentAlgorithm::conjugate_frank_wolfe: return 1;
        case AssignmentAlgorithm::biconjugate_frank_wolfe: return 2;
        default: return 0;
    }
}

// The classes' volumes stacked in one vector (class c's link i at c * n + i), and what the
// iterations need of them. Every sum runs link by link, classes inner, added from 0.0, so that
// one class of pce 1 repeats assign_equilibrium's arithmetic exactly.
class Problem {
public:
    Problem(const LinkCostFunction& time, const std::vector<TrafficClass>& classes, const std::vector<double>& preload)
        : time_(time), classes_(classes), preload_(preload), n_(time.size()) {
        for (const TrafficClass& c : classes) pce_.push_back(c.pce);
    }

    std::size_t links() const { return n_; }
    std::size_t classes() const { return classes_.size(); }
    // Empty for one class of pce 1 (ConjugateTargets' single-class arithmetic).
    std::vector<double> target_pce() const {
        return classes_.size() == 1 && pce_[0] == 1.0 ? std::vector<double>{} : pce_;
    }

    // V per link.
    void link_volume(const std::vector<double>& x, std::vector<double>& v) const {
        v.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) {
            // With preload 10 and volumes of 5 at pce 1 and 3 at pce 2, the link gets 10 + 5 + 6 =
            // 21. Stepping k by n_ visits the same link in the next class.
            double sum = preload_.empty() ? 0.0 : preload_[i];
            for (std::size_t c = 0, k = i; c < classes_.size(); ++c, k += n_) sum += pce_[c] * x[k];
            v[i] = sum;
        }
    }
    // Class costs t + f_c, stacked; `t` gets the times.
    void costs(const std::vector<double>& v, std::vector<double>& t, std::vector<double>& cost) const {
        t.resize(n_);
        for (std::size_t i = 0; i < n_; ++i) t[i] = time_.time(i, v[i]);
        cost.resize(n_ * classes_.size());
        for (std::size_t c = 0; c < classes_.size(); ++c)
            for (std::size_t i = 0; i < n_; ++i) cost[c * n_ + i] = t[i] + classes_[c].fixed_cost[i];
    }
    // sum_c pce_c cost_c . x_c
    double total(const std::vector<double>& cost, const std::vector<double>& x) const {
        double sum = 0.0;
        for (std::size_t c = 0; c < classes_.size(); ++c) {
            double dot = 0.0;
            // Stops at the classes' links, so the carried numbers stacked behind them stay out of
            // the total.
            for (std::size_t i = c * n_; i < (c + 1) * n_; ++i) dot += cost[i] * x[i];
            sum += pce_[c] * dot;
        }
        return sum;
    }
    // F's term of link i.
    double objective_term(std::size_t i, const std::vector<double>& v, const std::vector<double>& x) const {
        // BprCost and ConicalCost add their own fixed part in integral() but not in time(), so it
        // has to be 0 for F and its slope to agree.
        double term = time_.integral(i, v[i]);
        for (std::size_t c = 0, k = i; c < classes_.size(); ++c, k += n_)
            term += pce_[c] * classes_[c].fixed_cost[i] * x[k];
        return term;
    }
    double objective(const std::vector<double>& v, const std::vector<double>& x) const {
        double sum = 0.0;
        for (std::size_t i = 0; i < n_; ++i) sum += objective_term(i, v, x);
        return sum;
    }
    // F's derivative along x + step d (v: the link volumes of x), as LinkCostFunction::slope.
    Slope slope(const std::vector<double>& v, const std::vector<double>& d, double step) const {
        Slope s;
        for (std::size_t i = 0; i < n_; ++i) {
            double dv = 0.0;
            // Tested per class rather than by dv, because classes can trade places at equal link
            // volume: d = 2 at pce 1 with d = -1 at pce 2 gives dv = 0, yet the term is 2 (f_1 -
            // f_2) and must count.
            bool moves = false;
            for (std::size_t c = 0, k = i; c < classes_.size(); ++c, k += n_)
                if (d[k] != 0.0) {
                    moves = true;
                    dv += pce_[c] * d[k];
                }
            if (!moves) continue;
            const double at = v[i] + step * dv;
            const double t = time_.time(i, at);
            double term = 0.0;
            for (std::size_t c = 0, k = i; c < classes_.size(); ++c, k += n_)
                if (d[k] != 0.0) term += pce_[c] * (t + classes_[c].fixed_cost[i]) * d[k];
            s.value += term;
            // The size of the terms before they cancel, against which the line search judges
            // whether the value is mere rounding.
            s.scale += std::fabs(term);
            s.curvature += time_.derivative(i, at) * dv * dv;
        }
        return s;
    }

private:
    // Held by reference, so the constructor's arguments must outlive the object.
    const LinkCostFunction& time_;
    const std::vector<TrafficClass>& classes_;
    const std::vector<double>& preload_;
    std::size_t n_;
    std::vector<double> pce_;
};

void check_costs(const std::vector<double>& cost, const std::vector<double>& v, std::size_t n, int iteration) {
    // k % n recovers the link from the stacked index: with n = 3, k = 4 is link 1 of class 1.
    // Without links cost is empty and the modulo is not reached.
    for (std::size_t k = 0; k < cost.size(); ++k)
        if (!std::isfinite(cost[k])) throw AssignmentOverflow(Quantity::cost, iteration, k % n, v[k % n], cost[k]);
}

}  // namespace

ClassAssignmentResult assign_classes(const LinkCostFunction& time, const std::vector<TrafficClass>& classes,
                                     const std::vector<double>& preload, const ClassAllOrNothing& load,
                                     const AssignmentOptions& options, const IterationObserver& observer,
                                     std::size_t carried) {
    // The negated form also rejects NaN, for which >= is false.
    if (!(options.target_gap >= 0.0)) throw std::invalid_argument("the target gap must be a number >= 0");
    if (options.max_iterations < 1) throw std::invalid_argument("the iteration limit must be at least 1");
    if (classes.empty()) throw std::invalid_argument("the assignment needs at least one class");
    const Problem problem(time, classes, preload);
    // The stacked vector: the classes' volumes, then their carried numbers (no Hessian, no
    // cost: ConjugateTargets and Problem read the volumes only, steps move everything).
    const std::size_t n = problem.links(), m = classes.size(), size = n * m + m * carried;
    assert(preload.empty() || preload.size() == n);
    ClassAssignmentResult result;
    std::vector<double> x(size, 0.0), v, t, cost, y(size), s, direction, hessian, class_cost, class_load,
        class_carried;
    // Loads class c into the stacked `into`.
    const auto load_class = [&](std::size_t c, std::vector<double>& into) {
        // Reads the shared cost vector, so problem.costs must have run for the volumes in
        // question. The buffers are reused between classes, and only the carried one is cleared
        // before the load.
        class_cost.assign(cost.begin() + c * n, cost.begin() + (c + 1) * n);
        class_carried.assign(carried, 0.0);
        const double total = load(c, class_cost, class_load, class_carried);
        if (class_load.size() != n || class_carried.size() != carried)
            throw std::logic_error("a class load must give one volume per link and keep its carried numbers' size");
        std::copy(class_load.begin(), class_load.end(), into.begin() + c * n);
        std::copy(class_carried.begin(), class_carried.end(), into.begin() + m * n + c * carried);
        return total;
    };

    // The start: given volumes, then the all-or-nothing load of the other classes at the
    // costs of those.
    bool any_load = false;
    for (std::size_t c = 0; c < m; ++c) {
        if (classes[c].start.empty()) {
            any_load = true;
            continue;
        }
        assert(classes[c].start.size() == n);
        std::copy(classes[c].start.begin(), classes[c].start.end(), x.begin() + c * n);
    }
    if (any_load) {
        // The costs are taken once, before the loop, so the classes loaded here do not see one
        // another's volumes and their order does not change the costs they get.
        problem.link_volume(x, v);
        problem.costs(v, t, cost);
        check_costs(cost, v, n, 0);
        for (std::size_t c = 0; c < m; ++c) {
            if (!classes[c].start.empty()) continue;
            load_class(c, x);
        }
    }

    ConjugateTargets targets(conjugate_depth(options.algorithm));
    const std::vector<double> target_pce = problem.target_pce();
    const bool line_search = options.algorithm != AssignmentAlgorithm::msa;
    for (int k = 1;; ++k) {
        problem.link_volume(x, v);
        problem.costs(v, t, cost);
        check_costs(cost, v, n, k);
        double load_total = 0.0;
        for (std::size_t c = 0; c < m; ++c) load_total += classes[c].pce * load_class(c, y);
        const double total = problem.total(cost, x);
        if (!std::isfinite(total)) {
            // The costs passed check_costs, so a product or the sum overflowed. Adding again link
            // by link names the link where the sum stops being finite, or the last link if this
            // order of adding stays finite until there.
            std::size_t i = 0;
            double sum = 0.0;
            for (; i + 1 < n; ++i) {
                double link = 0.0;
                for (std::size_t c = 0; c < m; ++c) link += classes[c].pce * cost[c * n + i] * x[c * n + i];
                sum += link;
                if (!std::isfinite(sum)) break;
            }
            throw AssignmentOverflow(Quantity::total_cost, k, i, v[i], t[i] * v[i]);
        }
        if (!std::isfinite(load_total) && n > 0) {
            // A load returns one total and no link, so the link with the largest time is named.
            const std::size_t i = std::size_t(std::max_element(t.begin(), t.end()) - t.begin());
            throw AssignmentOverflow(Quantity::all_or_nothing_total, k, i, v[i], t[i]);
        }
        // A total of 200 and a load total of 190 give a gap of 0.05. A total of zero gives 0
        // instead of a division by zero.
        const double gap = total > 0.0 ? (total - load_total) / total : 0.0;
        const double objective = problem.objective(v, x);
        if (!std::isfinite(objective)) {
            std::size_t i = 0;
            double sum = 0.0;
            for (; i + 1 < n; ++i) {
                sum += problem.objective_term(i, v, x);
                if (!std::isfinite(sum)) break;
            }
            throw AssignmentOverflow(Quantity::objective, k, i, v[i], problem.objective_term(i, v, x));
        }
        // Leaving before the step keeps x at the volumes whose gap and objective were just
        // recorded, and those are returned.
        if (!record_iteration(result, k, gap, objective, options, observer)) break;

        TargetKind kind = TargetKind::frank_wolfe;
        // The msa step: 1/2, then 1/3, and so on, which makes x after round k the plain average of
        // the start and the k loads. The line search below replaces it for the other algorithms.
        double step = 1.0 / (k + 1);
        if (!line_search) {
            s.swap(y);
            // The first swap hands y the still empty s, so the size must be restored before
            // load_class copies into it.
            y.resize(size);
        } else {
            // At depth 0 choose returns before it reads the Hessian, so the empty vector is
            // enough.
            if (conjugate_depth(options.algorithm) > 0) {
                hessian.resize(n);
                for (std::size_t i = 0; i < n; ++i) hessian[i] = time.derivative(i, v[i]);
            }
            kind = targets.choose(x, y, hessian, s, target_pce);
            direction.resize(size);
            for (std::size_t i = 0; i < size; ++i) direction[i] = s[i] - x[i];
            // Captures direction by reference, so the same function serves the second search after
            // direction is rewritten.
            const auto slope_at = [&](double a) { return problem.slope(v, direction, a); };
            LineSearch search = exact_line_search(slope_at);
            // A combined target may fail to descend, which would leave the step at 0. The plain
            // load is tried instead, and the changed kind makes stepped restart its history from
            // that target.
            if (!(search.slope < 0.0) && kind != TargetKind::frank_wolfe) {
                kind = targets.frank_wolfe(y, s);
                for (std::size_t i = 0; i < size; ++i) direction[i] = s[i] - x[i];
                search = exact_line_search(slope_at);
            }
            step = search.step;
        }
        for (std::size_t i = 0; i < size; ++i) {
            // Rounding can carry a volume that shrinks to zero slightly below it, and the next
            // line sets such an entry to 0. Carried numbers take the same step and the same floor.
            const double next = x[i] + step * (s[i] - x[i]);
            x[i] = next > 0.0 ? next : 0.0;
        }
        result.step.back() = step;
        // Has to follow the update of x, since stepped can swap the contents of s into its
        // history.
        targets.stepped(s, kind, step);
    }
    problem.link_volume(x, v);
    problem.costs(v, t, cost);
    result.class_volume.resize(m);
    result.class_cost.resize(m);
    result.class_carried.resize(m);
    for (std::size_t c = 0; c < m; ++c) {
        result.class_carried[c].assign(x.begin() + m * n + c * carried, x.begin() + m * n + (c + 1) * carried);
        result.class_volume[c].assign(x.begin() + c * n, x.begin() + (c + 1) * n);
        result.class_cost[c].assign(cost.begin() + c * n, cost.begin() + (c + 1) * n);
    }
    result.volume = std::move(v);
    result.time = std::move(t);
    return result;
}

}  // namespace nodeweave
