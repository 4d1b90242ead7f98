#pragma once
// What a search with a cut-off leaves at a node, from the least costs of a search without one
// (for queries that know least costs only, such as those on a contraction hierarchy).
//
// A search settles every node whose least cost is within the cut-off at that cost, and
// expands those alone (a start always has cost 0.0 and is expanded when 0.0 is within it).
// A node whose least cost is above the cut-off is therefore reached, if at all, over its links
// from expanded nodes: at the least sum of such a node's cost and the link weight. A NaN
// cut-off limits nothing.
#include <cstddef>
#include <vector>

#include "engine/ids.hpp"
#include "engine/snapshot.hpp"

namespace nodeweave {

inline bool limits(double cut_off) { return cut_off < unreachable; }

// The main arcs of a topology grouped by head: arcs into v are arc[first[v] .. first[v + 1]).
struct InArcs {
    std::vector<ArcIndex> first;
    std::vector<ArcIndex> arc;
    std::vector<NodeIndex> tail;

    explicit InArcs(const Topology& g);
};

}  // namespace nodeweave
