#include "loading/hierarchy_loader.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "hierarchy/query.hpp"
#include "hierarchy/unpack.hpp"
#include "skim/zone_ends.hpp"

namespace nodeweave {

namespace {

// How a node got its least cost in the current row: as the start itself, over an out-link of a
// centroid start, or over an upward or a downward arc of the hierarchy.
enum class Via : std::uint8_t { start, start_link, up, down };

// The loader's upward-search queue: a binary heap on cost alone. A row keeps the first arc that
// gives a node its least cost, so the order among equal costs decides which of two equal routes
// a load takes; this heap keeps the order loads have always had (a FrontierQueue would take
// equal costs by rank, and move volume between such routes). Seeds pushed before the first pop
// are heaped at once (std::make_heap), which orders ties otherwise than pushing one by one.
class CostHeap {
public:
    bool empty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        heaped_ = false;
    }
    void push(double cost, NodeIndex rank) {
        entries_.push_back(RankCost{rank, cost});
        if (heaped_) std::push_heap(entries_.begin(), entries_.end(), later);
    }
    RankCost pop() {
        if (!heaped_) {
            std::make_heap(entries_.begin(), entries_.end(), later);
            heaped_ = true;
        }
        std::pop_heap(entries_.begin(), entries_.end(), later);
        const RankCost e = entries_.back();
        entries_.pop_back();
        return e;
    }

private:
    static bool later(const RankCost& a, const RankCost& b) { return a.cost > b.cost; }

    std::vector<RankCost> entries_;
    bool heaped_ = false;
};

// Per-worker state of a load. The label arrays hold, per rank, one entry per lane of a sweep.
// Its `volume` (per link) gets the centroid links that starts and ends use.
struct LoadScratch : LoadSums {
    std::vector<double> up_volume;    // per upward arc of the hierarchy
    std::vector<double> down_volume;  // per downward arc

    std::vector<double> cost;
    std::vector<Via> via;
    std::vector<std::uint32_t> arc;  // the arc of `via` (none for Via::start)
    std::vector<NodeIndex> pred;     // the tree parent over an up or down arc
    CostHeap queue;

    // For one lane at a time: demand passing through each node of the row's routes, and those
    // nodes, every parent before its children.
    std::vector<double> flow;
    std::vector<std::uint32_t> mark;  // == round: on a route of the current row
    std::uint32_t round = 0;
    std::vector<NodeIndex> order, stack;

    void prepare(std::size_t nodes, std::size_t links, std::size_t up_arcs, std::size_t down_arcs) {
        used = true;
        volume.assign(links, 0.0);
        up_volume.assign(up_arcs, 0.0);
        down_volume.assign(down_arcs, 0.0);
        cost.resize(nodes * sweep_lanes);
        via.resize(nodes * sweep_lanes);
        arc.resize(nodes * sweep_lanes);
        pred.resize(nodes * sweep_lanes);
        flow.resize(nodes);
        mark.assign(nodes, 0);
    }
    void record(std::size_t at, Via how, std::uint32_t a, NodeIndex parent) {
        via[at] = how;
        arc[at] = a;
        pred[at] = parent;
    }
    void reach(std::size_t at, double c, Via how, std::uint32_t a, NodeIndex parent) {
        cost[at] = c;
        record(at, how, a, parent);
    }
    void next_row() {
        if (++round == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            round = 1;
        }
        order.clear();
    }
    // Adds `demand` at rank r in `lane`, first joining r's route to the row's route nodes.
    void add(NodeIndex r, unsigned lane, double demand) {
        for (NodeIndex x = r; mark[x] != round;) {
            mark[x] = round;
            flow[x] = 0.0;
            stack.push_back(x);
            const std::size_t at = std::size_t(x) * sweep_lanes + lane;
            if (via[at] != Via::up && via[at] != Via::down) break;  // the start, or a start link
            x = pred[at];
        }
        order.insert(order.end(), stack.rbegin(), stack.rend());
        stack.clear();
        flow[r] += demand;
    }
};

// The labels of one lane of a LoadScratch, for the upward search: a cost is lowered only by a
// strictly lower one, and the first arc to give it is kept.
struct LaneLabels {
    LoadScratch& s;
    unsigned lane;

    double cost(NodeIndex r) const { return s.cost[std::size_t(r) * sweep_lanes + lane]; }
    bool lower(NodeIndex r, double c, ArcIndex a, NodeIndex parent) { return take(r, c, Via::up, a, parent); }
    // A seed: the start itself (no out-link) or the head of a centroid start's out-link.
    bool seed(NodeIndex r, double c, ArcIndex out_link) {
        return out_link == invalid_index ? take(r, c, Via::start, out_link, invalid_index)
                                         : take(r, c, Via::start_link, out_link, invalid_index);
    }

private:
    bool take(NodeIndex r, double c, Via how, ArcIndex a, NodeIndex parent) {
        const std::size_t at = std::size_t(r) * sweep_lanes + lane;
        if (!(c < s.cost[at])) return false;
        s.reach(at, c, how, a, parent);
        return true;
    }
};

// Keeps the downward arcs a sweep chose as the tree arcs of their heads.
struct DownArcRecord {
    static constexpr bool records = true;
    LoadScratch& s;
    const ContractionHierarchy& ch;

    void operator()(std::size_t r, unsigned lane, ArcIndex a) const {
        s.record(r * sweep_lanes + lane, Via::down, a, ch.down_tail[a]);
    }
};

// The rows of one load in groups of sweep_lanes: an upward search per row and one sweep per
// group give every row's least costs and tree; then each row's demand goes up its tree onto
// the hierarchy arcs.
class GroupLoader {
public:
    GroupLoader(const LoadCells& cells, const Snapshot& snapshot, const ContractionHierarchy& ch)
        : g_(*cells.topology), w_(snapshot.w()), table_(*cells.table), cells_(cells), ch_(ch) {}

    std::size_t count() const { return (cells_.starts.size() + sweep_lanes - 1) / sweep_lanes; }
    void run(LoadScratch& s, std::size_t group) const;

private:
    void search_lane(LoadScratch& s, unsigned lane, NodeIndex source) const;
    void load_row(LoadScratch& s, std::size_t k, unsigned lane, NodeIndex source) const;
    bool load_node_end(LoadScratch& s, unsigned lane, NodeIndex end, double demand) const;
    bool load_centroid_end(LoadScratch& s, unsigned lane, NodeIndex source, NodeIndex end, double demand) const;
    void pass_up_tree(LoadScratch& s, unsigned lane) const;
    double cost_at(const LoadScratch& s, unsigned lane, NodeIndex v) const {
        return s.cost[std::size_t(ch_.rank[v]) * sweep_lanes + lane];
    }

    const Topology& g_;
    const Weights& w_;
    const LinkTable& table_;
    const LoadCells& cells_;
    const ContractionHierarchy& ch_;
};

void GroupLoader::run(LoadScratch& s, std::size_t group) const {
    const std::size_t first_row = group * sweep_lanes;
    const unsigned rows = unsigned(std::min<std::size_t>(sweep_lanes, cells_.starts.size() - first_row));
    std::fill(s.cost.begin(), s.cost.end(), unreachable);
    NodeIndex sources[sweep_lanes];
    for (unsigned lane = 0; lane < rows; ++lane) {
        sources[lane] = g_.index_of(cells_.starts[first_row + lane]);
        // An unregistered id reaches only itself.
        if (sources[lane] != invalid_index) search_lane(s, lane, sources[lane]);
    }
    downward_sweep<false>(downward_arcs(ch_), s.cost.data(), DownArcRecord{s, ch_});
    for (unsigned lane = 0; lane < rows; ++lane) load_row(s, first_row + lane, lane, sources[lane]);
}

void GroupLoader::search_lane(LoadScratch& s, unsigned lane, NodeIndex source) const {
    LaneLabels labels{s, lane};
    s.queue.clear();
    for_each_start_seed(g_, w_, source, [&](NodeIndex v, double c, ArcIndex out_link) {
        if (labels.seed(ch_.rank[v], c, out_link)) s.queue.push(c, ch_.rank[v]);
    });
    upward_search(ch_, s.queue, labels);
}

// The costs, centroid links and route nodes of row k, after its group's sweep.
void GroupLoader::load_row(LoadScratch& s, std::size_t k, unsigned lane, NodeIndex source) const {
    const SkimEnds& ends = cells_.ends;
    const NodeId start = cells_.starts[k];
    const double* const demand = cells_.demand + k * ends.size();
    s.next_row();
    for (std::size_t j = 0; j < ends.size(); ++j) {
        const double d = demand[j];
        if (!(d > 0.0) || ends.ids[j] == start) continue;  // start == end: cost 0.0, no link
        const NodeIndex e = ends.node[j];
        const bool routed = source != invalid_index && e != invalid_index &&
                            (ends.centroid[j] ? load_centroid_end(s, lane, source, e, d) : load_node_end(s, lane, e, d));
        if (routed) continue;
        ++s.unreachable_pairs;  // no route (an unregistered start or end reaches only itself)
        s.unreachable_demand += d;
    }
    pass_up_tree(s, lane);
}

bool GroupLoader::load_node_end(LoadScratch& s, unsigned lane, NodeIndex end, double demand) const {
    const double c = cost_at(s, lane, end);
    if (c == unreachable) return false;
    s.total_cost += demand * c;
    s.add(ch_.rank[end], lane, demand);
    return true;
}

// The skims' rule; the direct link is the least of a centroid start's own links to the end.
bool GroupLoader::load_centroid_end(LoadScratch& s, unsigned lane, NodeIndex source, NodeIndex end,
                                    double demand) const {
    double direct = unreachable;
    ArcIndex direct_arc = invalid_index;
    if (g_.centroid[source])
        for (ArcIndex a = g_.centroid_first_out[source]; a < g_.centroid_first_out[source + 1]; ++a)
            if (g_.centroid_head[a] == end && w_.centroid_out[a] < direct) {
                direct = w_.centroid_out[a];
                direct_arc = a;
            }
    const auto cost_of = [&](NodeIndex v) { return v == source ? 0.0 : cost_at(s, lane, v); };
    const CentroidEntry entry = centroid_entry(g_, w_, end, source, direct, cost_of);
    if (entry.cost == unreachable) return false;
    s.total_cost += demand * entry.cost;
    if (entry.in_arc == invalid_index) {
        s.volume[table_.centroid_out_row[direct_arc]] += demand;
    } else {
        s.volume[table_.centroid_in_row[entry.in_arc]] += demand;
        if (entry.pred != source) s.add(ch_.rank[entry.pred], lane, demand);
    }
    return true;
}

// Children before parents: each node's flow is complete when it is passed up.
void GroupLoader::pass_up_tree(LoadScratch& s, unsigned lane) const {
    for (std::size_t i = s.order.size(); i-- > 0;) {
        const NodeIndex x = s.order[i];
        const std::size_t at = std::size_t(x) * sweep_lanes + lane;
        const double f = s.flow[x];
        switch (s.via[at]) {
            case Via::up:
                s.up_volume[s.arc[at]] += f;
                s.flow[s.pred[at]] += f;
                break;
            case Via::down:
                s.down_volume[s.arc[at]] += f;
                s.flow[s.pred[at]] += f;
                break;
            case Via::start_link:
                s.volume[table_.centroid_out_row[s.arc[at]]] += f;
                break;
            case Via::start:
                break;
        }
    }
}

// Passes the volumes of shortcuts down to the arcs they stand for, highest middle first, then
// those of input arcs onto their links.
void unpack(const Topology& g, const LinkTable& table, const ContractionHierarchy& ch, std::vector<double>& up_volume,
            std::vector<double>& down_volume, std::vector<double>& volume) {
    const std::size_t n = ch.node_count();
    std::vector<NodeIndex> up_tail, down_head, node_of_rank(n);
    for (NodeIndex v = 0; v < n; ++v) node_of_rank[ch.rank[v]] = v;
    arc_ends(ch, up_tail, down_head);
    // Shortcuts by middle rank; an entry is an up arc index, or a down arc index + up count.
    const std::size_t up_count = ch.up_head.size();
    std::vector<std::uint32_t> first(n + 1, 0), shortcuts;
    for (const NodeIndex m : ch.up_middle)
        if (m != invalid_index) ++first[m + 1];
    for (const NodeIndex m : ch.down_middle)
        if (m != invalid_index) ++first[m + 1];
    for (std::size_t r = 0; r < n; ++r) first[r + 1] += first[r];
    shortcuts.resize(first[n]);
    {
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < up_count; ++i)
            if (ch.up_middle[i] != invalid_index) shortcuts[next[ch.up_middle[i]]++] = std::uint32_t(i);
        for (std::size_t i = 0; i < ch.down_tail.size(); ++i)
            if (ch.down_middle[i] != invalid_index) shortcuts[next[ch.down_middle[i]]++] = std::uint32_t(up_count + i);
    }
    for (std::size_t m = n; m-- > 0;) {
        for (std::uint32_t k = first[m]; k < first[m + 1]; ++k) {
            const std::uint32_t s = shortcuts[k];
            const bool up = s < up_count;
            const double v = up ? up_volume[s] : down_volume[s - up_count];
            if (v == 0.0) continue;
            const NodeIndex tail = up ? up_tail[s] : ch.down_tail[s - up_count];
            const NodeIndex head = up ? ch.up_head[s] : down_head[s - up_count];
            bool down_found = false, up_found = false;
            for (ArcIndex i = ch.first_down[m]; i < ch.first_down[m + 1] && !down_found; ++i)
                if (ch.down_tail[i] == tail) {
                    down_volume[i] += v;
                    down_found = true;
                }
            for (ArcIndex i = ch.first_up[m]; i < ch.first_up[m + 1] && !up_found; ++i)
                if (ch.up_head[i] == head) {
                    up_volume[i] += v;
                    up_found = true;
                }
            if (!down_found || !up_found) throw std::logic_error("a shortcut without its two arcs");
        }
    }
    for (std::size_t i = 0; i < up_count; ++i)
        if (ch.up_middle[i] == invalid_index && up_volume[i] != 0.0)
            volume[table.arc_row[topology_arc(g, node_of_rank[up_tail[i]], node_of_rank[ch.up_head[i]])]] +=
                up_volume[i];
    for (std::size_t i = 0; i < ch.down_tail.size(); ++i)
        if (ch.down_middle[i] == invalid_index && down_volume[i] != 0.0)
            volume[table.arc_row[topology_arc(g, node_of_rank[ch.down_tail[i]], node_of_rank[down_head[i]])]] +=
                down_volume[i];
}

// Adds the workers' parts in worker order.
void add_parts(const std::vector<LoadScratch>& scratch, DemandLoad& out, std::vector<double>& up_volume,
               std::vector<double>& down_volume) {
    for (const LoadScratch& s : scratch) {
        if (!s.used) continue;
        s.add_to(out);
        for (std::size_t i = 0; i < up_volume.size(); ++i) up_volume[i] += s.up_volume[i];
        for (std::size_t i = 0; i < down_volume.size(); ++i) down_volume[i] += s.down_volume[i];
    }
}

}  // namespace

DemandLoad HierarchyLoader::load(const Snapshot& snapshot, const ContractionHierarchy& ch, unsigned workers,
                                 const StopRequest& stop) const {
    assert(snapshot.topology == cells_.topology);
    const Topology& g = *cells_.topology;
    const LinkTable& table = *cells_.table;
    if (ch.node_count() != g.node_count() || ch.up_middle.size() != ch.up_head.size() ||
        ch.down_middle.size() != ch.down_tail.size())
        throw std::logic_error("the hierarchy must belong to the topology and name its shortcuts' middles");
    if (workers == 0) workers = 1;
    std::vector<LoadScratch> scratch(workers);
    const auto make_scratch = [&](std::size_t k) -> LoadScratch& {
        scratch[k].prepare(g.node_count(), table.size(), ch.up_head.size(), ch.down_tail.size());
        return scratch[k];
    };
    const GroupLoader groups(cells_, snapshot, ch);

    DemandLoad out;
    out.complete = run_worker_rows(groups.count(), workers, stop, make_scratch,
                                   [&](LoadScratch& s, Workspace&, std::size_t group) { groups.run(s, group); });
    out.volume.assign(table.size(), 0.0);
    std::vector<double> up_volume(ch.up_head.size(), 0.0), down_volume(ch.down_tail.size(), 0.0);
    add_parts(scratch, out, up_volume, down_volume);
    unpack(g, table, ch, up_volume, down_volume, out.volume);
    return out;
}

}  // namespace nodeweave
