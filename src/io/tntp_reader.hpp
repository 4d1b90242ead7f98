#pragma once
// TNTP files for the C++ tools: networks (`*_net.tntp`), demand (`*_trips.tntp`) and published
// link flows (`*_flow.tntp`). Built only with the core tools, never into the module.
#include <string>
#include <vector>

#include "graph/cgraph.hpp"

namespace nodeweave {

struct TntpInfo {
    int zones = 0;            // <NUMBER OF ZONES>: zones are the nodes 1..zones
    int first_thru_node = 1;  // <FIRST THRU NODE>: routes may pass through nodes from here on
    bool ok = false;          // false: the file could not be opened (or, for trips, was malformed)
};

// Every link line of a network file with all its numeric fields.
struct TntpLinks {
    TntpInfo info;
    std::vector<std::string> names;         // column names of the last `~` header line
    std::vector<std::vector<double>> rows;  // numeric fields of each link line, in file order

    // Position of a named column, or `fallback` when the header does not name it.
    int column(const std::string& name, int fallback) const;
};

// Demand: blocks `Origin o` followed by `d : flow;` entries, several per line.
struct TntpTrips {
    TntpInfo info;               // zones from the trips file's own metadata
    double total_flow = 0.0;     // <TOTAL OD FLOW> as the metadata states it
    std::vector<double> demand;  // zones x zones, row-major by origin; repeated pairs add up
};

// Published link flows: a header line, then `from to volume cost` per link.
struct TntpFlows {
    std::vector<NodeId> start, end;
    std::vector<double> volume, cost;
    bool ok = false;
};

TntpLinks read_tntp_links(const std::string& path);

// Not ok when an origin or destination lies outside 1..zones.
TntpTrips read_tntp_trips(const std::string& path);

TntpFlows read_tntp_flows(const std::string& path);

// Adds every link of the network file at `path` to `graph`, weighted by the column named
// `column` in the file's `~` header line (the fifth column, free_flow_time, when no header
// names it), under the attribute name `column`.
TntpInfo load_tntp(const std::string& path, const std::string& column, CGraph& graph);

// The zone ids 1..info.zones; the zones below the first thru node, which routes may not pass
// through, are marked as centroids of `graph`.
std::vector<NodeId> mark_zones(const TntpInfo& info, CGraph& graph);

}  // namespace nodeweave
