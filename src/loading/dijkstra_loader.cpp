#include "loading/dijkstra_loader.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace nodeweave {

namespace {

// Per-worker state of a load.
struct LoadScratch : LoadSums {
    // Demand passing through each node of the current row's routes.
    std::vector<double> flow;
    std::vector<std::uint32_t> mark;  // == round: on a route of the current row
    std::uint32_t round = 0;
    std::vector<NodeIndex> order;     // route nodes of the row, every parent before its children
    std::vector<NodeIndex> stack;
    std::vector<std::uint8_t> on_set;  // per node: the tree route to it uses a link of the set
    std::vector<double> selected_flow;

    void prepare(std::size_t nodes, std::size_t links, std::size_t sets) {
        used = true;
        volume.assign(links, 0.0);
        flow.resize(nodes);
        mark.assign(nodes, 0);
        if (sets) {
            selected_volume.assign(sets * links, 0.0);
            on_set.resize(nodes);
            selected_flow.resize(nodes);
        }
    }
    void next_row() {
        if (++round == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            round = 1;
        }
        order.clear();
    }
    // Adds `demand` at reached node v, first joining v's route to the row's route nodes.
    void add(const Workspace& ws, NodeIndex v, double demand) {
        for (NodeIndex x = v; mark[x] != round; x = ws.pred(x)) {
            mark[x] = round;
            flow[x] = 0.0;
            stack.push_back(x);
        }
        // The walk stopped at a node already in `order` (or the start): appending the new
        // nodes top-down keeps parents before children.
        order.insert(order.end(), stack.rbegin(), stack.rend());
        stack.clear();
        flow[v] += demand;
    }
};

}  // namespace

DemandLoad DemandLoader::load(const Snapshot& snapshot, unsigned workers, const StopRequest& stop,
                              const LinkSelection* selection, bool infinite_is_no_route) const {
    assert(snapshot.topology == cells_.topology);
    const Topology& g = *cells_.topology;
    const LinkTable& table = *cells_.table;
    const SkimEnds& ends = cells_.ends;
    const std::size_t cols = ends.size();
    if (workers == 0) workers = 1;
    std::vector<LoadScratch> scratch(workers);
    const std::size_t sets = selection ? selection->sets.size() : 0;
    const std::size_t cells = cells_.starts.size() * cols;
    DemandLoad out;
    out.selected_demand.assign(sets * cells, 0.0);  // each row written by the worker that loads it

    auto make_scratch = [&](std::size_t w) -> LoadScratch& {
        scratch[w].prepare(g.node_count(), table.size(), sets);
        return scratch[w];
    };
    // The row of the tree arc into reached node x (not the start).
    auto row_of = [&](const Workspace& ws, NodeIndex x, NodeIndex source) {
        const TreeArc a = tree_arc(g, ws, x, source);
        return a.centroid_out ? table.centroid_out_row[a.arc] : table.arc_row[a.arc];
    };
    auto run_row = [&](LoadScratch& s, Workspace& ws, std::size_t k) {
        const NodeId start = cells_.starts[k];
        const double* demand = cells_.demand + k * cols;
        const NodeIndex source = search_skim_row(snapshot, ends, start, unreachable, ws);
        s.next_row();
        if (source != invalid_index) {
            s.mark[source] = s.round;
            s.flow[source] = 0.0;
        }
        for (std::size_t j = 0; j < cols; ++j) {
            const double d = demand[j];
            if (!(d > 0.0)) continue;
            const RouteEnd r = route_end(snapshot, ws, ends, j, start, source);
            if (!r.found || (infinite_is_no_route && r.cost == unreachable)) {
                ++s.unreachable_pairs;
                s.unreachable_demand += d;
                continue;
            }
            s.total_cost += d * r.cost;
            if (!r.has_links()) continue;
            if (r.in_arc != invalid_index) s.volume[table.centroid_in_row[r.in_arc]] += d;
            s.add(ws, r.last, d);
        }
        // Children before parents: each node's flow is complete when it is passed up.
        for (std::size_t i = s.order.size(); i-- > 0;) {
            const NodeIndex x = s.order[i];
            const TreeArc a = tree_arc(g, ws, x, source);
            const LinkRow row = a.centroid_out ? table.centroid_out_row[a.arc] : table.arc_row[a.arc];
            s.volume[row] += s.flow[x];
            s.flow[ws.pred(x)] += s.flow[x];
        }
        // Per set: which route nodes the tree reaches over a link of the set (parents first),
        // the demand of the cells whose route does, and its volume up the tree.
        for (std::size_t q = 0; q < sets; ++q) {
            if (source == invalid_index) break;
            const std::vector<std::uint8_t>& in_set = selection->sets[q];
            double* selected_volume = s.selected_volume.data() + q * table.size();
            s.on_set[source] = 0;
            for (const NodeIndex x : s.order) {
                s.on_set[x] = s.on_set[ws.pred(x)] | in_set[row_of(ws, x, source)];
                s.selected_flow[x] = 0.0;
            }
            double* selected_demand = out.selected_demand.data() + q * cells + k * cols;
            for (std::size_t j = 0; j < cols; ++j) {
                const double d = demand[j];
                if (!(d > 0.0)) continue;
                const RouteEnd r = route_end(snapshot, ws, ends, j, start, source);
                if (!r.found || (infinite_is_no_route && r.cost == unreachable) || !r.has_links()) continue;
                const bool over_in_link = r.in_arc != invalid_index && in_set[table.centroid_in_row[r.in_arc]];
                if (!over_in_link && !(r.last != source && s.on_set[r.last])) continue;
                selected_demand[j] = d;
                if (r.in_arc != invalid_index) selected_volume[table.centroid_in_row[r.in_arc]] += d;
                s.selected_flow[r.last] += d;
            }
            for (std::size_t i = s.order.size(); i-- > 0;) {
                const NodeIndex x = s.order[i];
                selected_volume[row_of(ws, x, source)] += s.selected_flow[x];
                s.selected_flow[ws.pred(x)] += s.selected_flow[x];
            }
        }
    };

    out.complete = run_worker_rows(cells_.starts.size(), workers, stop, make_scratch, run_row);
    out.volume.assign(table.size(), 0.0);
    out.selected_volume.assign(sets * table.size(), 0.0);
    for (const LoadScratch& s : scratch) s.add_to(out);
    return out;
}

}  // namespace nodeweave
