#include "batch/centroid_ends.hpp"

#include <cassert>

namespace nodeweave {

namespace {

// Whether settled node p left the frontier before settled node q (p != q): the start leaves
// first, then nodes in (cost, index) order.
bool leaves_first(const Workspace& ws, NodeIndex p, NodeIndex q, NodeIndex source) {
    if (p == source) return true;
    if (q == source) return false;
    const double cp = ws.cost(p);
    const double cq = ws.cost(q);
    return cp < cq || (cp == cq && p < q);
}

}  // namespace

CentroidEntry centroid_entry(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    CentroidEntry best;
    // A direct link from this start kept only at the start (it depends on which zone was
    // marked first) reaches the end in the search itself.
    if (ws.is_reached(end) && ws.cost(end) != unreachable) {
        assert(ws.pred(end) == source);
        best.cost = ws.cost(end);
        best.pred = source;
    }
    for (ArcIndex a = g.centroid_first_in[end]; a < g.centroid_first_in[end + 1]; ++a) {
        const NodeIndex p = g.centroid_tail[a];
        if (!enters_centroid_end(g, p, source) || !ws.is_reached(p)) continue;
        const double sum = ws.cost(p) + w.centroid_in[a];
        if (sum == unreachable) continue;
        if (sum < best.cost || (sum == best.cost && p != best.pred && leaves_first(ws, p, best.pred, source))) {
            best.cost = sum;
            best.pred = p;
            best.in_arc = a;
        }
    }
    return best;
}

}  // namespace nodeweave
