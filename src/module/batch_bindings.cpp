// Batches, exports and the timing probe of GraphAlgorithms.
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/batch_queries.hpp"
#include "batch/thread_runner.hpp"
#include "engine/results.hpp"
#include "graph_algorithms.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"
#include "module/results.hpp"
#include "skim/cost_matrix.hpp"
#include "skim/path_list.hpp"

namespace nodeweave {

namespace {

// Arguments of a batch, converted in parameter order.
struct BatchArgs {
    // One query per result, in the order of the caller's start_nodes. The answer functions fill
    // slot i from item i, so this order is also the order of the Python results.
    std::vector<Query> items;
    SearchMethod method;
    std::string weight_name;
    // The number as the caller gave it. The batches pass it with the item count through
    // effective_threads, and that result is the worker count.
    int num_thread = 1;

    // Whether a search runs (method is exactly "Dijkstra"); warns when it does not.
    bool search_or_warn() const {
        // The warning can throw, for example when a Python warnings filter turns it into an error;
        // the batch then ends here without a result.
        if (!method.run) warn_unknown_method(method.given, "every result is empty", "'Dijkstra'");
        return method.run;
    }
    // The snapshot to search, after the warning for a weight name that no link carries.
    Snapshot snapshot(GraphAlgorithms& g) const { return warned_snapshot(g, weight_name); }
};

// Converts the remaining arguments one statement at a time, so with several bad ones the error
// concerns the first in parameter order. The groups arrive converted and are moved into the
// queries.
BatchArgs convert_rest(std::vector<std::vector<NodeId>> groups, py::handle method, py::handle target,
                       py::handle cut_off, py::handle weight_name, py::handle num_thread) {
    BatchArgs a;
    a.method = to_search_method(method);
    const std::optional<NodeId> t = to_target(target);
    const double c = to_number(cut_off);
    a.weight_name = to_text(weight_name);
    a.num_thread = to_int(num_thread);
    // One query per group, repeated and empty groups included: three groups with target 5 and
    // cut-off 10 give three items that differ in their starts alone.
    a.items.resize(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        a.items[i].starts = std::move(groups[i]);
        a.items[i].target = t;
        a.items[i].cut_off = c;
    }
    return a;
}

// Makes a group of one from each id, so [7, 9] becomes [[7], [9]]. A single-source batch thereby
// runs through the same queries and answer functions as a multi-source one.
std::vector<std::vector<NodeId>> singletons(const std::vector<NodeId>& ids) {
    std::vector<std::vector<NodeId>> groups(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) groups[i] = {ids[i]};
    return groups;
}

// The starts convert while the argument of convert_rest is evaluated, before its body touches the
// other arguments, so a bad start_nodes is reported first.
BatchArgs convert_single(py::handle starts, py::handle m, py::handle t, py::handle c, py::handle w, py::handle n) {
    return convert_rest(singletons(to_node_list(starts, caster("start_nodes"))), m, t, c, w, n);
}

// Has the signature of convert_single so that def_batch can take either. Here an item of
// start_nodes is itself a sequence of nodes, and the whole of it becomes one query.
BatchArgs convert_groups(py::handle starts, py::handle m, py::handle t, py::handle c, py::handle w, py::handle n) {
    return convert_rest(to_node_groups(starts, caster("start_nodes")), m, t, c, w, n);
}

py::object cost_dicts(const std::vector<CostList>& rows) {
    py::list out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Lets Ctrl-C end a long conversion between two rows; the exception drops the partly
        // filled list.
        check_signals();
        out[i] = cost_dict(rows[i]);
    }
    return std::move(out);
}

CostDictList batch_cost(GraphAlgorithms& g, const BatchArgs& a) {
    if (!a.search_or_warn()) {
        py::list out(a.items.size());
        // A py::list made with a size holds null entries until they are assigned, so the slots
        // must be filled even when no search runs. The dicts are separate objects: editing one
        // leaves the others alone.
        for (std::size_t i = 0; i < a.items.size(); ++i) out[i] = py::dict();
        return CostDictList{std::move(out)};
    }
    const Snapshot snap = a.snapshot(g);
    const unsigned workers = effective_threads(a.num_thread, a.items.size());
    if (workers > 1)
        return CostDictList{cost_dicts(batch_costs(snap, a.items, workers))};
    // One worker: search on the calling thread and turn each result into its dict at once,
    // without holding every result in between.
    py::list out(a.items.size());
    const auto ws = g.lend_workspace();
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        // The workspace is reused from query to query and holds the costs of the latest one, so
        // its dict has to be built before the next run_query.
        const QueryStarts starts = run_query(snap, a.items[i], *ws);
        out[i] = cost_dict(snap.topo(), *ws, starts);
    }
    return CostDictList{std::move(out)};
}

std::vector<PathMap> batch_path(GraphAlgorithms& g, const BatchArgs& a) {
    // No search still gives one empty map per item, so results keep matching start_nodes by
    // position.
    if (!a.search_or_warn()) return std::vector<PathMap>(a.items.size());
    const Snapshot snap = a.snapshot(g);
    return batch_paths(snap, a.items, effective_threads(a.num_thread, a.items.size()));
}

std::vector<DisAndPath> batch_all_records(GraphAlgorithms& g, const BatchArgs& a) {
    std::vector<DisAndPath> out(a.items.size());
    if (!a.search_or_warn()) return out;
    const Snapshot snap = a.snapshot(g);
    auto results = batch_all(snap, a.items, effective_threads(a.num_thread, a.items.size()));
    // `out` was sized from the items, so this loop relies on batch_all returning no more results
    // than items, in their order. The costs and paths are moved, not copied.
    for (std::size_t i = 0; i < results.size(); ++i) {
        out[i].cost = std::move(results[i].costs);
        out[i].paths = std::move(results[i].paths);
    }
    return out;
}

py::array_t<double> cost_matrix_to_numpy(GraphAlgorithms& g, py::object starts_obj, py::object ends_obj,
                                         py::object method, py::object cut_off_obj,
                                         py::object weight_name_obj, py::object num_thread_obj) {
    const std::vector<NodeId> starts = to_node_list(starts_obj, caster("starts"));
    const std::vector<NodeId> ends = to_node_list(ends_obj, caster("ends"));
    const std::string weight_name = to_text(weight_name_obj);
    const int num_thread = to_int(num_thread_obj);
    // NumPy does not initialise this memory, so each branch below that returns normally has to
    // fill the cells, unless there are none.
    py::array_t<double> matrix({py::ssize_t(starts.size()), py::ssize_t(ends.size())});
    // Returns an array of shape (0, number of ends). The method and the cut-off convert after this
    // point, so without starts they are neither checked nor warned about.
    if (starts.empty()) return matrix;
    const MatrixMethodArg method_arg = to_matrix_method(method);
    const double cut_off = to_number(cut_off_obj);
    // The array is C-contiguous: with 2 starts and 3 ends it has 6 cells, and the one for start 1
    // and end 2 is out[1 * 3 + 2] = out[5].
    double* out = matrix.mutable_data();
    const unsigned workers = effective_threads(num_thread, starts.size());
    SignalScope signals;
    // The weights checked (and the warning for a name that no link carries) before any search.
    auto checked_snapshot = [&] { return warned_snapshot(g, weight_name); };
    switch (method_arg.run) {
    case MatrixMethod::none:
        warn_unknown_method(method_arg.given, "every cell is -1.0 (0.0 where the start is the end)",
                            "'Dijkstra' and 'CH'");
        empty_cost_matrix(starts, ends, out);
        break;
    case MatrixMethod::dijkstra:
        cost_matrix(checked_snapshot(), starts, ends, cut_off, workers, out);
        break;
    case MatrixMethod::hierarchy: {
        // The hierarchy knows least costs only: a cut-off (NaN limits nothing) needs searches.
        if (cut_off < unreachable)
            throw py::value_error("a cut_off needs method='" + std::string(search_method) + "'; method='" +
                                  hierarchy_method + "' computes every cost in full, got cut_off=" +
                                  py::repr(py::float_(cut_off)).cast<std::string>());
        checked_snapshot();  // checks the weights, before the hierarchy is built
        if (ends.empty()) break;  // no cell to compute
        // The snapshot that comes with the hierarchy is the one passed on, so the two stay a pair;
        // the one checked above is dropped. `h` keeps both alive during the computation.
        const HierarchySnapshot h = g.hierarchy(weight_name);
        hierarchy_cost_matrix(h.snapshot, *h.hierarchy, starts, ends, workers, out);
        break;
    }
    }
    return matrix;
}

// Returns a dict, not an array: the key is the tuple (start, end) and the value a list with the
// one route found, or an empty list when there is none.
py::dict path_list_to_numpy(GraphAlgorithms& g, py::object starts_obj, py::object ends_obj, py::object method,
                            py::object cut_off, py::object weight_name, py::object num_thread) {
    const std::vector<NodeId> starts = to_node_list(starts_obj, caster("starts"));
    const std::vector<NodeId> ends = to_node_list(ends_obj, caster("ends"));
    const SearchMethod run = to_search_method(method);
    const double c = to_number(cut_off);
    const std::string w = to_text(weight_name);
    const int n = to_int(num_thread);
    SignalScope signals;
    std::vector<std::vector<NodeId>> paths;
    if (run.run) {
        const Snapshot snap = warned_snapshot(g, w);
        paths = path_list(snap, starts, ends, c, effective_threads(n, starts.size()));
    } else {
        warn_unknown_method(run.given, "every route is []", "'Dijkstra'");
        // One empty path per pair, so the loop below needs no separate case for a call without a
        // search.
        paths.resize(starts.size() * ends.size());
    }
    py::dict out;
    CheckSignals building(64);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        for (std::size_t j = 0; j < ends.size(); ++j) {
            building.step();
            py::list value;
            // Paths lie row by row, one row per start: with 2 starts and 3 ends, k = 1 and j = 2
            // read paths[5].
            const std::vector<NodeId>& path = paths[k * ends.size() + j];
            if (!path.empty()) value.append(py::cast(path));
            // A start or end given twice makes the same key again and the later value replaces the
            // earlier, so the dict can have fewer entries than starts times ends.
            out[py::make_tuple(starts[k], ends[j])] = std::move(value);
        }
    }
    return out;
}

// Whole milliseconds, rounded down: 1,999,999 ns gives 1. The steady clock is not moved by changes
// of the system time.
long long elapsed_ms(std::chrono::steady_clock::time_point since) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since);
    return static_cast<long long>(ns.count() / 1000000);
}

CostDictList timing_probe(GraphAlgorithms& g, py::object s, py::object m, py::object t, py::object c,
                          py::object w, py::object n) {
    BatchArgs a = convert_single(s, m, t, c, w, n);
    SignalScope signals;
    // Any warning about the method comes before the clock starts, so the first printed time leaves
    // it out.
    const bool run = a.search_or_warn();
    auto t0 = std::chrono::steady_clock::now();
    // Weights are rebuilt from the store on every call and not kept; with another method no
    // search runs, so none are needed.
    Snapshot snap;
    if (run) {
        snap = g.fresh_snapshot(a.weight_name);
        warn_absent_weight(snap, a.weight_name);
    }
    print_native("权重 耗时：" + std::to_string(elapsed_ms(t0)) + " 毫秒");
    t0 = std::chrono::steady_clock::now();
    // Sized before the search, so without one the result still has an entry for each start.
    std::vector<CostList> rows(a.items.size());
    if (run) rows = batch_costs(snap, a.items, effective_threads(-1, a.items.size()));
    // The second time covers the search alone; the dicts are built after it is printed.
    print_native("计算耗时：" + std::to_string(elapsed_ms(t0)) + " 毫秒");
    return CostDictList{cost_dicts(rows)};
}

}  // namespace

// The argument objects below are built once and passed to several definitions, so changing a
// default here changes it in all signatures that use it.
void register_batches(py::class_<GraphAlgorithms, CGraph>& cls) {
    const double inf = std::numeric_limits<double>::infinity();
    auto method = py::arg("method") = search_method;
    auto target = py::arg("target") = default_target;
    auto cut_off = py::arg("cut_off") = inf;
    auto weight_name = py::arg("weight_name") = "";
    auto num_thread = py::arg("num_thread") = 1;
    // The six batches differ in how the items convert and in what each item returns.
    auto def_batch = [&](const char* name, auto convert, auto answer) {
        cls.def(name,
                [convert, answer](GraphAlgorithms& g, py::object s, py::object m, py::object t, py::object c,
                                  py::object w, py::object n) {
                    // The scope opens before the arguments convert and lasts until the answer is
                    // complete. The lambda holds its own copies of `convert` and `answer`, so it
                    // does not depend on locals of register_batches.
                    SignalScope signals;
                    return answer(g, convert(s, m, t, c, w, n));
                },
                py::arg("start_nodes"), method, target, cut_off, weight_name, num_thread);
    };
    def_batch("multi_single_source_cost", convert_single, batch_cost);
    cls.def("test", &timing_probe, py::arg("start_nodes"), method, target, cut_off, weight_name, num_thread);
    def_batch("multi_single_source_path", convert_single, batch_path);
    def_batch("multi_single_source_all", convert_single, batch_all_records);
    def_batch("multi_multi_source_cost", convert_groups, batch_cost);
    def_batch("multi_multi_source_path", convert_groups, batch_path);
    def_batch("multi_multi_source_all", convert_groups, batch_all_records);
    cls.def("cost_matrix_to_numpy", &cost_matrix_to_numpy, py::arg("starts"), py::arg("ends"), method, cut_off,
            weight_name, num_thread);
    cls.def("path_list_to_numpy", &path_list_to_numpy, py::arg("starts"), py::arg("ends"), method, cut_off,
            weight_name, num_thread);
}

}  // namespace nodeweave
