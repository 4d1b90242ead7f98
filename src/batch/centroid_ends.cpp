#include "batch/centroid_ends.hpp"

#include <algorithm>

namespace nodeweave {

double centroid_end_cost(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source) {
    const Topology& g = snapshot.topo();
    const Weights& w = snapshot.w();
    double best = unreachable;
    for (ArcIndex a = g.centroid_first_in[end]; a < g.centroid_first_in[end + 1]; ++a) {
        const NodeIndex p = g.centroid_tail[a];
        if (enters_centroid_end(g, p, source) && ws.is_reached(p))
            best = std::min(best, ws.cost(p) + w.centroid_in[a]);
    }
    // A direct link from this start, kept only at the start (it depends on which zone was
    // marked first), reaches the end in the search itself.
    if (ws.is_reached(end)) best = std::min(best, ws.cost(end));
    return best;
}

}  // namespace nodeweave
