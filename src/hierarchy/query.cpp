#include "hierarchy/query.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

namespace nodeweave {

namespace {

// Upward-search labels on a workspace: costs by rank with visit stamps, and the ranks reached,
// in first-reach order.
struct WorkspaceLabels {
    NodeState* state;
    std::uint32_t round;
    NodeIndex* reached;
    std::size_t reached_count = 0;

    double cost(NodeIndex r) const { return state[r].cost; }
    bool lower(NodeIndex r, double c, ArcIndex, NodeIndex) {
        NodeState& s = state[r];
        if (s.stamp == round) {
            if (!(c < s.cost)) return false;
        } else {
            s.stamp = round;
            reached[reached_count++] = r;
        }
        s.cost = c;
        return true;
    }
};

}  // namespace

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
    for (std::size_t r = 0; r < n; ++r)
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
        first_in_.push_back(ArcIndex(tail_.size()));
    }
}

double TargetSpace::unreached() const {
    return infinite_costs_ ? std::numeric_limits<double>::quiet_NaN() : unreachable;
}

// One lane's upward search on `ws`, run until its frontier is empty.
void TargetSpace::search_lane(const Seed* seeds, std::size_t seed_count, Workspace& ws) const {
    ws.reset();
    WorkspaceLabels labels{ws.state.data(), ws.round, ws.reached_nodes.data()};
    RankFrontier queue(ws.heap);
    for (std::size_t i = 0; i < seed_count; ++i) {
        const NodeIndex r = ch_->rank[seeds[i].node];
        if (labels.lower(r, seeds[i].cost, invalid_index, invalid_index)) queue.push(seeds[i].cost, r);
    }
    upward_search(*ch_, queue, labels);
    ws.reached_count = labels.reached_count;
}

// How this works: each lane's upward search seeds the positions of the nodes it reached in
// that lane; the sweep then settles every position in descending rank order.
void TargetSpace::sweep(const Seed* seeds, std::size_t seed_count, Workspace& ws, double* cost) const {
    ws.prepare(ch_->node_count());
    std::fill(cost, cost + rank_.size() * sweep_lanes, unreached());
    std::size_t begin = 0;
    while (begin < seed_count) {
        const std::uint32_t lane = seeds[begin].lane;
        assert(lane < sweep_lanes);
        std::size_t end = begin;
        while (end < seed_count && seeds[end].lane == lane) ++end;
        search_lane(seeds + begin, end - begin, ws);
        for (const NodeIndex r : ws.reached()) {
            const std::uint32_t p = position_of_rank_[r];
            if (p != absent) cost[std::size_t(p) * sweep_lanes + lane] = ws.cost(r);
        }
        begin = end;
    }
    const DownwardArcs arcs{first_in_.data(), tail_.data(), weight_.data(), rank_.size()};
    if (infinite_costs_) downward_sweep<true>(arcs, cost);
    else downward_sweep<false>(arcs, cost);
}

void PointDistances::start(const ContractionHierarchy& ch, const Topology& g, const Weights& w, NodeIndex source,
                           Workspace& forward) {
    ch_ = &ch;
    forward_ = &forward;
    forward.prepare(ch.node_count());
    forward.reset();
    WorkspaceLabels labels{forward.state.data(), forward.round, forward.reached_nodes.data()};
    RankFrontier queue(forward.heap);
    for_each_start_seed(g, w, source, [&](NodeIndex v, double cost, ArcIndex) {
        const NodeIndex r = ch.rank[v];
        if (labels.lower(r, cost, invalid_index, invalid_index)) queue.push(cost, r);
    });
    upward_search(ch, queue, labels);
    forward.reached_count = labels.reached_count;
}

// How this works: the backward search is a Dijkstra over the reversed downward arcs. A path
// down to `v` ends at v, so the first meeting with the upward costs may come from any rank it
// passes; it stops once its frontier cannot lower the least meeting. A meeting at +inf counts
// as reached (a link of infinite weight), so `found` is kept apart from the cost.
PointDistances::Reach PointDistances::to(NodeIndex v, Workspace& backward) const {
    assert(ch_ && forward_);
    const ContractionHierarchy& ch = *ch_;
    const Workspace& fw = *forward_;
    backward.prepare(ch.node_count());
    backward.reset();
    NodeState* const state = backward.state.data();
    const std::uint32_t round = backward.round;
    const ArcIndex* const first_down = ch.first_down.data();
    const NodeIndex* const down_tail = ch.down_tail.data();
    const double* const down_weight = ch.down_weight.data();
    Reach best;
    const NodeIndex root = ch.rank[v];
    state[root] = NodeState{0.0, invalid_index, round};
    RankFrontier queue(backward.heap);
    queue.push(0.0, root);
    while (!queue.empty()) {
        const RankCost e = queue.pop();
        if (e.cost > state[e.rank].cost) continue;  // outdated entry
        if (best.reached && !(e.cost < best.cost)) break;
        if (fw.is_reached(e.rank)) {
            const double meet = fw.cost(e.rank) + e.cost;
            if (!best.reached || meet < best.cost) best = Reach{true, meet};
        }
        for (ArcIndex a = first_down[e.rank]; a < first_down[e.rank + 1]; ++a) {
            const NodeIndex t = down_tail[a];
            const double c = e.cost + down_weight[a];
            NodeState& s = state[t];
            if (s.stamp == round && !(c < s.cost)) continue;
            s = NodeState{c, invalid_index, round};
            queue.push(c, t);
        }
    }
    return best;
}

namespace {

// Stall on demand: a rank that its own side reaches more cheaply over an arc it does not
// follow (into it from a higher rank) is on no least path of this side, so its arcs are left.
bool stalled(const ContractionHierarchy& ch, bool forward, NodeIndex r, double cost, const NodeState* state,
             std::uint32_t round) {
    if (forward) {
        for (ArcIndex a = ch.first_down[r]; a < ch.first_down[r + 1]; ++a) {
            const NodeState& t = state[ch.down_tail[a]];
            if (t.stamp == round && t.cost + ch.down_weight[a] < cost) return true;
        }
    } else {
        for (ArcIndex a = ch.first_up[r]; a < ch.first_up[r + 1]; ++a) {
            const NodeState& h = state[ch.up_head[a]];
            if (h.stamp == round && h.cost + ch.up_weight[a] < cost) return true;
        }
    }
    return false;
}

}  // namespace

// How this works: the two searches take turns by their least entry, and each entry taken
// meets the other side's current cost of its rank (a real up-down path). Once the least entry
// of both is no lower than the least meeting, no path through a rank still to settle is lower.
PointDistances::Reach PointDistances::between(const ContractionHierarchy& ch, const Topology& g, const Weights& w,
                                              NodeIndex source, NodeIndex v, Workspace& forward,
                                              Workspace& backward) {
    const std::size_t n = ch.node_count();
    forward.prepare(n);
    forward.reset();
    backward.prepare(n);
    backward.reset();
    NodeState* const fs = forward.state.data();
    NodeState* const bs = backward.state.data();
    const std::uint32_t fround = forward.round, bround = backward.round;
    const auto lower = [](NodeState& s, std::uint32_t round, double c) {
        if (s.stamp == round && !(c < s.cost)) return false;
        s = NodeState{c, invalid_index, round};
        return true;
    };
    for_each_start_seed(g, w, source, [&](NodeIndex x, double cost, ArcIndex) {
        const NodeIndex r = ch.rank[x];
        if (lower(fs[r], fround, cost)) forward.heap.push(cost_bits(cost), r);
    });
    const NodeIndex root = ch.rank[v];
    bs[root] = NodeState{0.0, invalid_index, bround};
    backward.heap.push(cost_bits(0.0), root);

    Reach best;
    while (!forward.heap.empty() || !backward.heap.empty()) {
        const bool go_forward =
            backward.heap.empty() || (!forward.heap.empty() && forward.heap.top() < backward.heap.top());
        Workspace& side = go_forward ? forward : backward;
        const double least = key_cost(side.heap.top());
        if (best.reached && !(least < best.cost)) break;
        const FrontierKey key = side.heap.pop();
        const NodeIndex r = key_node(key);
        NodeState* const own = go_forward ? fs : bs;
        if (least > own[r].cost) continue;  // outdated entry
        const NodeState& other = go_forward ? bs[r] : fs[r];
        if (other.stamp == (go_forward ? bround : fround)) {
            const double meet = least + other.cost;
            if (!best.reached || meet < best.cost) best = Reach{true, meet};
        }
        if (stalled(ch, go_forward, r, least, own, go_forward ? fround : bround)) continue;
        if (go_forward) {
            for (ArcIndex a = ch.first_up[r]; a < ch.first_up[r + 1]; ++a) {
                const double c = least + ch.up_weight[a];
                if (lower(fs[ch.up_head[a]], fround, c)) forward.heap.push(cost_bits(c), ch.up_head[a]);
            }
        } else {
            for (ArcIndex a = ch.first_down[r]; a < ch.first_down[r + 1]; ++a) {
                const double c = least + ch.down_weight[a];
                if (lower(bs[ch.down_tail[a]], bround, c)) backward.heap.push(cost_bits(c), ch.down_tail[a]);
            }
        }
    }
    return best;
}

}  // namespace nodeweave
