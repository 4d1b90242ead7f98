#pragma once
// All-or-nothing demand loading on a contraction hierarchy, for loads that repeat with new
// weights on one topology (an equilibrium assignment re-contracts in the kept order and loads
// once per iteration).
//
// Per start: an upward search from the start (a centroid start: from the heads of its
// out-links); then, for a group of sweep_lanes starts at once, one sweep over every node in
// descending rank that lowers each node's cost over the arcs coming down to it, keeping the
// arc that gave the least cost (both from hierarchy/query.hpp). Each row's demand then flows
// up its tree onto hierarchy arcs, children before parents. After all rows, the volume of each
// shortcut passes down to the two arcs it stands for, highest middle node first, and input
// arcs hand theirs to their links.
//
// The zone rules are those of the Dijkstra loader (loading/dijkstra_loader.hpp): a centroid start
// leaves through its own out-links, a centroid end is reached over one of its in-links or a
// direct link of the start, no route passes through a centroid; among equal costs a direct
// link of the start wins, then the in-link from the least (cost, node index). Costs equal the
// Dijkstra loader's to rounding (sums are associated differently), so among routes of equal or
// nearly equal cost the two may choose differently. For finite, non-negative weights.
#include <memory>
#include <utility>
#include <vector>

#include "batch/worker_rows.hpp"
#include "hierarchy/contraction_hierarchy.hpp"
#include "loading/demand.hpp"

namespace nodeweave {

class HierarchyLoader {
public:
    // As DemandLoader.
    HierarchyLoader(std::shared_ptr<const Topology> topology, std::shared_ptr<const LinkTable> table,
                    std::vector<NodeId> starts, std::vector<NodeId> ends, const double* demand)
        : cells_(std::move(topology), std::move(table), std::move(starts), std::move(ends), demand) {}
    explicit HierarchyLoader(LoadCells cells) : cells_(std::move(cells)) {}

    // One load with the weights of `snapshot` (whose topology must be the loader's) on
    // `hierarchy`, built from those weights' arcs with its middle nodes recorded. Worker w of
    // W loads the groups of rows w, w + W, ...; stop requests and the order of sums as
    // DemandLoader::load.
    DemandLoad load(const Snapshot& snapshot, const ContractionHierarchy& hierarchy, unsigned workers,
                    const StopRequest& stop = {}) const;

private:
    LoadCells cells_;
};

}  // namespace nodeweave
