#pragma once
// Costs of a list of (start, end) pairs, each as the cost matrix would give that cell.
#include <cstddef>
#include <vector>

#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "graph/cgraph.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// out[i] = the least cost from starts[i] to ends[i] (count pairs), with the cell rules of
// cost_matrix: 0.0 where the start is the end, -1.0 where no cost is known, centroid starts
// and ends routed over their own links. Pairs are grouped by start: one search per distinct
// start on `workers` threads, each stopping once every node its ends read is settled. With
// one worker the searches run on the calling thread in `own` when given (a workspace kept
// from call to call saves allocating one per call).
void pair_costs(const Snapshot& snapshot, const NodeId* starts, const NodeId* ends, std::size_t count,
                double cut_off, unsigned workers, double* out, Workspace* own = nullptr);

// The same costs on `ch`, built from the snapshot's topology and weights (equal up to the
// order of the additions), cut_off included. Pairs grouped by start as above: per distinct
// start one upward search, then per end one backward search that meets it (with a finite
// cut-off, per end also one for each node with a link into it).
void hierarchy_pair_costs(const Snapshot& snapshot, const ContractionHierarchy& ch, const NodeId* starts,
                          const NodeId* ends, std::size_t count, double cut_off, unsigned workers, double* out,
                          Workspace* own = nullptr);

}  // namespace nodeweave
