#pragma once
// The frontier of a search: entries ordered by (cost, node index) in one unsigned 128-bit key,
// popped by a monotone radix heap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/ids.hpp"

// Frontier keys use unsigned __int128 and the queue uses __builtin_clzll / __builtin_ctzll:
// GCC and Clang on 64-bit targets provide them.
#if !(defined(__GNUC__) || defined(__clang__)) || !defined(__SIZEOF_INT128__)
#error "nodeweave needs GCC or Clang on a 64-bit target (unsigned __int128, __builtin_clzll, __builtin_ctzll)"
#endif

namespace nodeweave {

static_assert(std::numeric_limits<double>::is_iec559, "frontier keys rely on IEEE doubles");
static_assert(sizeof(double) == sizeof(std::uint64_t), "frontier keys pack a double in 64 bits");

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

}  // namespace nodeweave
