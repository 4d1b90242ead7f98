#pragma once
// Per-thread scratch state of a search, reused from one search to the next. A reset costs
// O(1) plus the size of the last frontier: visit stamps tell which entries are current.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/limits.hpp"

namespace nodeweave {

// Frontier key: IEEE bits of a non-negative cost above the dense index, so one unsigned
// comparison orders entries by (cost, node id).
using FrontierKey = unsigned __int128;

inline std::uint64_t cost_bits(double cost) {
    std::uint64_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    return bits;
}
inline FrontierKey frontier_key(double cost, NodeIndex node) {
    return (FrontierKey(cost_bits(cost)) << 32) | node;
}
inline double key_cost(FrontierKey key) {
    const std::uint64_t bits = std::uint64_t(key >> 32);
    double cost;
    std::memcpy(&cost, &bits, sizeof cost);
    return cost;
}
inline NodeIndex key_node(FrontierKey key) { return NodeIndex(key & 0xffffffffu); }

// Monotone priority queue of frontier entries (a radix heap on the cost bits). Dijkstra with
// non-negative weights never pushes a cost below the last one taken, which is all a radix heap
// needs; it then pops entries in exact (cost, node index) order:
//  - bucket b holds entries whose highest cost bit differing from the last cost taken is
//    bit b; refilling empties the lowest such bucket into lower ones around its least cost;
//  - the tier holds the entries whose cost equals the last cost taken, as a min-heap on the
//    node index, so equal costs come out by ascending id.
class FrontierQueue {
public:
    bool empty() const { return size_ == 0; }
    void clear() {
        for (std::uint64_t m = nonempty_; m; m &= m - 1) buckets_[__builtin_ctzll(m)].clear();
        nonempty_ = 0;
        tier_.clear();
        last_ = 0;
        size_ = 0;
    }

    void push(FrontierKey key) { push(key_bits(key), key_node(key)); }

    void push(std::uint64_t bits, NodeIndex node) {
        ++size_;
        if (bits == last_) {
            tier_push(node);
            return;
        }
        const int b = 63 - __builtin_clzll(bits ^ last_);
        buckets_[b].push_back(Entry{bits, node});
        nonempty_ |= std::uint64_t(1) << b;
    }

    // The least entry; the queue must not be empty.
    FrontierKey top() {
        if (tier_.empty()) refill();
        return (FrontierKey(last_) << 32) | tier_.front();
    }

    FrontierKey pop() {
        const FrontierKey key = top();
        tier_pop();
        --size_;
        return key;
    }

private:
    struct Entry {
        std::uint64_t bits;
        NodeIndex node;
    };

    static std::uint64_t key_bits(FrontierKey key) { return std::uint64_t(key >> 32); }

    void refill() {
        const int b = __builtin_ctzll(nonempty_);
        std::vector<Entry>& from = buckets_[b];
        std::uint64_t least = from.front().bits;
        for (const Entry& e : from) least = e.bits < least ? e.bits : least;
        last_ = least;
        for (const Entry& e : from) {
            if (e.bits == least) {
                tier_push(e.node);
            } else {
                const int to = 63 - __builtin_clzll(e.bits ^ least);
                buckets_[to].push_back(e);
                nonempty_ |= std::uint64_t(1) << to;
            }
        }
        from.clear();
        nonempty_ &= ~(std::uint64_t(1) << b);
    }

    void tier_push(NodeIndex node) {
        std::size_t i = tier_.size();
        tier_.push_back(node);
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (tier_[parent] <= node) break;
            tier_[i] = tier_[parent];
            i = parent;
        }
        tier_[i] = node;
    }

    void tier_pop() {
        const NodeIndex last = tier_.back();
        tier_.pop_back();
        const std::size_t n = tier_.size();
        if (n == 0) return;
        std::size_t i = 0;
        for (;;) {
            std::size_t c = 2 * i + 1;
            if (c >= n) break;
            if (c + 1 < n && tier_[c + 1] < tier_[c]) ++c;
            if (tier_[c] >= last) break;
            tier_[i] = tier_[c];
            i = c;
        }
        tier_[i] = last;
    }

    std::vector<Entry> buckets_[64];
    std::uint64_t nonempty_ = 0;  // bit b set: bucket b holds entries
    std::vector<NodeIndex> tier_;
    std::uint64_t last_ = 0;
    std::size_t size_ = 0;
};

// Everything a search keeps per node, in one 16-byte record so a relaxation touches one
// cache line.
struct NodeState {
    double cost;
    NodeIndex pred;       // node the current cost came from; invalid for a start
    std::uint32_t stamp;  // == Workspace::round: reached in the current search
};

struct Workspace {
    struct NodeRange {
        const NodeIndex* first;
        const NodeIndex* last;
        const NodeIndex* begin() const { return first; }
        const NodeIndex* end() const { return last; }
        std::size_t size() const { return std::size_t(last - first); }
    };

    std::vector<NodeState> state;
    std::vector<NodeIndex> reached_nodes;  // one slot per node; the first reached_count are used
    std::size_t reached_count = 0;
    FrontierQueue heap;
    std::uint32_t round = 0;

    // A failed allocation leaves both arrays empty, so that the next call starts over, never
    // one array of each size. The old arrays go first: only one workspace's worth is held.
    void prepare(std::size_t node_count) {
        if (state.size() == node_count && reached_nodes.size() == node_count) return;
        std::vector<NodeState>().swap(state);
        std::vector<NodeIndex>().swap(reached_nodes);
        reached_count = 0;
        round = 0;
        try {
            state.assign(node_count, NodeState{unreachable, invalid_index, 0});
            reached_nodes.assign(node_count, invalid_index);
        } catch (...) {
            std::vector<NodeState>().swap(state);
            throw;
        }
    }
    void reset() {
        if (++round == 0) {
            for (NodeState& s : state) s.stamp = 0;
            round = 1;
        }
        reached_count = 0;
        heap.clear();
    }
    // Nodes reached by the last search, in first-reach order.
    NodeRange reached() const { return {reached_nodes.data(), reached_nodes.data() + reached_count}; }
    bool is_reached(NodeIndex v) const { return state[v].stamp == round; }
    double cost(NodeIndex v) const { return state[v].cost; }
    NodeIndex pred(NodeIndex v) const { return state[v].pred; }
};

}  // namespace nodeweave
