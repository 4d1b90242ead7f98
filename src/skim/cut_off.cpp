/*
 * Groups the main arcs by head with a counting sort, which keeps ascending arc order within each
 * head.
 */
#include "skim/cut_off.hpp"

namespace nodeweave {

InArcs::InArcs(const Topology& g) : first(g.node_count() + 1, 0), arc(g.head.size()), tail(g.head.size()) {
    const std::size_t n = g.node_count();
    // Counting one slot up lets the prefix sum yield starts: heads 0, 2, 2 over three nodes give
    // first = 0, 1, 1, 3.
    for (const NodeIndex h : g.head) ++first[h + 1];
    for (std::size_t v = 0; v < n; ++v) first[v + 1] += first[v];
    std::vector<ArcIndex> next(first.begin(), first.end() - 1);
    for (NodeIndex u = 0; u < n; ++u)
        for (ArcIndex a = g.first_out[u]; a < g.first_out[u + 1]; ++a) {
            const ArcIndex k = next[g.head[a]]++;
            arc[k] = a;
            tail[k] = u;
        }
}

}  // namespace nodeweave
