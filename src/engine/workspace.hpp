#pragma once
// Per-thread scratch state of a search, reused from one search to the next. A reset costs
// O(1) plus the size of the last frontier: visit stamps tell which entries are current.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/frontier_queue.hpp"
#include "engine/ids.hpp"

namespace nodeweave {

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
