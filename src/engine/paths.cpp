/*
 * Rebuilds a path by following predecessors from a reached node to its start, whose predecessor is
 * invalid_index.
 */
#include "engine/paths.hpp"

namespace nodeweave {

std::size_t path_length(const Workspace& ws, NodeIndex v) {
    std::size_t length = 1;
    for (NodeIndex u = ws.pred(v); u != invalid_index; u = ws.pred(u)) ++length;
    return length;
}

void collect_path(const Topology& topology, const Workspace& ws, NodeIndex v, std::vector<NodeId>& out) {
    out.resize(path_length(ws, v));
    // Filled from the back, since the walk meets the end first.
    std::size_t i = out.size();
    for (NodeIndex u = v; u != invalid_index; u = ws.pred(u)) out[--i] = topology.ids[u];
}

}  // namespace nodeweave
