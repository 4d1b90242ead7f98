// GraphAlgorithms: the modelling steps after the skim (fields skimmed along the routes,
// all-or-nothing demand loading), as thin adapters over the batch core.
#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch/thread_runner.hpp"
#include "engine/link_table.hpp"
#include "graph_algorithms.hpp"
#include "loading/dijkstra_loader.hpp"
#include "loading/loader.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"
#include "skim/field_skim.hpp"

namespace nodeweave {

namespace {

// Binds two Python methods over the batch core: one skims link fields along least-cost routes, the
// other loads a demand matrix onto such routes. Both convert every Python argument first, then
// take a snapshot of the weights, warn about an absent weight name, pick a worker count and run
// either the plain searches or the hierarchy version. Results go back as numpy arrays and a dict.
// Data gathered before a hierarchy is built must belong to the same topology as the hierarchy, so
// both methods compare the two and raise if they differ.
const char* const field_skim_doc = R"(Cost matrix and skims of link attributes along its routes.

Each field is summed over the links of the route that :meth:`path_list_to_numpy`
returns for the pair (minimising ``weight_name``; with ``method="CH"`` a route
of the same cost), link by link from the start, inside the module: no Python
path is built. A link without the field adds 0.0;
field values are not checked (they may be negative).

Parameters
----------
fields : sequence of str
    Link attribute names. A repeated name is skimmed once. Some link must have
    each of them.
method : {"Dijkstra", "CH"}, default "Dijkstra"
    ``"Dijkstra"``: one search per start, whose search tree gives the routes.
    ``"CH"``: the contraction hierarchy of :meth:`cost_matrix_to_numpy` (built
    on the first such call and kept with the graph), one upward search per start
    and one sweep over every node per eight starts; each shortcut on a route
    adds the fields of the links it stands for. Its costs equal the
    ``"Dijkstra"`` ones within 1e-9 relative, with -1.0 in the same cells, and
    ``cut_off`` acts the same; where several routes have the least cost, the
    sums may follow another of them than :meth:`path_list_to_numpy` does (and
    are added in another order). Where a link weight is infinite, it runs the
    ``"Dijkstra"`` searches. Any other text raises ``ValueError``.

Returns
-------
cost : numpy.ndarray of float64, shape (len(starts), len(ends))
    The same array as :meth:`cost_matrix_to_numpy` with these arguments.
skims : dict of str to numpy.ndarray of float64, same shape
    One array per distinct field, in the order given: -1.0 where the cost is
    -1.0, 0.0 where the start is the end.

Raises
------
TypeError
    An argument that does not convert (the message names it), such as one
    ``str`` for ``fields``.
ValueError
    An unknown ``method``, a field that no link has (the message names it; a
    misspelt name, most likely, whose skim would be zeros), or a negative or NaN
    ``weight_name`` value on any link (checked first).
)";

const char* const load_doc = R"(All-or-nothing loading: each cell's demand is added to every link of the route
that :meth:`path_list_to_numpy` returns for the pair.

One search per start and one pass up its search tree, inside the module (with
``method="CH"``, routes of the same cost, see below).

Parameters
----------
demand : array_like, shape (len(starts), len(ends))
    Numbers (converted to float64), finite and non-negative.
num_thread : int, default 1
    Worker w of W loads the rows w, w + W, ... into its own volumes, which are
    added in worker order: the same worker count gives the same bits on every
    run; other worker counts agree within 1e-12 relative.
method : {"Dijkstra", "CH"}, default "Dijkstra"
    ``"Dijkstra"``: one search per start. ``"CH"``: the contraction hierarchy of
    :meth:`cost_matrix_to_numpy` (built on the first such call and kept with the
    graph), one upward search per start and one sweep over every node per eight
    starts, the loader of ``traffic_assignment(..., method="CH")``: demand goes
    onto hierarchy arcs, and each shortcut's volume onto the links it stands
    for. Cell costs equal the ``"Dijkstra"`` ones within 1e-9 relative and the
    unreachable cells are the same; where several routes have the least cost,
    the demand may take another of them than :meth:`path_list_to_numpy`, so
    volumes can differ there (``"total_cost"`` agrees to rounding). Where a link
    weight is infinite, it runs the ``"Dijkstra"`` searches. Any other text
    raises ``ValueError``.

Returns
-------
dict
    ``"volume"``: float64 array of link volumes in link-table order (every link,
    centroid links included, by ascending ``(start, end)``); ``"total_cost"``:
    sum of demand times cell cost; ``"unreachable_pairs"`` and
    ``"unreachable_demand"``: the cells with demand and no route (their demand
    is not loaded). Demand from a zone to itself costs 0.0 and loads no link.

Raises
------
TypeError
    An argument that does not convert, or ``demand`` not numbers.
ValueError
    ``demand`` of another shape, a start or an end listed twice (the message
    names the zone), a negative, NaN or infinite demand (the message names the
    cell), a negative or NaN ``weight_name`` value, or an unknown ``method``.
)";

// Arguments arrive as plain Python objects and are converted in the body, one by one, so with
// several bad ones the first converted is the one reported. The result arrays are allocated here
// and the core fills them through raw pointers, so nothing is copied on the way out.
py::tuple field_skim_to_numpy(GraphAlgorithms& g, py::object starts_obj, py::object ends_obj, py::object fields_obj,
                              py::object method_obj, py::object cut_off_obj, py::object weight_name_obj,
                              py::object num_thread_obj) {
    const std::vector<NodeId> starts = to_node_list(starts_obj, named("starts"));
    const std::vector<NodeId> ends = to_node_list(ends_obj, named("ends"));
    // Repeats are dropped before anything is sized by the field count: ["time", "toll", "time"]
    // gives two skims, "time" and then "toll".
    const std::vector<std::string> fields = distinct_names(to_name_list(fields_obj, named("fields")));
    const std::string method = to_text(method_obj, named("method"));
    const double cut_off = to_number(cut_off_obj, named("cut_off"));
    const std::string weight_name = to_text(weight_name_obj, named("weight_name"));
    const int num_thread = to_int(num_thread_obj, named("num_thread"));
    // The method text is judged only after all conversions, so a num_thread that does not convert
    // is reported ahead of an unknown method.
    const bool hierarchy = uses_hierarchy(method);

    const py::ssize_t rows = py::ssize_t(starts.size());
    const py::ssize_t cols = py::ssize_t(ends.size());
    // numpy memory made this way is not zeroed, so the core has to write every cell, unreachable
    // ones included. The layout is row-major: with 3 starts and 2 ends, the cell of start 2 and
    // end 1 is element 2 * 2 + 1 = 5.
    py::array_t<double> cost({rows, cols});
    std::vector<py::array_t<double>> skims;
    // Each field gets an allocation of its own. Filling the vector with copies of one array would
    // copy only the handle, and all skims would share one buffer.
    for (std::size_t f = 0; f < fields.size(); ++f) skims.emplace_back(std::vector<py::ssize_t>{rows, cols});

    SignalScope signals;
    // The weights, then the fields, are checked before any search; then the warning for a
    // weight name that no link carries.
    const Snapshot snap = g.snapshot(weight_name);
    // The shared pointer keeps this table alive until the call returns, whatever the graph does
    // with its own reference meanwhile.
    const std::shared_ptr<const LinkTable> table = g.link_table();
    // The outer index is the position in `fields`; `values`, `out` and `skims` must keep that same
    // order, since only the position ties a sum to its name.
    const std::vector<std::vector<double>> values = field_values(g, *table, fields);
    warn_absent_weight(snap, weight_name);
    std::vector<double*> out;
    // These pointers lead into buffers owned by `skims`, so its arrays must not be replaced or
    // dropped before the core has finished.
    for (auto& skim : skims) out.push_back(skim.mutable_data());
    const unsigned workers = effective_threads(num_thread, starts.size());
    if (hierarchy) {
        // The build's cancel points may run Python code (a signal handler) that edits the store.
        const HierarchySnapshot h = g.hierarchy(weight_name);
        // The link table and field values were read before the build. If the topology changed
        // since, their link positions and those of the hierarchy could describe different links.
        if (h.snapshot.topology != snap.topology)
            throw std::runtime_error("the graph's links changed while its hierarchy was built");
        // Passes h.snapshot, not the earlier snap, so that the weights and the hierarchy come from
        // the same HierarchySnapshot.
        hierarchy_field_skim(h.snapshot, *h.hierarchy, *table, values, starts, ends, cut_off, workers,
                             cost.mutable_data(), out);
    } else {
        field_skim(snap, *table, values, starts, ends, cut_off, workers, cost.mutable_data(), out);
    }

    // A Python dict keeps insertion order, so the caller sees the fields in the order given. With
    // no fields the dict is empty and the cost matrix is still returned.
    py::dict by_name;
    for (std::size_t f = 0; f < fields.size(); ++f) by_name[py::str(fields[f])] = skims[f];
    return py::make_tuple(cost, by_name);
}

// Unlike in the skim, `starts` and `ends` are not const here, because their storage is moved into
// the LoadCells.
py::dict all_or_nothing_load(GraphAlgorithms& g, py::object starts_obj, py::object ends_obj, py::object demand_obj,
                             py::object weight_name_obj, py::object num_thread_obj, py::object method_obj) {
    std::vector<NodeId> starts = to_node_list(starts_obj, named("starts"));
    std::vector<NodeId> ends = to_node_list(ends_obj, named("ends"));
    // Held in a local because LoadCells receives only the raw pointer demand.data(). The shape is
    // given by the converted zone lists, which is why they come first.
    const auto demand = to_float_matrix(demand_obj, named("demand"), starts.size(), ends.size());
    const std::string weight_name = to_text(weight_name_obj, named("weight_name"));
    const int num_thread = to_int(num_thread_obj, named("num_thread"));
    const bool hierarchy = uses_hierarchy(to_text(method_obj, named("method")));

    SignalScope signals;
    // Read before `starts` is moved from; afterwards its size could no longer be relied on for the
    // worker count.
    const std::size_t rows = starts.size();
    // The loader checks the demand, before the weights are checked.
    LoadCells cells(g.topology(), g.link_table(), std::move(starts), std::move(ends), demand.data());
    const Snapshot snap = g.snapshot(weight_name);
    warn_absent_weight(snap, weight_name);
    const unsigned workers = effective_threads(num_thread, rows);
    DemandLoad load;
    if (hierarchy) {
        // The build's cancel points may run Python code (a signal handler) that edits the store.
        const HierarchySnapshot h = g.hierarchy(weight_name);
        // Compares with the topology that `cells` was built on, and has to come before `cells` is
        // moved into the loader.
        if (h.snapshot.topology != cells.topology)
            throw std::runtime_error("the graph's links changed while its hierarchy was built");
        load = hierarchy_load(std::move(cells), h.snapshot, *h.hierarchy, workers);
    } else {
        load = DemandLoader(std::move(cells)).load(snap, workers);
    }

    py::dict out;
    // The move empties only the volume vector; the scalar totals read below are unaffected.
    out["volume"] = numpy_from_vector(std::move(load.volume));
    out["total_cost"] = load.total_cost;
    out["unreachable_pairs"] = load.unreachable_pairs;
    out["unreachable_demand"] = load.unreachable_demand;
    return out;
}

}  // namespace

void register_workflow(py::class_<GraphAlgorithms, CGraph>& cls) {
    // As the default cut_off, no finite cost exceeds it.
    const double inf = std::numeric_limits<double>::infinity();
    // pybind11 pairs each py::arg with a parameter by position after the graph itself, so this
    // list must follow the function's signature exactly; swapping two would attach names and
    // defaults to the wrong parameters.
    cls.def("field_skim_to_numpy", &field_skim_to_numpy, field_skim_doc, py::arg("starts"), py::arg("ends"),
            py::arg("fields"), py::arg("method") = search_method, py::arg("cut_off") = inf,
            py::arg("weight_name") = "", py::arg("num_thread") = 1);
    // Here `method` comes last, whereas in field_skim_to_numpy it follows `fields`, so positional
    // calls are not interchangeable: the fourth argument is weight_name here and the method there.
    cls.def("all_or_nothing_load", &all_or_nothing_load, load_doc, py::arg("starts"), py::arg("ends"),
            py::arg("demand"), py::arg("weight_name") = "", py::arg("num_thread") = 1,
            py::arg("method") = search_method);
}

}  // namespace nodeweave
