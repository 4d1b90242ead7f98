#include "skim/pair_costs.hpp"

#include <algorithm>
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
#include "engine/frontier_queue.hpp"
#include "engine/workspace.hpp"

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

}  // namespace

void pair_costs(const Snapshot& snapshot, const NodeId* starts, const NodeId* ends, std::size_t count,
                double cut_off, unsigned workers, double* out, Workspace* own) {
    const Topology& g = snapshot.topo();
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many pairs");
    // Pairs in order of start id (input order within a start); a group is one start's run.
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    // Millions of pairs take a while to sort: cancel points in the comparisons and the grouping.
    CancelPoint cancel(1u << 16);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        cancel.step();
        return starts[a] < starts[b];
    });
    std::vector<std::size_t> group_first;
    for (std::size_t k = 0; k < count; ++k) {
        cancel.step();
        if (k == 0 || starts[order[k]] != starts[order[k - 1]]) group_first.push_back(k);
    }
    group_first.push_back(count);

    FlagPool pool(g.node_count());
    auto search_group = [&](Workspace& ws, std::size_t group) {
        const std::size_t first = group_first[group], last = group_first[group + 1];
        const NodeId start_id = starts[order[first]];
        const NodeIndex source = g.index_of(start_id);

        // Cells known without a search; the rest need the ends' nodes settled.
        std::vector<NodeIndex> marked;
        bool search = false;
        CancelPoint pair_cancel(1u << 14);  // one start may have millions of pairs
        for (std::size_t k = first; k < last; ++k) {
            pair_cancel.step();
            const std::uint32_t i = order[k];
            out[i] = -1.0;
            if (ends[i] == start_id) {
                out[i] = 0.0;
                continue;
            }
            const NodeIndex e = g.index_of(ends[i]);
            if (source == invalid_index || e == invalid_index) continue;  // reached from nowhere
            search = true;
            if (!g.centroid[e]) {
                marked.push_back(e);
                continue;
            }
            for (ArcIndex a = g.centroid_first_in[e]; a < g.centroid_first_in[e + 1]; ++a)
                if (enters_centroid_end(g, g.centroid_tail[a], source)) marked.push_back(g.centroid_tail[a]);
        }
        if (!search) return;

        std::unique_ptr<std::uint8_t[]> needed = pool.take();
        std::size_t needed_count = 0;
        for (const NodeIndex v : marked)
            if (!needed[v]) {
                needed[v] = 1;
                ++needed_count;
            }
        const NodeIndex open_centroid = g.centroid[source] ? source : invalid_index;
        if (needed_count > 0) {
            dijkstra_costs(snapshot, source, cut_off, open_centroid, needed.get(), needed_count, ws);
        } else {
            // Only centroid ends reached over a link kept at this start alone: the search has
            // nothing to settle, and everything it can tell is known once the start is expanded.
            SearchSpec spec;
            spec.sources = {source};
            spec.cut_off = cut_off;
            spec.open_centroid = open_centroid;
            spec.stop_key = frontier_key(0.0, source) + 1;
            dijkstra(snapshot, spec, ws);
        }
        for (const NodeIndex v : marked) needed[v] = 0;
        pool.give(std::move(needed));

        for (std::size_t k = first; k < last; ++k) {
            pair_cancel.step();
            const std::uint32_t i = order[k];
            if (ends[i] == start_id) continue;
            const NodeIndex e = g.index_of(ends[i]);
            if (e == invalid_index) continue;
            if (!g.centroid[e]) {
                if (ws.is_reached(e)) out[i] = ws.cost(e);
            } else {
                const double cost = centroid_end_cost(snapshot, ws, e, source);
                if (cost != unreachable) out[i] = cost;
            }
        }
    };
    const std::size_t groups = group_first.size() - 1;
    if (workers <= 1 && own) {
        for (std::size_t group = 0; group < groups; ++group) search_group(*own, group);
        return;
    }
    run_batch(groups, workers, search_group);
}

}  // namespace nodeweave
