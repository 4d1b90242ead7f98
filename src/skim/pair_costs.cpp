#include "skim/pair_costs.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <numeric>

#include "skim/zone_ends.hpp"
#include "batch/thread_runner.hpp"
#include "engine/cancel.hpp"
#include "engine/dijkstra.hpp"
#include "engine/workspace.hpp"
#include "hierarchy/query.hpp"
#include "skim/cut_off.hpp"

namespace nodeweave {

namespace {

// Per-node "needed" flags, one array per worker, handed out and back around each search.
// Each search sets only the flags of its own ends and clears them afterwards.
class FlagPool {
public:
    explicit FlagPool(std::size_t size) : size_(size) {}
    std::unique_ptr<std::uint8_t[]> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size_]());
        auto flags = std::move(free_.back());
        free_.pop_back();
        return flags;
    }
    void give(std::unique_ptr<std::uint8_t[]> flags) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(flags));
    }

private:
    std::size_t size_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<std::uint8_t[]>> free_;
};

// Pair indices in order of start id, input order within a start.
std::vector<std::uint32_t> order_by_start(const NodeId* starts, std::size_t count, CancelPoint& cancel) {
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        cancel.step();
        return starts[a] < starts[b];
    });
    return order;
}

// Where each start's run begins in `order`, and then order.size().
std::vector<std::size_t> group_firsts(const NodeId* starts, const std::vector<std::uint32_t>& order,
                                      CancelPoint& cancel) {
    const std::size_t count = order.size();
    std::vector<std::size_t> group_first;
    for (std::size_t k = 0; k < count; ++k) {
        cancel.step();
        if (k == 0 || starts[order[k]] != starts[order[k - 1]]) group_first.push_back(k);
    }
    group_first.push_back(count);
    return group_first;
}

// One search per group of pairs that share a start; groups may run on several workers at once.
class GroupSearch {
public:
    GroupSearch(const Snapshot& snapshot, const NodeId* starts, const NodeId* ends,
                const std::vector<std::uint32_t>& order, const std::vector<std::size_t>& group_first,
                double cut_off, double* out)
        : snapshot_(snapshot), g_(snapshot.topo()), starts_(starts), ends_(ends), order_(order),
          group_first_(group_first), cut_off_(cut_off), out_(out), pool_(g_.node_count()) {}

    void run(Workspace& ws, std::size_t index) {
        Group group;
        group.first = group_first_[index];
        group.last = group_first_[index + 1];
        group.start_id = starts_[order_[group.first]];
        group.source = g_.index_of(group.start_id);
        std::vector<NodeIndex> marked;
        CancelPoint pair_cancel(1u << 14);  // one start may have millions of pairs
        if (!mark_ends(group, marked, pair_cancel)) return;
        settle(ws, group.source, marked);
        read_costs(ws, group, pair_cancel);
    }

private:
    struct Group {
        std::size_t first, last;  // the group's range in order_
        NodeId start_id;
        NodeIndex source;
    };

    // Writes the cells known without a search and lists the nodes that the others read
    // (repeats allowed); false when no cell needs a search.
    bool mark_ends(const Group& group, std::vector<NodeIndex>& marked, CancelPoint& pair_cancel) {
        bool search = false;
        for (std::size_t k = group.first; k < group.last; ++k) {
            pair_cancel.step();
            const std::uint32_t i = order_[k];
            out_[i] = -1.0;
            if (ends_[i] == group.start_id) {
                out_[i] = 0.0;
                continue;
            }
            const NodeIndex e = g_.index_of(ends_[i]);
            if (group.source == invalid_index || e == invalid_index) continue;  // reached from nowhere
            search = true;
            if (!g_.centroid[e]) {
                marked.push_back(e);
                continue;
            }
            for (ArcIndex a = g_.centroid_first_in[e]; a < g_.centroid_first_in[e + 1]; ++a)
                if (enters_centroid_end(g_, g_.centroid_tail[a], group.source)) marked.push_back(g_.centroid_tail[a]);
        }
        return search;
    }

    // Searches from `source` until every marked node is settled.
    void settle(Workspace& ws, NodeIndex source, const std::vector<NodeIndex>& marked) {
        std::unique_ptr<std::uint8_t[]> needed = pool_.take();
        std::size_t needed_count = 0;
        for (const NodeIndex v : marked)
            if (!needed[v]) {
                needed[v] = 1;
                ++needed_count;
            }
        // With nothing marked (only centroid ends reached over a link kept at this start alone),
        // or only the start itself, the search ends once the start's out-links are followed.
        const NodeIndex open_centroid = g_.centroid[source] ? source : invalid_index;
        dijkstra_costs(snapshot_, source, cut_off_, open_centroid, needed.get(), needed_count, ws);
        for (const NodeIndex v : marked) needed[v] = 0;
        pool_.give(std::move(needed));
    }

    // Writes the cells the search found a cost for.
    void read_costs(const Workspace& ws, const Group& group, CancelPoint& pair_cancel) {
        for (std::size_t k = group.first; k < group.last; ++k) {
            pair_cancel.step();
            const std::uint32_t i = order_[k];
            if (ends_[i] == group.start_id) continue;
            const NodeIndex e = g_.index_of(ends_[i]);
            if (e == invalid_index) continue;
            if (!g_.centroid[e]) {
                if (ws.is_reached(e)) out_[i] = ws.cost(e);
            } else {
                const double cost = centroid_end_cost(snapshot_, ws, e, group.source);
                if (cost != unreachable) out_[i] = cost;
            }
        }
    }

    const Snapshot& snapshot_;
    const Topology& g_;
    const NodeId* starts_;
    const NodeId* ends_;
    const std::vector<std::uint32_t>& order_;
    const std::vector<std::size_t>& group_first_;
    double cut_off_;
    double* out_;
    FlagPool pool_;
};

// Scratch that a worker keeps besides the runner's workspace, found by that workspace.
class BackwardPool {
public:
    Workspace& get(const Workspace& ws) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : entries_)
            if (entry.first == &ws) return *entry.second;
        entries_.emplace_back(&ws, std::make_unique<Workspace>());
        return *entries_.back().second;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<const Workspace*, std::unique_ptr<Workspace>>> entries_;
};

// The groups of pairs that share a start, on a contraction hierarchy: the start's upward
// search, then the cost of each node an end reads, as a search with the cut-off would leave it
// (skim/cut_off.hpp).
class HierarchyGroups {
public:
    HierarchyGroups(const Snapshot& snapshot, const ContractionHierarchy& ch, const NodeId* starts,
                    const NodeId* ends, const std::vector<std::uint32_t>& order,
                    const std::vector<std::size_t>& group_first, double cut_off, const InArcs* in, double* out)
        : g_(snapshot.topo()), w_(snapshot.w()), ch_(ch), starts_(starts), ends_(ends), order_(order),
          group_first_(group_first), cut_off_(cut_off), in_(in), out_(out) {}

    void run(Workspace& forward, Workspace& backward, std::size_t index) const {
        const std::size_t first = group_first_[index], last = group_first_[index + 1];
        const NodeId start_id = starts_[order_[first]];
        const NodeIndex source = g_.index_of(start_id);
        CancelPoint pair_cancel(1u << 14);  // one start may have millions of pairs
        bool search = false;
        for (std::size_t k = first; k < last; ++k) {
            pair_cancel.step();
            const std::uint32_t i = order_[k];
            out_[i] = ends_[i] == start_id ? 0.0 : -1.0;
            search = search || (ends_[i] != start_id && source != invalid_index &&
                                g_.index_of(ends_[i]) != invalid_index);  // else reached from nowhere
        }
        if (!search) return;
        cancel_point();
        if (last - first == 1 && !limits(cut_off_)) {
            // One pair: both searches at once, each stopping early. A centroid end reads the
            // in-link tails: those take the upward search kept for several nodes below.
            const std::uint32_t i = order_[first];
            const NodeIndex e = g_.index_of(ends_[i]);
            if (!g_.centroid[e]) {
                const PointDistances::Reach r = PointDistances::between(ch_, g_, w_, source, e, forward, backward);
                if (r.reached) out_[i] = r.cost;
                return;
            }
        }
        PointDistances dist;
        dist.start(ch_, g_, w_, source, forward);
        const Row row{dist, backward, source};
        for (std::size_t k = first; k < last; ++k) {
            pair_cancel.step();
            const std::uint32_t i = order_[k];
            if (ends_[i] == start_id) continue;
            const NodeIndex e = g_.index_of(ends_[i]);
            if (e == invalid_index) continue;
            if (!g_.centroid[e]) {
                const PointDistances::Reach r = label(row, e);
                if (r.reached) out_[i] = r.cost;
            } else {
                const double cost = centroid_cost(row, e);
                if (cost != unreachable) out_[i] = cost;
            }
        }
    }

private:
    struct Row {
        const PointDistances& dist;
        Workspace& backward;
        NodeIndex source;
    };

    // Whether the start is expanded: its cost 0.0 is within the cut-off.
    bool start_expanded() const { return !(0.0 > cut_off_); }

    // The cost a search from the row's start with the cut-off leaves at node v.
    PointDistances::Reach label(const Row& row, NodeIndex v) const {
        if (v == row.source) return {true, 0.0};
        const PointDistances::Reach d = row.dist.to(v, row.backward);
        if (!d.reached || !limits(cut_off_) || d.cost <= cut_off_) return d;
        PointDistances::Reach best;
        const auto take = [&best](double c) {
            if (!best.reached || c < best.cost) best = {true, c};
        };
        if (g_.centroid[row.source] && start_expanded())
            for (ArcIndex a = g_.centroid_first_out[row.source]; a < g_.centroid_first_out[row.source + 1]; ++a)
                if (g_.centroid_head[a] == v) take(w_.centroid_out[a]);
        for (ArcIndex k = in_->first[v]; k < in_->first[v + 1]; ++k) {
            const NodeIndex u = in_->tail[k];
            const PointDistances::Reach du = u == row.source ? PointDistances::Reach{true, 0.0} : row.dist.to(u, row.backward);
            if (du.reached && du.cost <= cut_off_) take(du.cost + w_.arc[in_->arc[k]]);
        }
        return best;
    }

    // A centroid end by the skims' rule; the direct link is the end reached by the start's own
    // out-links, when the start is expanded.
    double centroid_cost(const Row& row, NodeIndex end) const {
        double direct = unreachable;
        bool direct_reached = false;
        if (g_.centroid[row.source] && start_expanded())
            for (ArcIndex a = g_.centroid_first_out[row.source]; a < g_.centroid_first_out[row.source + 1]; ++a)
                if (g_.centroid_head[a] == end && (!direct_reached || w_.centroid_out[a] < direct)) {
                    direct = w_.centroid_out[a];
                    direct_reached = true;
                }
        const auto cost_of = [&](NodeIndex p) {
            const PointDistances::Reach r = label(row, p);
            return r.reached ? r.cost : unreachable;
        };
        double best = unreachable;
        for_each_centroid_entry(g_, w_, end, row.source, direct, cost_of, [&](NodeIndex, ArcIndex, double cost) {
            if (cost < best) best = cost;
        });
        return best;
    }

    const Topology& g_;
    const Weights& w_;
    const ContractionHierarchy& ch_;
    const NodeId* starts_;
    const NodeId* ends_;
    const std::vector<std::uint32_t>& order_;
    const std::vector<std::size_t>& group_first_;
    double cut_off_;
    const InArcs* in_;
    double* out_;
};

}  // namespace

void pair_costs(const Snapshot& snapshot, const NodeId* starts, const NodeId* ends, std::size_t count,
                double cut_off, unsigned workers, double* out, Workspace* own) {
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many pairs");
    // Millions of pairs take a while to sort: cancel points in the comparisons and the grouping.
    CancelPoint cancel(1u << 16);
    const std::vector<std::uint32_t> order = order_by_start(starts, count, cancel);
    const std::vector<std::size_t> group_first = group_firsts(starts, order, cancel);
    GroupSearch search(snapshot, starts, ends, order, group_first, cut_off, out);
    const std::size_t groups = group_first.size() - 1;
    if (workers <= 1 && own) {
        for (std::size_t group = 0; group < groups; ++group) search.run(*own, group);
        return;
    }
    run_batch(groups, workers, [&](Workspace& ws, std::size_t group) { search.run(ws, group); });
}

void hierarchy_pair_costs(const Snapshot& snapshot, const ContractionHierarchy& ch, const NodeId* starts,
                          const NodeId* ends, std::size_t count, double cut_off, unsigned workers, double* out,
                          Workspace* own) {
    assert(ch.node_count() == snapshot.topo().node_count());
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many pairs");
    CancelPoint cancel(1u << 16);
    const std::vector<std::uint32_t> order = order_by_start(starts, count, cancel);
    const std::vector<std::size_t> group_first = group_firsts(starts, order, cancel);
    std::unique_ptr<const InArcs> in;
    if (limits(cut_off)) in = std::make_unique<const InArcs>(snapshot.topo());
    const HierarchyGroups search(snapshot, ch, starts, ends, order, group_first, cut_off, in.get(), out);
    const std::size_t groups = group_first.size() - 1;
    if (workers <= 1 && own) {
        Workspace backward;
        for (std::size_t group = 0; group < groups; ++group) {
            cancel_point();
            search.run(*own, backward, group);
        }
        return;
    }
    BackwardPool pool;
    run_batch(groups, workers, [&](Workspace& ws, std::size_t group) { search.run(ws, pool.get(ws), group); });
}

}  // namespace nodeweave
