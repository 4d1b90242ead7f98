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
#include "module/bindings.hpp"
#include "module/convert.hpp"
#include "skim/field_skim.hpp"

namespace nodeweave {

namespace {

const char* const field_skim_doc = R"(Cost matrix and skims of link attributes along its routes.

Parameters
----------
starts, ends : sequence of int
    Node ids of the rows and columns, as for ``cost_matrix_to_numpy``.
fields : sequence of str
    Link attribute names to sum along each route. A link without the attribute adds 0.0;
    some link must have it.
method : str, optional
    Must be "Dijkstra".
cut_off : float, optional
    Nodes whose cost is above it are not expanded.
weight_name : str, optional
    The link attribute minimised by the routes (1.0 where a link lacks it).
num_thread : int, optional
    Worker threads, as for ``cost_matrix_to_numpy``.

Returns
-------
cost : numpy.ndarray
    The cost matrix, equal to ``cost_matrix_to_numpy`` with the same arguments.
skims : dict of str to numpy.ndarray
    For each distinct field, in the order given, a float64 array of shape
    (len(starts), len(ends)): the field summed over the links of the route that
    ``path_list_to_numpy`` returns for the pair; -1.0 where the cost is -1.0 and 0.0 where
    the start is the end.

Raises
------
TypeError
    An argument that does not convert (the message names it).
ValueError
    ``method`` is not "Dijkstra", a field that no link has (the message names it; a
    misspelt name, most likely), or a link with a negative or NaN weight.
)";

const char* const load_doc = R"(All-or-nothing loading of a demand matrix onto the links.

Each cell's demand is added to every link of the route that ``path_list_to_numpy`` returns
for the pair (the route of the ``cost_matrix_to_numpy`` cell).

Parameters
----------
starts, ends : sequence of int
    Node ids of the demand rows and columns (zones).
demand : array_like
    Numbers of shape (len(starts), len(ends)), converted to float64; finite and
    non-negative.
weight_name : str, optional
    The link attribute minimised by the routes (1.0 where a link lacks it).
num_thread : int, optional
    Worker threads, as for ``cost_matrix_to_numpy``. Worker w of W loads rows w, w + W, ...
    and the workers' volumes are added in worker order: the result repeats exactly with the
    same worker count and agrees to rounding (1e-12 relative) across worker counts.

Returns
-------
dict
    "volume": float64 array of link volumes in link-table order (links by ascending
    (start, end), centroid links included); "total_cost": sum of demand x cell cost;
    "unreachable_pairs": number of cells with demand > 0 and no route;
    "unreachable_demand": their demand, which is not loaded.

Raises
------
TypeError
    An argument that does not convert, or a demand array that is not numeric.
ValueError
    A demand of another shape, a start or an end listed twice (the message names the zone),
    a negative, NaN or infinite demand (the message names the cell), or a link with a negative
    or NaN weight.
)";

py::tuple field_skim_to_numpy(GraphAlgorithms& g, py::object starts_obj, py::object ends_obj, py::object fields_obj,
                              py::object method_obj, py::object cut_off_obj, py::object weight_name_obj,
                              py::object num_thread_obj) {
    const std::vector<NodeId> starts = to_node_list(starts_obj, named("starts"));
    const std::vector<NodeId> ends = to_node_list(ends_obj, named("ends"));
    const std::vector<std::string> fields = distinct_names(to_name_list(fields_obj, named("fields")));
    const std::string method = to_text(method_obj, named("method"));
    const double cut_off = to_number(cut_off_obj, named("cut_off"));
    const std::string weight_name = to_text(weight_name_obj, named("weight_name"));
    const int num_thread = to_int(num_thread_obj, named("num_thread"));
    if (method != search_method)
        throw py::value_error("method must be '" + std::string(search_method) + "' (field skims follow its routes), not '" +
                              method + "'");

    const py::ssize_t rows = py::ssize_t(starts.size());
    const py::ssize_t cols = py::ssize_t(ends.size());
    py::array_t<double> cost({rows, cols});
    std::vector<py::array_t<double>> skims;
    for (std::size_t f = 0; f < fields.size(); ++f) skims.emplace_back(std::vector<py::ssize_t>{rows, cols});

    SignalScope signals;
    // The weights, then the fields, are checked before any search; then the warning for a
    // weight name that no link carries.
    const Snapshot snap = g.snapshot(weight_name);
    const std::shared_ptr<const LinkTable> table = g.link_table();
    const std::vector<std::vector<double>> values = field_values(g, *table, fields);
    warn_absent_weight(snap, weight_name);
    std::vector<double*> out;
    for (auto& skim : skims) out.push_back(skim.mutable_data());
    field_skim(snap, *table, values, starts, ends, cut_off, effective_threads(num_thread, starts.size()),
               cost.mutable_data(), out);

    py::dict by_name;
    for (std::size_t f = 0; f < fields.size(); ++f) by_name[py::str(fields[f])] = skims[f];
    return py::make_tuple(cost, by_name);
}

py::dict all_or_nothing_load(GraphAlgorithms& g, py::object starts_obj, py::object ends_obj, py::object demand_obj,
                             py::object weight_name_obj, py::object num_thread_obj) {
    std::vector<NodeId> starts = to_node_list(starts_obj, named("starts"));
    std::vector<NodeId> ends = to_node_list(ends_obj, named("ends"));
    const auto demand = to_float_matrix(demand_obj, named("demand"), starts.size(), ends.size());
    const std::string weight_name = to_text(weight_name_obj, named("weight_name"));
    const int num_thread = to_int(num_thread_obj, named("num_thread"));

    SignalScope signals;
    const std::size_t rows = starts.size();
    // The loader checks the demand, before the weights are checked.
    const DemandLoader loader(g.topology(), g.link_table(), std::move(starts), std::move(ends), demand.data());
    const Snapshot snap = g.snapshot(weight_name);
    warn_absent_weight(snap, weight_name);
    DemandLoad load = loader.load(snap, effective_threads(num_thread, rows));

    py::dict out;
    out["volume"] = numpy_from_vector(std::move(load.volume));
    out["total_cost"] = load.total_cost;
    out["unreachable_pairs"] = load.unreachable_pairs;
    out["unreachable_demand"] = load.unreachable_demand;
    return out;
}

}  // namespace

void register_workflow(py::class_<GraphAlgorithms, CGraph>& cls) {
    const double inf = std::numeric_limits<double>::infinity();
    cls.def("field_skim_to_numpy", &field_skim_to_numpy, field_skim_doc, py::arg("starts"), py::arg("ends"),
            py::arg("fields"), py::arg("method") = search_method, py::arg("cut_off") = inf,
            py::arg("weight_name") = "", py::arg("num_thread") = 1);
    cls.def("all_or_nothing_load", &all_or_nothing_load, load_doc, py::arg("starts"), py::arg("ends"),
            py::arg("demand"), py::arg("weight_name") = "", py::arg("num_thread") = 1);
}

}  // namespace nodeweave
