#pragma once
// Queries on a contraction hierarchy: its one upward search, its one downward sweep, and the
// one-to-many costs towards a fixed set of targets built on both (TargetSpace). The cost
// matrix and the hierarchy loader both run on these.
//
// The upward search is a plain Dijkstra over the upward arcs (heads of higher rank) from the
// nodes a start leaves by, on rank-numbered labels that its caller keeps and records as it
// likes. In a hierarchy with a core, it runs through the core's arcs as well, so core nodes
// leave it with their final costs.
//
// The downward sweep then settles every node of a set in descending rank order: a node's cost
// is the least of its upward cost and, over its arcs from higher nodes, the cost already swept
// at the tail plus the arc weight. A sweep serves `sweep_lanes` starts at once: the costs of
// one node for all of them sit side by side, so every arc is read once per sweep and the lanes
// are updated together.
//
// A TargetSpace collects once the targets' downward search spaces (every node from which a
// target is reached by arcs to ever lower ranks), with the arcs among them; each start then
// needs an upward search and one sweep over that set only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/frontier_queue.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// Starts served by one sweep: the costs of one node for all of them fill one cache line.
constexpr unsigned sweep_lanes = 8;

// Two lanes of costs; arithmetic and comparisons apply lane by lane (in SIMD registers where
// the target has them).
typedef double LanePair __attribute__((vector_size(2 * sizeof(double))));
// Two lanes of arc indices (or -1), in lanes as wide as a LanePair's so that a comparison of
// costs selects between them.
typedef std::int64_t LaneArcs __attribute__((vector_size(2 * sizeof(std::int64_t))));

inline LanePair load_pair(const double* p) {
    LanePair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_pair(double* p, LanePair v) { std::memcpy(p, &v, sizeof v); }

// Costs are sums of at most 2n hierarchy arcs and two centroid links; only when such a sum
// may overflow (or a weight is +inf) can a reached node cost +inf, which a sweep that marks
// unreached nodes with +inf cannot tell from no cost.
inline bool may_cost_infinity(const ContractionHierarchy& ch, const Weights& w) {
    double max_weight = ch.max_weight;
    for (const double x : w.centroid_out) max_weight = max_weight < x ? x : max_weight;
    for (const double x : w.centroid_in) max_weight = max_weight < x ? x : max_weight;
    return !(4.0 * (double(ch.node_count()) + 2.0) * max_weight < unreachable);
}

// Calls seed(node, cost, out_link) for each node a search from `source` leaves by: the source
// itself at 0.0 (out_link invalid_index), or, for a centroid, the head of each of its out-links
// that is not a centroid, at the link's weight (links to other centroids are cells of their
// own, and no route passes through a centroid).
template <class Seed>
void for_each_start_seed(const Topology& g, const Weights& w, NodeIndex source, Seed seed) {
    if (!g.centroid[source]) {
        seed(source, 0.0, ArcIndex(invalid_index));
        return;
    }
    for (ArcIndex a = g.centroid_first_out[source]; a < g.centroid_first_out[source + 1]; ++a)
        if (!g.centroid[g.centroid_head[a]]) seed(g.centroid_head[a], w.centroid_out[a], a);
}

// An entry taken from an upward search's queue.
struct RankCost {
    NodeIndex rank;
    double cost;
};

// The upward search's queue on a FrontierQueue: entries leave by (cost, rank).
class RankFrontier {
public:
    explicit RankFrontier(FrontierQueue& queue) : queue_(&queue) {}
    bool empty() const { return queue_->empty(); }
    void push(double cost, NodeIndex rank) { queue_->push(cost_bits(cost), rank); }
    RankCost pop() {
        const FrontierKey key = queue_->pop();
        return RankCost{key_node(key), key_cost(key)};
    }

private:
    FrontierQueue* queue_;
};

// Least costs over upward arcs from the seeds already in `queue`, until it is empty. `queue`
// has empty(), push(cost, rank) and pop() -> RankCost, least cost first (its order among equal
// costs decides which of two equal routes a caller records). `labels` keeps the costs by rank:
// labels.cost(r) is r's current cost (of a rank in the queue), and labels.lower(r, cost, arc,
// parent) is asked whether upward arc `arc` from rank `parent` lowers r's cost to `cost`: it
// records that and returns true if so. Callers seed the queue themselves (for_each_start_seed),
// recording each seed in their labels first.
template <class Queue, class Labels>
void upward_search(const ContractionHierarchy& ch, Queue& queue, Labels& labels) {
    const ArcIndex* const first_up = ch.first_up.data();
    const NodeIndex* const up_head = ch.up_head.data();
    const double* const up_weight = ch.up_weight.data();
    while (!queue.empty()) {
        const RankCost e = queue.pop();
        if (e.cost > labels.cost(e.rank)) continue;  // outdated entry
        for (ArcIndex a = first_up[e.rank]; a < first_up[e.rank + 1]; ++a) {
            const NodeIndex h = up_head[a];
            const double c = e.cost + up_weight[a];
            if (labels.lower(h, c, a, e.rank)) queue.push(c, h);
        }
    }
}

// The arcs coming down into each node of a sweep: slots 0 .. size - 1 in ascending rank, arcs
// into slot i from first[i] to first[i + 1], each from slot tail[a] > i. A hierarchy's own
// downward arcs are such a view of all its ranks (downward_arcs).
struct DownwardArcs {
    const ArcIndex* first;  // size + 1 offsets
    const NodeIndex* tail;
    const double* weight;
    std::size_t size;
};

inline DownwardArcs downward_arcs(const ContractionHierarchy& ch) {
    return DownwardArcs{ch.first_down.data(), ch.down_tail.data(), ch.down_weight.data(), ch.node_count()};
}

// What a sweep that only computes costs records.
struct NoArcRecord {
    static constexpr bool records = false;
    void operator()(std::size_t, unsigned, ArcIndex) const {}
};

// Lowers cost[slot * sweep_lanes + lane], for every slot from the highest down and every lane
// at once, to the least sum of a tail's cost and an arc weight over the arcs into the slot
// (each tail is final by then). A sum must be strictly lower to win; with `infinite_costs`,
// NaN marks an unreached slot: it never wins, and loses to anything else. Unless
// Record::records is false, record(slot, lane, arc) is then called for each lane of the slot
// that an arc lowered, with the first arc that gave the final cost.
template <bool infinite_costs, class Record = NoArcRecord>
void downward_sweep(const DownwardArcs& arcs, double* cost, Record record = {}) {
    constexpr unsigned pairs = sweep_lanes / 2;
    const ArcIndex* const first = arcs.first;
    const NodeIndex* const tail = arcs.tail;
    const double* const weight = arcs.weight;
    for (std::size_t i = arcs.size; i-- > 0;) {
        if (first[i] == first[i + 1]) continue;  // nothing comes down: the costs stay
        double* const own = cost + i * sweep_lanes;
        LanePair c[pairs];
        LaneArcs chosen[pairs];
        for (unsigned q = 0; q < pairs; ++q) {
            c[q] = load_pair(own + 2 * q);
            if constexpr (Record::records) chosen[q] = LaneArcs{-1, -1};
        }
        for (ArcIndex a = first[i]; a < first[i + 1]; ++a) {
            const double* const from = cost + std::size_t(tail[a]) * sweep_lanes;
            const LanePair w = {weight[a], weight[a]};
            for (unsigned q = 0; q < pairs; ++q) {
                const LanePair via = load_pair(from + 2 * q) + w;
                const auto lower = infinite_costs ? (via < c[q]) | (c[q] != c[q]) : via < c[q];
                c[q] = lower ? via : c[q];
                if constexpr (Record::records) chosen[q] = lower ? LaneArcs{a, a} : chosen[q];
            }
        }
        for (unsigned q = 0; q < pairs; ++q) store_pair(own + 2 * q, c[q]);
        if constexpr (Record::records)
            for (unsigned lane = 0; lane < sweep_lanes; ++lane)
                if (chosen[lane / 2][lane % 2] >= 0) record(i, lane, ArcIndex(chosen[lane / 2][lane % 2]));
    }
}

// One start's costs by rank, all at once (PHAST): the upward search's costs in `cost` (+inf
// elsewhere), lowered by one pass over every rank from the highest down. The pass reads the
// arcs into each rank in their stored order, so memory is read front to back in two arrays.
inline void downward_pass(const DownwardArcs& arcs, double* cost) {
    const ArcIndex* const first = arcs.first;
    const NodeIndex* const tail = arcs.tail;
    const double* const weight = arcs.weight;
    for (std::size_t i = arcs.size; i-- > 0;) {
        double c = cost[i];
        for (ArcIndex a = first[i]; a < first[i + 1]; ++a) {
            const double via = cost[tail[a]] + weight[a];
            c = via < c ? via : c;
        }
        cost[i] = c;
    }
}

// Least costs from one start to single nodes: one upward search from the start, kept; then,
// per node asked for, a search from it over the downward arcs against their direction (to
// ever higher ranks), meeting the upward costs, that stops once its least entry is no lower
// than the least meeting so far. Unlike the sweeps, it tells a node reached at +inf from one
// not reached at all.
class PointDistances {
public:
    // Upward search from `source` (a registered node: a centroid leaves by its out-links to
    // non-centroids) on `forward`, which keeps its costs until the next start.
    void start(const ContractionHierarchy& ch, const Topology& g, const Weights& w, NodeIndex source,
               Workspace& forward);

    struct Reach {
        bool reached = false;
        double cost = unreachable;
    };
    // The least cost from the start to node `v` (its up-down paths); `backward` is scratch.
    Reach to(NodeIndex v, Workspace& backward) const;

    // The least cost from `source` (as for start()) to node `v` alone, by both searches at
    // once, each stopping where it cannot lower the least meeting: cheaper than start() and
    // to() for one node. Uses `forward` and `backward` as scratch (start() must run again
    // before the next to()).
    static Reach between(const ContractionHierarchy& ch, const Topology& g, const Weights& w, NodeIndex source,
                         NodeIndex v, Workspace& forward, Workspace& backward);

private:
    const ContractionHierarchy* ch_ = nullptr;
    const Workspace* forward_ = nullptr;
};

class TargetSpace {
public:
    static constexpr std::uint32_t absent = ~std::uint32_t(0);

    // `targets` are node indices (any order, repeats allowed). With `infinite_costs`, a cost
    // may come out +inf for a node that is reached: sweeps then mark the unreached nodes with
    // NaN instead of +inf.
    TargetSpace(const ContractionHierarchy& ch, const std::vector<NodeIndex>& targets, bool infinite_costs);

    std::size_t size() const { return rank_.size(); }
    // Position of a target in the sweep; `absent` for a node outside the space.
    std::uint32_t position(NodeIndex node) const { return position_of_rank_[ch_->rank[node]]; }
    // What a sweep leaves where a start reaches nothing.
    double unreached() const;

    struct Seed {
        NodeIndex node;      // node index
        std::uint32_t lane;  // the start it belongs to, below `sweep_lanes`
        double cost;         // cost of the start to reach it
    };
    // Least costs from the starts of up to `sweep_lanes` lanes (seeds grouped by lane) to
    // every position: the cost of position p for lane j goes to cost[p * sweep_lanes + j]
    // (size() * sweep_lanes values). Lanes without seeds reach nothing. Uses `ws` for the
    // upward searches.
    void sweep(const Seed* seeds, std::size_t seed_count, Workspace& ws, double* cost) const;

private:
    void search_lane(const Seed* seeds, std::size_t seed_count, Workspace& ws) const;

    const ContractionHierarchy* ch_;
    bool infinite_costs_;
    std::vector<NodeIndex> rank_;                  // rank of each position, ascending
    std::vector<std::uint32_t> position_of_rank_;  // absent outside the space
    // Arcs into each position from higher positions, grouped by head (a DownwardArcs view).
    std::vector<ArcIndex> first_in_;
    std::vector<NodeIndex> tail_;
    std::vector<double> weight_;
};

}  // namespace nodeweave
