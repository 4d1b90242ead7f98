#pragma once
// TNTP network files (`*_net.tntp`) for the C++ tools: links with one weight column, and the
// zone numbering from the metadata. Built only with the core tools, never into the module.
#include <string>

#include "graph/cgraph.hpp"

namespace nodeweave {

struct TntpInfo {
    int zones = 0;            // <NUMBER OF ZONES>: zones are the nodes 1..zones
    int first_thru_node = 1;  // <FIRST THRU NODE>: routes may pass through nodes from here on
    bool ok = false;          // false: the file could not be opened
};

// Adds every link of the network file at `path` to `graph`, weighted by the column named
// `column` in the file's `~` header line (the fifth column, free_flow_time, when no header
// names it), under the attribute name `column`.
TntpInfo load_tntp(const std::string& path, const std::string& column, CGraph& graph);

}  // namespace nodeweave
