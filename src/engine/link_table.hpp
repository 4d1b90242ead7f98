#pragma once
// Every link of a store in one stable order, ascending (start id, end id), centroid links
// included: the row order of link arrays going in and out of the module (link attributes,
// bulk updates, link volumes). The order depends on the links present, never on the order
// in which they were added.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/snapshot.hpp"

namespace nodeweave {

using LinkRow = std::uint32_t;

struct LinkTable {
    std::vector<NodeIndex> start;  // dense index of each row's start node
    std::vector<NodeIndex> end;    // dense index of each row's end node
    std::vector<Slot> link;        // store slot of each row

    // Row of every arc of the topology, aligned with its three arc arrays. A link kept at both
    // a centroid start and a centroid end has one row that both arcs point to.
    std::vector<LinkRow> arc_row;
    std::vector<LinkRow> centroid_out_row;
    std::vector<LinkRow> centroid_in_row;

    std::size_t size() const { return link.size(); }

    static std::shared_ptr<const LinkTable> build(const Topology& topology);
};

}  // namespace nodeweave
