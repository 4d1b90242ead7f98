#pragma once
// Zone skims: start-by-end tables of costs or paths, one search per start on worker threads.
#include <vector>

#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

// Start-by-end cost matrix written row-major into `out` (starts.size() * ends.size() cells):
// 0.0 where a start equals an end, -1.0 where no cost is known, the least cost otherwise.
// A centroid start leaves through its own stored out-links; a centroid end is reached over
// its stored in-links (least sum of predecessor cost and link weight).
void cost_matrix(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                 const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* out);

// The matrix when no search runs: 0.0 where a start equals an end, -1.0 elsewhere.
void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out);

// Start-by-end paths, row-major (starts.size() * ends.size()): the path to each end of a
// search from that start alone with no stop node, empty where the end was not reached.
// Centroids are ordinary starts and ends here: a centroid start reaches only itself.
std::vector<std::vector<NodeId>> path_list(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                                           const std::vector<NodeId>& ends, double cut_off, unsigned workers);

}  // namespace nodeweave
