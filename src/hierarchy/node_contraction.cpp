/*
 * Shrinks a graph node by node and collects the arcs a node has at its removal into arrays in rank
 * order. The lists of both directions share one array, and an arc sits in its tail's out-list and
 * its head's in-list, so both copies must change together. estimate() and contract() start with
 * mark_targets(), whose copies and marks the witness searches read; contract() then turns missing
 * witnesses into shortcuts. finish() ranks the remaining nodes, translates node indices to ranks
 * and moves the arrays out, so it must be the last call.
 */
#include "hierarchy/node_contraction.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "engine/cancel.hpp"

namespace nodeweave {

NodeContraction::NodeContraction(const Topology& topology, const std::vector<double>& arc_weight,
                                 bool record_middles)
    : record_middles_(record_middles) {
    const std::size_t n = topology.node_count();
    assert(arc_weight.size() == topology.head.size());
    out_.resize(n);
    in_.resize(n);
    rank_.assign(n, invalid_index);
    // Stamp 0 means never visited: both round counters are raised before use, so 0 is never a
    // current round.
    search_.assign(n, SearchNode{0.0, 0, 0});
    target_index_.assign(n, 0);

    // Out-lists first, sorted by head so that parallel arcs sit together, then in-lists.
    CancelPoint cancel(1u << 12);  // per node: a few arcs each
    std::vector<Arc> out;
    std::vector<std::uint32_t> in_degree(n, 0);
    for (NodeIndex u = 0; u < n; ++u) {
        cancel.step();
        out.clear();
        for (ArcIndex a = topology.first_out[u]; a < topology.first_out[u + 1]; ++a) {
            const NodeIndex v = topology.head[a];
            if (v == u) continue;  // a self link never lowers a cost
            out.push_back(Arc{v, 1, arc_weight[a], invalid_index});
            // Taken before parallel arcs are merged, so a heavier one dropped below still counts
            // towards the maximum.
            max_weight_ = std::max(max_weight_, arc_weight[a]);
        }
        std::sort(out.begin(), out.end(), [](const Arc& a, const Arc& b) {
            return a.node != b.node ? a.node < b.node : a.weight < b.weight;
        });
        // Keeps the first arc of each head, which the sort made the lightest: of two arcs to node
        // 7 weighing 5 and 3, the one of 3 stays.
        out.erase(std::unique(out.begin(), out.end(),
                              [](const Arc& a, const Arc& b) { return a.node == b.node; }),
                  out.end());
        out_[u] = ArcList{std::uint32_t(arcs_.size()), std::uint32_t(out.size()), std::uint32_t(out.size())};
        arcs_.insert(arcs_.end(), out.begin(), out.end());
        for (const Arc& a : out) ++in_degree[a.node];
        remaining_arcs_ += out.size();
    }
    // Reserves each in-list at its exact final length but with size 0; the next loop uses size as
    // its write position.
    for (NodeIndex v = 0; v < n; ++v) {
        in_[v] = ArcList{std::uint32_t(arcs_.size()), 0, in_degree[v]};
        arcs_.resize(arcs_.size() + in_degree[v]);
    }
    for (NodeIndex u = 0; u < n; ++u) {
        cancel.step();
        for (std::uint32_t i = 0; i < out_[u].size; ++i) {
            const Arc a = arcs_[out_[u].first + i];
            ArcList& l = in_[a.node];
            arcs_[l.first + l.size++] = Arc{u, a.hops, a.weight, a.middle};
        }
    }

    first_up_.reserve(n + 1);
    first_down_.reserve(n + 1);
    // Offsets start at 0 and each ranked node appends its end offset, which gives n + 1 entries
    // once finish() is done.
    first_up_.push_back(0);
    first_down_.push_back(0);
}

// Doubles a full list, with at least 4 slots: capacity 0 or 2 becomes 4, 3 becomes 6. The resize
// may reallocate arcs_, so callers must hold no Arc pointers across this call, and `a` must not
// refer into arcs_.
void NodeContraction::push(ArcList& l, const Arc& a) {
    if (l.size == l.capacity) {
        const std::uint32_t capacity = std::max<std::uint32_t>(4, 2 * l.capacity);
        const std::size_t first = arcs_.size();
        if (first + capacity >= std::size_t(invalid_index))
            throw std::length_error("too many shortcuts for 32-bit arc indices");
        arcs_.resize(first + capacity);
        std::copy(arcs_.begin() + l.first, arcs_.begin() + l.first + l.size, arcs_.begin() + first);
        holes_ += l.capacity;
        l.first = std::uint32_t(first);
        l.capacity = capacity;
    }
    arcs_[l.first + l.size++] = a;
}

void NodeContraction::remove(ArcList& l, NodeIndex node) {
    Arc* const arcs = begin(l);
    for (std::uint32_t i = 0; i < l.size; ++i)
        if (arcs[i].node == node) {
            // The last arc fills the gap, so lists lose their sorted order. One match is enough
            // because a list holds at most one arc per node.
            arcs[i] = arcs[--l.size];
            return;
        }
}

void NodeContraction::release(ArcList& l) {
    holes_ += l.capacity;
    // The emptied list has capacity 0, so its slots cannot be counted as holes a second time.
    l = ArcList{};
}

void NodeContraction::compact_if_sparse() {
    // An array of 10000 slots is packed from 5000 holes on; below 1024 holes the copying is not
    // done at all.
    if (holes_ < 1024 || holes_ < arcs_.size() / 2) return;
    std::vector<Arc> packed;
    packed.reserve(arcs_.size() - holes_);
    for (std::size_t v = 0; v < out_.size(); ++v)
        for (ArcList* l : {&out_[v], &in_[v]}) {
            const std::uint32_t first = std::uint32_t(packed.size());
            // Copies whole capacities, spare slots included, so the packed size is exactly the old
            // size minus holes_. The source is read before l->first changes, as begin() depends on
            // it.
            packed.insert(packed.end(), begin(*l), begin(*l) + l->capacity);
            l->first = first;
        }
    arcs_.swap(packed);
    holes_ = 0;
}

void NodeContraction::mark_targets(NodeIndex v) {
    // Copies are needed because contract() adds shortcuts while looping over these arcs, and a
    // push may move arcs_.
    outs_.assign(begin(out_[v]), end(out_[v]));
    ins_.assign(begin(in_[v]), end(in_[v]));
    // A new round number unmarks the previous targets without touching them. When the counter
    // wraps to 0, old stamps could look current again, so they are cleared and the count restarts
    // at 1.
    if (++target_round_ == 0) {
        for (SearchNode& s : search_) s.target_round = 0;
        target_round_ = 1;
    }
    for (std::uint32_t i = 0; i < outs_.size(); ++i) {
        search_[outs_[i].node].target_round = target_round_;
        target_index_[outs_[i].node] = i;
    }
    target_state_.resize(outs_.size());
    target_limit_.resize(outs_.size());
}

// How this works: a Dijkstra with lazy deletion that decides targets as it goes. A target is
// witnessed as soon as some path reaches it within its limit; one settled above its limit has
// none. The bound (the largest limit still open) prunes both relaxations and the frontier.
// `v` itself is kept out by a cost of 0.0 stamped for this search, which no arc can beat.
void NodeContraction::witness_search(NodeIndex v, const Arc& in) {
    const NodeIndex source = in.node;
    std::uint32_t still_open = 0;
    double bound = 0.0;
    for (std::uint32_t i = 0; i < outs_.size(); ++i) {
        if (outs_[i].node == source) {
            target_state_[i] = witnessed;  // no shortcut from a node to itself
            continue;
        }
        target_state_[i] = open;
        // An arc of 3 into `v` and one of 4 out of it give a limit of 7.
        target_limit_[i] = in.weight + outs_[i].weight;
        bound = std::max(bound, target_limit_[i]);
        ++still_open;
    }
    if (still_open == 0) return;

    // Deciding a target may lower the bound to the largest limit still open.
    auto decide = [&](std::uint32_t i, TargetState state) {
        target_state_[i] = state;
        --still_open;
        // Rescans only when the decided target held the bound: with limits 7 and 5 open, deciding
        // 7 lowers it to 5, while deciding 5 leaves it at 7. Exact comparison works as the bound
        // is a copy of one of the limits.
        if (target_limit_[i] == bound && still_open > 0) {
            bound = 0.0;
            for (std::uint32_t j = 0; j < outs_.size(); ++j)
                if (target_state_[j] == open) bound = std::max(bound, target_limit_[j]);
        }
    };

    if (++search_round_ == 0) {
        for (SearchNode& s : search_) s.round = 0;
        search_round_ = 1;
    }
    const std::uint32_t round = search_round_;
    const std::uint32_t target_round = target_round_;
    SearchNode* const search = search_.data();
    search[v].round = round;
    search[v].cost = 0.0;
    // The standard heap functions put the greatest element in front, so the reversed comparison
    // brings out the cheapest.
    const auto later = [](const HeapEntry& a, const HeapEntry& b) { return a.cost > b.cost; };
    heap_.clear();
    search[source].round = round;
    search[source].cost = 0.0;
    heap_.push_back(HeapEntry{0.0, source});
    std::uint32_t settled = 0;
    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        const HeapEntry e = heap_.back();
        heap_.pop_back();
        if (e.cost > search[e.node].cost) continue;  // outdated entry
        // Targets still open here stay open, which contract() treats like no_witness.
        if (e.cost > bound) return;                  // no open target can get a witness
        if (search[e.node].target_round == target_round && e.node != source) {
            // Settled above its limit (within it, it was decided when reached).
            const std::uint32_t i = target_index_[e.node];
            if (target_state_[i] == open) {
                // This state leads to a shortcut just as open does; setting it takes the target
                // out of the bound, so the search can end sooner.
                decide(i, no_witness);
                if (still_open == 0) return;
            }
        }
        // The source counts too: 200 nodes have their arcs relaxed, and the next one settled ends
        // the search.
        if (settled++ == settle_limit) return;
        const ArcList& l = out_[e.node];
        for (const Arc* a = begin(l), *last = end(l); a != last; ++a) {
            const double c = e.cost + a->weight;
            // The bound can fall during this loop, as decide() below may close the target that set
            // it.
            if (c > bound) continue;
            SearchNode& s = search[a->node];
            if (s.round == round) {
                if (!(c < s.cost)) continue;
            } else {
                s.round = round;
            }
            s.cost = c;
            if (s.target_round == target_round) {
                const std::uint32_t i = target_index_[a->node];
                // A tie counts as a witness, since a path as cheap as the one through `v` already
                // preserves the least cost.
                if (target_state_[i] == open && c <= target_limit_[i]) {
                    decide(i, witnessed);
                    if (still_open == 0) return;
                }
            }
            heap_.push_back(HeapEntry{c, a->node});
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
    }
}

// Needs no heap or cost stamps: it scans the out-arcs of u and those of their heads. Limits are
// checked per target, so the order of the scan does not matter.
void NodeContraction::near_witnesses(NodeIndex v, const Arc& in) {
    const NodeIndex u = in.node;
    for (std::uint32_t i = 0; i < outs_.size(); ++i) {
        target_state_[i] = outs_[i].node == u ? witnessed : open;
        target_limit_[i] = in.weight + outs_[i].weight;
    }
    const std::uint32_t target_round = target_round_;
    for (const Arc* a = begin(out_[u]); a != end(out_[u]); ++a) {
        if (a->node == v) continue;
        if (search_[a->node].target_round == target_round) {
            const std::uint32_t i = target_index_[a->node];
            if (a->weight <= target_limit_[i]) target_state_[i] = witnessed;
        }
        for (const Arc* b = begin(out_[a->node]); b != end(out_[a->node]); ++b) {
            if (b->node == v || search_[b->node].target_round != target_round) continue;
            const std::uint32_t i = target_index_[b->node];
            // With a limit of 7, arcs of 2 and 5 are a witness; 2 and 6 are not.
            if (a->weight + b->weight <= target_limit_[i]) target_state_[i] = witnessed;
        }
    }
}

// Leaves the graph as it is but overwrites the shared target marks and copies. A pair (in, out)
// without a near witness counts as one shortcut, so 2 arcs in and 3 out give at most 6.
NodeContraction::Estimate NodeContraction::estimate(NodeIndex v) {
    Estimate e;
    mark_targets(v);
    e.arcs = outs_.size() + ins_.size();
    for (const Arc& a : outs_) e.arc_hops += a.hops;
    for (const Arc& a : ins_) e.arc_hops += a.hops;
    for (const Arc& in : ins_) {
        near_witnesses(v, in);
        for (std::uint32_t i = 0; i < outs_.size(); ++i) {
            if (target_state_[i] == witnessed) continue;
            ++e.shortcuts;
            e.shortcut_hops += in.hops + outs_[i].hops;
        }
    }
    return e;
}

// Keeps at most one arc per ordered pair of nodes. An existing arc is lowered in both lists if the
// new weight is smaller and left alone otherwise; the arc count grows only when the pair is new.
void NodeContraction::add_or_lower(NodeIndex from, NodeIndex to, double weight, std::uint32_t hops,
                                   NodeIndex middle) {
    for (Arc* a = begin(out_[from]), *last = end(out_[from]); a != last; ++a) {
        if (a->node != to) continue;
        if (weight < a->weight) {
            a->weight = weight;
            a->hops = hops;
            a->middle = middle;
            for (Arc* b = begin(in_[to]), *stop = end(in_[to]); b != stop; ++b)
                if (b->node == from) {
                    b->weight = weight;
                    b->hops = hops;
                    b->middle = middle;
                    break;
                }
        }
        return;
    }
    // Either push may move arcs_, so the pointers of the loop above are invalid from here on.
    push(out_[from], Arc{to, hops, weight, middle});
    push(in_[to], Arc{from, hops, weight, middle});
    ++remaining_arcs_;
}

void NodeContraction::keep_up(const Arc& a) {
    up_head_.push_back(a.node);
    up_weight_.push_back(a.weight);
    if (record_middles_) up_middle_.push_back(a.middle);
    max_weight_ = std::max(max_weight_, a.weight);
}

void NodeContraction::keep_down(const Arc& a) {
    down_tail_.push_back(a.node);
    down_weight_.push_back(a.weight);
    if (record_middles_) down_middle_.push_back(a.middle);
    max_weight_ = std::max(max_weight_, a.weight);
}

void NodeContraction::contract(NodeIndex v) {
    assert(!contracted(v));
    // Must come before list slices are read, because it moves them.
    compact_if_sparse();
    rank_[v] = next_rank_++;
    mark_targets(v);
    // The neighbours copied here are all uncontracted and will get higher ranks, which makes these
    // arcs upward and downward ones. Their nodes stay indices until finish().
    for (const Arc& a : outs_) keep_up(a);
    first_up_.push_back(ArcIndex(up_head_.size()));
    for (const Arc& a : ins_) keep_down(a);
    first_down_.push_back(ArcIndex(down_tail_.size()));

    // The arcs of `v` are still in its neighbours' lists here, so the search itself has to keep
    // `v` out. Without a witness, u -> v of 3 and v -> w of 4 become u -> w of 7 with middle `v`.
    // Shortcuts added for one in-arc are visible to the searches of the next.
    for (const Arc& in : ins_) {
        witness_search(v, in);
        for (std::uint32_t i = 0; i < outs_.size(); ++i)
            if (target_state_[i] != witnessed)
                add_or_lower(in.node, outs_[i].node, in.weight + outs_[i].weight, in.hops + outs_[i].hops, v);
    }
    for (const Arc& a : outs_) remove(in_[a.node], v);
    for (const Arc& a : ins_) remove(out_[a.node], v);
    // Shortcuts were already counted when added: 2 arcs in, 3 out and 4 new shortcuts change the
    // total by -1.
    remaining_arcs_ -= outs_.size() + ins_.size();
    release(out_[v]);
    release(in_[v]);
}

std::shared_ptr<const ContractionHierarchy> NodeContraction::finish() {
    auto h = std::make_shared<ContractionHierarchy>();
    // Read before the loop advances next_rank_: with 7 of 10 nodes contracted, the core starts at
    // 7 and takes ranks 7 to 9.
    h->core_first = next_rank_;
    for (NodeIndex v = 0; v < rank_.size(); ++v) {
        if (contracted(v)) continue;
        rank_[v] = next_rank_++;
        for (const Arc* a = begin(out_[v]); a != end(out_[v]); ++a) keep_up(*a);
        first_up_.push_back(ArcIndex(up_head_.size()));
        // Repeats the previous offset, giving core nodes an empty downward group; their arcs are
        // already stored once, as upward arcs of their tails.
        first_down_.push_back(ArcIndex(down_tail_.size()));
    }
    // Possible only now that every node has a rank, and necessarily before rank_ is moved out
    // below.
    for (NodeIndex& x : up_head_) x = rank_[x];
    for (NodeIndex& x : down_tail_) x = rank_[x];
    for (auto* middles : {&up_middle_, &down_middle_})
        for (NodeIndex& x : *middles)
            if (x != invalid_index) x = rank_[x];
    // memory_bytes() counts capacity, so unused slack would be both held and reported.
    for (auto* v : {&up_head_, &down_tail_, &up_middle_, &down_middle_}) v->shrink_to_fit();
    for (auto* v : {&up_weight_, &down_weight_}) v->shrink_to_fit();
    for (auto* v : {&first_up_, &first_down_}) v->shrink_to_fit();
    h->rank = std::move(rank_);
    h->first_up = std::move(first_up_);
    h->up_head = std::move(up_head_);
    h->up_weight = std::move(up_weight_);
    h->first_down = std::move(first_down_);
    h->down_tail = std::move(down_tail_);
    h->down_weight = std::move(down_weight_);
    h->up_middle = std::move(up_middle_);
    h->down_middle = std::move(down_middle_);
    h->max_weight = max_weight_;
    return h;
}

}  // namespace nodeweave
