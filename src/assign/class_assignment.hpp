#pragma once
// Multi-class static user equilibrium. Classes share the links: the travel time of a link is
// that of its volume V = preload + sum over classes of pce_c x_c, with x_c the class's volume
// in vehicles, and a vehicle of class c pays the time plus the class's own fixed part f_c.
// Scaling a class's costs by its pce changes none of its routes, and the scaled costs
// pce_c (t(V) + f_c) are the gradient of
//   F(x) = sum over links of the integral of t from 0 to V + sum over classes of pce_c f_c . x_c,
// so the equilibrium minimizes F and the Frank-Wolfe family, with exact line searches on F,
// applies unchanged to the classes' volumes stacked in one vector. Its relative gap is F's
// duality gap over the total cost, both in PCE units:
//   (sum_c pce_c (t + f_c) . x_c - sum_c pce_c AON_c) / sum_c pce_c (t + f_c) . x_c,
// AON_c the all-or-nothing total cost of class c (demand x least route cost at t + f_c). One
// class of pce 1 without preload is the single-class problem of assign_equilibrium, and runs
// through the same arithmetic.
#include <cstddef>
#include <functional>
#include <vector>

#include "assign/assignment.hpp"
#include "assign/link_cost.hpp"

namespace nodeweave {

struct TrafficClass {
    double pce = 1.0;                 // > 0
    std::vector<double> fixed_cost;   // per link, finite and >= 0
    std::vector<double> start;        // per link: the starting volume (warm start); empty: none
};

// Loads class `cls` all-or-nothing at its link costs (t + f_c per link, link-table order),
// as AllOrNothing; writes into `carried` the load's further numbers (see assign_classes).
using ClassAllOrNothing = std::function<double(std::size_t cls, const std::vector<double>& link_cost,
                                               std::vector<double>& volume, std::vector<double>& carried)>;

struct ClassAssignmentResult {
    std::vector<std::vector<double>> class_volume;  // per class, per link, in vehicles
    std::vector<std::vector<double>> class_cost;    // per class, per link: time + the class's fixed part
    std::vector<std::vector<double>> class_carried; // per class, the carried numbers
    std::vector<double> volume;                     // per link: V, preload included
    std::vector<double> time;                       // per link: t(V)
    // Per iteration, as AssignmentResult: the relative gap and F above, and the step.
    std::vector<double> gap;
    std::vector<double> objective;
    std::vector<double> step;
    bool converged = false;
    AssignmentStop stop = AssignmentStop::iteration_limit;
};

// Runs the assignment with the travel times of `time` (whose fixed part must be 0; its cost is
// the time), `preload` (empty or one volume >= 0 per link). Each class starts at its `start`
// volumes if given; the others at the all-or-nothing load at the costs of the starting volume
// (preload and given starts). Iterations, stops, options and exceptions as assign_equilibrium;
// AssignmentOverflow's volume is the link's V.
// Each load also gives `carried` numbers per class (the selected part of a select-link
// analysis, say): they take no part in costs or steps, but are combined with the same steps
// and target weights as the volumes, so that they stay the same combination of the loads' own
// numbers as the volumes are of the loads' volumes. They start at 0 for a class with a start.
ClassAssignmentResult assign_classes(const LinkCostFunction& time, const std::vector<TrafficClass>& classes,
                                     const std::vector<double>& preload, const ClassAllOrNothing& load,
                                     const AssignmentOptions& options, const IterationObserver& observer = {},
                                     std::size_t carried = 0);

}  // namespace nodeweave
