/*
 * Runs the search of one row and reads from its workspace how the route reaches each end. A plain
 * end is read straight from the search tree, a centroid end from the costs of its in-link tails
 * plus the last link. The index returned by search_skim_row() has to be handed on as `source`,
 * with the same workspace, because route_end() and tree_arc() interpret the costs and predecessors
 * relative to that start.
 */
#include "skim/zone_ends.hpp"

#include <cassert>

#include "engine/dijkstra.hpp"

namespace nodeweave {

CentroidEntry centroid_entry(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source) {
    const auto cost_of = [&ws](NodeIndex v) { return ws.is_reached(v) ? ws.cost(v) : unreachable; };
    // A direct link from this start kept only at the start (it depends on which zone was
    // marked first) reaches the end in the search itself.
    assert(cost_of(end) == unreachable || ws.pred(end) == source);
    // The end's own cost goes in as the direct link, next to the in-link sums. With no direct
    // link, tails at cost 4 and 6 and link weights 5 and 2 give sums 9 and 8, so the second tail
    // becomes `pred`.
    return centroid_entry(snapshot.topo(), snapshot.w(), end, source, cost_of(end), cost_of);
}


SkimEnds::SkimEnds(const Topology& g, const std::vector<NodeId>& ends)
    : ids(ends), node(ends.size(), invalid_index), centroid(ends.size(), 0), needed(g.node_count(), 0) {
    auto need = [&](NodeIndex v) {
        if (!needed[v]) {
            needed[v] = 1;
            ++needed_count;
        }
    };
    for (std::size_t j = 0; j < ends.size(); ++j) {
        const NodeIndex e = g.index_of(ends[j]);
        // An unknown id keeps invalid_index in its column and adds nothing for the search to
        // settle.
        if (e == invalid_index) continue;
        node[j] = e;
        centroid[j] = g.centroid[e];
        if (!centroid[j]) {
            need(e);
            continue;
        }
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
    // Set only for a centroid start, whose out-links are stored apart from the main arcs.
    if (g.centroid[source]) spec.open_centroid = source;
    spec.needed = ends.needed.data();
    spec.needed_count = ends.needed_count;
    dijkstra(snapshot, spec, ws);
    return source;
}

RouteEnd route_end(const Snapshot& snapshot, const Workspace& ws, const SkimEnds& ends, std::size_t j,
                   NodeId start, NodeIndex source) {
    RouteEnd r;
    if (start == ends.ids[j]) {
        r.found = true;
        r.cost = 0.0;
        return r;
    }
    const NodeIndex e = ends.node[j];
    if (e == invalid_index || source == invalid_index) return r;  // an unregistered id reaches only itself
    if (!ends.centroid[j]) {
        // Being reached decides, not the cost: a plain end behind a link of infinite weight is
        // found with cost +inf, whereas a centroid entry below must have a cost under +inf.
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
        r.last = entry.in_arc == invalid_index ? e : entry.pred;
        r.in_arc = entry.in_arc;
    }
    return r;
}

TreeArc tree_arc(const Topology& g, const Workspace& ws, NodeIndex v, NodeIndex source) {
    const NodeIndex u = ws.pred(v);
    assert(u != invalid_index);
    // The arc position has meaning only together with the flag, since the two branches index
    // different arrays. A centroid predecessor can only be the start, as no route passes through
    // another centroid.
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

}  // namespace nodeweave
