#pragma once
// One-to-many least costs in a contraction hierarchy towards a fixed set of targets.
//
// The targets' downward search spaces (every node from which a target is reached by arcs to
// ever lower ranks) are collected once, in descending rank order, with the arcs among them.
// Each start then needs an upward search and one linear sweep over that set: a node's cost is
// the least of its upward cost and, over its arcs from higher nodes, the cost already swept
// at the tail plus the arc weight. A sweep serves `lanes` starts at once: the costs of one
// node for all of them sit side by side, so every arc is read once per sweep and the lanes
// are updated together. In a hierarchy with a core, the upward search runs through the core's
// arcs as well, so core nodes leave it with their final costs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hierarchy/contraction_hierarchy.hpp"
#include "engine/workspace.hpp"

namespace nodeweave {

class TargetSpace {
public:
    static constexpr std::uint32_t absent = ~std::uint32_t(0);
    static constexpr unsigned lanes = 8;

    // `targets` are node indices (any order, repeats allowed). With `infinite_costs`, a cost
    // may come out +inf for a node that is reached: sweeps then mark the unreached nodes with
    // NaN instead of +inf.
    TargetSpace(const ContractionHierarchy& ch, const std::vector<NodeIndex>& targets, bool infinite_costs);

    std::size_t size() const { return rank_.size(); }
    std::size_t arc_count() const { return tail_.size(); }
    // Position of a target in the sweep; `absent` for a node outside the space.
    std::uint32_t position(NodeIndex node) const { return position_of_rank_[ch_->rank[node]]; }
    // What a sweep leaves where a start reaches nothing.
    double unreached() const;
    bool is_reached(double cost) const { return infinite_costs_ ? cost == cost : cost != unreachable; }

    struct Seed {
        NodeIndex node;      // node index
        std::uint32_t lane;  // the start it belongs to, below `lanes`
        double cost;         // cost of the start to reach it
    };
    // Least costs from the starts of up to `lanes` lanes (seeds grouped by lane) to every
    // position: the cost of position p for lane j goes to cost[p * lanes + j] (size() * lanes
    // values). Lanes without seeds reach nothing. Uses `ws` for the upward searches.
    void sweep(const Seed* seeds, std::size_t seed_count, Workspace& ws, double* cost) const;

private:
    void upward_search(const Seed* seeds, std::size_t seed_count, Workspace& ws) const;
    template <bool infinite_costs>
    void sweep_arcs(double* cost) const;

    const ContractionHierarchy* ch_;
    bool infinite_costs_;
    std::vector<NodeIndex> rank_;                  // rank of each position, descending
    std::vector<std::uint32_t> position_of_rank_;  // absent outside the space
    // Arcs into each position from higher positions (smaller numbers), grouped by head.
    std::vector<std::uint32_t> first_in_;
    std::vector<std::uint32_t> tail_;
    std::vector<double> weight_;
};

// Two lanes of costs; arithmetic and comparisons apply lane by lane (in SIMD registers where
// the target has them).
typedef double LanePair __attribute__((vector_size(2 * sizeof(double))));

inline LanePair load_pair(const double* p) {
    LanePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_pair(double* p, LanePair v) { std::memcpy(p, &v, sizeof v); }

}  // namespace nodeweave
