#pragma once
// A contraction hierarchy over the main arcs of a topology with one weight array, for skims.
//
// Nodes are contracted one by one, least important first; the position of a node in that
// order is its rank. Contracting a node removes it from the remaining graph and adds a
// shortcut u -> w for every path u -> v -> w that no other remaining path matches (a bounded
// witness search decides; when it gives up, the shortcut is added, which is never wrong).
// Every least cost then equals the least cost over up-down paths: arcs to ever higher ranks,
// then arcs to ever lower ranks. Centroids have no main arcs, so they stay out of it.
//
// Where the remaining graph turns dense (grids have no road hierarchy, and contracting their
// last nodes costs far more than it saves), contraction stops: the remaining nodes form a
// core at the top ranks whose arcs among themselves all count as upward. A search then runs
// through the core as a plain Dijkstra, and the up-down paths may cross it by any route.
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/snapshot.hpp"

namespace nodeweave {

// When contraction stops: once the remaining graph averages `arcs_per_node` arcs per node
// (each arc counted once), if at least `min_nodes` nodes remain.
struct CoreRule {
    double arcs_per_node = 20.0;
    std::size_t min_nodes = 256;
};

struct ContractionHierarchy {
    std::vector<NodeIndex> rank;  // node index -> rank

    // Ranks from core_first up form the core (node_count() when there is none).
    NodeIndex core_first = 0;

    // Upward arcs r -> h (h > r, or any h for r in the core), grouped by r; heads are ranks.
    std::vector<ArcIndex> first_up;  // n + 1 offsets
    std::vector<NodeIndex> up_head;
    std::vector<double> up_weight;

    // Downward arcs t -> r (t > r), grouped by their lower end r; tails are ranks.
    std::vector<ArcIndex> first_down;  // n + 1 offsets
    std::vector<NodeIndex> down_tail;
    std::vector<double> down_weight;

    // Only where the build was asked for them (empty otherwise): per upward and downward arc,
    // the rank of the node a shortcut passes, invalid_index for an input arc. A shortcut
    // t -> h over m stands for the downward arc t -> m and the upward arc m -> h, both kept
    // at rank m, whose weights add up to its own.
    std::vector<NodeIndex> up_middle;
    std::vector<NodeIndex> down_middle;

    // Largest weight of an input arc or a hierarchy arc (0 when there is none): sums of
    // such weights along up-down paths bound every cost the sweep can produce.
    double max_weight = 0.0;

    std::size_t node_count() const { return rank.size(); }
    std::size_t arc_count() const { return up_head.size() + down_tail.size(); }
    // Bytes held by the arrays above.
    std::size_t memory_bytes() const;

    // Chooses an order and contracts the graph of `topology`'s main arcs weighted by
    // `arc_weight` (aligned with the arcs, non-negative, +inf allowed); `record_middles` keeps
    // up_middle and down_middle.
    static std::shared_ptr<const ContractionHierarchy> build(const Topology& topology,
                                                             const std::vector<double>& arc_weight,
                                                             const CoreRule& core_rule = CoreRule(),
                                                             bool record_middles = false);
};

}  // namespace nodeweave
