#include "module/results.hpp"

namespace nodeweave {

py::object cost_dict(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    const std::size_t reached = ws.reached.size();
    return make_cost_dict(reached + starts.unregistered.size(), [&](std::size_t i) {
        if (i < reached) {
            const NodeIndex v = ws.reached[i];
            return std::pair<NodeId, double>(topology.ids[v], ws.cost[v]);
        }
        return std::pair<NodeId, double>(starts.unregistered[i - reached], 0.0);
    });
}

CostMap cost_map(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    CostMap map;
    map.reserve(ws.reached.size() + starts.unregistered.size());
    for (const NodeIndex v : ws.reached) map.emplace(topology.ids[v], ws.cost[v]);
    for (const NodeId s : starts.unregistered) map.emplace(s, 0.0);
    return map;
}

PathMap path_map(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    PathMap map;
    map.reserve(ws.reached.size() + starts.unregistered.size());
    for (const NodeIndex v : ws.reached) collect_path(topology, ws, v, map[topology.ids[v]]);
    for (const NodeId s : starts.unregistered) map.emplace(s, IntList{s});
    return map;
}

}  // namespace nodeweave
