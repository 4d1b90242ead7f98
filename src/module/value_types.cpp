// Python value types: the standalone containers, the link-map view `Graph` and the
// `dis_and_path` record.
#include <cstdio>
#include <string>

#include "module/bindings.hpp"

namespace nodeweave {

namespace {

std::string list_text(const IntList& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(v[i]);
    }
    return s + "]";
}

template <class Map, class EntryText>
std::string map_text(const Map& m, EntryText entry_text) {
    std::string s = "{";
    for (const auto& kv : m) {
        s += entry_text(kv);
        s += ", ";
    }
    if (!m.empty()) s.resize(s.size() - 2);
    return s + "}";
}

std::string cost_map_text(const CostMap& m) {
    return map_text(m, [](const auto& kv) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", kv.second);
        return std::to_string(kv.first) + ": " + buf;
    });
}

std::string path_map_text(const PathMap& m) {
    return map_text(m, [](const auto& kv) { return std::to_string(kv.first) + ": " + list_text(kv.second); });
}

}  // namespace

void register_value_types(py::module_& m) {
    py::bind_vector<ListIntBox>(m, "ListInt")
        .def("__repr__", [](const IntList& v) { return list_text(v); });
    py::bind_vector<ListListIntBox>(m, "ListListInt");
    py::bind_map<MapIntToDoubleBox>(m, "MapIntToDouble")
        .def("__repr__", [](const CostMap& map) { return cost_map_text(map); });
    py::bind_map<PathMap>(m, "MapIntToListInt")
        .def("__repr__", [](const PathMap& map) { return path_map_text(map); });

    py::class_<LinkMapView>(m, "Graph")
        .def("get_nodes",
             [](const LinkMapView& g) {
                 IntList nodes;
                 nodes.reserve(g.size());
                 for (const auto& row : g) nodes.push_back(row.first);
                 return nodes;
             },
             "获取所有起点节点")
        .def("get_edges",
             [](const LinkMapView& g, std::int32_t node) {
                 py::dict edges;
                 auto row = g.find(node);
                 if (row == g.end()) return edges;
                 for (const auto& link : row->second) {
                     py::dict attributes;
                     for (const auto& a : link.second) attributes[py::str(a.first)] = py::float_(a.second);
                     edges[py::int_(link.first)] = std::move(attributes);
                 }
                 return edges;
             },
             "获取指定起点的所有边");

    py::class_<DisAndPath>(m, "dis_and_path")
        .def(py::init<>())
        .def_readwrite("cost", &DisAndPath::cost)
        .def_readwrite("paths", &DisAndPath::paths)
        .def("__repr__", [](const DisAndPath& r) {
            return "<dis_and_path cost=" + std::to_string(r.cost.size()) +
                   " paths=" + std::to_string(r.paths.size()) + ">";
        });
}

}  // namespace nodeweave
