#pragma once
// Per-thread scratch state of a search, reused from one search to the next. A reset costs
// O(1) plus the size of the last frontier: visit stamps tell which entries are current.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/limits.hpp"

namespace nodeweave {

// Frontier key: IEEE bits of a non-negative cost above the dense index, so one unsigned
// comparison orders entries by (cost, node id).
using FrontierKey = unsigned __int128;

inline FrontierKey frontier_key(double cost, NodeIndex node) {
    std::uint64_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    return (FrontierKey(bits) << 32) | node;
}
inline double key_cost(FrontierKey key) {
    const std::uint64_t bits = std::uint64_t(key >> 32);
    double cost;
    std::memcpy(&cost, &bits, sizeof cost);
    return cost;
}
inline NodeIndex key_node(FrontierKey key) { return NodeIndex(key & 0xffffffffu); }

// 4-ary min-heap of frontier keys; entries are never changed or withdrawn.
class FrontierHeap {
public:
    bool empty() const { return heap_.empty(); }
    FrontierKey top() const { return heap_.front(); }
    void clear() { heap_.clear(); }

    void push(FrontierKey key) {
        std::size_t i = heap_.size();
        heap_.push_back(key);
        while (i > 0) {
            const std::size_t parent = (i - 1) / 4;
            if (heap_[parent] <= key) break;
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = key;
    }

    FrontierKey pop() {
        const FrontierKey top = heap_.front();
        const FrontierKey last = heap_.back();
        heap_.pop_back();
        const std::size_t n = heap_.size();
        if (n == 0) return top;
        std::size_t i = 0;
        for (;;) {
            const std::size_t first = 4 * i + 1;
            if (first >= n) break;
            std::size_t best = first;
            const std::size_t end = first + 4 < n ? first + 4 : n;
            for (std::size_t c = first + 1; c < end; ++c)
                if (heap_[c] < heap_[best]) best = c;
            if (heap_[best] >= last) break;
            heap_[i] = heap_[best];
            i = best;
        }
        heap_[i] = last;
        return top;
    }

private:
    std::vector<FrontierKey> heap_;
};

struct Workspace {
    std::vector<double> cost;
    std::vector<NodeIndex> pred;       // node the current cost came from; invalid for a start
    std::vector<std::uint32_t> stamp;  // == round: reached in the current search
    std::vector<NodeIndex> reached;    // nodes reached, in first-reach order
    FrontierHeap heap;
    std::uint32_t round = 0;

    void prepare(std::size_t node_count) {
        if (stamp.size() != node_count) {
            cost.assign(node_count, unreachable);
            pred.assign(node_count, invalid_index);
            stamp.assign(node_count, 0);
            round = 0;
        }
    }
    void reset() {
        if (++round == 0) {
            std::fill(stamp.begin(), stamp.end(), 0);
            round = 1;
        }
        reached.clear();
        heap.clear();
    }
    bool is_reached(NodeIndex v) const { return stamp[v] == round; }
};

}  // namespace nodeweave
