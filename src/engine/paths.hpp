#pragma once
// Paths walked back from a workspace's predecessors after a search.
#include <cstddef>
#include <vector>

#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

// Writes the path of reached node `v` (start first) into `out`.
void collect_path(const Topology& topology, const Workspace& ws, NodeIndex v, std::vector<NodeId>& out);

// Length of the path of reached node `v`.
std::size_t path_length(const Workspace& ws, NodeIndex v);

}  // namespace nodeweave
