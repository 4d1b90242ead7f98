#include "skim/centroid_ends.hpp"

#include <cassert>

namespace nodeweave {

CentroidEntry centroid_entry(const Snapshot& snapshot, const Workspace& ws, NodeIndex end, NodeIndex source) {
    const auto cost_of = [&ws](NodeIndex v) { return ws.is_reached(v) ? ws.cost(v) : unreachable; };
    // A direct link from this start kept only at the start (it depends on which zone was
    // marked first) reaches the end in the search itself.
    assert(cost_of(end) == unreachable || ws.pred(end) == source);
    return centroid_entry(snapshot.topo(), snapshot.w(), end, source, cost_of(end), cost_of);
}

}  // namespace nodeweave
