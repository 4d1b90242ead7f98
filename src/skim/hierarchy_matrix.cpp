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

constexpr unsigned pairs = sweep_lanes / 2;

// Per end column: a sweep position whose cost is the cell, or a centroid reached over its
// in-links from non-centroids (a range of the in-link plan).
struct Column {
    enum Kind : std::uint8_t { none, node, centroid } kind = none;
    std::uint32_t position = TargetSpace::absent;
    std::uint32_t first_in = 0, last_in = 0;
};

struct InLink {
    NodeIndex tail;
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

// How the end columns are read: from the sweep for every start of a group, then per start.
struct ColumnPlan {
    std::vector<Column> columns;
    std::vector<InLink> in_links;
    std::vector<NodeIndex> targets;                             // the nodes the sweep must reach
    std::vector<StartCell> in_from_centroid;                    // by start
    std::vector<StartCell> centroid_columns;                    // by end
    std::vector<std::pair<NodeId, std::uint32_t>> end_columns;  // by id

    ColumnPlan(const Topology& g, const Weights& w, const std::vector<NodeId>& ends);
    // Where the sweep of `space` (built on `targets`) leaves each cost the columns read.
    void place(const Topology& g, const std::vector<NodeId>& ends, const TargetSpace& space);
};

ColumnPlan::ColumnPlan(const Topology& g, const Weights& w, const std::vector<NodeId>& ends)
    : columns(ends.size()), end_columns(ends.size()) {
    for (std::uint32_t j = 0; j < ends.size(); ++j) {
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
                in_links.push_back(InLink{p, TargetSpace::absent, w.centroid_in[a]});
                targets.push_back(p);
            }
        }
        columns[j].last_in = std::uint32_t(in_links.size());
        centroid_columns.push_back(StartCell{e, j, 0.0});
    }
    std::sort(in_from_centroid.begin(), in_from_centroid.end());
    std::sort(centroid_columns.begin(), centroid_columns.end());
    std::sort(end_columns.begin(), end_columns.end());
}

void ColumnPlan::place(const Topology& g, const std::vector<NodeId>& ends, const TargetSpace& space) {
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (columns[j].kind == Column::node) columns[j].position = space.position(g.index_of(ends[j]));
    for (InLink& link : in_links) link.position = space.position(link.tail);
}

// One worker's buffers, kept from one group of rows to the next.
struct SweepBuffers {
    std::vector<double> cost;  // by sweep position and lane
    std::vector<TargetSpace::Seed> seeds;
};

// Buffers for each worker, found by the workspace the runner gave it.
class BufferPool {
public:
    SweepBuffers& get(const Workspace& ws) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : entries_)
            if (entry.first == &ws) return *entry.second;
        entries_.emplace_back(&ws, std::make_unique<SweepBuffers>());
        return *entries_.back().second;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<const Workspace*, std::unique_ptr<SweepBuffers>>> entries_;
};

// Lowers a centroid-end cell to `cost` (-1.0 there means no cost yet).
inline void lower_cell(double& cell, double cost) {
    const double best = std::min(cell == -1.0 ? unreachable : cell, cost);
    cell = best != unreachable ? best : -1.0;
}

// The rows of one matrix, in groups of sweep_lanes: one sweep per group.
class MatrixGroups {
public:
    MatrixGroups(const Snapshot& snapshot, const ColumnPlan& plan, const TargetSpace& space,
                 const std::vector<NodeId>& starts, bool infinite_costs, double* out)
        : g_(snapshot.topo()), w_(snapshot.w()), plan_(plan), space_(space), starts_(starts),
          cols_(plan.columns.size()), infinite_costs_(infinite_costs), out_(out) {}

    std::size_t count() const { return (starts_.size() + sweep_lanes - 1) / sweep_lanes; }
    void run(std::size_t group, Workspace& ws, SweepBuffers& b) const;

private:
    void seed(std::size_t first_row, std::size_t rows, std::vector<TargetSpace::Seed>& seeds) const;
    void read_node(const Column& c, const double* cost, LanePair* cell) const;
    void read_centroid(const Column& c, const double* cost, LanePair* cell) const;
    void add_own_cells(NodeId start, double* row) const;

    const Topology& g_;
    const Weights& w_;
    const ColumnPlan& plan_;
    const TargetSpace& space_;
    const std::vector<NodeId>& starts_;
    std::size_t cols_;
    bool infinite_costs_;
    double* out_;
};

// How this works: the cells are read column by column for the whole group (one cache line per
// position), by the rules that hold for every start; then each row gets what only its start
// has: links between a centroid start and centroid ends, and 0.0 on its own id.
void MatrixGroups::run(std::size_t group, Workspace& ws, SweepBuffers& b) const {
    const std::size_t first_row = group * sweep_lanes;
    const std::size_t rows = std::min<std::size_t>(sweep_lanes, starts_.size() - first_row);
    double* const group_out = out_ + first_row * cols_;
    seed(first_row, rows, b.seeds);
    b.cost.resize(space_.size() * sweep_lanes);
    space_.sweep(b.seeds.data(), b.seeds.size(), ws, b.cost.data());

    for (std::size_t j = 0; j < cols_; ++j) {
        const Column& c = plan_.columns[j];
        LanePair cell[pairs];
        if (c.kind == Column::node) read_node(c, b.cost.data(), cell);
        else if (c.kind == Column::centroid) read_centroid(c, b.cost.data(), cell);
        else for (unsigned q = 0; q < pairs; ++q) cell[q] = LanePair{-1.0, -1.0};
        double values[sweep_lanes];
        for (unsigned q = 0; q < pairs; ++q) store_pair(values + 2 * q, cell[q]);
        for (std::size_t lane = 0; lane < rows; ++lane) group_out[lane * cols_ + j] = values[lane];
    }
    for (std::size_t lane = 0; lane < rows; ++lane) add_own_cells(starts_[first_row + lane], group_out + lane * cols_);
}

void MatrixGroups::seed(std::size_t first_row, std::size_t rows, std::vector<TargetSpace::Seed>& seeds) const {
    seeds.clear();
    for (std::uint32_t lane = 0; lane < rows; ++lane) {
        const NodeIndex source = g_.index_of(starts_[first_row + lane]);
        if (source == invalid_index) continue;
        for_each_start_seed(g_, w_, source, [&](NodeIndex v, double cost, ArcIndex) {
            seeds.push_back(TargetSpace::Seed{v, lane, cost});
        });
    }
}

// A node end: its swept cost, -1.0 where not reached.
void MatrixGroups::read_node(const Column& c, const double* cost, LanePair* cell) const {
    const LanePair none = {-1.0, -1.0}, infinity = {unreachable, unreachable};
    const double* const x = cost + std::size_t(c.position) * sweep_lanes;
    for (unsigned q = 0; q < pairs; ++q) {
        const LanePair v = load_pair(x + 2 * q);
        cell[q] = infinite_costs_ ? (v == v ? v : none) : (v != infinity ? v : none);
    }
}

// A centroid end: the least sum over its in-links read from the sweep, -1.0 where none.
void MatrixGroups::read_centroid(const Column& c, const double* cost, LanePair* cell) const {
    const LanePair none = {-1.0, -1.0}, infinity = {unreachable, unreachable};
    // Unreached tails give NaN or +inf, which never lower the least sum.
    for (unsigned q = 0; q < pairs; ++q) cell[q] = infinity;
    for (std::uint32_t i = c.first_in; i < c.last_in; ++i) {
        const InLink& link = plan_.in_links[i];
        const double* const x = cost + std::size_t(link.position) * sweep_lanes;
        const LanePair weight = {link.weight, link.weight};
        for (unsigned q = 0; q < pairs; ++q) {
            const LanePair via = load_pair(x + 2 * q) + weight;
            cell[q] = via < cell[q] ? via : cell[q];
        }
    }
    for (unsigned q = 0; q < pairs; ++q) cell[q] = cell[q] != infinity ? cell[q] : none;
}

// The cells of `row` that only its start has.
void MatrixGroups::add_own_cells(NodeId start, double* row) const {
    const NodeIndex source = g_.index_of(start);
    if (source != invalid_index && g_.centroid[source]) {
        const auto from = std::equal_range(plan_.in_from_centroid.begin(), plan_.in_from_centroid.end(),
                                           StartCell{source, 0, 0.0});
        for (auto it = from.first; it != from.second; ++it) lower_cell(row[it->column], it->weight);
        for (ArcIndex a = g_.centroid_first_out[source]; a < g_.centroid_first_out[source + 1]; ++a) {
            const NodeIndex h = g_.centroid_head[a];
            if (!g_.centroid[h]) continue;
            const auto to = std::equal_range(plan_.centroid_columns.begin(), plan_.centroid_columns.end(),
                                             StartCell{h, 0, 0.0});
            for (auto it = to.first; it != to.second; ++it) lower_cell(row[it->column], w_.centroid_out[a]);
        }
    }
    const auto same = std::equal_range(plan_.end_columns.begin(), plan_.end_columns.end(), std::make_pair(start, 0u),
                                       [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = same.first; it != same.second; ++it) row[it->second] = 0.0;
}

}  // namespace

void hierarchy_cost_matrix(const Snapshot& snapshot, const ContractionHierarchy& ch,
                    const std::vector<NodeId>& starts, const std::vector<NodeId>& ends,
                    unsigned workers, double* out) {
    const Topology& g = snapshot.topo();
    assert(ch.node_count() == g.node_count());
    const bool infinite_costs = may_cost_infinity(ch, snapshot.w());
    ColumnPlan plan(g, snapshot.w(), ends);
    const TargetSpace space(ch, plan.targets, infinite_costs);
    plan.place(g, ends, space);

    const MatrixGroups groups(snapshot, plan, space, starts, infinite_costs, out);
    BufferPool pool;
    run_batch(groups.count(), workers,
              [&](Workspace& ws, std::size_t group) { groups.run(group, ws, pool.get(ws)); });
}

}  // namespace nodeweave
