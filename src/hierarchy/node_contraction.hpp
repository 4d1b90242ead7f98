#pragma once
// Node contraction shared by the hierarchy build (which chooses the order) and the
// values-only update (which keeps it): the remaining graph, witness searches, and the arcs
// every contracted node keeps to the nodes contracted after it.
#include <cstdint>
#include <memory>
#include <vector>

#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

class NodeContraction {
public:
    // The graph of the main arcs, without self links, parallel arcs merged to the least weight.
    // With `record_middles`, the hierarchy from finish() names the middle node of each
    // shortcut (ContractionHierarchy::up_middle, down_middle).
    NodeContraction(const Topology& topology, const std::vector<double>& arc_weight, bool record_middles = false);

    // What contracting `v` now would do, judged by witnesses of at most two arcs (cheap, and
    // enough to rank nodes against each other).
    struct Estimate {
        std::uint64_t shortcuts = 0;      // shortcuts it would add or lower
        std::uint64_t shortcut_hops = 0;  // input arcs they stand for
        std::uint64_t arcs = 0;           // arcs it removes
        std::uint64_t arc_hops = 0;       // input arcs those stand for
    };
    Estimate estimate(NodeIndex v);

    // Gives `v` the next rank: records its arcs to the remaining nodes, adds the shortcuts
    // that keep every least cost among the remaining nodes, and removes it.
    void contract(NodeIndex v);

    bool contracted(NodeIndex v) const { return rank_[v] != invalid_index; }
    std::size_t remaining_nodes() const { return rank_.size() - next_rank_; }
    std::size_t remaining_arcs() const { return remaining_arcs_; }

    // Calls f(w) for each remaining node joined to `v` by an arc either way (a node joined
    // both ways comes twice).
    template <class F>
    void for_each_neighbor(NodeIndex v, F f) const {
        for (const Arc* a = begin(out_[v]); a != end(out_[v]); ++a) f(a->node);
        for (const Arc* a = begin(in_[v]); a != end(in_[v]); ++a) f(a->node);
    }

    // The hierarchy. Nodes not contracted form its core: they take the top ranks, in index
    // order, and keep all their arcs among themselves as upward arcs.
    std::shared_ptr<const ContractionHierarchy> finish();

private:
    struct Arc {
        NodeIndex node;
        std::uint32_t hops;  // input arcs it stands for
        double weight;
        NodeIndex middle;    // the node a shortcut passes; invalid_index for an input arc
    };
    // A node's arcs one way: a slice of arcs_ with room to grow; a full list moves to the end.
    struct ArcList {
        std::uint32_t first = 0, size = 0, capacity = 0;
    };
    const Arc* begin(const ArcList& l) const { return arcs_.data() + l.first; }
    const Arc* end(const ArcList& l) const { return arcs_.data() + l.first + l.size; }
    Arc* begin(const ArcList& l) { return arcs_.data() + l.first; }
    Arc* end(const ArcList& l) { return arcs_.data() + l.first + l.size; }
    void push(ArcList& l, const Arc& a);
    void remove(ArcList& l, NodeIndex node);
    void release(ArcList& l);
    // Lays the lists out again in node order once moves left too many holes.
    void compact_if_sparse();

    // Copies the arcs of `v` to ins_ and outs_ and marks its out-neighbours as the targets.
    void mark_targets(NodeIndex v);
    // For the tail u of `in` (an arc into `v`), decides which targets w have a witness: a path
    // from u among the remaining nodes other than `v`, no costlier than in + (v -> w).
    // Afterwards target i has one iff target_state_[i] == witnessed.
    // witness_search: a Dijkstra that settles at most `settle_limit` nodes (a witness it
    // misses only costs a needless shortcut); near_witnesses: paths of one or two arcs.
    void witness_search(NodeIndex v, const Arc& in);
    void near_witnesses(NodeIndex v, const Arc& in);
    void add_or_lower(NodeIndex from, NodeIndex to, double weight, std::uint32_t hops, NodeIndex middle);
    // Records an arc of the node being ranked (or of a core node) for the hierarchy.
    void keep_up(const Arc& a);
    void keep_down(const Arc& a);

    static constexpr std::uint32_t settle_limit = 200;

    std::vector<Arc> arcs_;
    std::vector<ArcList> out_, in_;
    std::size_t holes_ = 0;  // slots of arcs_ outside every list
    std::size_t remaining_arcs_ = 0;
    std::vector<NodeIndex> rank_;
    NodeIndex next_rank_ = 0;

    // The node being estimated or contracted: its arcs, copied out of arcs_.
    std::vector<Arc> outs_, ins_;

    // Search state per node: the cost is valid when `round` is current; a target of the
    // current node has `target_round` current and its position in outs_ in target_index_.
    struct SearchNode {
        double cost;
        std::uint32_t round;
        std::uint32_t target_round;
    };
    std::vector<SearchNode> search_;
    std::vector<std::uint32_t> target_index_;
    std::uint32_t search_round_ = 0;
    std::uint32_t target_round_ = 0;
    enum TargetState : std::uint8_t { open, witnessed, no_witness };
    std::vector<TargetState> target_state_;
    std::vector<double> target_limit_;
    struct HeapEntry {
        double cost;
        NodeIndex node;
    };
    std::vector<HeapEntry> heap_;

    // Arcs of contracted nodes in rank order; nodes become ranks in finish().
    std::vector<ArcIndex> first_up_, first_down_;
    std::vector<NodeIndex> up_head_, down_tail_;
    std::vector<double> up_weight_, down_weight_;
    bool record_middles_;
    std::vector<NodeIndex> up_middle_, down_middle_;
    double max_weight_ = 0.0;
};

}  // namespace nodeweave
