#pragma once
// The search loop shared by every query, batch and export.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/frontier_queue.hpp"
#include "engine/ids.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"

namespace nodeweave {

struct SearchSpec {
    std::vector<NodeIndex> sources;     // registered start nodes, any order, duplicates allowed
    std::optional<NodeIndex> target;    // registered stop node, if any
    double cut_off = unreachable;

    // Stop rules of particular callers.
    // The queries: stop before taking any entry whose key is >= stop_key (an unregistered
    // start that is the target sits just below it in frontier order).
    FrontierKey stop_key = ~FrontierKey(0);
    // The skims: a centroid start whose own stored out-links are opened for this search, and
    // an early exit once `needed_count` nodes flagged in `needed` are settled, for a search of
    // one start. The start's out-links are always followed first (when its cost 0.0 is within
    // `cut_off`), even when the start is the last needed node or none is needed: a link kept
    // at a centroid start alone reaches its end only there.
    NodeIndex open_centroid = invalid_index;
    const std::uint8_t* needed = nullptr;
    std::size_t needed_count = 0;
};

// Runs the search; results are left in `ws` (reached, cost, pred).
void dijkstra(const Snapshot& snapshot, const SearchSpec& spec, Workspace& ws);

// The same search from one registered `source` for callers that read costs only (the cost
// matrix, pair costs, one-to-all arrays): settles nodes in the same order with the same
// costs, ends under the same rules (`needed` when given, as above, else the search runs until
// the frontier is empty; `cut_off`; no target), but leaves only the costs and the reached marks
// in `ws`: no predecessors, and ws.reached() is empty.
void dijkstra_costs(const Snapshot& snapshot, NodeIndex source, double cut_off, NodeIndex open_centroid,
                    const std::uint8_t* needed, std::size_t needed_count, Workspace& ws);

// Least costs from `start` to every node, in dense index order, into `out` (node_count()
// entries), `unreachable` where not reached: the costs of a cost-only search with no target,
// so a centroid start reaches only itself and a start that is not a node reaches nothing.
void single_source_costs(const Snapshot& snapshot, NodeId start, double cut_off, Workspace& ws, double* out);

}  // namespace nodeweave
