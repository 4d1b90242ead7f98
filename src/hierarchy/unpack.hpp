#pragma once
// What the arcs of a contraction hierarchy stand for: each input arc for one main arc of the
// topology, each shortcut t -> h over m for the downward arc t -> m and the upward arc m -> h
// (both kept at rank m). Loads pass volumes down this way; skims add field sums up it.
#include <cstddef>
#include <vector>

#include "engine/snapshot.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

// The main arc of `g` from node u to node v (a hierarchy keeps no parallel arcs, and the store
// keeps one link per pair); throws std::logic_error when there is none.
ArcIndex topology_arc(const Topology& g, NodeIndex u, NodeIndex v);

// Each arc's tail rank (upward arcs) and head rank (downward arcs), which the arrays leave
// implicit.
void arc_ends(const ContractionHierarchy& ch, std::vector<NodeIndex>& up_tail, std::vector<NodeIndex>& down_head);

// The sums of per-arc values over the input arcs that each arc of `ch` (built with its middles
// recorded from `g`'s main arcs) stands for: `values` holds `count` values per main arc of `g`,
// side by side; `up` and `down` get `count` values per upward and downward arc of `ch`.
// Shortcuts add the sums of their two arcs.
void unpacked_arc_sums(const Topology& g, const ContractionHierarchy& ch, const double* values, std::size_t count,
                       std::vector<double>& up, std::vector<double>& down);

}  // namespace nodeweave
