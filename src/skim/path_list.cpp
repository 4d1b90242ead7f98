/*
 * Runs one search per start, spread over the workers, then reads the route to each end out of that
 * search's workspace as node ids.
 */
#include "skim/path_list.hpp"

#include "batch/thread_runner.hpp"
#include "engine/paths.hpp"
#include "skim/zone_ends.hpp"

namespace nodeweave {

std::vector<std::vector<NodeId>> path_list(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                                           const std::vector<NodeId>& ends, double cut_off, unsigned workers) {
    const Topology& g = snapshot.topo();
    const SkimEnds columns(g, ends);
    const std::size_t cols = ends.size();
    // Sized before the batch so that rows need no lock: start k writes only cells k * cols up to
    // (k + 1) * cols - 1.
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
            // With an in-link, the collected path stops at r.last, the node before the end, so the
            // end's id is added here.
            if (r.in_arc != invalid_index) path.push_back(ends[j]);
        }
    });
    return paths;
}

}  // namespace nodeweave
