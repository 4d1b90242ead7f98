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
    CentroidEntry best;
    // A direct link from this start kept only at the start (it depends on which zone was
    // marked first) reaches the end in the search itself; it comes first.
    for_each_centroid_entry(snapshot, ws, end, source, [&](NodeIndex p, ArcIndex a, double sum) {
        if (a == invalid_index) {
            assert(ws.pred(end) == source);
        } else if (!(sum < best.cost ||
                     (sum == best.cost && p != best.pred && leaves_first(ws, p, best.pred, source)))) {
            return;
        }
        best.cost = sum;
        best.pred = p;
        best.in_arc = a;
    });
    return best;
}

}  // namespace nodeweave
