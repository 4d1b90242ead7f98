#include "hierarchy/query.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

namespace nodeweave {

TargetSpace::TargetSpace(const ContractionHierarchy& ch, const std::vector<NodeIndex>& targets,
                         bool infinite_costs)
    : ch_(&ch), infinite_costs_(infinite_costs) {
    const std::size_t n = ch.node_count();
    std::vector<std::uint8_t> in_space(n, 0);
    std::vector<NodeIndex> stack;
    for (const NodeIndex t : targets) {
        assert(t < n);
        const NodeIndex r = ch.rank[t];
        if (in_space[r]) continue;
        in_space[r] = 1;
        stack.push_back(r);
        while (!stack.empty()) {
            const NodeIndex x = stack.back();
            stack.pop_back();
            for (ArcIndex a = ch.first_down[x]; a < ch.first_down[x + 1]; ++a) {
                const NodeIndex y = ch.down_tail[a];
                if (!in_space[y]) {
                    in_space[y] = 1;
                    stack.push_back(y);
                }
            }
        }
    }
    position_of_rank_.assign(n, absent);
    for (std::size_t r = n; r-- > 0;)
        if (in_space[r]) {
            position_of_rank_[r] = std::uint32_t(rank_.size());
            rank_.push_back(NodeIndex(r));
        }
    first_in_.reserve(rank_.size() + 1);
    first_in_.push_back(0);
    for (const NodeIndex r : rank_) {
        for (ArcIndex a = ch.first_down[r]; a < ch.first_down[r + 1]; ++a) {
            tail_.push_back(position_of_rank_[ch.down_tail[a]]);
            weight_.push_back(ch.down_weight[a]);
        }
        first_in_.push_back(std::uint32_t(tail_.size()));
    }
}

double TargetSpace::unreached() const {
    return infinite_costs_ ? std::numeric_limits<double>::quiet_NaN() : unreachable;
}

template <bool infinite_costs>
void TargetSpace::sweep_arcs(double* cost) const {
    constexpr unsigned pairs = lanes / 2;
    const std::uint32_t* const first = first_in_.data();
    const std::uint32_t* const tail = tail_.data();
    const double* const weight = weight_.data();
    const std::size_t size = rank_.size();
    for (std::size_t i = 0; i < size; ++i) {
        LanePair c[pairs];
        for (unsigned q = 0; q < pairs; ++q) c[q] = load_pair(cost + i * lanes + 2 * q);
        for (std::uint32_t a = first[i]; a < first[i + 1]; ++a) {
            const double* const from = cost + std::size_t(tail[a]) * lanes;
            const LanePair w = {weight[a], weight[a]};
            for (unsigned q = 0; q < pairs; ++q) {
                const LanePair via = load_pair(from + 2 * q) + w;
                if (infinite_costs) {
                    // NaN marks an unreached node: it never wins, and loses to anything else.
                    c[q] = (via < c[q]) | (c[q] != c[q]) ? via : c[q];
                } else {
                    c[q] = via < c[q] ? via : c[q];
                }
            }
        }
        for (unsigned q = 0; q < pairs; ++q) store_pair(cost + i * lanes + 2 * q, c[q]);
    }
}

// A plain Dijkstra over the upward arcs (heads of higher rank) on rank-numbered state, run
// until its frontier is empty.
void TargetSpace::upward_search(const Seed* seeds, std::size_t seed_count, Workspace& ws) const {
    const ContractionHierarchy& ch = *ch_;
    ws.reset();
    NodeState* const state = ws.state.data();
    const std::uint32_t round = ws.round;
    NodeIndex* const reached = ws.reached_nodes.data();
    std::size_t reached_count = 0;
    FrontierQueue& heap = ws.heap;

    for (std::size_t i = 0; i < seed_count; ++i) {
        const NodeIndex r = ch.rank[seeds[i].node];
        const double c = seeds[i].cost;
        NodeState& s = state[r];
        if (s.stamp == round) {
            if (!(c < s.cost)) continue;
        } else {
            s.stamp = round;
            reached[reached_count++] = r;
        }
        s.cost = c;
        heap.push(cost_bits(c), r);
    }

    const ArcIndex* const first_up = ch.first_up.data();
    const NodeIndex* const up_head = ch.up_head.data();
    const double* const up_weight = ch.up_weight.data();
    while (!heap.empty()) {
        const FrontierKey key = heap.pop();
        const NodeIndex r = key_node(key);
        const double c = key_cost(key);
        if (c > state[r].cost) continue;  // outdated entry
        for (ArcIndex a = first_up[r]; a < first_up[r + 1]; ++a) {
            const NodeIndex h = up_head[a];
            const double n = c + up_weight[a];
            NodeState& s = state[h];
            if (s.stamp == round) {
                if (!(n < s.cost)) continue;
            } else {
                s.stamp = round;
                reached[reached_count++] = h;
            }
            s.cost = n;
            heap.push(cost_bits(n), h);
        }
    }
    ws.reached_count = reached_count;
}

// How this works: each lane's upward search seeds the positions of the nodes it reached in
// that lane; the sweep then settles every position in descending rank order, where every
// arc into a position comes from one already swept.
void TargetSpace::sweep(const Seed* seeds, std::size_t seed_count, Workspace& ws, double* cost) const {
    ws.prepare(ch_->node_count());
    std::fill(cost, cost + rank_.size() * lanes, unreached());
    std::size_t begin = 0;
    while (begin < seed_count) {
        const std::uint32_t lane = seeds[begin].lane;
        assert(lane < lanes);
        std::size_t end = begin;
        while (end < seed_count && seeds[end].lane == lane) ++end;
        upward_search(seeds + begin, end - begin, ws);
        for (const NodeIndex r : ws.reached()) {
            const std::uint32_t p = position_of_rank_[r];
            if (p != absent) cost[std::size_t(p) * lanes + lane] = ws.cost(r);
        }
        begin = end;
    }
    if (infinite_costs_) sweep_arcs<true>(cost);
    else sweep_arcs<false>(cost);
}

}  // namespace nodeweave
