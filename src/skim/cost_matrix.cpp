/*
 * Runs one cost-only search per start and turns the labels it leaves into one row of a row-major
 * matrix. The end columns are prepared once and read by every row, while each row writes only its
 * own cells of the output, so the rows handed to the workers do not overlap.
 */
#include "skim/cost_matrix.hpp"

#include "batch/thread_runner.hpp"
#include "engine/dijkstra.hpp"
#include "skim/zone_ends.hpp"

namespace nodeweave {

// With 3 ends, start 1 and end 2 land in cell 1 * 3 + 2 = 5. Ids are compared directly, so an id
// matches itself whether or not any topology knows it.
void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out) {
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
        double* row = out + k * cols;
        if (source == invalid_index) {  // an unregistered id reaches only itself
            for (std::size_t j = 0; j < cols; ++j) row[j] = start == ends[j] ? 0.0 : -1.0;
            return;
        }
        dijkstra_costs(snapshot, source, cut_off, g.centroid[source] ? source : invalid_index,
                       columns.needed.data(), columns.needed_count, ws);
        for (std::size_t j = 0; j < cols; ++j) {
            const NodeIndex e = columns.node[j];
            // Tested before the end's kind, so a centroid start that is also the end costs 0.0 and
            // is not priced over its links.
            if (start == ends[j]) {
                row[j] = 0.0;
            } else if (e == invalid_index) {
                row[j] = -1.0;
            } else if (!columns.centroid[j]) {
                row[j] = ws.is_reached(e) ? ws.cost(e) : -1.0;  // +inf over a link of infinite weight
            } else {
                const double cost = centroid_end_cost(snapshot, ws, e, source);
                row[j] = cost != unreachable ? cost : -1.0;
            }
        }
    });
}

}  // namespace nodeweave
