// GraphAlgorithms: searches, batches and exports, as thin adapters over the engine.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/results.hpp"
#include "graph_algorithms.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"
#include "module/results.hpp"

namespace nodeweave {

namespace {

// Arguments of the single- and multi-source queries, converted in parameter order.
struct QueryArgs {
    Query query;
    SearchMethod method;
    std::string weight_name;

    // Whether a search runs (method is exactly "Dijkstra"); warns when it does not.
    bool search_or_warn() const {
        if (!method.run) warn_unknown_method(method.given, "the result is empty", "'Dijkstra'");
        return method.run;
    }
    // The snapshot to search, after the warning for a weight name that no link carries.
    Snapshot snapshot(GraphAlgorithms& g) const { return warned_snapshot(g, weight_name); }
};

QueryArgs convert_query(std::vector<NodeId> starts, py::handle method, py::handle target,
                        py::handle cut_off, py::handle weight_name) {
    QueryArgs a;
    a.query.starts = std::move(starts);
    a.method = to_search_method(method);
    a.query.target = to_target(target);
    a.query.cut_off = to_number(cut_off);
    a.weight_name = to_text(weight_name);
    return a;
}

CostDict query_cost(GraphAlgorithms& g, const QueryArgs& a) {
    if (!a.search_or_warn()) return CostDict{py::dict()};
    const Snapshot snap = a.snapshot(g);
    // The lease lasts while the dict is built: Python code run by its allocations (a
    // finaliser querying this graph) gets a workspace of its own.
    const auto ws = g.lend_workspace();
    const QueryStarts starts = run_query(snap, a.query, *ws);
    return CostDict{cost_dict(snap.topo(), *ws, starts)};
}

PathMap query_path(GraphAlgorithms& g, const QueryArgs& a) {
    if (!a.search_or_warn()) return PathMap();
    const Snapshot snap = a.snapshot(g);
    return search_paths(snap, a.query, *g.lend_workspace());
}

DisAndPath query_all(GraphAlgorithms& g, const QueryArgs& a) {
    DisAndPath r;
    if (!a.search_or_warn()) return r;
    const Snapshot snap = a.snapshot(g);
    CostsAndPaths found = search_all(snap, a.query, *g.lend_workspace());
    r.cost = std::move(found.costs);
    r.paths = std::move(found.paths);
    return r;
}

std::vector<NodeId> single(py::handle start) { return {to_node_id(start)}; }

std::vector<std::vector<NodeId>> shortest_simple_paths(GraphAlgorithms& g, py::object start,
                                                       py::object end, py::object weight_name) {
    const NodeId s = to_node_id(start);
    const NodeId e = to_node_id(end);
    const std::string w = to_text(weight_name);
    SignalScope signals;
    const Snapshot snap = warned_snapshot(g, w);
    std::vector<NodeId> path = g.shortest_path(snap, s, e);
    if (path.empty()) {
        print_native("No paths found from " + std::to_string(s) + " to " + std::to_string(e));
        return {};
    }
    return {std::move(path)};
}

}  // namespace

void register_algorithms(py::module_& m) {
    const double inf = std::numeric_limits<double>::infinity();
    auto method = py::arg("method") = search_method;
    auto target = py::arg("target") = default_target;
    auto cut_off = py::arg("cut_off") = inf;
    auto weight_name = py::arg("weight_name") = "";

    py::class_<GraphAlgorithms, CGraph> cls(m, "GraphAlgorithms");
    cls.def(py::init<>());
    // The six queries differ in how the start converts and in what they return.
    auto def_query = [&](const char* name, const char* start_name, auto starts_of, auto answer) {
        cls.def(name,
                [starts_of, answer](GraphAlgorithms& g, py::object start, py::object m, py::object t,
                                    py::object c, py::object w) {
                    SignalScope signals;
                    return answer(g, convert_query(starts_of(start), m, t, c, w));
                },
                py::arg(start_name), method, target, cut_off, weight_name);
    };
    auto many = [](py::handle starts) { return to_node_list(starts, caster("start_nodes")); };
    auto one = [](py::handle start) { return single(start); };
    def_query("multi_source_cost", "start_nodes", many, query_cost);
    def_query("multi_source_path", "start_nodes", many, query_path);
    def_query("multi_source_all", "start_nodes", many, query_all);
    def_query("single_source_cost", "start", one, query_cost);
    def_query("single_source_path", "start", one, query_path);
    def_query("single_source_all", "start", one, query_all);
    register_batches(cls);
    cls.def("shortest_simple_paths", &shortest_simple_paths, py::arg("start"), py::arg("end"), weight_name);
    register_workflow(cls);
    register_assignment(cls);
}

}  // namespace nodeweave
