#include "engine/dijkstra.hpp"

#include <cassert>

namespace nodeweave {

// How this works: a lazy-deletion Dijkstra over the snapshot's CSR arrays. Frontier entries
// are (cost bits, dense index) keys; because dense indices ascend with node ids and
// non-negative doubles order like their bit patterns, the heap pops entries in the documented
// (cost, node id) order. Only a strict improvement replaces a cost, so among equal-cost routes
// the one through the predecessor taken off the frontier first wins.
void dijkstra(const Snapshot& snapshot, const SearchSpec& spec, Workspace& ws) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    ws.prepare(g.node_count());
    ws.reset();

    for (const NodeIndex s : spec.sources) {
        assert(s < g.node_count());
        if (ws.is_reached(s)) {
            if (ws.cost[s] == 0.0) continue;  // a repeated start adds nothing
        } else {
            ws.stamp[s] = ws.round;
            ws.reached.push_back(s);
        }
        ws.cost[s] = 0.0;
        ws.pred[s] = invalid_index;
        ws.heap.push(frontier_key(0.0, s));
    }

    std::size_t still_needed = spec.needed ? spec.needed_count : 0;
    const ArcIndex* const first_out = g.first_out.data();
    const NodeIndex* const head = g.head.data();
    const double* const weight = w.arc.data();

    while (!ws.heap.empty()) {
        if (ws.heap.top() >= spec.stop_key) break;
        const FrontierKey key = ws.heap.pop();
        const NodeIndex u = key_node(key);
        const double c = key_cost(key);
        if (c > ws.cost[u]) continue;  // outdated entry
        if (u == spec.target) break;
        if (spec.needed && spec.needed[u] && --still_needed == 0) break;
        if (c > spec.cut_off) continue;

        ArcIndex a, end;
        const NodeIndex* heads = head;
        const double* weights = weight;
        if (u == spec.open_centroid) {
            a = g.centroid_first_out[u];
            end = g.centroid_first_out[u + 1];
            heads = g.centroid_head.data();
            weights = w.centroid_out.data();
        } else {
            a = first_out[u];
            end = first_out[u + 1];
        }
        for (; a < end; ++a) {
            const NodeIndex v = heads[a];
            const double n = weights[a] + c;
            if (ws.stamp[v] == ws.round) {
                if (!(ws.cost[v] > n)) continue;
            } else {
                ws.stamp[v] = ws.round;
                ws.reached.push_back(v);
            }
            ws.cost[v] = n;
            ws.pred[v] = u;
            ws.heap.push(frontier_key(n, v));
        }
    }
}

}  // namespace nodeweave
