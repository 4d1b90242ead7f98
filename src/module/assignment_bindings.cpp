// GraphAlgorithms.traffic_assignment: converts the arguments, runs the network assignment of
// the core, converts the result.
#include <string>
#include <utility>
#include <vector>

#include "assign/network_assignment.hpp"
#include "batch/thread_runner.hpp"
#include "engine/error_text.hpp"
#include "graph_algorithms.hpp"
#include "loading/loader.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"

namespace nodeweave {

namespace {

const char* const assignment_doc = R"(Static user-equilibrium traffic assignment.

Every trip takes a least-cost route given the congestion that all trips cause: the link
volumes are moved, iteration by iteration, toward the all-or-nothing load at the current link
costs until no trip can lower its cost by changing route (the relative gap is below
``target_gap``). Link travel time is the BPR function
``t = free_flow_time * (1 + b * (volume / capacity) ** power)``; link cost is ``t`` plus the
fixed part ``sum(factor * attribute)`` of ``fixed_cost``. Routes follow the rule of
``cost_matrix_to_numpy``: they start and end at the zones and never pass through another
centroid. The graph's link attributes are read, never written: to keep the volumes, store
them with ``set_link_values``.

Parameters
----------
zones : sequence of int
    Zone node ids; row and column ``i`` of ``demand`` belong to ``zones[i]``. Every zone must
    be a node of the graph, listed once.
demand : array_like
    Trips of shape (len(zones), len(zones)), converted to float64; finite and non-negative.
free_flow_time, capacity, b, power : str, optional
    Link attribute names of the BPR parameters. Every link needs all four: capacity > 0, the
    others >= 0, all finite.
fixed_cost : dict of str to float, optional
    Attribute name -> factor; ``sum(factor * attribute)`` is added to every link's cost (a
    link without the attribute adds 0.0, but some link must have it). The fixed part of each
    link must be finite and non-negative.
algorithm : {"bfw", "cfw", "fw", "msa", "algorithm_b"}, optional
    Bi-conjugate Frank-Wolfe (the default), conjugate Frank-Wolfe (directions conjugate to the
    last two or the last one, Mitradjieva and Lindberg 2013), Frank-Wolfe (each with an exact
    line search on the Beckmann objective) or the method of successive averages (step
    1 / (k + 1) at iteration k); or Algorithm B (Dial 2006), an origin-based ("bush")
    method: each origin zone keeps an acyclic set of links that carries its trips; every
    iteration rebuilds it from the current costs and moves that origin's flow from its
    costliest used route to each node onto the cheapest one (Newton steps on the Beckmann
    objective) until they cost about the same. It converges to gaps near the rounding level
    of a double (1e-12 and below) where the link-based methods stall, and its result holds
    the route flows (``"bushes"``). It runs on one thread and finds its own routes:
    ``num_thread`` and ``method`` are checked but not used.
target_gap : float, optional
    Stop at the first iteration whose relative gap is at most this (>= 0; 0 runs to the
    iteration limit unless the gap reaches 0).
max_iterations : int, optional
    Stop after this many iterations (>= 1).
callback : callable, optional
    Called as ``callback(iteration, gap, objective)`` after every iteration (from 1), with
    the values that iteration adds to the result; its return value is ignored and an
    exception it raises ends the assignment and propagates. Ctrl-C, between iterations or
    during one, raises ``KeyboardInterrupt``.
num_thread : int, optional
    Worker threads of each all-or-nothing load, as for ``all_or_nothing_load``.
method : {"Dijkstra", "CH"}, optional
    How each all-or-nothing load finds its routes: one Dijkstra search per zone (the
    default; the routes of ``all_or_nothing_load``), or a contraction hierarchy of the link
    costs (built in the first iteration, contracted again in the same node order in each
    later one), with one upward search and one sweep over all nodes per zone. "CH" is several
    times faster on road networks with many zones; it finds the same least costs (to rounding)
    under the same zone rules, but among routes of equal cost it may choose another one, so
    volumes can differ where such routes exist.

Returns
-------
dict
    "volume", "time", "cost": float64 arrays of the final link volumes, travel times and
    costs in link-table order (the rows of ``link_table_to_numpy``: links by ascending
    (start, end), centroid links included);
    "gap", "objective": float64 arrays with one entry per iteration, the relative gap
    ``(total cost - all-or-nothing total cost) / total cost`` and the Beckmann objective (the
    sum over links of the integral of the link cost from 0 to the volume) of the volumes that
    iteration measured: the last entries belong to the returned volumes; "iterations": their
    number; "converged": whether the last gap is at most ``target_gap``;
    "unreachable_pairs", "unreachable_demand": the zone pairs with demand and no route and
    their demand, which is not assigned;
    "bushes" (``algorithm="algorithm_b"`` only): the bushes of the solution, a ``Bushes``
    whose ``route_flows(origin, destination)`` lists the routes of a zone pair and their
    flows.

Raises
------
TypeError
    An argument that does not convert (the message names it), or a callback that is not
    callable.
ValueError
    The first bad value, checked in parameter order: a zone that is not a node of the graph
    or that is listed twice (the message names the zone), a demand of another shape, a
    negative, NaN or infinite demand (the message names the cell), a demand whose total is
    not finite, an attribute missing on a link, a link parameter out of range or a link whose
    cost at volume 0 is not finite (the message names the link by its (start, end) ids), a
    ``fixed_cost`` attribute that no link has, an unknown algorithm, a negative or NaN
    ``target_gap``, ``max_iterations`` below 1, or an unknown method. Nothing is computed
    then. During the run: a link cost, the total cost, the all-or-nothing total or the
    objective that is not finite (a power or demand too large for a double); the message
    names the iteration and the first link with its volume and parameters, and the callback
    never sees that iteration.
)";

AssignmentAlgorithm algorithm_of(const std::string& name) {
    if (name == "bfw") return AssignmentAlgorithm::biconjugate_frank_wolfe;
    if (name == "cfw") return AssignmentAlgorithm::conjugate_frank_wolfe;
    if (name == "fw") return AssignmentAlgorithm::frank_wolfe;
    if (name == "msa") return AssignmentAlgorithm::msa;
    if (name == "algorithm_b") return AssignmentAlgorithm::algorithm_b;
    throw py::value_error("algorithm must be one of 'bfw', 'cfw', 'fw', 'msa', 'algorithm_b', not '" + name + "'");
}

py::dict traffic_assignment(GraphAlgorithms& g, py::object zones_obj, py::object demand_obj, py::object fft_obj,
                            py::object capacity_obj, py::object b_obj, py::object power_obj,
                            py::object fixed_cost_obj, py::object algorithm_obj, py::object target_gap_obj,
                            py::object max_iterations_obj, py::object callback, py::object num_thread_obj,
                            py::object method_obj) {
    // Every argument converted first, in parameter order.
    const std::vector<NodeId> zones = to_node_list(zones_obj, named("zones"));
    const std::size_t n = zones.size();
    // A copy: the callback may change the caller's array while the assignment runs.
    std::vector<double> demand;
    {
        const auto array = to_float_matrix(demand_obj, named("demand"), n, n, "zones x zones");
        demand.assign(array.data(), array.data() + n * n);
    }
    const std::string parameter_names[] = {
        to_text(fft_obj, named("free_flow_time")), to_text(capacity_obj, named("capacity")),
        to_text(b_obj, named("b")), to_text(power_obj, named("power"))};
    const auto fixed_factors = to_factor_dict(fixed_cost_obj, named("fixed_cost"));
    const std::string algorithm = to_text(algorithm_obj, named("algorithm"));
    const double target_gap = to_number(target_gap_obj, named("target_gap"));
    const int max_iterations = to_int(max_iterations_obj, named("max_iterations"));
    to_optional_callable(callback, named("callback"));
    const int num_thread = to_int(num_thread_obj, named("num_thread"));
    const std::string method = to_text(method_obj, named("method"));

    // Ctrl-C while the link attributes are read and inside an iteration's load; between
    // iterations the observer checks.
    SignalScope signals;
    // Then the values, in the same order: the problem's own, then the options.
    const std::shared_ptr<const Topology> topology = g.topology();  // the routes' node ids
    const NetworkAssignment problem(g, topology, g.link_table(), zones, std::move(demand),
                                    BprAttributes{parameter_names[0], parameter_names[1], parameter_names[2],
                                                  parameter_names[3], fixed_factors});
    AssignmentOptions options;
    options.algorithm = algorithm_of(algorithm);
    if (!(target_gap >= 0.0))
        throw py::value_error("target_gap must be a number >= 0, got " + exact_number_text(target_gap));
    if (max_iterations < 1)
        throw py::value_error("max_iterations must be at least 1, got " + std::to_string(max_iterations));
    options.target_gap = target_gap;
    options.max_iterations = max_iterations;
    if (method != "Dijkstra" && method != "CH")
        throw py::value_error("method must be 'Dijkstra' or 'CH', not '" + method + "'");

    const IterationObserver observer = [&](int iteration, double gap, double objective) {
        check_signals();
        if (!callback.is_none()) callback(iteration, gap, objective);
        return true;
    };
    NetworkAssignmentResult run =
        problem.run(options, method == "CH" ? LoadMethod::hierarchy : LoadMethod::dijkstra,
                    effective_threads(num_thread, n), observer);
    AssignmentResult& result = run.assignment;

    py::dict out;
    const std::size_t iterations = result.gap.size();
    out["volume"] = numpy_from_vector(std::move(result.volume));
    out["time"] = numpy_from_vector(std::move(result.time));
    out["cost"] = numpy_from_vector(std::move(result.cost));
    out["gap"] = numpy_from_vector(std::move(result.gap));
    out["objective"] = numpy_from_vector(std::move(result.objective));
    out["iterations"] = iterations;
    out["converged"] = result.converged;
    out["unreachable_pairs"] = run.unreachable_pairs;
    out["unreachable_demand"] = run.unreachable_demand;
    if (run.bushes) out["bushes"] = bushes_object(std::move(run.bushes), topology, zones);
    return out;
}

}  // namespace

void register_assignment(py::class_<GraphAlgorithms, CGraph>& cls) {
    cls.def("traffic_assignment", &traffic_assignment, assignment_doc, py::arg("zones"), py::arg("demand"),
            py::arg("free_flow_time") = "free_flow_time", py::arg("capacity") = "capacity", py::arg("b") = "b",
            py::arg("power") = "power", py::arg("fixed_cost") = py::none(), py::arg("algorithm") = "bfw",
            py::arg("target_gap") = 1e-5, py::arg("max_iterations") = 500, py::arg("callback") = py::none(),
            py::arg("num_thread") = 1, py::arg("method") = "Dijkstra");
}

}  // namespace nodeweave
