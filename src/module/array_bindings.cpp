// Links and answers as NumPy arrays: the link table, bulk load, bulk value update, pair costs
// and one-to-all costs, as thin adapters over the store and the engine.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/thread_runner.hpp"
#include "engine/dijkstra.hpp"
#include "engine/link_table.hpp"
#include "graph_algorithms.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"
#include "skim/pair_costs.hpp"
#include "skim/single_source.hpp"

namespace nodeweave {

namespace {

// Handed to pybind11 in register_arrays as the method's docstring, so its line breaks and
// indentation reach Python's help as they stand. The raw literal ends at the first closing
// parenthesis followed by a double quote, so the text must not contain that pair. The defaults
// named in it are set separately by the py::arg values at the registration and have to be changed
// together with them.
const char* const link_table_doc = R"(Every link as NumPy arrays, in ascending (start, end) order.

Parameters
----------
attributes : sequence of str, default ()
    Attribute names to read; each gives one float64 array. A single ``str`` is
    refused (``TypeError``): pass ``["time"]``, not ``"time"``.
masked : bool, default False
    Give each value array as a ``numpy.ma.MaskedArray`` masked where a link lacks
    the attribute, so that a stored NaN value (unmasked) and no value (masked)
    stay apart.

Returns
-------
start, end : numpy.ndarray of int32
    The link ends, one row per link, sorted by start id, then end id: the order
    depends only on the links present, never on the order they were added in.
    Links kept for centroids are included. This is the row order of
    :meth:`set_link_values` without ``start`` and ``end``.
values : dict of str to numpy.ndarray of float64
    One array per requested name, aligned with the rows; NaN where a link lacks
    the attribute. With ``masked=True`` each is a ``numpy.ma.MaskedArray`` whose
    mask is True where the link lacks the attribute (NaN under the mask, and as
    its fill value); a stored NaN is an unmasked NaN.

Warns
-----
RuntimeWarning
    Without ``masked``, when a link holds the value NaN under a requested name: the
    plain array shows it as a missing attribute, which is what
    :meth:`add_edges_from_numpy` and :meth:`set_link_values` read it as. The
    warning names the first such link and attribute; ``masked=True`` keeps the
    value.
)";

// Works in three stages: make every array, fill them all while edits are held off, then build the
// Python result and warn. Keep the stages apart, because the fill relies on the rows still being
// the ones that the view recorded.
LinkTableResult link_table_to_numpy(CGraph& g, NamesArg attributes_obj, FlagArg masked_obj) {
    // Converted before the view is taken: reading a Python sequence can run the caller's code, and
    // an edit made there is then already part of what the view shows.
    const std::vector<std::string> names = to_name_list(attributes_obj, strict("attributes"));
    const bool masked = to_flag(masked_obj, strict("masked"));
    SignalScope signals;
    const LinkView view = link_view(g);
    const Topology& topo = *view.topology;
    const LinkTable& table = *view.table;
    const std::size_t rows = table.size();

    // Every array is allocated before the store is read: a Python allocation may run code
    // (a finaliser) that edits the store.
    py::array_t<NodeId> start(static_cast<py::ssize_t>(rows)), end(static_cast<py::ssize_t>(rows));
    std::vector<py::array_t<double>> columns;
    std::vector<py::array_t<bool>> masks;
    // masks stays empty unless masked is set, so masks[k] may be indexed only under that flag, as
    // the later loops do.
    for (std::size_t k = 0; k < names.size(); ++k) {
        columns.emplace_back(static_cast<py::ssize_t>(rows));
        if (masked) masks.emplace_back(static_cast<py::ssize_t>(rows));
    }
    // The arrays were sized for the rows of the view. A different version means those rows may no
    // longer be the links of the store, so the call fails here instead of filling arrays from a
    // stale table.
    if (g.topology_version() != topo.version)
        throw std::runtime_error("the graph changed while its links were read");
    // Declared outside the block because the NaN warning needs it after the hold has ended. The
    // hold covers just the reading; the dict, the tuple and the warning that follow can run Python
    // code, which may edit the store again by then.
    std::vector<AttributePresence> presence;
    {
        // Held still while the rows are read (the code a cancel point runs may only read it).
        const CGraph::EditBlock hold(g);
        link_ends(topo, table, start.mutable_data(), end.mutable_data());
        // Plain pointers into the NumPy buffers, one per name and in the order of names, so that
        // the read below makes no Python object while the store is held.
        std::vector<double*> column(names.size());
        std::vector<std::uint8_t*> missing(masked ? names.size() : 0);
        for (std::size_t k = 0; k < names.size(); ++k) {
            column[k] = columns[k].mutable_data();
            // NaN is what a link without the attribute must show, so each row starts that way and
            // a row the read does not write is already right.
            std::fill_n(column[k], rows, std::numeric_limits<double>::quiet_NaN());
            if (!masked) continue;
            // numpy.bool_ is one byte, 0 or 1: written as the flags it is.
            missing[k] = reinterpret_cast<std::uint8_t*>(masks[k].mutable_data());
            // Each row starts as masked, matching the NaN under it; a row ends up unmasked only if
            // the read clears its flag.
            std::fill_n(missing[k], rows, std::uint8_t(1));
        }
        // Without masked the reader gets a null pointer rather than the empty vector, since there
        // are no flags to fill. presence[k] describes names[k], and its first_nan is the row of
        // the first stored NaN in that column.
        presence = read_link_attributes(g, table, names, column, masked ? &missing : nullptr);
    }
    const NodeId* const start_id = start.data();  // owned by the result from here on
    const NodeId* const end_id = end.data();
    py::dict values;
    for (std::size_t k = 0; k < names.size(); ++k)
        values[py::str(names[k])] = masked ? masked_array(std::move(columns[k]), std::move(masks[k]))
                                           : py::object(std::move(columns[k]));
    // The moves leave start and end without their arrays, which is why the warning below reads the
    // ids through the raw pointers taken earlier; result keeps those buffers alive until the
    // return.
    py::tuple result = py::make_tuple(std::move(start), std::move(end), std::move(values));
    if (!masked) {
        // A NaN value reads, in a plain array, as no value: say where the first one is.
        std::size_t first = 0;
        // Finds the column whose first NaN lies in the lowest row; the strict comparison lets the
        // earlier name win a tie. With first_nan of 7, 3 and 3, k = 1 replaces column 0, k = 2
        // does not replace column 1, and the warning names column 1.
        for (std::size_t k = 1; k < names.size(); ++k)
            if (presence[k].first_nan < presence[first].first_nan) first = k;
        // The empty test has to come first, because presence[0] may be read only if there is a
        // name. A first_nan that is not below rows means that no column holds a stored NaN, and
        // nothing is said.
        if (!names.empty() && presence[first].first_nan < rows) {
            const std::size_t row = presence[first].first_nan;
            warn("link (" + std::to_string(start_id[row]) + ", " + std::to_string(end_id[row]) +
                 ") has the value NaN in attribute '" + names[first] +
                 "', which a plain array cannot tell from no attribute (add_edges_from_numpy and "
                 "set_link_values would read it as none); link_table_to_numpy(..., masked=True) keeps it");
        }
    }
    return {std::move(result)};
}

const char* const add_edges_from_numpy_doc = R"(Add links from NumPy arrays.

Parameters
----------
start, end : array_like of int
    Node ids of the links, 1-d, of equal length; any integer dtype, values in
    the 32-bit signed range.
attributes : dict of str to array_like of float, optional
    One array of numbers per attribute name, each as long as ``start``; NaN
    means the link has no such attribute (as in :meth:`link_table_to_numpy`).
    A ``numpy.ma.MaskedArray`` says it by its mask instead: a masked entry is no
    attribute, an unmasked NaN is stored as the value NaN (as
    ``link_table_to_numpy(masked=True)`` gives them).

Returns
-------
int
    The number of links added.

Raises
------
TypeError
    An argument of the wrong kind or dtype (float, bool or text ids, NaN ids,
    masked ids, non-numeric values, a name that is not a ``str``).
ValueError
    Arrays that are not 1-d, lengths that differ, ids outside the 32-bit range;
    a name that is not UTF-8 text (a ``str`` with lone surrogates gives
    ``UnicodeEncodeError``): nothing is stored.
MemoryError
    Memory ran out; the store is unchanged.
KeyboardInterrupt
    Ctrl-C during the call; the store is unchanged (no link of the arrays
    is added, unlike :meth:`add_edges`, which keeps the items before it).

Notes
-----
The rules of :meth:`add_edges`, item by item in array order: a link that exists,
or that appeared earlier in the arrays, keeps its first attributes; a link added
to or from a centroid is kept for the cost matrix only. Every argument is checked
before anything is added: on an error the store is unchanged.
)";

// Converts and checks all the arguments, lays the columns out as parallel arrays of names, data
// pointers and mask pointers, and leaves the adding to one add_links call. Nothing touches the
// store before that call, so a refused argument cannot leave part of the links behind.
std::size_t add_edges_from_numpy(CGraph& g, ArrayArg start_obj, ArrayArg end_obj, ColumnsArg attributes_obj) {
    IdArray start = to_id_array(start_obj, strict("start"));
    IdArray end = to_id_array(end_obj, strict("end"));
    // Compared before the columns are converted, since start.size is the length that each column
    // is then held to.
    check_same_length({{strict("start"), start.size}, {strict("end"), end.size}});
    const ValueColumns columns = to_value_columns(attributes_obj, strict("attributes"), start.size, "start");
    // These views and the pointers beside them refer to memory reached through columns, so columns
    // must stay alive and unchanged until add_links returns.
    std::vector<std::string_view> names;
    std::vector<const double*> data;
    std::vector<const std::uint8_t*> missing;  // null for a column whose NaN means "none"
    bool any_mask = false;
    for (std::size_t k = 0; k < columns.names.size(); ++k) {
        names.push_back(columns.names[k]);
        data.push_back(columns.columns[k].data);
        missing.push_back(columns.columns[k].missing);
        // One masked column is enough to pass the whole pointer array. With a masked first column
        // and a plain second one, missing holds a pointer and then a null, and the second keeps
        // the rule that NaN means no attribute. If no column has a mask, add_links gets a null
        // instead of the array.
        any_mask = any_mask || columns.columns[k].missing;
    }
    // Ctrl-C stops the add, which takes out what it added so far; the ids must not change
    // meanwhile (the values may: each link gets them as read when it is written).
    own_ids(start);
    own_ids(end);
    SignalScope signals;
    return g.add_links(start.data, end.data, start.size, names.data(), data.data(), names.size(),
                       any_mask ? missing.data() : nullptr, &cancel_point);
}

const char* const set_link_values_doc = R"(Set one attribute of many links at once.

Parameters
----------
name : str
    The attribute to set.
values : array_like of float
    1-d, one number per link; NaN removes the attribute from that link. A
    ``numpy.ma.MaskedArray`` says it by its mask instead: a masked entry removes
    the attribute, an unmasked NaN is stored as the value NaN.
start, end : array_like of int, optional
    The links to change, as id arrays as long as ``values``. Without them
    ``values`` holds one number for every link, in the order of
    :meth:`link_table_to_numpy`.

Raises
------
KeyError
    A (start, end) pair that is not a link of the graph (the first one is named).
TypeError
    An argument of the wrong kind or dtype (float, bool or text ids, masked ids),
    or only one of ``start`` and ``end``.
ValueError
    Arrays that are not 1-d, lengths that differ, ids outside the 32-bit range;
    a name that is not UTF-8 text (a ``str`` with lone surrogates gives
    ``UnicodeEncodeError``): nothing is stored.
MemoryError
    Memory ran out; the store is unchanged.
KeyboardInterrupt
    Ctrl-C during the call; the store is unchanged.

Notes
-----
Everything is checked before anything changes: on an error the store is
unchanged. A pair given twice ends with its last value. Only values change, so
the next query rebuilds the weights of this attribute alone; the links, their
order and the weights of other attributes are kept.
)";

// Turns both ways of calling into one list of slots, where slots[i] is the link that values[i]
// belongs to, and then makes a single write. All lookups and length checks finish before that
// write.
void set_link_values(CGraph& g, TextArg name_obj, ArrayArg values_obj, OptionalArrayArg start_arg,
                     OptionalArrayArg end_arg) {
    const py::object start_obj = start_arg, end_obj = end_arg;
    const std::string name = to_text(name_obj, strict("name"));
    const ValueArray values = to_value_array(values_obj, strict("values"));
    // The two tests differ exactly when one of the arrays is given and the other is None, so the
    // test of start alone decides the form of the call from here on.
    if (start_obj.is_none() != end_obj.is_none())
        throw py::type_error("start and end must be given together, or neither");
    const bool pairs_given = !start_obj.is_none();
    IdArray start, end;
    if (pairs_given) {
        start = to_id_array(start_obj, strict("start"));
        end = to_id_array(end_obj, strict("end"));
        check_same_length({{strict("values"), values.size}, {strict("start"), start.size}, {strict("end"), end.size}});
    }
    SignalScope signals;
    std::vector<Slot> slots;
    // Without pairs, value i belongs to row i of the link table. The length must therefore equal
    // the number of links: with five links, four values are refused rather than applied to the
    // first four.
    if (!pairs_given) {
        const LinkView view = link_view(g);
        if (values.size != view.table->size())
            wrong_length(strict("values"), "hold one number per link, " + std::to_string(view.table->size()),
                         values.size);
        // Copied into slots, because view ends with this block while the write below still needs
        // the list.
        slots = view.table->link;
    } else {
        slots.resize(start.size);
        // Gives the index of the first pair that is not a link, or start.size if all were found.
        // With three pairs of which the second is unknown, missing is 1 and the error names that
        // pair; no value has been written yet.
        const std::size_t missing = find_links(g, start.data, end.data, start.size, slots.data());
        if (missing < start.size)
            throw py::key_error("(" + std::to_string(start.data[missing]) + ", " + std::to_string(end.data[missing]) +
                                ") is not a link of the graph");
    }
    // slots.size() equals values.size in both branches, by the length checks above, so the write
    // reads no value past the end. On the way here from the lookup no Python object is made that
    // could let other code edit the links first.
    g.set_link_values(std::string_view(name), slots.data(), values.data, slots.size(), values.missing,
                      &cancel_point);
}

const char* const pair_costs_doc = R"(Least costs of a list of (start, end) pairs.

Parameters
----------
starts, ends : array_like of int
    Node ids, 1-d, of equal length: pair i is ``(starts[i], ends[i])``.
cut_off : float, default inf
    Nodes whose cost is above this are not expanded (as in
    :meth:`cost_matrix_to_numpy`).
weight_name : str, default ""
    Link attribute used as the cost; a link without it costs 1.0.
num_thread : int, default 1
    Worker threads, as for the batches.
out : numpy.ndarray of float64, optional
    1-d, C-contiguous, writeable, as long as ``starts``: the costs are written
    there and it is returned. It may share memory with ``starts`` or ``ends``
    (ids written into the same buffer): an id array that overlaps it is copied
    first, so the answer is the one without sharing.
method : {"Dijkstra", "CH"}, default "Dijkstra"
    ``"Dijkstra"``: one search per distinct start (see Notes). ``"CH"``: the
    contraction hierarchy of :meth:`cost_matrix_to_numpy` (built on the first
    such call and kept with the graph), then per distinct start one upward
    search, and per pair one search from the end up the hierarchy that meets
    it: much faster for pairs far apart on a large graph. Its costs equal the
    ``"Dijkstra"`` ones within 1e-9 relative (sums are added in another
    order), its -1.0 entries are the same and ``cut_off`` acts the same. Any
    other text raises ``ValueError``.

Returns
-------
numpy.ndarray of float64
    Cost of each pair, exactly the cell ``(start, end)`` of
    :meth:`cost_matrix_to_numpy`: 0.0 where the start is the end, -1.0 where
    the end cannot be reached, centroid starts and ends routed over their own
    links.

Raises
------
ValueError
    A negative or NaN ``weight_name`` value on any link (when there is a pair);
    arrays that are not 1-d, lengths that differ, ids outside the 32-bit range,
    an ``out`` of the wrong length, not C-contiguous or read-only; an unknown
    ``method``.
TypeError
    An argument of the wrong kind or dtype (float, bool or text ids, a masked
    array).

Notes
-----
With ``"Dijkstra"``, one search per distinct start (pairs grouped by start), each
stopping once every end of its pairs is settled; no dict of reached nodes is
built.
)";

// Checks the arguments, makes sure that out shares no memory with the ids, and then lets one of
// two engines write a cost per pair straight into out. Entry i belongs to pair i with either
// engine.
py::array pair_costs_to_numpy(GraphAlgorithms& g, ArrayArg starts_obj, ArrayArg ends_obj, NumberArg cut_off_obj,
                              TextArg weight_name_obj, IntArg num_thread_obj, OutArg out_obj, TextArg method_obj) {
    IdArray starts = to_id_array(starts_obj, strict("starts"));
    IdArray ends = to_id_array(ends_obj, strict("ends"));
    check_same_length({{strict("starts"), starts.size}, {strict("ends"), ends.size}});
    const double cut_off = to_number(cut_off_obj, strict("cut_off"));
    const std::string weight_name = to_text(weight_name_obj, strict("weight_name"));
    const int num_thread = to_int(num_thread_obj, strict("num_thread"));
    OutArray out = to_out_array(out_obj, strict("out"));
    const bool hierarchy = uses_hierarchy(to_text(method_obj, strict("method")));
    // The needed length is known only from the ids, so out is checked, or made if none was given,
    // at this point. It comes before the early return so that a call without pairs still gets an
    // array of length 0 and still refuses an out of the wrong length.
    size_out(out, strict("out"), starts.size);
    // Leaves before any snapshot is taken, so a call without pairs neither looks at the weights
    // nor warns about the weight name. An unknown method has already been refused above.
    if (starts.size == 0) return out.array;
    // The workers write costs while they still read ids: ids in `out`'s memory are copied.
    unshare(starts, out);
    // Ends need the same care as starts. A cost takes 8 bytes, the room of two 32-bit ids, so if
    // both arrays began at the same address, writing the cost of pair 0 would destroy the ids of
    // pairs 0 and 1.
    unshare(ends, out);
    SignalScope signals;
    // The hierarchy path searches h.snapshot instead, yet it still needs this call for the warning
    // about a weight name that no link carries.
    const Snapshot snap = warned_snapshot(g, weight_name);
    const unsigned workers = effective_threads(num_thread, starts.size);
    if (hierarchy) {
        const HierarchySnapshot h = g.hierarchy(weight_name);
        // Uses the snapshot that came with the hierarchy, since the two must describe the same
        // graph and building one may run Python code that edits the store. The result has one
        // entry per pair, not per node, so a changed node set cannot shift its rows. The workspace
        // lease is a temporary that lasts until the end of the full expression, which keeps the
        // raw pointer valid during the call.
        hierarchy_pair_costs(h.snapshot, *h.hierarchy, starts.data, ends.data, starts.size, cut_off, workers, out.data,
                             g.lend_workspace().get());
        return out.array;
    }
    pair_costs(snap, starts.data, ends.data, starts.size, cut_off, workers, out.data, g.lend_workspace().get());
    return out.array;
}

const char* const single_source_doc = R"(Least costs from one start node to every node, as arrays.

Parameters
----------
start : int
    The start node.
cut_off : float, default inf
    Nodes whose cost is above this are not expanded; nodes reached over one link
    from an expanded node keep their (larger) cost.
weight_name : str, default ""
    Link attribute used as the cost; a link without it costs 1.0.
out : numpy.ndarray of float64, optional
    1-d, C-contiguous, writeable, one entry per node: the costs are written
    there and it is returned (for example a row of a preallocated matrix).
method : {"Dijkstra", "CH"}, default "Dijkstra"
    ``"Dijkstra"``: one search. ``"CH"``: the contraction hierarchy of
    :meth:`cost_matrix_to_numpy` (built on the first such call and kept with
    the graph), then one upward search from the start and one pass over every
    node in descending rank order: faster for many one-to-all calls on a large
    graph. Its costs equal the ``"Dijkstra"`` ones within 1e-9 relative, with
    ``inf`` in the same places, and ``cut_off`` acts the same (one more pass
    over the links). Any other text raises ``ValueError``.

Returns
-------
ids : numpy.ndarray of int32
    Every node of the graph in ascending id order (the same array from call to
    call until links are added or removed).
costs : numpy.ndarray of float64
    Least cost of each node of ``ids``; ``inf`` where it was not reached. The
    reached entries are those of :meth:`single_source_cost` with the same
    arguments and no target: a start that is a centroid reaches only itself, a
    start that is not a node of the graph reaches nothing (every cost is
    ``inf``).

Raises
------
ValueError
    A negative or NaN ``weight_name`` value on any link; a start outside the
    32-bit range; an ``out`` of the wrong length, not C-contiguous or read-only;
    an unknown ``method``.
TypeError
    An argument of the wrong kind; a masked ``out``.
RuntimeError
    With ``"CH"``: links added or removed, while the hierarchy was built, by
    Python code that ran meanwhile (a signal handler).
)";

// Returns two arrays aligned by position: ids copied from the topology of one snapshot, and costs
// written in that topology's node order. Both engines must therefore work on the very topology the
// ids came from.
CostArraysResult single_source_cost_to_numpy(GraphAlgorithms& g, IntArg start_obj, NumberArg cut_off_obj,
                                             TextArg weight_name_obj, OutArg out_obj, TextArg method_obj) {
    const NodeId start = to_node_id(start_obj, strict("start"));
    const double cut_off = to_number(cut_off_obj, strict("cut_off"));
    const std::string weight_name = to_text(weight_name_obj, strict("weight_name"));
    OutArray out = to_out_array(out_obj, strict("out"));
    const bool hierarchy = uses_hierarchy(to_text(method_obj, strict("method")));

    SignalScope signals;
    // Taken without its warning, which waits until out has passed the length check, so a call
    // refused for its out does not warn first. The snapshot has to exist before that check because
    // it supplies the node count.
    const Snapshot snap = g.snapshot(weight_name);
    const Topology& topo = snap.topo();
    const std::size_t n = topo.node_count();
    size_out(out, strict("out"), n);
    warn_absent_weight(snap, weight_name);
    py::array_t<NodeId> ids(static_cast<py::ssize_t>(n));
    // The array is a fresh copy, so a caller who changes it does not touch the ids of the
    // topology. The guard matters for a graph without nodes: memcpy must not be given a null
    // pointer, even for zero bytes, and an empty vector may return one.
    if (n) std::memcpy(ids.mutable_data(), topo.ids.data(), n * sizeof(NodeId));

    // No Python object is made from here on: the workspace is read straight into `out`.
    if (hierarchy) {
        // The build's cancel points may run Python code (a signal handler) that edits the store.
        const HierarchySnapshot h = g.hierarchy(weight_name);
        // Compares which topology object is held, not its contents. With another topology, cost i
        // could belong to a different node than ids[i], and a larger node count would write past
        // the end of out.
        if (h.snapshot.topology != snap.topology)
            throw std::runtime_error("the graph's links changed while its hierarchy was built");
        hierarchy_single_source_costs(h.snapshot, *h.hierarchy, start, cut_off, *g.lend_workspace(), out.data);
        // ids is moved into the tuple, while out.array is passed as another reference to the same
        // array, so a caller who gave out gets that array back and not a copy.
        return {py::make_tuple(std::move(ids), out.array)};
    }
    single_source_costs(snap, start, cut_off, *g.lend_workspace(), out.data);
    return {py::make_tuple(std::move(ids), out.array)};
}

}  // namespace

// Adds methods to classes that exist already, so CGraph and GraphAlgorithms must be registered on
// the module before this runs; otherwise the attribute lookup raises. The borrowed handles are
// reinterpreted without a type check, so the class named in each template argument has to match
// the attribute.
void register_arrays(py::module_& m) {
    auto store = py::reinterpret_borrow<py::class_<CGraph>>(m.attr("CGraph"));
    // The default tuple is made once, here, and shared by all calls, which is harmless because a
    // tuple cannot be changed. GraphAlgorithms is registered with CGraph as its base, so the
    // methods added to store are available on it too.
    store.def("link_table_to_numpy", &link_table_to_numpy, link_table_doc, py::arg("attributes") = py::tuple(),
              py::arg("masked") = false);
    store.def("add_edges_from_numpy", &add_edges_from_numpy, add_edges_from_numpy_doc, py::arg("start"),
              py::arg("end"), py::arg("attributes") = py::none());
    store.def("set_link_values", &set_link_values, set_link_values_doc, py::arg("name"), py::arg("values"),
              py::arg("start") = py::none(), py::arg("end") = py::none());

    auto algorithms = py::reinterpret_borrow<py::class_<GraphAlgorithms, CGraph>>(m.attr("GraphAlgorithms"));
    const double inf = std::numeric_limits<double>::infinity();
    // pybind11 matches the py::arg entries to the C++ parameters by position, so their order must
    // follow the function's signature; a swapped pair would give a value the wrong name.
    algorithms.def("pair_costs_to_numpy", &pair_costs_to_numpy, pair_costs_doc, py::arg("starts"), py::arg("ends"),
                   py::arg("cut_off") = inf, py::arg("weight_name") = "", py::arg("num_thread") = 1,
                   py::arg("out") = py::none(), py::arg("method") = "Dijkstra");
    algorithms.def("single_source_cost_to_numpy", &single_source_cost_to_numpy, single_source_doc,
                   py::arg("start"), py::arg("cut_off") = inf, py::arg("weight_name") = "",
                   py::arg("out") = py::none(), py::arg("method") = "Dijkstra");
}

}  // namespace nodeweave
