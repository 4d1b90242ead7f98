/*
 * Fills start-by-end tables of costs or paths with one search per start, the rows shared out by
 * run_batch. cost_matrix first works out which nodes the end columns read, so that a search can
 * stop early, then reads each cell from the workspace, with centroid ends going through
 * centroid_end_cost. Cells are row-major, and each worker writes only the row it was given.
 */
#include "batch/skim.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "batch/centroid_ends.hpp"
#include "batch/thread_runner.hpp"
#include "engine/dijkstra.hpp"
#include "engine/paths.hpp"
#include "engine/query.hpp"
#include "engine/workspace.hpp"

namespace nodeweave {

namespace {

// Where the cells of an end column are read after a row's search.
struct EndColumn {
    NodeIndex node = invalid_index;  // registered end
    bool centroid = false;           // reached over its in-links
};

}  // namespace

// Ids are compared directly, without a graph: starts 1, 2 and ends 2, 3 give the rows -1, -1 and
// 0, -1.
void empty_cost_matrix(const std::vector<NodeId>& starts, const std::vector<NodeId>& ends, double* out) {
    for (std::size_t k = 0; k < starts.size(); ++k)
        for (std::size_t j = 0; j < ends.size(); ++j)
            out[k * ends.size() + j] = starts[k] == ends[j] ? 0.0 : -1.0;
}

void cost_matrix(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                 const std::vector<NodeId>& ends, double cut_off, unsigned workers, double* out) {
    const Topology& g = snapshot.topo();
    const std::size_t cols = ends.size();

    // A row's search may stop once every node a cell reads is settled.
    std::vector<EndColumn> columns(cols);
    std::vector<std::uint8_t> needed(g.node_count(), 0);
    std::size_t needed_count = 0;
    auto need = [&](NodeIndex v) {
        // Counted once per distinct node, even when columns share it; needed_count has to match
        // the number of marks in needed.
        if (!needed[v]) {
            needed[v] = 1;
            ++needed_count;
        }
    };
    for (std::size_t j = 0; j < cols; ++j) {
        const NodeIndex e = g.index_of(ends[j]);
        if (e == invalid_index) continue;
        columns[j].node = e;
        columns[j].centroid = g.centroid[e] != 0;
        if (!columns[j].centroid) {
            need(e);
            continue;
        }
        // The marks serve all rows, so no start is known yet: invalid_index matches no tail, and
        // only tails that are not centroids are marked. A row whose start is itself a centroid
        // tail begins its search there.
        for (ArcIndex a = g.centroid_first_in[e]; a < g.centroid_first_in[e + 1]; ++a)
            if (enters_centroid_end(g, g.centroid_tail[a], invalid_index)) need(g.centroid_tail[a]);
    }

    run_batch(starts.size(), workers, [&](Workspace& ws, std::size_t k) {
        double* row = out + k * cols;
        Query q;
        q.starts = {starts[k]};
        q.cut_off = cut_off;
        QueryStarts qs = prepare_query(g, q);
        const NodeIndex source = qs.spec.sources.empty() ? invalid_index : qs.spec.sources[0];
        // Centroids are otherwise not passed through, so a centroid start has to be named as the
        // one the search may leave.
        if (source != invalid_index && g.centroid[source]) qs.spec.open_centroid = source;
        qs.spec.needed = needed.data();
        qs.spec.needed_count = needed_count;
        dijkstra(snapshot, qs.spec, ws);
        for (std::size_t j = 0; j < cols; ++j) {
            const EndColumn& c = columns[j];
            double cell = -1.0;
            // Tested before the column kind, so equal ids give 0.0 whether or not the graph knows
            // them, and a centroid start never looks for a way back into itself.
            if (starts[k] == ends[j]) {
                cell = 0.0;
            } else if (c.node == invalid_index) {
                // an unregistered end is reached from nowhere else
            } else if (!c.centroid) {
                if (ws.is_reached(c.node)) cell = ws.cost(c.node);
            } else {
                const double best = centroid_end_cost(snapshot, ws, c.node, source);
                // The unreachable value is internal to the search; callers see -1.0 for a cell
                // without a route.
                if (best != unreachable) cell = best;
            }
            row[j] = cell;
        }
    });
}

std::vector<std::vector<NodeId>> path_list(const Snapshot& snapshot, const std::vector<NodeId>& starts,
                                           const std::vector<NodeId>& ends, double cut_off, unsigned workers) {
    const Topology& g = snapshot.topo();
    const std::size_t cols = ends.size();
    std::vector<NodeIndex> end_index(cols);
    // Ends are resolved once, since the indices are the same for every row.
    for (std::size_t j = 0; j < cols; ++j) end_index[j] = g.index_of(ends[j]);

    // Paths start out empty, and an end that the row's search did not reach keeps its empty path.
    std::vector<std::vector<NodeId>> paths(starts.size() * cols);
    run_batch(starts.size(), workers, [&](Workspace& ws, std::size_t k) {
        Query q;
        q.starts = {starts[k]};
        q.cut_off = cut_off;
        // No needed set is given here, unlike in cost_matrix; the query carries only the start and
        // the cut-off.
        run_query(snapshot, q, ws);
        for (std::size_t j = 0; j < cols; ++j) {
            std::vector<NodeId>& path = paths[k * cols + j];
            if (end_index[j] != invalid_index) {
                if (ws.is_reached(end_index[j])) collect_path(g, ws, end_index[j], path);
            } else if (ends[j] == starts[k]) {
                path = {starts[k]};  // an unregistered start reaches only itself
            }
        }
    });
    return paths;
}

}  // namespace nodeweave
