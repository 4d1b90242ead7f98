#pragma once
// The route of every start-end cell of a skim, as node ids.
#include <vector>

#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

// Start-by-end routes, row-major (starts.size() * ends.size()): the route of the cost matrix
// cell as node ids, start first; {start} where the start equals the end, empty where the cell
// is -1.0.
std::vector<std::vector<NodeId>> path_list(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                                           const std::vector<NodeId>& ends, double cut_off, unsigned workers);

}  // namespace nodeweave
