#include "engine/dijkstra.hpp"

#include <algorithm>
#include <cassert>

#include "engine/cancel.hpp"

namespace nodeweave {

namespace {
constexpr std::uint32_t cancel_every = 1024;  // frontier entries between two cancel points
}  // namespace

// How this works: a lazy-deletion Dijkstra over the snapshot's CSR arrays. Frontier entries
// are (cost bits, dense index) keys; because dense indices ascend with node ids and
// non-negative doubles order like their bit patterns, the heap pops entries in the documented
// (cost, node id) order. Only a strict improvement replaces a cost, so among equal-cost routes
// the one through the predecessor taken off the frontier first wins. Every search starts with
// a cancel point and has one every `cancel_every` entries taken off the frontier.
void dijkstra(const Snapshot& snapshot, const SearchSpec& spec, Workspace& ws) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    cancel_point();
    CancelPoint cancel(cancel_every);
    ws.prepare(g.node_count());
    ws.reset();

    NodeState* const state = ws.state.data();
    const std::uint32_t round = ws.round;
    NodeIndex* const reached = ws.reached_nodes.data();
    std::size_t reached_count = 0;
    FrontierQueue& heap = ws.heap;

    for (const NodeIndex s : spec.sources) {
        assert(s < g.node_count());
        NodeState& st = state[s];
        if (st.stamp == round) continue;  // a repeated start adds nothing
        st = NodeState{0.0, invalid_index, round};
        reached[reached_count++] = s;
        heap.push(cost_bits(0.0), s);
    }

    // A search with needed nodes has one start; it stops once they are all settled, but never
    // before the start's own out-links are followed, even when the start is the last of them:
    // a link kept at a centroid start alone reaches its end only there.
    assert(!spec.needed || spec.sources.size() == 1);
    const NodeIndex needed_start = spec.needed ? spec.sources.front() : invalid_index;
    std::size_t still_needed = spec.needed ? spec.needed_count : 0;
    const ArcIndex* const first_out = g.first_out.data();
    const NodeIndex* const head = g.head.data();
    const double* const weight = w.arc.data();
    const NodeIndex target = spec.target.value_or(invalid_index);  // invalid_index: no stop node
    const FrontierKey stop_key = spec.stop_key;
    const double cut_off = spec.cut_off;

    while (!heap.empty()) {
        cancel.step();
        if (heap.top() >= stop_key) break;
        const FrontierKey key = heap.pop();
        const NodeIndex u = key_node(key);
        const double c = key_cost(key);
        if (c > state[u].cost) continue;  // outdated entry
        if (u == target) break;
        if (spec.needed && spec.needed[u] && --still_needed == 0 && u != needed_start) break;
        if (c > cut_off) continue;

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
            NodeState& sv = state[v];
            if (sv.stamp == round) {
                if (!(sv.cost > n)) continue;
            } else {
                sv.stamp = round;
                reached[reached_count++] = v;
            }
            sv.cost = n;
            sv.pred = u;
            heap.push(cost_bits(n), v);
        }
        if (spec.needed && still_needed == 0) break;  // the start was the last needed node, or none was
    }
    ws.reached_count = reached_count;
}

namespace {

// Relaxes arcs [a, end) of `u` at cost `c`: the loop of dijkstra() without the predecessor
// and the reached list.
inline void relax_costs(ArcIndex a, ArcIndex end, const NodeIndex* heads, const double* weights, double c,
                        NodeState* state, std::uint32_t round, FrontierQueue& heap) {
    for (; a < end; ++a) {
        const NodeIndex v = heads[a];
        const double n = weights[a] + c;
        NodeState& sv = state[v];
        if (sv.stamp == round) {
            if (!(sv.cost > n)) continue;
        } else {
            sv.stamp = round;
        }
        sv.cost = n;
        heap.push(cost_bits(n), v);
    }
}

template <bool limited, bool stops>
void cost_search(const Snapshot& snapshot, NodeIndex source, double cut_off, NodeIndex open_centroid,
                 const std::uint8_t* needed, std::size_t needed_count, Workspace& ws) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    NodeState* const state = ws.state.data();
    const std::uint32_t round = ws.round;
    FrontierQueue& heap = ws.heap;
    const ArcIndex* const first_out = g.first_out.data();
    const NodeIndex* const head = g.head.data();
    const double* const weight = w.arc.data();

    // The start leaves the frontier first, alone: its own stop tests, and the only place
    // where a centroid's out-links are opened. Those are followed before the search may stop
    // for its needed nodes, even when the start is the last of them (or none is needed): a
    // link kept at a centroid start alone reaches its end only here.
    state[source].cost = 0.0;
    state[source].stamp = round;
    std::size_t still_needed = needed_count;
    if (stops && needed[source]) --still_needed;
    if (limited && 0.0 > cut_off) return;
    if (source == open_centroid)
        relax_costs(g.centroid_first_out[source], g.centroid_first_out[source + 1], g.centroid_head.data(),
                    w.centroid_out.data(), 0.0, state, round, heap);
    else
        relax_costs(first_out[source], first_out[source + 1], head, weight, 0.0, state, round, heap);
    if (stops && still_needed == 0) return;

    CancelPoint cancel(cancel_every);
    while (!heap.empty()) {
        cancel.step();
        const FrontierKey key = heap.pop();
        const NodeIndex u = key_node(key);
        const double c = key_cost(key);
        if (c > state[u].cost) continue;  // outdated entry
        if (stops && needed[u] && --still_needed == 0) break;
        if (limited && c > cut_off) continue;
        relax_costs(first_out[u], first_out[u + 1], head, weight, c, state, round, heap);
    }
}

}  // namespace

// How this differs from dijkstra(): the start is taken off the frontier before the loop
// (it is the only entry then), so the loop needs no test for an opened centroid, a target or
// a stop key; a search without a finite cut-off runs a loop without that test too.
void dijkstra_costs(const Snapshot& snapshot, NodeIndex source, double cut_off, NodeIndex open_centroid,
                    const std::uint8_t* needed, std::size_t needed_count, Workspace& ws) {
    assert(source < snapshot.topo().node_count() && (needed || needed_count == 0));
    cancel_point();  // as every search starts: many short searches stop as soon as one long one
    ws.prepare(snapshot.topo().node_count());
    ws.reset();
    const bool limited = cut_off < unreachable;  // a NaN cut-off limits nothing
    if (needed) {
        if (limited) cost_search<true, true>(snapshot, source, cut_off, open_centroid, needed, needed_count, ws);
        else cost_search<false, true>(snapshot, source, cut_off, open_centroid, needed, needed_count, ws);
    } else {
        if (limited) cost_search<true, false>(snapshot, source, cut_off, open_centroid, needed, 0, ws);
        else cost_search<false, false>(snapshot, source, cut_off, open_centroid, needed, 0, ws);
    }
}

void single_source_costs(const Snapshot& snapshot, NodeId start, double cut_off, Workspace& ws, double* out) {
    const Topology& topo = snapshot.topo();
    const std::size_t n = topo.node_count();
    const NodeIndex source = topo.index_of(start);
    if (source == invalid_index) {
        std::fill(out, out + n, unreachable);
        return;
    }
    dijkstra_costs(snapshot, source, cut_off, invalid_index, nullptr, 0, ws);
    for (NodeIndex v = 0; v < n; ++v) out[v] = ws.is_reached(v) ? ws.cost(v) : unreachable;
}

}  // namespace nodeweave
