#include "loading/hierarchy_loader.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "skim/zone_ends.hpp"

namespace nodeweave {

namespace {

// How a node got its least cost in the current row: as the start itself, over an out-link of a
// centroid start, or over an upward or a downward arc of the hierarchy.
enum class Via : std::uint8_t { start, start_link, up, down };

struct HeapEntry {
    double cost;
    NodeIndex rank;
};

// Rows go in groups of `lanes`: one sweep serves a whole group, reading each node's costs for
// all its rows from one cache line.
constexpr unsigned lanes = 8;

// Per-worker state of a load. The search arrays hold, per rank, one entry per lane.
// Its `volume` (per link) gets the centroid links that starts and ends use.
struct GroupScratch : LoadSums {
    std::vector<double> up_volume;    // per upward arc of the hierarchy
    std::vector<double> down_volume;  // per downward arc

    std::vector<double> cost;
    std::vector<Via> via;
    std::vector<std::uint32_t> arc;  // the arc of `via` (none for Via::start)
    std::vector<NodeIndex> pred;     // the tree parent over an up or down arc
    std::vector<HeapEntry> heap;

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
        cost.resize(nodes * lanes);
        via.resize(nodes * lanes);
        arc.resize(nodes * lanes);
        pred.resize(nodes * lanes);
        flow.resize(nodes);
        mark.assign(nodes, 0);
    }
    void reach(std::size_t at, double c, Via how, std::uint32_t a, NodeIndex parent) {
        cost[at] = c;
        via[at] = how;
        arc[at] = a;
        pred[at] = parent;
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
            const std::size_t at = std::size_t(x) * lanes + lane;
            if (via[at] != Via::up && via[at] != Via::down) break;  // the start, or a start link
            x = pred[at];
        }
        order.insert(order.end(), stack.rbegin(), stack.rend());
        stack.clear();
        flow[r] += demand;
    }
};

// Least costs in `lane` from the seeds already on the heap, over upward arcs.
void upward_search(const ContractionHierarchy& ch, GroupScratch& s, unsigned lane) {
    const auto later = [](const HeapEntry& a, const HeapEntry& b) { return a.cost > b.cost; };
    std::make_heap(s.heap.begin(), s.heap.end(), later);
    while (!s.heap.empty()) {
        std::pop_heap(s.heap.begin(), s.heap.end(), later);
        const HeapEntry e = s.heap.back();
        s.heap.pop_back();
        if (e.cost > s.cost[std::size_t(e.rank) * lanes + lane]) continue;  // outdated entry
        for (ArcIndex i = ch.first_up[e.rank]; i < ch.first_up[e.rank + 1]; ++i) {
            const NodeIndex h = ch.up_head[i];
            const double c = e.cost + ch.up_weight[i];
            const std::size_t at = std::size_t(h) * lanes + lane;
            if (!(c < s.cost[at])) continue;
            s.reach(at, c, Via::up, i, e.rank);
            s.heap.push_back(HeapEntry{c, h});
            std::push_heap(s.heap.begin(), s.heap.end(), later);
        }
    }
}

// Every node in descending rank, all lanes at once: a cost lowered over an arc coming down.
void downward_sweep(const ContractionHierarchy& ch, GroupScratch& s) {
    double* const cost = s.cost.data();
    for (std::size_t r = ch.node_count(); r-- > 0;) {
        const ArcIndex first = ch.first_down[r], last = ch.first_down[r + 1];
        if (first == last) continue;
        double* const own = cost + r * lanes;
        double best[lanes];
        ArcIndex chosen[lanes];
        for (unsigned l = 0; l < lanes; ++l) {
            best[l] = own[l];
            chosen[l] = invalid_index;
        }
        for (ArcIndex i = first; i < last; ++i) {
            const double* const tail = cost + std::size_t(ch.down_tail[i]) * lanes;
            const double weight = ch.down_weight[i];
            for (unsigned l = 0; l < lanes; ++l) {
                const double c = tail[l] + weight;
                const bool lower = c < best[l];
                best[l] = lower ? c : best[l];
                chosen[l] = lower ? i : chosen[l];
            }
        }
        for (unsigned l = 0; l < lanes; ++l)
            if (chosen[l] != invalid_index) s.reach(r * lanes + l, best[l], Via::down, chosen[l], ch.down_tail[chosen[l]]);
    }
}

// The arc of the topology from node u to node v (a hierarchy keeps no parallel arcs, and the
// store keeps one link per pair).
ArcIndex topology_arc(const Topology& g, NodeIndex u, NodeIndex v) {
    for (ArcIndex a = g.first_out[u]; a < g.first_out[u + 1]; ++a)
        if (g.head[a] == v) return a;
    throw std::logic_error("a hierarchy arc without a link");
}

// Passes the volumes of shortcuts down to the arcs they stand for, highest middle first, then
// those of input arcs onto their links.
void unpack(const Topology& g, const LinkTable& table, const ContractionHierarchy& ch, std::vector<double>& up_volume,
            std::vector<double>& down_volume, std::vector<double>& volume) {
    const std::size_t n = ch.node_count();
    std::vector<NodeIndex> up_tail(ch.up_head.size()), down_head(ch.down_tail.size()), node_of_rank(n);
    for (NodeIndex v = 0; v < n; ++v) node_of_rank[ch.rank[v]] = v;
    for (NodeIndex r = 0; r < n; ++r) {
        std::fill(up_tail.begin() + ch.first_up[r], up_tail.begin() + ch.first_up[r + 1], r);
        std::fill(down_head.begin() + ch.first_down[r], down_head.begin() + ch.first_down[r + 1], r);
    }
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

}  // namespace

DemandLoad HierarchyLoader::load(const Snapshot& snapshot, const ContractionHierarchy& ch, unsigned workers,
                                 const StopRequest& stop) const {
    assert(snapshot.topology == cells_.topology);
    const Topology& g = *cells_.topology;
    const Weights& w = snapshot.w();
    const LinkTable& table = *cells_.table;
    const SkimEnds& ends = cells_.ends;
    const std::size_t n = g.node_count(), cols = ends.size();
    if (ch.node_count() != n || ch.up_middle.size() != ch.up_head.size() ||
        ch.down_middle.size() != ch.down_tail.size())
        throw std::logic_error("the hierarchy must belong to the topology and name its shortcuts' middles");
    if (workers == 0) workers = 1;
    std::vector<GroupScratch> scratch(workers);

    auto make_scratch = [&](std::size_t k) -> GroupScratch& {
        scratch[k].prepare(n, table.size(), ch.up_head.size(), ch.down_tail.size());
        return scratch[k];
    };
    // The costs, centroid links and route nodes of one row, after the group's searches.
    auto load_row = [&](GroupScratch& s, std::size_t k, unsigned lane, NodeIndex source) {
        const NodeId start = cells_.starts[k];
        const double* demand = cells_.demand + k * cols;
        auto cost_at = [&](NodeIndex v) { return s.cost[std::size_t(ch.rank[v]) * lanes + lane]; };
        s.next_row();
        for (std::size_t j = 0; j < cols; ++j) {
            const double d = demand[j];
            if (!(d > 0.0) || ends.ids[j] == start) continue;  // start == end: cost 0.0, no link
            const NodeIndex e = ends.node[j];
            if (source != invalid_index && e != invalid_index && !ends.centroid[j]) {
                const double c = cost_at(e);
                if (c != unreachable) {
                    s.total_cost += d * c;
                    s.add(ch.rank[e], lane, d);
                    continue;
                }
            } else if (source != invalid_index && e != invalid_index) {
                // The skims' rule; the direct link is the least of a centroid start's own links
                // to the end.
                double direct = unreachable;
                ArcIndex direct_arc = invalid_index;
                if (g.centroid[source])
                    for (ArcIndex a = g.centroid_first_out[source]; a < g.centroid_first_out[source + 1]; ++a)
                        if (g.centroid_head[a] == e && w.centroid_out[a] < direct) {
                            direct = w.centroid_out[a];
                            direct_arc = a;
                        }
                const auto cost_of = [&](NodeIndex v) { return v == source ? 0.0 : cost_at(v); };
                const CentroidEntry entry = centroid_entry(g, w, e, source, direct, cost_of);
                if (entry.cost != unreachable) {
                    s.total_cost += d * entry.cost;
                    if (entry.in_arc == invalid_index) {
                        s.volume[table.centroid_out_row[direct_arc]] += d;
                    } else {
                        s.volume[table.centroid_in_row[entry.in_arc]] += d;
                        if (entry.pred != source) s.add(ch.rank[entry.pred], lane, d);
                    }
                    continue;
                }
            }
            ++s.unreachable_pairs;  // no route (an unregistered start or end reaches only itself)
            s.unreachable_demand += d;
        }
        // Children before parents: each node's flow is complete when it is passed up.
        for (std::size_t i = s.order.size(); i-- > 0;) {
            const NodeIndex x = s.order[i];
            const std::size_t at = std::size_t(x) * lanes + lane;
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
                    s.volume[table.centroid_out_row[s.arc[at]]] += f;
                    break;
                case Via::start:
                    break;
            }
        }
    };
    auto run_group = [&](GroupScratch& s, Workspace&, std::size_t group) {
        const std::size_t first_row = group * lanes;
        const unsigned rows = unsigned(std::min<std::size_t>(lanes, cells_.starts.size() - first_row));
        std::fill(s.cost.begin(), s.cost.end(), unreachable);
        NodeIndex sources[lanes];
        for (unsigned lane = 0; lane < rows; ++lane) {
            const NodeIndex source = sources[lane] = g.index_of(cells_.starts[first_row + lane]);
            if (source == invalid_index) continue;  // an unregistered id reaches only itself
            s.heap.clear();
            if (!g.centroid[source]) {
                const NodeIndex r = ch.rank[source];
                s.reach(std::size_t(r) * lanes + lane, 0.0, Via::start, 0, invalid_index);
                s.heap.push_back(HeapEntry{0.0, r});
            } else {
                // A centroid start leaves through its own out-links (those to other centroids
                // reach those ends directly).
                for (ArcIndex a = g.centroid_first_out[source]; a < g.centroid_first_out[source + 1]; ++a) {
                    const NodeIndex h = g.centroid_head[a];
                    if (g.centroid[h]) continue;
                    const std::size_t at = std::size_t(ch.rank[h]) * lanes + lane;
                    if (!(w.centroid_out[a] < s.cost[at])) continue;
                    s.reach(at, w.centroid_out[a], Via::start_link, a, invalid_index);
                    s.heap.push_back(HeapEntry{w.centroid_out[a], ch.rank[h]});
                }
            }
            upward_search(ch, s, lane);
        }
        downward_sweep(ch, s);
        for (unsigned lane = 0; lane < rows; ++lane) load_row(s, first_row + lane, lane, sources[lane]);
    };

    DemandLoad out;
    out.complete = run_worker_rows((cells_.starts.size() + lanes - 1) / lanes, workers, stop, make_scratch, run_group);
    out.volume.assign(table.size(), 0.0);
    std::vector<double> up_volume(ch.up_head.size(), 0.0), down_volume(ch.down_tail.size(), 0.0);
    for (const GroupScratch& s : scratch) {
        if (!s.used) continue;
        s.add_to(out);
        for (std::size_t i = 0; i < up_volume.size(); ++i) up_volume[i] += s.up_volume[i];
        for (std::size_t i = 0; i < down_volume.size(); ++i) down_volume[i] += s.down_volume[i];
    }
    unpack(g, table, ch, up_volume, down_volume, out.volume);
    return out;
}

}  // namespace nodeweave
