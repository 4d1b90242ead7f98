// GraphAlgorithms.traffic_assignment: a thin adapter over the equilibrium assignment core,
// whose all-or-nothing loads run on the demand loader of the batch core.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assign/assignment.hpp"
#include "loading/dijkstra_loader.hpp"
#include "loading/hierarchy_loader.hpp"
#include "batch/thread_runner.hpp"
#include "hierarchy/customize.hpp"
#include "hierarchy/contraction_hierarchy.hpp"
#include "graph_algorithms.hpp"
#include "engine/error_text.hpp"
#include "engine/link_table.hpp"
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
    be a node of the graph.
demand : array_like
    Trips of shape (len(zones), len(zones)), converted to float64; finite and non-negative.
free_flow_time, capacity, b, power : str, optional
    Link attribute names of the BPR parameters. Every link needs all four: capacity > 0, the
    others >= 0, all finite.
fixed_cost : dict of str to float, optional
    Attribute name -> factor; ``sum(factor * attribute)`` is added to every link's cost (a
    link without the attribute adds 0.0, but some link must have it). The fixed part of each
    link must be finite and non-negative.
algorithm : {"bfw", "cfw", "fw", "msa"}, optional
    Bi-conjugate Frank-Wolfe (the default), conjugate Frank-Wolfe (directions conjugate to the
    last two or the last one, Mitradjieva and Lindberg 2013), Frank-Wolfe (each with an exact
    line search on the Beckmann objective) or the method of successive averages (step
    1 / (k + 1) at iteration k).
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
    their demand, which is not assigned.

Raises
------
TypeError
    An argument that does not convert (the message names it), or a callback that is not
    callable.
ValueError
    The first bad value, checked in parameter order: a zone that is not a node of the graph,
    a demand of another shape, a negative, NaN or infinite demand (the message names the
    cell), an attribute missing on a link, a link parameter out of range (the message names
    the link by its (start, end) ids), a ``fixed_cost`` attribute that no link has, an unknown
    algorithm, a negative or NaN ``target_gap``, ``max_iterations`` below 1, or an unknown
    method. Nothing is computed then.
)";

AssignmentAlgorithm algorithm_of(const std::string& name) {
    if (name == "bfw") return AssignmentAlgorithm::biconjugate_frank_wolfe;
    if (name == "cfw") return AssignmentAlgorithm::conjugate_frank_wolfe;
    if (name == "fw") return AssignmentAlgorithm::frank_wolfe;
    if (name == "msa") return AssignmentAlgorithm::msa;
    throw py::value_error("algorithm must be one of 'bfw', 'cfw', 'fw', 'msa', not '" + name + "'");
}

py::dict traffic_assignment(GraphAlgorithms& g, py::object zones_obj, py::object demand_obj, py::object fft_obj,
                            py::object capacity_obj, py::object b_obj, py::object power_obj,
                            py::object fixed_cost_obj, py::object algorithm_obj, py::object target_gap_obj,
                            py::object max_iterations_obj, py::object callback, py::object num_thread_obj,
                            py::object method_obj) {
    // Every argument converted first, in parameter order.
    const std::vector<NodeId> zones = cast_id_argument(zones_obj, "zones");
    const std::size_t n = zones.size();
    // A copy: the callback may change the caller's array while the assignment runs.
    std::vector<double> demand;
    {
        const auto array = cast_float_matrix_argument(demand_obj, "demand", n, n, "zones x zones");
        demand.assign(array.data(), array.data() + n * n);
    }
    const char* const parameter_arguments[] = {"free_flow_time", "capacity", "b", "power"};
    const std::string parameter_names[] = {
        cast_string_argument(fft_obj, parameter_arguments[0]), cast_string_argument(capacity_obj, parameter_arguments[1]),
        cast_string_argument(b_obj, parameter_arguments[2]), cast_string_argument(power_obj, parameter_arguments[3])};
    const auto fixed_factors = cast_factor_dict_argument(fixed_cost_obj, "fixed_cost");
    const std::string algorithm = cast_string_argument(algorithm_obj, "algorithm");
    const double target_gap = cast_double_argument(target_gap_obj, "target_gap");
    const int max_iterations = cast_int_argument(max_iterations_obj, "max_iterations");
    if (!callback.is_none() && !PyCallable_Check(callback.ptr()))
        throw py::type_error(std::string("argument 'callback': a callable or None is needed, not ") +
                             Py_TYPE(callback.ptr())->tp_name);
    const int num_thread = cast_int_argument(num_thread_obj, "num_thread");
    const std::string method = cast_string_argument(method_obj, "method");

    // Then the values, in the same order.
    for (const NodeId z : zones)
        if (!g.is_registered(z)) throw py::value_error("zone " + std::to_string(z) + " is not a node of the graph");
    check_demand(demand.data(), zones, zones);

    const std::shared_ptr<const Topology> topology = g.topology();
    const std::shared_ptr<const LinkTable> table = g.link_table();
    BprLinks links;
    std::vector<double>* columns[] = {&links.free_flow_time, &links.capacity, &links.b, &links.power};
    for (int p = 0; p < 4; ++p) {
        columns[p]->assign(table->size(), 0.0);
        const AttributePresence column = read_link_attributes(g, *table, {parameter_names[p]}, {columns[p]->data()})[0];
        if (column.first_missing < table->size())
            throw py::value_error(link_text(*topology, *table, column.first_missing) + " has no attribute '" +
                                  parameter_names[p] + "' (" + parameter_arguments[p] + ")");
    }
    links.fixed_cost.assign(table->size(), 0.0);
    std::string fixed_text;  // "0.02 * 'toll' + 0.04 * 'length'"
    for (const auto& [name, factor] : fixed_factors) {
        std::vector<double> values(table->size(), 0.0);
        const AttributePresence column = read_link_attributes(g, *table, {name}, {values.data()})[0];
        if (column.present == 0 && table->size() > 0)
            throw py::value_error("no link has the attribute '" + name + "' of fixed_cost");
        for (std::size_t row = 0; row < table->size(); ++row) links.fixed_cost[row] += factor * values[row];
        fixed_text += (fixed_text.empty() ? "" : " + ") + exact_number_text(factor) + " * '" + name + "'";
    }
    std::unique_ptr<BprCost> cost;
    try {
        cost = std::make_unique<BprCost>(std::move(links));
    } catch (const LinkParameterError& e) {
        const std::string what = e.parameter == BprParameter::fixed_cost
                                     ? "fixed cost " + fixed_text
                                     : std::string(parameter_name(e.parameter)) + " '" +
                                           parameter_names[int(e.parameter)] + "'";
        throw py::value_error(link_text(*topology, *table, e.link) + ": " + what + " " + e.fault);
    }

    AssignmentOptions options;
    options.algorithm = algorithm_of(algorithm);
    if (!(target_gap >= 0.0)) throw py::value_error("target_gap must be a number >= 0, got " + exact_number_text(target_gap));
    if (max_iterations < 1)
        throw py::value_error("max_iterations must be at least 1, got " + std::to_string(max_iterations));
    options.target_gap = target_gap;
    options.max_iterations = max_iterations;
    if (method != "Dijkstra" && method != "CH")
        throw py::value_error("method must be 'Dijkstra' or 'CH', not '" + method + "'");
    const bool hierarchy = method == "CH";

    // Each load searches the call's own topology with weights made from the link costs; the
    // store and its cached snapshots are left alone.
    const unsigned workers = effective_threads(num_thread, n);
    std::optional<DemandLoader> loader;
    std::optional<HierarchyLoader> hierarchy_loader;
    if (hierarchy)
        hierarchy_loader.emplace(topology, table, zones, zones, demand.data());
    else
        loader.emplace(topology, table, zones, zones, demand.data());
    std::shared_ptr<const ContractionHierarchy> ordered;  // the first hierarchy, whose node order is kept
    std::size_t unreachable_pairs = 0;
    double unreachable_demand = 0.0;
    const AllOrNothing load = [&](const std::vector<double>& link_cost, std::vector<double>& volume) {
        const Snapshot snapshot{topology, weights_from_link_costs(*topology, *table, link_cost.data())};
        DemandLoad result;
        if (hierarchy) {
            const auto h = ordered ? customize(*ordered, *topology, snapshot.w().arc, true)
                                   : ContractionHierarchy::build(*topology, snapshot.w().arc, CoreRule(), true);
            if (!ordered) ordered = h;
            result = hierarchy_loader->load(snapshot, *h, workers);
        } else {
            result = loader->load(snapshot, workers);
        }
        volume = std::move(result.volume);
        unreachable_pairs = result.unreachable_pairs;
        unreachable_demand = result.unreachable_demand;
        return result.total_cost;
    };
    const IterationObserver observer = [&](int iteration, double gap, double objective) {
        check_signals();
        if (!callback.is_none()) callback(iteration, gap, objective);
        return true;
    };
    SignalScope signals;  // Ctrl-C inside an iteration's load; between iterations the observer checks
    AssignmentResult result = assign_equilibrium(*cost, load, options, observer);

    py::dict out;
    const std::size_t iterations = result.gap.size();
    out["volume"] = numpy_from_vector(std::move(result.volume));
    out["time"] = numpy_from_vector(std::move(result.time));
    out["cost"] = numpy_from_vector(std::move(result.cost));
    out["gap"] = numpy_from_vector(std::move(result.gap));
    out["objective"] = numpy_from_vector(std::move(result.objective));
    out["iterations"] = iterations;
    out["converged"] = result.converged;
    out["unreachable_pairs"] = unreachable_pairs;
    out["unreachable_demand"] = unreachable_demand;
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
