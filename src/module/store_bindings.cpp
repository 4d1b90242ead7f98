// CGraph: editing and inspection operations, as thin adapters over the store.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "graph/cgraph.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"

namespace nodeweave {

namespace {

const char* const invalid_edge_format = "Error: Invalid edge format.";
const char* const ids_must_be_int = "Error: Node IDs must be of type 'int'.";
const char* const edge_must_be_pair = "Error: Each edge must be a tuple of (start, end).";

// Warns, before any node is marked, about the nodes that do not exist: each prints its error
// line when its turn comes, and stays an ordinary id.
void warn_missing_centroids(const CGraph& g, const char* method, const std::vector<NodeId>& nodes) {
    constexpr std::size_t shown = 5;
    std::vector<NodeId> missing;  // in list order, repeats included
    for (const NodeId node : nodes)
        if (!g.is_registered(node)) missing.push_back(node);
    if (missing.empty()) return;
    std::vector<NodeId> distinct = missing;
    std::sort(distinct.begin(), distinct.end());
    const std::size_t count = std::size_t(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    std::vector<NodeId> first;  // the first few distinct ones, in list order
    for (std::size_t i = 0; i < missing.size() && first.size() < shown; ++i)
        if (std::find(first.begin(), first.end(), missing[i]) == first.end()) first.push_back(missing[i]);
    std::string ids;
    for (std::size_t i = 0; i < first.size(); ++i) ids += (i ? ", " : "") + std::to_string(first[i]);
    if (count > shown) ids += ", ... (" + std::to_string(count) + " in all)";
    const bool one = count == 1;
    warn(std::string(method) + (one ? ": node " : ": nodes ") + ids +
         (one ? " is not a node of the graph (no link touches it) and was not marked as a centroid"
              : " are not nodes of the graph (no link touches them) and were not marked as centroids") +
         "; mark zones after adding their links");
}

void mark(CGraph& g, NodeId node) {
    switch (g.mark_centroid(node)) {
        case CGraph::MarkResult::not_registered:
            py::print("Error: Node", node, "does not exist");
            break;
        case CGraph::MarkResult::already_centroid:
            py::print("Warning: Node", node, "is already a centroid");
            break;
        case CGraph::MarkResult::marked:
            break;
    }
}

std::string does_not_exist(NodeId id) { return "Node " + std::to_string(id) + " does not exist"; }

py::dict error_dict(const std::string& text) {
    py::dict d;
    d["error"] = text;
    return d;
}

py::dict invalid_id(py::handle id) { return error_dict("Invalid node ID type: " + cast_error_text(id)); }

void add_edge(CGraph& g, py::object start, py::object end, py::dict attributes) {
    const NodeId s = to_node_id(start);
    const NodeId e = to_node_id(end);
    AttributeBuffer buffer;
    to_attributes(attributes, buffer);
    g.add_link(s, e, buffer.names.data(), buffer.values.data(), buffer.names.size());
}

void add_edges(CGraph& g, py::list edges) {
    AttributeBuffer buffer;
    LinkItem read;
    Py_ssize_t i = 0;
    CheckSignals signals(1024);  // Ctrl-C ends the loop like a bad item: earlier items stay added
    try {
        // Items are re-read by index each time, so a list changed during the loop is safe.
        for (; i < PyList_GET_SIZE(edges.ptr()); ++i) {
            signals.step();
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(edges.ptr(), i));
            const auto [s, e] = to_link_item(item, buffer, read);
            g.add_link(s, e, buffer.names.data(), buffer.values.data(), buffer.names.size());
        }
    } catch (const py::cast_error&) {
        print_native(invalid_edge_format);
        // The printed line says neither which item nor why: the warning does.
        const std::string at = std::to_string(i);
        warn("add_edges: item " + at + " " + item_text(read.tuple) + " was not added: " +
             link_item_fault(read, buffer) + "; items from " + at + " on were not added");
    }
}

void remove_edge(CGraph& g, py::object start, py::object end) {
    const auto ends = to_int_ends(start, end);
    if (!ends) {
        print_native(ids_must_be_int);
        return;
    }
    g.remove_link(ends->first, ends->second);
}

void remove_edges(CGraph& g, py::list edges) {
    CheckSignals signals(1024);
    Py_ssize_t i = 0;
    py::tuple t;
    try {
        for (; i < PyList_GET_SIZE(edges.ptr()); ++i) {
            signals.step();
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(edges.ptr(), i));
            t = to_tuple(item);
            if (PyTuple_GET_SIZE(t.ptr()) != 2) {
                print_native(edge_must_be_pair);
                return;
            }
            const auto ends = to_int_ends(tuple_item(t, 0), tuple_item(t, 1));
            if (!ends) {
                print_native(ids_must_be_int);
                return;
            }
            g.remove_link(ends->first, ends->second);
        }
    } catch (const py::cast_error&) {
        print_native(invalid_edge_format);
        // The printed line does not say why (an id outside 32 bits): the warning does.
        const std::string at = std::to_string(i);
        warn("remove_edges: item " + at + " " + item_text(t) + " was not removed: " +
             int_ends_fault(tuple_item(t, 0), tuple_item(t, 1)) + "; items from " + at + " on were not removed");
    }
}

// The inspections copy what they report out of the store before they make the first Python
// object: making one can run Python code (a finaliser) that changes this graph.
py::dict get_graph_info(const CGraph& g) {
    const std::size_t nodes = g.node_count();
    const std::int32_t links = g.link_count();
    py::dict d;
    d["number_of_node"] = py::int_(nodes);
    d["number_of_link"] = py::int_(links);
    return d;
}

py::dict get_node_info(const CGraph& g, py::object id) {
    NodeId node;
    if (!load_node_id(id, node)) return invalid_id(id);
    if (!g.is_registered(node)) return error_dict(does_not_exist(node));
    const std::size_t degree = g.out_degree(node);
    py::dict d;
    d["out_degree"] = py::int_(degree);
    return d;
}

py::dict get_link_info(const CGraph& g, py::object start, py::object end) {
    NodeId s, e;
    if (!load_node_id(start, s)) return invalid_id(start);
    if (!load_node_id(end, e)) return invalid_id(end);
    if (!g.is_registered(s)) return error_dict(does_not_exist(s));
    if (!g.is_registered(e)) return error_dict(does_not_exist(e));
    const Slot slot = g.find_link(s, e);
    if (slot == no_slot || !(g.links()[slot].place & place_link_map))
        return error_dict("No edge between " + std::to_string(s) + " and " + std::to_string(e));
    std::vector<std::string> names;
    std::vector<double> values;
    {
        const LinkRecord& link = g.links()[slot];
        const std::vector<NameId>& ids = g.schema(link.schema);
        const double* stored = g.link_values(link);
        names.reserve(ids.size());
        for (const NameId id : ids) names.push_back(g.name(id));
        values.assign(stored, stored + ids.size());
    }
    py::dict d;
    for (std::size_t i = 0; i < names.size(); ++i) d[py::str(names[i])] = py::float_(values[i]);
    return d;
}

}  // namespace

void register_store(py::module_& m) {
    py::class_<CGraph>(m, "CGraph")
        .def(py::init<>())
        .def("get_graph_info", &get_graph_info)
        .def("get_node_info", &get_node_info, py::arg("id"))
        .def("get_link_info", &get_link_info, py::arg("start_node"), py::arg("end_node"))
        .def("add_edge", &add_edge, py::arg("start_node"), py::arg("end_node"),
             py::arg("attribute_dict") = py::dict())
        .def("add_edges", &add_edges, py::arg("edges"))
        .def("remove_edge", &remove_edge, py::arg("start"), py::arg("end"))
        .def("remove_edges", &remove_edges, py::arg("edges"))
        // Plain ids and lists of ids: the module's int caster (module/types.hpp) lets
        // KeyboardInterrupt, SystemExit and MemoryError from a value's __index__ through.
        .def("set_centroid",
             [](CGraph& g, NodeId node) {
                 warn_missing_centroids(g, "set_centroid", {node});
                 mark(g, node);
             },
             py::arg("node"))
        .def("set_centroids",
             [](CGraph& g, const std::vector<NodeId>& nodes) {
                 warn_missing_centroids(g, "set_centroids", nodes);
                 for (const NodeId node : nodes) mark(g, node);
             },
             py::arg("nodes"));
}

}  // namespace nodeweave
