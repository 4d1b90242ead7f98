/*
 * Fills start-by-end tables of costs or routes by running one search per start and reading that
 * row's end columns from the workspace the search leaves behind. The end columns are resolved once
 * before the batch and only read by the workers, while each row writes its own cells. Cost rows
 * use a search without predecessors; route rows need the predecessors to walk the tree back. A
 * cell may be read only after its row's search has run on the same workspace.
 */
#include "skim/skim.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "skim/centroid_ends.hpp"
#include "batch/thread_runner.hpp"
#include "engine/dijkstra.hpp"
#include "engine/paths.hpp"

namespace nodeweave {

SkimEnds::SkimEnds(const Topology& g, const std::vector<NodeId>& ends)
    : ids(ends), node(ends.size(), invalid_index), centroid(ends.size(), 0), needed(g.node_count(), 0) {
    // Two ends that share a tail, or an end listed twice, raise the count once, so needed_count
    // stays equal to the number of set flags.
    auto need = [&](NodeIndex v) {
        if (!needed[v]) {
            needed[v] = 1;
            ++needed_count;
        }
    };
    for (std::size_t j = 0; j < ends.size(); ++j) {
        const NodeIndex e = g.index_of(ends[j]);
        if (e == invalid_index) continue;
        node[j] = e;
        centroid[j] = g.centroid[e];
        if (!centroid[j]) {
            need(e);
            continue;
        }
        // The search does not settle a centroid end by an ordinary route, so the tails of its
        // in-links are needed in its place. One set serves all rows, hence no start is known here:
        // invalid_index as the source leaves out every centroid tail.
        for (ArcIndex a = g.centroid_first_in[e]; a < g.centroid_first_in[e + 1]; ++a)
            if (enters_centroid_end(g, g.centroid_tail[a], invalid_index)) need(g.centroid_tail[a]);
    }
}

NodeIndex search_skim_row(const Snapshot& snapshot, const SkimEnds& ends, NodeId start, double cut_off,
                          Workspace& ws) {
    const Topology& g = snapshot.topo();
    const NodeIndex source = g.index_of(start);
    if (source == invalid_index) return invalid_index;
    SearchSpec spec;
    spec.sources = {source};
    spec.cut_off = cut_off;
    if (g.centroid[source]) spec.open_centroid = source;
    spec.needed = ends.needed.data();
    spec.needed_count = ends.needed_count;
    dijkstra(snapshot, spec, ws);
    return source;
}

RouteEnd route_end(const Snapshot& snapshot, const Workspace& ws, const SkimEnds& ends, std::size_t j,
                   NodeId start, NodeIndex source) {
    RouteEnd r;
    // Ids are compared before indices, so an unregistered id still reaches itself at 0.0. `last`
    // stays unset, which makes has_links() false.
    if (start == ends.ids[j]) {
        r.found = true;
        r.cost = 0.0;
        return r;
    }
    const NodeIndex e = ends.node[j];
    if (e == invalid_index || source == invalid_index) return r;  // an unregistered id reaches only itself
    if (!ends.centroid[j]) {
        if (ws.is_reached(e)) {
            r.found = true;
            r.cost = ws.cost(e);
            r.last = e;
        }
        return r;
    }

    const CentroidEntry entry = centroid_entry(snapshot, ws, e, source);
    if (entry.cost != unreachable) {
        r.found = true;
        r.cost = entry.cost;
        // Without an in-link the search itself reached the end over the start's direct link, so
        // the tree route runs to e; otherwise it stops at the tail and in_arc adds the final step.
        r.last = entry.in_arc == invalid_index ? e : entry.pred;
        r.in_arc = entry.in_arc;
    }
    return r;
}

// Scans the out-links of v's predecessor for the first one whose head is v. This needs a search
// that recorded predecessors, so it cannot follow dijkstra_costs().
TreeArc tree_arc(const Topology& g, const Workspace& ws, NodeIndex v, NodeIndex source) {
    const NodeIndex u = ws.pred(v);
    assert(u != invalid_index);
    if (u == source && g.centroid[u]) {
        for (ArcIndex a = g.centroid_first_out[u]; a < g.centroid_first_out[u + 1]; ++a)
            if (g.centroid_head[a] == v) return {a, true};
    } else {
        for (ArcIndex a = g.first_out[u]; a < g.first_out[u + 1]; ++a)
            if (g.head[a] == v) return {a, false};
    }
    assert(false && "a tree link is a link of the snapshot");
    return {invalid_index, false};
}

void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out) {
    // Ids are compared without a lookup, so unregistered ones work too. Starts {5, 7} and ends {7,
    // 9} give -1, -1, 0, -1.
    for (std::size_t k = 0; k < starts.size(); ++k)
        for (std::size_t j = 0; j < ends.size(); ++j)
            out[k * ends.size() + j] = starts[k] == ends[j] ? 0.0 : -1.0;
}

// The cells of route_end() without the routes: a cost matrix row runs the cost-only search,
// which records no predecessors.
void cost_matrix(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                 const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* out) {
    const Topology& g = snapshot.topo();
    const SkimEnds columns(g, ends);
    const std::size_t cols = ends.size();
    run_batch(starts.size(), workers, [&](Workspace& ws, std::size_t k) {
        const NodeId start = starts[k];
        const NodeIndex source = g.index_of(start);
        // Rows do not overlap: with 3 ends, row 2 owns cells 6 to 8.
        double* row = out + k * cols;
        if (source == invalid_index) {  // an unregistered id reaches only itself
            for (std::size_t j = 0; j < cols; ++j) row[j] = start == ends[j] ? 0.0 : -1.0;
            return;
        }
        dijkstra_costs(snapshot, source, cut_off, g.centroid[source] ? source : invalid_index,
                       columns.needed.data(), columns.needed_count, ws);
        for (std::size_t j = 0; j < cols; ++j) {
            const NodeIndex e = columns.node[j];
            if (start == ends[j]) {
                row[j] = 0.0;
            } else if (e == invalid_index) {
                row[j] = -1.0;
            } else if (!columns.centroid[j]) {
                row[j] = ws.is_reached(e) ? ws.cost(e) : -1.0;  // +inf over a link of infinite weight
            } else {
                // Only the least sum matters for a cost, so the tie-breaking of centroid_entry(),
                // which chooses a predecessor, is not needed.
                const double cost = centroid_end_cost(snapshot, ws, e, source);
                row[j] = cost != unreachable ? cost : -1.0;
            }
        }
    });
}

std::vector<std::vector<NodeId>> path_list(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                                           const std::vector<NodeId>& ends, double cut_off, unsigned workers) {
    const Topology& g = snapshot.topo();
    const SkimEnds columns(g, ends);
    const std::size_t cols = ends.size();
    // Sized before the batch so that workers fill separate elements and never resize the outer
    // vector. An element left empty means no route.
    std::vector<std::vector<NodeId>> paths(starts.size() * cols);
    run_batch(starts.size(), workers, [&](Workspace& ws, std::size_t k) {
        const NodeIndex source = search_skim_row(snapshot, columns, starts[k], cut_off, ws);
        for (std::size_t j = 0; j < cols; ++j) {
            const RouteEnd r = route_end(snapshot, ws, columns, j, starts[k], source);
            std::vector<NodeId>& path = paths[k * cols + j];
            if (!r.found) continue;
            if (!r.has_links()) {
                path = {starts[k]};
                continue;
            }
            collect_path(g, ws, r.last, path);
            // The tree route stops at the in-link's tail, so the end is added here: a tree route
            // {1, 4} into centroid 9 becomes {1, 4, 9}.
            if (r.in_arc != invalid_index) path.push_back(ends[j]);
        }
    });
    return paths;
}

}  // namespace nodeweave
