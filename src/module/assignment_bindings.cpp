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

// The text is handed to pybind11 as the docstring of traffic_assignment, so users read it through
// Python's help. It states the accepted dict keys, the option names and the order in which bad
// values are reported. The checks in to_classes, algorithm_of, options_of and class_assignment
// have to change together with it.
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

With ``classes``, several user classes share the links (a multi-class assignment): each
class has its own demand, passenger-car equivalent (``pce``), fixed cost and closed links,
and all of them see the travel time of the link's total volume, ``preload + sum(pce *
class volume)``. A vehicle of a class takes a least-cost route at its class's cost
``t + sum(factor * attribute)``. The equilibrium minimizes the sum over links of the
integral of ``t`` from 0 to the total volume plus, per class, ``pce * fixed part x class
volume``; its relative gap is ``(T - A) / T`` with, in PCE units,
``T = sum over classes of pce * (class cost . class volume)`` and
``A = sum over classes of pce * (all-or-nothing total cost of the class)``. One class of
``pce`` 1 without preload gives the single-demand result.

Parameters
----------
zones : sequence of int
    Zone node ids; row and column ``i`` of ``demand`` belong to ``zones[i]``. Every zone must
    be a node of the graph, listed once.
demand : array_like, optional
    Trips of shape (len(zones), len(zones)), converted to float64; finite and non-negative.
    None (only) with ``classes``.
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
    ``num_thread`` and ``method`` are checked but not used. It assigns one demand with BPR
    costs: with ``classes``, ``preload``, ``vdf="conical"``, ``initial_volume`` or
    ``select_links`` it raises ``ValueError``.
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
classes : sequence of dict, optional
    The user classes, in place of ``demand``; each a dict with the keys "name" (str, unique
    and not empty), "demand" (as ``demand``), and optionally "pce" (float > 0, default 1.0),
    "fixed_cost" (as ``fixed_cost``; default: the ``fixed_cost`` argument), "closed" (str or
    None: a link attribute; links where it is non-zero are closed to the class, and demand
    with routes over closed links only is reported unreachable; some link must have it) and
    "initial_volume" (the class's starting volume per link in link-table order, in vehicles,
    0 on its closed links: a warm start; classes without one start from the all-or-nothing
    load at the costs of the starting volumes). Another key is an error. Example:
    ``[{"name": "car", "demand": cars}, {"name": "truck", "demand": trucks, "pce": 2.5,
    "fixed_cost": {"toll": 3.0}, "closed": "no_trucks"}]``.
preload : str or array_like, optional
    Volume (in PCE) already on the links, counted in the travel time and never assigned: a
    link attribute (a link without it has 0; some link must have it) or an array with one
    value per link in link-table order; finite and non-negative.
vdf : {"bpr", "conical"}, optional
    The volume-delay function: BPR (above) or the conical function of Spiess (1990),
    ``t = free_flow_time * (2 + sqrt(alpha**2 * (1 - x)**2 + beta**2) - alpha * (1 - x) -
    beta)`` with ``x = volume / capacity`` and ``beta = (2 * alpha - 1) / (2 * alpha - 2)``;
    it reads ``free_flow_time``, ``capacity`` and ``alpha``, not ``b`` and ``power``. Line
    searches and objectives use each function's exact integral.
alpha : str, optional
    Link attribute name of the conical function's alpha; every link needs it, above 1.
initial_volume : array_like, optional
    Without ``classes``: the starting volume per link, as a class's "initial_volume".
select_links : dict of str to sequence of (int, int), optional
    Select-link analysis (``method="Dijkstra"``, not from a warm start): named sets of links
    by their (start, end) ids, e.g. ``{"bridge": [(12, 13), (13, 12)]}``. For every set (and
    class) the result holds the demand whose routes use at least one link of the set and the
    link volumes of that demand, combined over the iterations with the same steps as the
    volumes, so that they belong to the returned volumes.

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
    With ``preload`` the volume includes it. With ``classes``: "volume" is the total volume in
    PCE, "cost" the time plus the ``fixed_cost`` argument's fixed part, "gap" and
    "objective" those of the multi-class problem above, the unreachable counts sum over the
    classes, and "classes" maps each class name to a dict of its "volume" (vehicles), "cost"
    (time plus its fixed part), "unreachable_pairs" and "unreachable_demand".
    With ``select_links``: "select_links" (per class with ``classes``) maps each set name to a
    dict of "demand" (zones x zones, the selected part of the demand) and "volume" (per link,
    in vehicles, the volume of that demand).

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
    With ``classes`` or the options after ``method``, before anything is computed: both
    ``demand`` and ``classes`` given, a class that is not a dict, an unknown key, a class name
    that is empty or repeated, and then, per class, its demand (shape, values, total) and a
    ``pce`` that is not a finite number > 0 (the message names the class); an unknown ``vdf``,
    an alpha not above 1 (the message names the link); per class a fixed cost, a "closed"
    attribute that no link has, an "initial_volume" of another length, negative, NaN or on
    a closed link; a ``preload`` attribute no link has, or a preload of another length, or
    negative or NaN (the message names the link); a ``select_links`` pair that is not a link
    of the graph, or select-link analysis with ``method="CH"`` or a warm start.
)";

// The match is exact and case-sensitive, so "BFW" raises ValueError. A new algorithm needs its own
// line here and its name in the message, which is written out by hand.
AssignmentAlgorithm algorithm_of(const std::string& name) {
    if (name == "bfw") return AssignmentAlgorithm::biconjugate_frank_wolfe;
    if (name == "cfw") return AssignmentAlgorithm::conjugate_frank_wolfe;
    if (name == "fw") return AssignmentAlgorithm::frank_wolfe;
    if (name == "msa") return AssignmentAlgorithm::msa;
    if (name == "algorithm_b") return AssignmentAlgorithm::algorithm_b;
    throw py::value_error("algorithm must be one of 'bfw', 'cfw', 'fw', 'msa', 'algorithm_b', not '" + name + "'");
}

// Checks the options in the order algorithm, target_gap, max_iterations, method, so a call with
// several bad options reports the first of them. The method is only checked, not stored: both
// callers choose the load method themselves with a test for "CH" that turns any other text into
// Dijkstra, so this function has to run before they do.
AssignmentOptions options_of(const std::string& algorithm, double target_gap, int max_iterations,
                             const std::string& method) {
    AssignmentOptions options;
    options.algorithm = algorithm_of(algorithm);
    // The negated comparison also rejects NaN, because every ordered comparison with NaN is false;
    // writing target_gap < 0.0 would let it pass. Positive infinity is accepted.
    if (!(target_gap >= 0.0))
        throw py::value_error("target_gap must be a number >= 0, got " + exact_number_text(target_gap));
    if (max_iterations < 1)
        throw py::value_error("max_iterations must be at least 1, got " + std::to_string(max_iterations));
    options.target_gap = target_gap;
    options.max_iterations = max_iterations;
    if (method != "Dijkstra" && method != "CH")
        throw py::value_error("method must be 'Dijkstra' or 'CH', not '" + method + "'");
    return options;
}

// The classes argument: a sequence of dicts with the keys of the docstring.
std::vector<ClassInput> to_classes(py::handle classes_obj, std::size_t zones) {
    // The function converts each dict on its own and reports the first problem by its position,
    // such as classes[1]['pce']. Comparisons between classes, such as repeated names, are not made
    // here.
    std::vector<ClassInput> out;
    std::size_t index = 0;
    for (const py::handle item : py::iter(classes_obj)) {
        // The post-increment labels the first item classes[0], matching Python indexing, and
        // advances the counter for the next item.
        const std::string where = "classes[" + std::to_string(index++) + "]";
        if (!py::isinstance<py::dict>(item))
            throw py::type_error("argument '" + where + "': a dict is needed, not " + std::string(py::str(py::type::handle_of(item).attr("__name__"))));
        // Borrowing adds a reference to the existing dict without converting or copying it, which
        // is valid only because the isinstance test above has already passed.
        const py::dict d = py::reinterpret_borrow<py::dict>(item);
        // Unknown keys are refused before the required ones are looked for. A misspelt "demnad" is
        // therefore reported by that spelling instead of as a missing 'demand', and a misspelt
        // optional key cannot silently fall back to its default.
        for (const auto& kv : d) {
            // py::str turns a key that is not a string into its text, so a key of 1 is reported as
            // '1' by the same message.
            const std::string key = py::str(kv.first);
            if (key != "name" && key != "demand" && key != "pce" && key != "fixed_cost" && key != "closed" &&
                key != "initial_volume")
                throw py::value_error(where + " has the unknown key '" + key +
                                      "'; the keys are 'name', 'demand', 'pce', 'fixed_cost', 'closed', "
                                      "'initial_volume'");
        }
        // Only these two keys are mandatory. The lookups of d["name"] and d["demand"] below rely
        // on this test.
        for (const char* key : {"name", "demand"})
            if (!d.contains(key)) throw py::value_error(where + " has no '" + key + "'");
        ClassInput c;
        // The label is kept in a local string because named receives a raw pointer into it; the
        // string has to stay alive and unchanged while the conversion may still use that pointer.
        // The other labels in this loop follow the same pattern.
        const std::string name_where = where + "['name']";
        c.name = to_text(d["name"], named(name_where.c_str()));
        // The class name is converted first so that a demand error can show both the position and
        // the name, for example classes[0]['demand'] (class 'car').
        const std::string demand_where = where + "['demand'] (class '" + c.name + "')";
        const auto array = to_float_matrix(d["demand"], named(demand_where.c_str()), zones, zones, "zones x zones");
        // The matrix is copied as one flat run of zones * zones values, 9 for three zones, which
        // relies on to_float_matrix returning contiguous data of exactly that shape. The copy also
        // keeps later changes to the caller's array out of the assignment.
        c.demand.assign(array.data(), array.data() + zones * zones);
        const std::string pce_where = where + "['pce']";
        // A missing key leaves the default of ClassInput in place. Unlike the optional keys that
        // follow, an explicit None is not treated as missing here but goes to to_number. Only the
        // type is converted at this point; the range is not tested.
        if (d.contains("pce")) c.pce = to_number(d["pce"], named(pce_where.c_str()));
        const std::string fixed_where = where + "['fixed_cost']";
        // Missing and None both leave the field as ClassInput initialized it. An empty dict is
        // neither, so it is converted like any other value.
        if (d.contains("fixed_cost") && !py::object(d["fixed_cost"]).is_none())
            c.fixed_cost = to_factor_dict(d["fixed_cost"], named(fixed_where.c_str()));
        const std::string closed_where = where + "['closed']";
        if (d.contains("closed") && !py::object(d["closed"]).is_none())
            c.closed = to_text(d["closed"], named(closed_where.c_str()));
        const std::string start_where = where + "['initial_volume']";
        // Only the number of zones is known in this function, so the length cannot be compared
        // with the number of links here.
        if (d.contains("initial_volume") && !py::object(d["initial_volume"]).is_none())
            c.start = to_float_vector(d["initial_volume"], named(start_where.c_str()));
        // Moving avoids a second copy of the demand matrix, which grows with the square of the
        // number of zones.
        out.push_back(std::move(c));
    }
    return out;
}

// The select_links argument: a dict of set name -> sequence of (start, end) pairs.
std::vector<std::pair<std::string, std::vector<std::pair<NodeId, NodeId>>>> to_link_sets(py::handle h) {
    // The test comes first because the loop below reinterprets the object as a dict without any
    // conversion of its own.
    if (!py::isinstance<py::dict>(h))
        throw py::type_error("argument 'select_links': a dict of name -> (start, end) pairs is needed, not " +
                             std::string(py::str(py::type::handle_of(h).attr("__name__"))));
    // A vector of pairs, not a map, keeps the order in which the Python dict yields its entries.
    // The position of a set in this vector is the index that selected_parts later uses to find its
    // numbers.
    std::vector<std::pair<std::string, std::vector<std::pair<NodeId, NodeId>>>> out;
    for (const auto& kv : py::reinterpret_borrow<py::dict>(h)) {
        const std::string name = to_text(kv.first, named("select_links keys"));
        const std::string where = "select_links['" + name + "']";
        std::vector<std::pair<NodeId, NodeId>> pairs;
        // A set with an empty sequence stays in the result with no pairs, so the positions of the
        // sets after it do not shift.
        for (const py::handle item : py::iter(kv.second)) {
            const py::tuple t = to_tuple(item);
            // The length has to be tested before t[0] and t[1] are read.
            if (t.size() != 2) throw py::value_error(where + ": each link is a (start, end) pair");
            // Both ids are only converted here; whether the pair is a link of the graph is not
            // looked up. {"bridge": [(12, 13), (13, 12)]} becomes one entry named bridge with two
            // directed pairs.
            pairs.emplace_back(to_node_id(t[0], named(where.c_str())), to_node_id(t[1], named(where.c_str())));
        }
        out.emplace_back(name, std::move(pairs));
    }
    return out;
}

// The selected parts of one class's carried numbers, per set: {"demand": zones x zones, "volume"}.
py::dict selected_parts(const std::vector<double>& carried, const ClassesInput& input, std::size_t links,
                        std::size_t zones) {
    // Unpacks one flat vector that holds one block per set, in the order of input.select_links.
    // Each block has the link volumes first and the zones x zones demand after them, and the sizes
    // passed in must be those the run used, or every offset is wrong.
    py::dict out;
    const std::size_t cells = zones * zones;
    for (std::size_t q = 0; q < input.select_links.size(); ++q) {
        // With 5 links and 2 zones a block has 5 + 4 = 9 numbers. Set 1 then starts at index 9,
        // with its volumes at 9 to 13 and its demand at 14 to 17.
        const double* part = carried.data() + q * (links + cells);
        py::array_t<double> demand({zones, zones});
        // The demand part is copied into an array that NumPy owns, so the returned dict does not
        // depend on the lifetime of carried.
        std::copy_n(part + links, cells, demand.mutable_data());
        py::dict set;
        set["demand"] = demand;
        set["volume"] = numpy_from_vector(std::vector<double>(part, part + links));
        out[py::str(input.select_links[q].first)] = set;
    }
    return out;
}

// The assignment with classes, a preload, another volume-delay function or a warm start.
py::dict class_assignment(GraphAlgorithms& g, const std::vector<NodeId>& zones, std::vector<double> demand,
                          ClassesInput input, const std::string& vdf, std::vector<double> initial_volume,
                          bool with_classes, bool demand_given, const BprAttributes& attributes,
                          const std::string& algorithm, double target_gap, int max_iterations,
                          const py::object& callback, int num_thread, const std::string& method) {
    // The flag is needed because the demand vector cannot tell a 0 x 0 demand from one that was
    // not given: both are empty.
    if (with_classes && demand_given) throw py::value_error("give either demand or classes, not both");
    if (vdf != "bpr" && vdf != "conical") throw py::value_error("vdf must be 'bpr' or 'conical', not '" + vdf + "'");
    // The check above leaves only two names, so everything that is not conical is BPR here.
    input.vdf = vdf == "conical" ? VolumeDelay::conical : VolumeDelay::bpr;
    // A single demand is wrapped as one class, so the options beyond the plain problem need only
    // one solver path. Its pce and fixed cost keep the defaults of ClassInput, and demand_only
    // marks that the class was made here and not given by the caller.
    if (!with_classes) {
        ClassInput one;
        one.name = "demand";
        one.demand = std::move(demand);
        one.start = std::move(initial_volume);
        input.classes.push_back(std::move(one));
        input.demand_only = true;
    } else if (!initial_volume.empty()) {
        // One array does not say how the starting volume divides among several classes, so it is
        // refused instead of being split or ignored.
        throw py::value_error("with classes, give each class its own 'initial_volume'");
    }
    // The scope opens before the problem is built and lasts until the return, so it covers both
    // the construction and the run.
    SignalScope signals;
    // The input is passed without a move because its select_links are read again below for the
    // names and the block order of the results.
    const ClassNetworkAssignment problem(g, g.topology(), g.link_table(), zones, input, attributes);
    const bool select = !input.select_links.empty();
    const std::size_t links = g.link_table()->size();
    // The options are checked after the problem is built, so a bad demand or link attribute is
    // reported before an unknown algorithm or method.
    const AssignmentOptions options = options_of(algorithm, target_gap, max_iterations, method);
    // This function is reached only when a call uses one of the extra arguments, so the refusal
    // does not touch plain calls, for which traffic_assignment runs Algorithm B itself.
    if (options.algorithm == AssignmentAlgorithm::algorithm_b)
        throw py::value_error("algorithm 'algorithm_b' assigns one demand with BPR costs: it takes no classes, "
                              "preload, vdf='conical', initial_volume or select_links yet");
    // Signals are checked before the callback, so a pending Ctrl-C ends the run without one more
    // call into user code. The observer returns true each time and ignores what the callback
    // returns, so an exception is the only way it can stop the run.
    const IterationObserver observer = [&](int iteration, double gap, double objective) {
        check_signals();
        if (!callback.is_none()) callback(iteration, gap, objective);
        return true;
    };
    ClassNetworkResult run = problem.run(options, method == "CH" ? LoadMethod::hierarchy : LoadMethod::dijkstra,
                                         effective_threads(num_thread, zones.size()), observer);
    ClassAssignmentResult& result = run.assignment;
    // The per-class vectors of the result and the unreachable counts of the run are parallel:
    // index k means the same class in each, in the order of input.classes.
    const std::size_t m = result.class_volume.size();
    std::size_t unreachable_pairs = 0;
    double unreachable_demand = 0.0;
    for (std::size_t k = 0; k < m; ++k) {
        unreachable_pairs += run.unreachable_pairs[k];
        unreachable_demand += run.unreachable_demand[k];
    }
    // The total cost has to be computed before result.time is moved into its NumPy array below. It
    // adds only the fixed part common to the classes: a time of 4.0 and a common fixed cost of 1.5
    // give 5.5. The costs with a class's own fixed part are in class_cost.
    std::vector<double> cost(result.time.size());
    for (std::size_t i = 0; i < cost.size(); ++i) cost[i] = result.time[i] + problem.common_fixed_cost()[i];
    py::dict out;
    // The count is read before the gap vector is moved out, since a moved-from vector no longer
    // has a dependable size.
    const std::size_t iterations = result.gap.size();
    out["volume"] = numpy_from_vector(std::move(result.volume));
    out["time"] = numpy_from_vector(std::move(result.time));
    out["cost"] = numpy_from_vector(std::move(cost));
    out["gap"] = numpy_from_vector(std::move(result.gap));
    out["objective"] = numpy_from_vector(std::move(result.objective));
    out["iterations"] = iterations;
    out["converged"] = result.converged;
    out["unreachable_pairs"] = unreachable_pairs;
    out["unreachable_demand"] = unreachable_demand;
    // The breakdown is returned only if the caller gave classes. For a wrapped single demand the
    // internal class named "demand" does not appear in the result.
    if (with_classes) {
        py::dict classes;
        for (std::size_t k = 0; k < m; ++k) {
            py::dict c;
            c["volume"] = numpy_from_vector(std::move(result.class_volume[k]));
            c["cost"] = numpy_from_vector(std::move(result.class_cost[k]));
            c["unreachable_pairs"] = run.unreachable_pairs[k];
            c["unreachable_demand"] = run.unreachable_demand[k];
            // Each class has its own carried vector with a block for every set, so the same set
            // names appear under each class with that class's share.
            if (select) c["select_links"] = selected_parts(result.class_carried[k], input, links, zones.size());
            // The name is looked up in the problem by the same index k, which relies on the
            // problem keeping its classes in the order of the result vectors.
            classes[py::str(problem.classes()[k].name)] = c;
        }
        out["classes"] = classes;
    } else if (select) {
        // Exactly one class was added for a single demand, so index 0 is its carried vector, and
        // the sets go to the top level of the result.
        out["select_links"] = selected_parts(result.class_carried[0], input, links, zones.size());
    }
    return out;
}

// Works in two phases: every argument is converted to a C++ value, then the values are checked
// while the problem and its options are built. A wrong type in a late argument is therefore
// reported before a bad value in an early one. Calls without extra options run NetworkAssignment
// here; the others are handed to class_assignment, which returns the same basic keys.
py::dict traffic_assignment(GraphAlgorithms& g, py::object zones_obj, py::object demand_obj, py::object fft_obj,
                            py::object capacity_obj, py::object b_obj, py::object power_obj,
                            py::object fixed_cost_obj, py::object algorithm_obj, py::object target_gap_obj,
                            py::object max_iterations_obj, py::object callback, py::object num_thread_obj,
                            py::object method_obj, py::object classes_obj, py::object preload_obj,
                            py::object vdf_obj, py::object alpha_obj, py::object initial_volume_obj,
                            py::object select_links_obj) {
    // Every argument converted first, in parameter order.
    const std::vector<NodeId> zones = to_node_list(zones_obj, named("zones"));
    const std::size_t n = zones.size();
    // A copy: the callback may change the caller's array while the assignment runs.
    std::vector<double> demand;
    // Decides whether demand may be None: without classes it goes to to_float_matrix whatever it
    // is. If both are given, the demand is still converted here, and class_assignment then refuses
    // the combination.
    const bool with_classes = !classes_obj.is_none();
    if (!with_classes || !demand_obj.is_none()) {
        const auto array = to_float_matrix(demand_obj, named("demand"), n, n, "zones x zones");
        demand.assign(array.data(), array.data() + n * n);
    }
    // A braced list is evaluated from left to right, so a bad free_flow_time is reported before a
    // bad capacity. Indexes 0 to 3 are used below to fill BprAttributes in this same order.
    const std::string parameter_names[] = {
        to_text(fft_obj, named("free_flow_time")), to_text(capacity_obj, named("capacity")),
        to_text(b_obj, named("b")), to_text(power_obj, named("power"))};
    const auto fixed_factors = to_factor_dict(fixed_cost_obj, named("fixed_cost"));
    const std::string algorithm = to_text(algorithm_obj, named("algorithm"));
    const double target_gap = to_number(target_gap_obj, named("target_gap"));
    const int max_iterations = to_int(max_iterations_obj, named("max_iterations"));
    // Called only for its check, so that an unusable callback fails before any computation. The
    // Python object itself is kept, and the observers test it for None.
    to_optional_callable(callback, named("callback"));
    const int num_thread = to_int(num_thread_obj, named("num_thread"));
    const std::string method = to_text(method_obj, named("method"));
    ClassesInput input;
    // The classes are converted after method although with_classes was read earlier, which keeps
    // the errors in parameter order. The number of zones fixes the shape of each class's demand.
    if (with_classes) input.classes = to_classes(classes_obj, n);
    // A string is tested for first because it names a link attribute; any other value except None
    // is converted as one volume per link. None leaves both preload fields untouched.
    if (py::isinstance<py::str>(preload_obj))
        input.preload_attribute = to_text(preload_obj, named("preload"));
    else if (!preload_obj.is_none())
        input.preload = to_float_vector(preload_obj, named("preload"));
    // The name is not checked here. An unknown one makes plain false below and so reaches the
    // check in class_assignment.
    const std::string vdf = to_text(vdf_obj, named("vdf"));
    // The alpha name plays no part in the choice of path: a call that changes only alpha keeps vdf
    // at bpr and stays on the plain path, which does not read it.
    input.alpha = to_text(alpha_obj, named("alpha"));
    std::vector<double> initial_volume;
    if (!initial_volume_obj.is_none()) initial_volume = to_float_vector(initial_volume_obj, named("initial_volume"));
    if (!select_links_obj.is_none()) input.select_links = to_link_sets(select_links_obj);
    // The test looks at whether an argument was given, not at what it contains. An empty
    // select_links dict is not None, so it takes the class path, where it produces no select_links
    // entry and rules out Algorithm B.
    const bool plain = !with_classes && preload_obj.is_none() && vdf == "bpr" && initial_volume_obj.is_none() &&
                       select_links_obj.is_none();
    // demand, input and initial_volume are moved away in this call, and the immediate return keeps
    // the code below from using them afterwards.
    if (!plain)
        return class_assignment(g, zones, std::move(demand), std::move(input), vdf, std::move(initial_volume),
                                with_classes, !demand_obj.is_none(),
                                BprAttributes{parameter_names[0], parameter_names[1], parameter_names[2],
                                              parameter_names[3], fixed_factors},
                                algorithm, target_gap, max_iterations, callback, num_thread, method);

    // Ctrl-C while the link attributes are read and inside an iteration's load; between
    // iterations the observer checks.
    SignalScope signals;
    // Then the values, in the same order: the problem's own, then the options.
    const std::shared_ptr<const Topology> topology = g.topology();  // the routes' node ids
    // The demand is moved in, so the local vector must not be read after this. The problem shares
    // the topology pointer that bushes_object receives later, so the bushes are interpreted with
    // the node ids the run used.
    const NetworkAssignment problem(g, topology, g.link_table(), zones, std::move(demand),
                                    BprAttributes{parameter_names[0], parameter_names[1], parameter_names[2],
                                                  parameter_names[3], fixed_factors});
    // Built after the problem to report a bad zone, demand or link attribute before a bad option,
    // as in class_assignment.
    const AssignmentOptions options = options_of(algorithm, target_gap, max_iterations, method);

    // Captures the callback by reference, which is valid because the observer is used only by the
    // run below, within this call. It follows the same rule as the observer of class_assignment:
    // signals first, then the callback, and true in every case.
    const IterationObserver observer = [&](int iteration, double gap, double objective) {
        check_signals();
        if (!callback.is_none()) callback(iteration, gap, objective);
        return true;
    };
    NetworkAssignmentResult run =
        problem.run(options, method == "CH" ? LoadMethod::hierarchy : LoadMethod::dijkstra,
                    effective_threads(num_thread, n), observer);
    // A non-const reference lets the vectors be moved into NumPy arrays below instead of copied.
    // After that, run keeps only its scalars and the bushes.
    AssignmentResult& result = run.assignment;

    py::dict out;
    // Read before result.gap is moved out two steps later.
    const std::size_t iterations = result.gap.size();
    out["volume"] = numpy_from_vector(std::move(result.volume));
    out["time"] = numpy_from_vector(std::move(result.time));
    // The plain result already contains the full link cost, so nothing is added here, whereas
    // class_assignment has to add the common fixed part to the time.
    out["cost"] = numpy_from_vector(std::move(result.cost));
    out["gap"] = numpy_from_vector(std::move(result.gap));
    out["objective"] = numpy_from_vector(std::move(result.objective));
    out["iterations"] = iterations;
    out["converged"] = result.converged;
    out["unreachable_pairs"] = run.unreachable_pairs;
    out["unreachable_demand"] = run.unreachable_demand;
    // The key is added only when the run produced bushes, so a caller has to test for it before
    // using it. The zones go along because route_flows is asked by zone pair.
    if (run.bushes) out["bushes"] = bushes_object(std::move(run.bushes), topology, zones);
    return out;
}

}  // namespace

// The py::arg entries have to follow the parameters of traffic_assignment after the graph, one for
// one; a new argument goes in both places. All those parameters are plain py::object, so the
// defaults pass through the same converters as user values, and a wrong type gets the converter's
// message with the argument name instead of pybind11's signature mismatch. Only zones has no
// default.
void register_assignment(py::class_<GraphAlgorithms, CGraph>& cls) {
    cls.def("traffic_assignment", &traffic_assignment, assignment_doc, py::arg("zones"), py::arg("demand") = py::none(),
            py::arg("free_flow_time") = "free_flow_time", py::arg("capacity") = "capacity", py::arg("b") = "b",
            py::arg("power") = "power", py::arg("fixed_cost") = py::none(), py::arg("algorithm") = "bfw",
            py::arg("target_gap") = 1e-5, py::arg("max_iterations") = 500, py::arg("callback") = py::none(),
            py::arg("num_thread") = 1, py::arg("method") = "Dijkstra", py::arg("classes") = py::none(),
            py::arg("preload") = py::none(), py::arg("vdf") = "bpr", py::arg("alpha") = "alpha",
            py::arg("initial_volume") = py::none(), py::arg("select_links") = py::none());
}

}  // namespace nodeweave
