/*
 * Turns what a search left in a workspace into containers keyed by node id. The search_ functions
 * run the query and then extract from the same workspace, so results must be read before that
 * workspace is used for another search. Starts that are not in the topology never enter the
 * workspace and are added from QueryStarts.
 */
#include "engine/results.hpp"

#include "engine/cancel.hpp"
#include "engine/paths.hpp"

namespace nodeweave {

// Ids follow the workspace's reached order, not id order, with the unregistered starts last. The
// two groups cannot overlap, as an unregistered id has no dense index.
CostList cost_list(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    CostList out;
    const std::size_t count = ws.reached().size() + starts.unregistered.size();
    out.ids.reserve(count);
    out.costs.reserve(count);
    for (const NodeIndex v : ws.reached()) {
        out.ids.push_back(topology.ids[v]);
        out.costs.push_back(ws.cost(v));
    }
    for (const NodeId s : starts.unregistered) {
        out.ids.push_back(s);
        out.costs.push_back(0.0);
    }
    return out;
}

CostTable cost_table(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    CostTable map;
    map.reserve(ws.reached().size() + starts.unregistered.size());
    for (const NodeIndex v : ws.reached()) map.emplace(topology.ids[v], ws.cost(v));
    for (const NodeId s : starts.unregistered) map.emplace(s, 0.0);
    return map;
}

PathTable path_table(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    PathTable map;
    map.reserve(ws.reached().size() + starts.unregistered.size());
    CancelPoint cancel(256);  // paths can be long: a cancel point every few hundred
    for (const NodeIndex v : ws.reached()) {
        cancel.step();
        // The lookup inserts an empty vector that collect_path fills in place.
        collect_path(topology, ws, v, map[topology.ids[v]]);
    }
    for (const NodeId s : starts.unregistered) map.emplace(s, std::vector<NodeId>{s});
    return map;
}

CostList search_costs(const Snapshot& snapshot, const Query& query, Workspace& ws) {
    // No shortcut here: the search runs even when a start is the target.
    const QueryStarts starts = run_query(snapshot, query, ws);
    return cost_list(snapshot.topo(), ws, starts);
}

PathTable search_paths(const Snapshot& snapshot, const Query& query, Workspace& ws) {
    if (path_shortcut(query)) return PathTable{{*query.target, std::vector<NodeId>{*query.target}}};
    const QueryStarts starts = run_query(snapshot, query, ws);
    return path_table(snapshot.topo(), ws, starts);
}

CostsAndPaths search_all(const Snapshot& snapshot, const Query& query, Workspace& ws) {
    CostsAndPaths out;
    // Matches what search_paths returns in this case: a single entry, even if there are other
    // starts.
    if (path_shortcut(query)) {
        out.costs.emplace(*query.target, 0.0);
        out.paths.emplace(*query.target, std::vector<NodeId>{*query.target});
        return out;
    }
    const QueryStarts starts = run_query(snapshot, query, ws);
    // Both tables read one finished search, so they cover the same nodes.
    out.costs = cost_table(snapshot.topo(), ws, starts);
    out.paths = path_table(snapshot.topo(), ws, starts);
    return out;
}

}  // namespace nodeweave
