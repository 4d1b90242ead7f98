#pragma once
// The start-by-end cost matrix of a skim: by one Dijkstra search per start, or with a
// contraction hierarchy of the snapshot's main arcs and weights (no cut-off).
#include <vector>

#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// Start-by-end cost matrix written row-major into `out` (starts.size() * ends.size() cells):
// 0.0 where a start equals an end, -1.0 where no cost is known, the least cost otherwise.
void cost_matrix(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                 const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* out);

// The matrix when no search runs: 0.0 where a start equals an end, -1.0 elsewhere.
void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out);

// Same cells as cost_matrix(snapshot, starts, ends, unreachable, workers, out): 0.0 where a
// start equals an end, -1.0 where no cost is known, the least cost otherwise (equal up to the
// order of the additions). `ch` must be built from the snapshot's topology and weights.
void hierarchy_cost_matrix(const Snapshot& snapshot, const ContractionHierarchy& ch,
                    const std::vector<NodeId>& starts, const std::vector<NodeId>& ends,
                    unsigned workers, double* out);

}  // namespace nodeweave
