// Equilibrium assignment on hand-made cases: the BPR cost against numerical derivatives and
// integrals, input checks, two parallel links with a known equilibrium, the first iteration's
// gap and objective by hand, the line search's optimality, the observer, and overflow; the
// conical cost the same way, and classes on the two links.
// Usage: assignment_cases
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "assign/assignment.hpp"
#include "assign/class_assignment.hpp"
#include "assign/conical_cost.hpp"
#include "assign/line_search.hpp"
#include "check.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {


const AssignmentAlgorithm all_algorithms[] = {AssignmentAlgorithm::msa, AssignmentAlgorithm::frank_wolfe,
                                              AssignmentAlgorithm::conjugate_frank_wolfe,
                                              AssignmentAlgorithm::biconjugate_frank_wolfe};
const char* algorithm_names[] = {"MSA", "FW", "CFW", "BFW"};

struct Link {
    double fft, cap, b, power, fixed;
};

BprLinks links_of(const std::vector<Link>& links) {
    BprLinks out;
    for (const Link& l : links) {
        out.free_flow_time.push_back(l.fft);
        out.capacity.push_back(l.cap);
        out.b.push_back(l.b);
        out.power.push_back(l.power);
        out.fixed_cost.push_back(l.fixed);
    }
    return out;
}

// Cost, derivative and integral against central differences and Simpson's rule.
void check_link_cost() {
    const std::vector<Link> links = {{10.0, 1000.0, 0.15, 4.0, 0.0}, {3.0, 500.0, 0.5, 1.0, 2.5},
                                     {2.0, 800.0, 0.2, 0.5, 0.0},   {7.0, 300.0, 1e-3, 6.8677, 1.0},
                                     {4.0, 100.0, 0.3, 0.0, 0.5},    {0.0, 49500.0, 0.15, 4.0, 0.0345}};
    const BprCost cost(links_of(links));
    for (std::size_t i = 0; i < links.size(); ++i) {
        const Link& l = links[i];
        const std::string tag = "link cost " + std::to_string(i);
        for (double v : {1.0, 250.0, 999.0, 2500.0}) {
            const double expected_time = l.fft * (1.0 + l.b * std::pow(v / l.cap, l.power));
            check(std::fabs(cost.time(i, v) - expected_time) <= 1e-12 * expected_time, tag + ": time");
            check(cost.cost(i, v) == cost.time(i, v) + l.fixed, tag + ": cost is time plus the fixed part");
            const double h = 1e-4 * v;
            const double numeric_derivative = (cost.cost(i, v + h) - cost.cost(i, v - h)) / (2 * h);
            check(std::fabs(cost.derivative(i, v) - numeric_derivative) <= 1e-6 * (1.0 + std::fabs(numeric_derivative)),
                  tag + ": derivative at " + std::to_string(v));
            // Simpson on [0, v]; a power below 1 has an unbounded derivative at 0, so start the
            // numerical part at v / 2 and take [0, v / 2] from the closed form of the time.
            const int steps = 2000;
            const double a = l.power < 1.0 ? v / 2 : 0.0;
            double simpson = cost.cost(i, a) + cost.cost(i, v);
            for (int k = 1; k < steps; ++k) simpson += (k % 2 ? 4.0 : 2.0) * cost.cost(i, a + (v - a) * k / steps);
            simpson *= (v - a) / (3.0 * steps);
            if (a > 0.0) simpson += cost.integral(i, a);
            check(std::fabs(cost.integral(i, v) - simpson) <= 1e-9 * std::fabs(simpson), tag + ": integral at " + std::to_string(v));
        }
        check(cost.integral(i, 0.0) == 0.0, tag + ": integral at 0");
        check(cost.time(i, -1e-12) == cost.time(i, 0.0), tag + ": a rounding-negative volume counts as 0");
    }
    check(std::isinf(cost.derivative(2, 0.0)), "a power below 1 has an infinite derivative at 0");
    check(cost.derivative(4, 0.0) == 0.0, "power 0: derivative 0 at volume 0");
}

// Bad parameters name the first offending link (lowest index; within a link in the order
// free-flow time, capacity, b, power, fixed cost).
void check_validation() {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::size_t link;
        Link bad;
        const char* message;
    };
    const Case cases[] = {
        {"zero capacity", 1, {1, 0, 0.15, 4, 0}, "link 1: capacity must be positive"},
        {"negative capacity", 2, {1, -5, 0.15, 4, 0}, "link 2: capacity must be positive"},
        {"infinite capacity", 0, {1, inf, 0.15, 4, 0}, "link 0: capacity must be a finite number"},
        {"negative fft", 1, {-1, 10, 0.15, 4, 0}, "link 1: free-flow time must not be negative"},
        {"NaN fft", 2, {nan, 10, 0.15, 4, 0}, "link 2: free-flow time must be a finite number"},
        {"negative b", 1, {1, 10, -0.15, 4, 0}, "link 1: b must not be negative"},
        {"negative power", 1, {1, 10, 0.15, -4, 0}, "link 1: power must not be negative"},
        {"NaN power", 0, {1, 10, 0.15, nan, 0}, "link 0: power must be a finite number"},
        {"negative fixed cost", 2, {1, 10, 0.15, 4, -0.5}, "link 2: fixed cost must not be negative"},
        {"fft before capacity", 1, {-1, 0, 0.15, 4, 0}, "link 1: free-flow time"},
    };
    for (const Case& c : cases) {
        std::vector<Link> links(4, Link{1.0, 100.0, 0.15, 4.0, 0.0});
        links[c.link] = c.bad;
        links[3] = Link{1.0, -1.0, -1.0, 4.0, 0.0};  // a later offender is not the one named
        std::string message;
        std::size_t link = links.size();
        try {
            BprCost cost(links_of(links));
        } catch (const LinkParameterError& e) {
            message = e.what();
            link = e.link;
            // The parts rebuild the message, so a caller may word it in its own terms.
            check(message == "link " + std::to_string(e.link) + ": " + parameter_name(e.parameter) + " " + e.fault,
                  std::string("validation, ") + c.name + ": parts of '" + message + "'");
        }
        check(message.rfind(c.message, 0) == 0, std::string("validation, ") + c.name + ": got '" + message + "'");
        check(link == c.link, std::string("validation, ") + c.name + ": the offending link's index");
    }
    BprLinks uneven = links_of({{1, 10, 0.15, 4, 0}});
    uneven.power.push_back(4.0);
    bool thrown = false;
    try {
        BprCost cost(uneven);
    } catch (const std::invalid_argument&) {
        thrown = true;
    }
    check(thrown, "validation: arrays of different lengths");

    const BprCost cost(links_of({{1, 10, 0.15, 4, 0}}));
    const AllOrNothing load = [](const std::vector<double>&, std::vector<double>& v) {
        v.assign(1, 1.0);
        return 1.0;
    };
    for (auto [gap, iterations] : {std::pair{-1e-3, 10}, std::pair{std::nan(""), 10}, std::pair{1e-4, 0}}) {
        thrown = false;
        try {
            assign_equilibrium(cost, load, {AssignmentAlgorithm::frank_wolfe, gap, iterations});
        } catch (const std::invalid_argument&) {
            thrown = true;
        }
        check(thrown, "validation: target gap " + std::to_string(gap) + ", " + std::to_string(iterations) + " iterations");
    }
}

// Demand from one origin to one destination over two parallel links: all-or-nothing puts it
// on the cheaper one (the first on a tie).
AllOrNothing two_links(double demand) {
    return [demand](const std::vector<double>& c, std::vector<double>& v) {
        v.assign(2, 0.0);
        v[c[1] < c[0] ? 1 : 0] = demand;
        return demand * std::min(c[0], c[1]);
    };
}

void check_two_links() {
    // Power 4: choose the equilibrium (1800 on link 0), then the free-flow time of link 1
    // that equalizes the times there.
    const double t0 = 10.0 * (1.0 + 0.15 * std::pow(1800.0 / 1000.0, 4));
    const double fft1 = t0 / (1.0 + 0.15 * std::pow(1200.0 / 1500.0, 4));
    struct Case {
        const char* name;
        Link a, b;
        double demand, volume_a;  // volume_a: equilibrium volume on link a
    };
    const Case cases[] = {
        // 10 + 0.1 v = 15 + 0.15 (200 - v) at v = 140
        {"linear", {10, 100, 1, 1, 0}, {15, 200, 2, 1, 0}, 200.0, 140.0},
        // the fixed part moves it: 15 + 0.1 v = 15 + 0.15 (200 - v) at v = 120
        {"fixed cost", {10, 100, 1, 1, 5}, {15, 200, 2, 1, 0}, 200.0, 120.0},
        {"bpr power 4", {10, 1000, 0.15, 4, 0}, {fft1, 1500, 0.15, 4, 0}, 3000.0, 1800.0},
        // constant 30 on link b: 10 + 0.1 v = 30 at v = 200
        {"constant time", {10, 100, 1, 1, 0}, {20, 100, 0.5, 0, 0}, 300.0, 200.0},
        // link a at full demand costs 30 < 100: link b stays empty
        {"unused link", {10, 100, 1, 1, 0}, {100, 200, 2, 1, 0}, 200.0, 200.0},
        {"equal links", {5, 100, 0.15, 4, 0}, {5, 100, 0.15, 4, 0}, 400.0, 200.0},
    };
    for (const Case& c : cases) {
        const BprCost cost(links_of({c.a, c.b}));
        for (int a = 0; a < 4; ++a) {
            const bool msa = all_algorithms[a] == AssignmentAlgorithm::msa;
            const std::string tag = std::string("two links, ") + c.name + ", " + algorithm_names[a];
            const int limit = msa ? 2000 : 50;
            const AssignmentResult r =
                assign_equilibrium(cost, two_links(c.demand), {all_algorithms[a], msa ? 0.0 : 1e-12, limit});
            const double error = std::fabs(r.volume[0] - c.volume_a);
            // Averaging all-or-nothing loads is off by up to about demand / k after k steps.
            const double tolerance = msa ? 2.0 * c.demand / limit : 1e-9 * c.demand;
            check(error <= tolerance, tag + ": volume " + std::to_string(r.volume[0]));
            check(std::fabs(r.volume[0] + r.volume[1] - c.demand) <= 1e-12 * c.demand, tag + ": demand conserved");
            if (!msa) check(r.converged && r.gap.size() <= 3, tag + ": converges within one step");
        }
    }
}

// The linear case's first iteration: all 200 on link 0 (cost 30 there, 15 on link 1), so
// total cost 6000, all-or-nothing 3000, gap 0.5, objective 10 * 200 + 0.1 * 200^2 / 2 = 4000.
void check_first_iteration() {
    const BprCost cost(links_of({{10, 100, 1, 1, 0}, {15, 200, 2, 1, 0}}));
    for (int a = 0; a < 4; ++a) {
        const AssignmentResult r = assign_equilibrium(cost, two_links(200.0), {all_algorithms[a], 0.0, 1});
        const std::string tag = std::string("first iteration, ") + algorithm_names[a];
        check(r.gap.size() == 1 && r.objective.size() == 1 && r.step.size() == 1, tag + ": one record");
        check(std::fabs(r.gap[0] - 0.5) <= 1e-15 && std::fabs(r.objective[0] - 4000.0) <= 1e-9, tag + ": gap and objective");
        check(r.volume[0] == 200.0 && r.volume[1] == 0.0 && r.step[0] == 0.0, tag + ": volumes of the first load, no step");
        check(!r.converged && r.stop == AssignmentStop::iteration_limit, tag + ": stopped by the limit");
        check(r.time[0] == 30.0 && r.cost[1] == 15.0, tag + ": times and costs of the returned volumes");
    }
}

// The line search ends where the objective's slope along the direction is zero, or at an end
// of [0, 1] with the slope's sign pointing out of the interval.
void check_line_search() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<Link> links;
        std::vector<double> x, d;
        for (int i = 0; i < 30; ++i) {
            links.push_back({10 * uniform(random), 100 + 900 * uniform(random), 0.15 + uniform(random),
                             double(int(6 * uniform(random))), trial % 2 ? uniform(random) : 0.0});
            x.push_back(2000 * uniform(random));
            d.push_back(2000 * uniform(random) - x.back());  // toward another feasible point
        }
        const BprCost cost(links_of(links));
        const LineSearch s = exact_line_search(cost, x, d);
        double slope = 0.0, scale = 0.0, slope0 = 0.0;
        for (int i = 0; i < 30; ++i) {
            slope += cost.cost(i, x[i] + s.step * d[i]) * d[i];
            scale += std::fabs(cost.cost(i, x[i] + s.step * d[i]) * d[i]);
            slope0 += cost.cost(i, x[i]) * d[i];
        }
        const std::string tag = "line search trial " + std::to_string(trial);
        check(std::fabs(s.slope - slope0) <= 1e-12 * scale, tag + ": slope at 0");
        if (slope0 >= 0.0) check(s.step == 0.0, tag + ": no step uphill");
        else if (s.step == 1.0) check(slope <= 1e-12 * scale, tag + ": full step only while descending");
        else check(s.step > 0.0 && std::fabs(slope) <= 1e-12 * scale, tag + ": zero slope at the step");
    }
}

void check_observer_and_edges() {
    const BprCost cost(links_of({{10, 1000, 0.15, 4, 0}, {12, 1500, 0.15, 4, 0}, {11, 800, 0.15, 4, 0}}));
    const AllOrNothing three_links = [](const std::vector<double>& c, std::vector<double>& v) {
        v.assign(3, 0.0);
        std::size_t best = 0;
        for (std::size_t i = 1; i < 3; ++i)
            if (c[i] < c[best]) best = i;
        v[best] = 5000.0;
        return 5000.0 * c[best];
    };
    // Stop after the third report; the observer sees iterations 1, 2, 3 with the recorded values.
    std::vector<double> seen_gap, seen_objective;
    int last = 0;
    const AssignmentResult r = assign_equilibrium(
        cost, three_links, {AssignmentAlgorithm::biconjugate_frank_wolfe, 0.0, 100}, [&](int k, double gap, double objective) {
            check(k == last + 1, "observer: iterations counted from 1");
            last = k;
            seen_gap.push_back(gap);
            seen_objective.push_back(objective);
            return k < 3;
        });
    check(r.stop == AssignmentStop::observer && !r.converged && r.gap.size() == 3, "observer: stops the run");
    check(seen_gap == r.gap && seen_objective == r.objective, "observer: sees the recorded gaps and objectives");
    check(r.objective[2] == cost.objective(r.volume), "observer: the volumes are those of the last report");

    bool thrown = false;
    try {
        assign_equilibrium(cost, three_links, {AssignmentAlgorithm::frank_wolfe, 0.0, 100}, [](int k, double, double) -> bool {
            if (k == 2) throw std::runtime_error("interrupted");
            return true;
        });
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    check(thrown, "observer: an exception propagates");

    // No demand: zero volumes, nothing to improve.
    const AllOrNothing nothing = [](const std::vector<double>&, std::vector<double>& v) {
        v.assign(3, 0.0);
        return 0.0;
    };
    for (int a = 0; a < 4; ++a) {
        const AssignmentResult z = assign_equilibrium(cost, nothing, {all_algorithms[a], 1e-6, 10});
        check(z.converged && z.gap.size() == 1 && z.gap[0] == 0.0 && z.objective[0] == 0.0 && z.volume[0] == 0.0,
              std::string("no demand: converged at once, ") + algorithm_names[a]);
    }
}

// Numbers beyond the range of a double: AssignmentOverflow names the quantity, the iteration,
// the first link and its volume, and the observer never hears of that iteration.
void check_overflow() {
    struct Case {
        const char* name;
        Link a, b;
        double demand;
        bool msa_only;
        AssignmentOverflow::Quantity quantity;
        int iteration;
        std::size_t link;
        double volume;
    };
    using Quantity = AssignmentOverflow::Quantity;
    const Case cases[] = {
        // the first load puts 1000 on link 0 (cost 10 < 15): (1000 / 100)^400 overflows
        {"power 400", {10, 100, 0.15, 400, 0}, {15, 200, 0.15, 4, 0}, 1000.0, false, Quantity::cost, 1, 0, 1000.0},
        // (1e200 / 100)^4 overflows
        {"demand 1e200", {10, 100, 0.15, 4, 0}, {15, 200, 0.15, 4, 0}, 1e200, false, Quantity::cost, 1, 0, 1e200},
        // the cost 1 + 1e200 is finite, cost x volume is not
        {"total cost", {1, 1, 1, 1, 0}, {2, 1, 1, 1, 0}, 1e200, false, Quantity::total_cost, 1, 0, 1e200},
        // MSA's first step puts 500 on link 1, where 500^200 overflows
        {"later iteration", {10, 100, 0.15, 4, 0}, {15, 1, 1, 200, 0}, 1000.0, true, Quantity::cost, 2, 1, 500.0},
        // fft * (1 + b) at volume 0, before the first load
        {"zero volume", {1e308, 1, 1, 0, 0}, {15, 1, 1, 1, 0}, 1.0, false, Quantity::cost, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        const BprCost cost(links_of({c.a, c.b}));
        for (int a = 0; a < 4; ++a) {
            if (c.msa_only && all_algorithms[a] != AssignmentAlgorithm::msa) continue;
            const std::string tag = std::string("overflow, ") + c.name + ", " + algorithm_names[a];
            std::vector<int> heard;
            bool thrown = false;
            try {
                assign_equilibrium(cost, two_links(c.demand), {all_algorithms[a], 1e-9, 20}, [&](int k, double, double) {
                    heard.push_back(k);
                    return true;
                });
            } catch (const AssignmentOverflow& e) {
                thrown = true;
                check(e.quantity == c.quantity && e.iteration == c.iteration, tag + ": quantity and iteration");
                check(e.link == c.link && e.volume == c.volume, tag + ": link and volume, got " + std::to_string(e.link));
                check(!std::isfinite(e.value), tag + ": the value is not finite");
            }
            check(thrown, tag + ": throws");
            check(int(heard.size()) == std::max(c.iteration - 1, 0), tag + ": the observer heard the iterations before");
        }
    }
}


// The conical cost: t(0) = fft, t(cap) = 2 fft, the derivative and the integral against
// central differences and Simpson's rule, alpha at most 1 refused.
void check_conical_cost() {
    ConicalLinks links;
    const double params[][4] = {{10.0, 1000.0, 4.0, 0.0}, {3.0, 50.0, 1.5, 2.0}, {7.0, 300.0, 10.0, 0.5}};
    for (const auto& p : params) {
        links.free_flow_time.push_back(p[0]);
        links.capacity.push_back(p[1]);
        links.alpha.push_back(p[2]);
        links.fixed_cost.push_back(p[3]);
    }
    const ConicalCost cost(links);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string tag = "conical cost " + std::to_string(i);
        const double fft = params[i][0], cap = params[i][1];
        check(nearly_equal(cost.time(i, 0.0), fft, 1e-14), tag + ": free-flow time at 0");
        check(nearly_equal(cost.time(i, cap), 2.0 * fft, 1e-14), tag + ": twice it at capacity");
        check(cost.integral(i, 0.0) == 0.0, tag + ": integral at 0");
        for (double x : {0.1, 0.9, 1.0, 2.5, 6.0}) {
            const double v = x * cap, h = 1e-5 * cap;
            const double numeric = (cost.cost(i, v + h) - cost.cost(i, v - h)) / (2 * h);
            check(nearly_equal(cost.derivative(i, v), numeric, 1e-7), tag + ": derivative at " + std::to_string(v));
            const int steps = 2000;
            double simpson = cost.cost(i, 0.0) + cost.cost(i, v);
            for (int k = 1; k < steps; ++k) simpson += (k % 2 ? 4.0 : 2.0) * cost.cost(i, v * k / steps);
            simpson *= v / (3.0 * steps);
            check(nearly_equal(cost.integral(i, v), simpson, 1e-11), tag + ": integral at " + std::to_string(v));
        }
    }
    for (double alpha : {1.0, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
        ConicalLinks bad = links;
        bad.alpha[1] = alpha;
        bool refused = false;
        try {
            ConicalCost c(bad);
        } catch (const LinkParameterError& e) {
            refused = e.link == 1 && e.parameter == BprParameter::alpha;
        }
        check(refused, "conical alpha " + std::to_string(alpha) + " refused for link 1");
    }
}

// One class of pce 1 repeats assign_equilibrium bit for bit; two classes of pce 2 on the
// linear case give the volumes of one class with twice the vehicles.
void check_classes_two_links() {
    const BprCost with_fixed(links_of({{10, 100, 1, 1, 5}, {15, 200, 2, 1, 0}}));
    const BprCost time(links_of({{10, 100, 1, 1, 0}, {15, 200, 2, 1, 0}}));
    const auto class_load = [](std::vector<double> demand) -> ClassAllOrNothing {
        return [demand](std::size_t c, const std::vector<double>& cost, std::vector<double>& v,
                        std::vector<double>& carried) {
            carried.assign(carried.size(), demand[c]);  // the demand, carried along: stays the demand
            return two_links(demand[c])(cost, v);
        };
    };
    for (int a = 0; a < 4; ++a) {
        const std::string tag = std::string("classes, ") + algorithm_names[a];
        const AssignmentOptions options{all_algorithms[a], 0.0, 20};
        const AssignmentResult single = assign_equilibrium(with_fixed, two_links(200.0), options);
        const ClassAssignmentResult one =
            assign_classes(time, {TrafficClass{1.0, {5.0, 0.0}, {}}}, {}, class_load({200.0}), options);
        check(one.class_volume[0] == single.volume && one.gap == single.gap && one.objective == single.objective &&
                  one.step == single.step,
              tag + ": one class is the single-class run bit for bit");
        const ClassAssignmentResult carrying =
            assign_classes(time, {TrafficClass{1.0, {5.0, 0.0}, {}}}, {}, class_load({200.0}), options, {}, 1);
        check(carrying.class_volume[0] == single.volume && nearly_equal(carrying.class_carried[0][0], 200.0, 1e-12),
              tag + ": carried numbers leave the volumes alone and combine like them");
        const ClassAssignmentResult heavy =
            assign_classes(time, {TrafficClass{2.0, {0.0, 0.0}, {}}}, {}, class_load({100.0}), options);
        const AssignmentResult doubled = assign_equilibrium(time, two_links(200.0), options);
        check(nearly_equal(heavy.volume[0], doubled.volume[0], 1e-12) &&
                  nearly_equal(2.0 * heavy.class_volume[0][0], doubled.volume[0], 1e-12),
              tag + ": pce 2 is twice the vehicles");
    }
}

}  // namespace

int main() {
    check_link_cost();
    check_validation();
    check_two_links();
    check_first_iteration();
    check_line_search();
    check_observer_and_edges();
    check_overflow();
    check_conical_cost();
    check_classes_two_links();
    return report("assignment cases");
}
