#include "skim/cost_matrix.hpp"
#include "skim/zone_ends.hpp"

#include <algorithm>
#include <cassert>
#include <memory>
#include <mutex>
#include <utility>

#include "batch/thread_runner.hpp"
#include "hierarchy/query.hpp"

namespace nodeweave {

namespace {

// Per end column: a sweep position whose cost is the cell, or a centroid reached over its
// in-links from non-centroids (a range of the in-link plan).
struct Column {
    enum Kind : std::uint8_t { none, node, centroid } kind = none;
    std::uint32_t position = TargetSpace::absent;
    std::uint32_t first_in = 0, last_in = 0;
};

struct InLink {
    std::uint32_t position;  // of the tail
    double weight;
};

// A cell that only some starts have: a centroid end reached from a centroid start, over an
// in-link of the end from that start or an out-link of the start to that end.
struct StartCell {
    NodeIndex key;  // the start (in-links) or the end (out-links)
    std::uint32_t column;
    double weight;
    bool operator<(const StartCell& o) const { return key < o.key; }
};

// What one worker keeps from one group of rows to the next.
struct GroupScratch {
    std::vector<double> cost;  // by sweep position and lane
    std::vector<TargetSpace::Seed> seeds;
};

// Scratch for each worker, found by the workspace the runner gave it.
class ScratchPool {
public:
    GroupScratch& get(const Workspace& ws) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : entries_)
            if (entry.first == &ws) return *entry.second;
        entries_.emplace_back(&ws, std::make_unique<GroupScratch>());
        return *entries_.back().second;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<const Workspace*, std::unique_ptr<GroupScratch>>> entries_;
};

// Lowers a centroid-end cell to `cost` (-1.0 there means no cost yet).
inline void lower_cell(double& cell, double cost) {
    const double best = std::min(cell == -1.0 ? unreachable : cell, cost);
    cell = best != unreachable ? best : -1.0;
}

}  // namespace

// How this works: rows go in groups of TargetSpace::lanes, one sweep per group. The cells are
// read column by column for the whole group (one cache line per position), by the rules that
// hold for every start; then each row gets what only its start has: links between a centroid
// start and centroid ends, and 0.0 on its own id.
void ch_cost_matrix(const Snapshot& snapshot, const ContractionHierarchy& ch,
                    const std::vector<NodeId>& starts, const std::vector<NodeId>& ends,
                    unsigned workers, double* out) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    const std::size_t n = g.node_count();
    const std::size_t cols = ends.size();
    assert(ch.node_count() == n);

    // Costs are sums of at most 2n hierarchy arcs and two centroid links; only when such a
    // sum may overflow (or a weight is +inf) can a reached node cost +inf.
    double max_weight = ch.max_weight;
    for (const double x : w.centroid_out) max_weight = std::max(max_weight, x);
    for (const double x : w.centroid_in) max_weight = std::max(max_weight, x);
    const bool infinite_costs = !(4.0 * (double(n) + 2.0) * max_weight < unreachable);

    std::vector<Column> columns(cols);
    std::vector<InLink> in_links;
    std::vector<NodeIndex> in_link_tails, targets;
    std::vector<StartCell> in_from_centroid, centroid_columns;
    std::vector<std::pair<NodeId, std::uint32_t>> end_columns(cols);
    for (std::uint32_t j = 0; j < cols; ++j) {
        end_columns[j] = {ends[j], j};
        const NodeIndex e = g.index_of(ends[j]);
        if (e == invalid_index) continue;
        if (!g.centroid[e]) {
            columns[j].kind = Column::node;
            targets.push_back(e);
            continue;
        }
        // The skims' centroid-end rule: in-links that enter the end from any start are read
        // from the sweep for the whole group; the others only from their own tail as the start.
        columns[j].kind = Column::centroid;
        columns[j].first_in = std::uint32_t(in_links.size());
        for (ArcIndex a = g.centroid_first_in[e]; a < g.centroid_first_in[e + 1]; ++a) {
            const NodeIndex p = g.centroid_tail[a];
            if (!enters_centroid_end(g, p, invalid_index)) {
                in_from_centroid.push_back(StartCell{p, j, w.centroid_in[a]});
            } else {
                in_links.push_back(InLink{TargetSpace::absent, w.centroid_in[a]});
                in_link_tails.push_back(p);
                targets.push_back(p);
            }
        }
        columns[j].last_in = std::uint32_t(in_links.size());
        centroid_columns.push_back(StartCell{e, j, 0.0});
    }
    std::sort(in_from_centroid.begin(), in_from_centroid.end());
    std::sort(centroid_columns.begin(), centroid_columns.end());
    std::sort(end_columns.begin(), end_columns.end());

    const TargetSpace space(ch, targets, infinite_costs);
    for (std::size_t j = 0; j < cols; ++j)
        if (columns[j].kind == Column::node) columns[j].position = space.position(g.index_of(ends[j]));
    for (std::size_t i = 0; i < in_links.size(); ++i) in_links[i].position = space.position(in_link_tails[i]);

    constexpr std::size_t lanes = TargetSpace::lanes;
    const std::size_t groups = (starts.size() + lanes - 1) / lanes;
    ScratchPool pool;
    run_batch(groups, workers, [&](Workspace& ws, std::size_t group) {
        GroupScratch& s = pool.get(ws);
        const std::size_t first_row = group * lanes;
        const std::size_t rows = std::min(lanes, starts.size() - first_row);
        double* const group_out = out + first_row * cols;

        s.seeds.clear();
        for (std::uint32_t lane = 0; lane < rows; ++lane) {
            const NodeIndex source = g.index_of(starts[first_row + lane]);
            if (source == invalid_index) continue;
            if (!g.centroid[source]) {
                s.seeds.push_back(TargetSpace::Seed{source, lane, 0.0});
                continue;
            }
            // A centroid start leaves through its own out-links (those to other centroids
            // are cells of their own).
            for (ArcIndex a = g.centroid_first_out[source]; a < g.centroid_first_out[source + 1]; ++a)
                if (!g.centroid[g.centroid_head[a]])
                    s.seeds.push_back(TargetSpace::Seed{g.centroid_head[a], lane, w.centroid_out[a]});
        }
        s.cost.resize(space.size() * lanes);
        space.sweep(s.seeds.data(), s.seeds.size(), ws, s.cost.data());

        constexpr unsigned pairs = lanes / 2;
        const LanePair none = {-1.0, -1.0}, infinity = {unreachable, unreachable};
        for (std::size_t j = 0; j < cols; ++j) {
            const Column& c = columns[j];
            LanePair cell[pairs];
            if (c.kind == Column::node) {
                const double* const x = s.cost.data() + std::size_t(c.position) * lanes;
                for (unsigned q = 0; q < pairs; ++q) {
                    const LanePair v = load_pair(x + 2 * q);
                    cell[q] = infinite_costs ? (v == v ? v : none) : (v != infinity ? v : none);
                }
            } else if (c.kind == Column::centroid) {
                // Unreached tails give NaN or +inf, which never lower the least sum.
                for (unsigned q = 0; q < pairs; ++q) cell[q] = infinity;
                for (std::uint32_t i = c.first_in; i < c.last_in; ++i) {
                    const double* const x = s.cost.data() + std::size_t(in_links[i].position) * lanes;
                    const LanePair weight = {in_links[i].weight, in_links[i].weight};
                    for (unsigned q = 0; q < pairs; ++q) {
                        const LanePair via = load_pair(x + 2 * q) + weight;
                        cell[q] = via < cell[q] ? via : cell[q];
                    }
                }
                for (unsigned q = 0; q < pairs; ++q) cell[q] = cell[q] != infinity ? cell[q] : none;
            } else {
                for (unsigned q = 0; q < pairs; ++q) cell[q] = none;
            }
            double values[lanes];
            for (unsigned q = 0; q < pairs; ++q) store_pair(values + 2 * q, cell[q]);
            for (std::size_t lane = 0; lane < rows; ++lane) group_out[lane * cols + j] = values[lane];
        }

        for (std::size_t lane = 0; lane < rows; ++lane) {
            double* const row = group_out + lane * cols;
            const NodeId start = starts[first_row + lane];
            const NodeIndex source = g.index_of(start);
            if (source != invalid_index && g.centroid[source]) {
                auto from = std::equal_range(in_from_centroid.begin(), in_from_centroid.end(),
                                             StartCell{source, 0, 0.0});
                for (auto it = from.first; it != from.second; ++it) lower_cell(row[it->column], it->weight);
                for (ArcIndex a = g.centroid_first_out[source]; a < g.centroid_first_out[source + 1]; ++a) {
                    const NodeIndex h = g.centroid_head[a];
                    if (!g.centroid[h]) continue;
                    auto to = std::equal_range(centroid_columns.begin(), centroid_columns.end(),
                                               StartCell{h, 0, 0.0});
                    for (auto it = to.first; it != to.second; ++it) lower_cell(row[it->column], w.centroid_out[a]);
                }
            }
            auto same = std::equal_range(end_columns.begin(), end_columns.end(), std::make_pair(start, 0u),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto it = same.first; it != same.second; ++it) row[it->second] = 0.0;
        }
    });
}

}  // namespace nodeweave
