/*
 * Parses line-based network, trip and flow tables into plain structs, and puts the network's links
 * into a graph. The link and trip readers share read_metadata, which leaves the stream at the
 * first data line. Each reader sets its ok flag only at its end, so a file that does not open
 * comes back with the flag as it was by default. The info returned by load_tntp is what mark_zones
 * needs to list zones and mark centroids.
 */
#include "io/tntp_reader.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace nodeweave {

namespace {

// Reads metadata lines up to <END OF METADATA>, keeping the values of the tags we use.
void read_metadata(std::istream& in, TntpInfo& info, double* total_flow = nullptr) {
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 tests for a prefix only; 17 is the length of the tag, so atoi starts
        // right behind it and skips the blanks.
        if (line.rfind("<NUMBER OF ZONES>", 0) == 0) info.zones = std::atoi(line.c_str() + 17);
        if (line.rfind("<FIRST THRU NODE>", 0) == 0) info.first_thru_node = std::atoi(line.c_str() + 17);
        if (total_flow && line.rfind("<TOTAL OD FLOW>", 0) == 0) *total_flow = std::atof(line.c_str() + 15);
        if (line.rfind("<END OF METADATA>", 0) == 0) break;
    }
}

}  // namespace

// The first match wins. The index also fits the fields of a row, since header and rows are split
// the same way.
int TntpLinks::column(const std::string& name, int fallback) const {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return int(i);
    return fallback;
}

TntpLinks read_tntp_links(const std::string& path) {
    TntpLinks links;
    std::ifstream in(path);
    if (!in) return links;
    read_metadata(in, links.info);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '~') {
            std::istringstream header(line.substr(1));
            std::vector<std::string> names;
            // "~ a b c ;" gives three names, with c at index 2. A later header line replaces the
            // names; a "~" line without any leaves them alone.
            for (std::string c; header >> c && c != ";";) names.push_back(c);
            if (!names.empty()) links.names = names;
            continue;
        }
        std::istringstream row(line);
        std::vector<double> fields;
        for (std::string f; row >> f && f != ";";) fields.push_back(std::atof(f.c_str()));
        // load_tntp takes fields 0 and 1 as the link's ends without a check of its own, so shorter
        // rows must not get in.
        if (fields.size() >= 2) links.rows.push_back(std::move(fields));
    }
    links.info.ok = true;
    return links;
}

TntpTrips read_tntp_trips(const std::string& path) {
    TntpTrips trips;
    std::ifstream in(path);
    if (!in) return trips;
    read_metadata(in, trips.info, &trips.total_flow);
    const int zones = trips.info.zones;
    // Row-major by origin, sized from the metadata, which therefore has to be read first.
    trips.demand.assign(std::size_t(zones) * zones, 0.0);
    int origin = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '~') continue;
        if (line.rfind("Origin", 0) == 0) {
            origin = std::atoi(line.c_str() + 6);
            continue;
        }
        std::istringstream entries(line);
        for (std::string entry; std::getline(entries, entry, ';');) {
            const auto colon = entry.find(':');
            // The piece behind the last semicolon of a line has no colon and is passed over here.
            if (colon == std::string::npos) continue;
            const int destination = std::atoi(entry.c_str());
            const double flow = std::atof(entry.c_str() + colon + 1);
            // Leaves with ok unset and the demand read so far. Entries ahead of the first Origin
            // line end here too, as origin is still 0.
            if (origin < 1 || origin > zones || destination < 1 || destination > zones) return trips;
            // With 3 zones, origin 2 and destination 3 go to index 1 * 3 + 2 = 5; repeated pairs
            // add up.
            trips.demand[std::size_t(origin - 1) * zones + (destination - 1)] += flow;
        }
    }
    trips.info.ok = true;
    return trips;
}

TntpFlows read_tntp_flows(const std::string& path) {
    TntpFlows flows;
    std::ifstream in(path);
    if (!in) return flows;
    std::string line;
    // The first line is dropped unread as a header.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        double from, to, volume, cost;
        if (!(row >> from >> to >> volume >> cost)) continue;
        flows.start.push_back(NodeId(from));
        flows.end.push_back(NodeId(to));
        flows.volume.push_back(volume);
        flows.cost.push_back(cost);
    }
    flows.ok = true;
    return flows;
}

TntpInfo load_tntp(const std::string& path, const std::string& column, CGraph& graph) {
    const TntpLinks links = read_tntp_links(path);
    if (!links.info.ok) return links.info;
    const NameId name = graph.intern_name(column);
    const int column_index = links.column(column, 4);  // init term capacity length free_flow_time ...
    for (const auto& fields : links.rows) {
        // The chosen column must exist in the row: the fallback 4 needs at least five fields.
        if (int(fields.size()) <= column_index) continue;
        const double value = fields[column_index];
        graph.add_link(NodeId(fields[0]), NodeId(fields[1]), &name, &value, 1);
    }
    return links.info;
}

std::vector<NodeId> mark_zones(const TntpInfo& info, CGraph& graph) {
    std::vector<NodeId> zones;
    for (int z = 1; z <= info.zones; ++z) zones.push_back(z);
    // Nodes numbered below first_thru_node become centroids: 4 marks 1, 2 and 3, while 1 marks
    // none. This bound is independent of the zone count.
    for (int z = 1; z < info.first_thru_node; ++z) graph.mark_centroid(z);
    return zones;
}

}  // namespace nodeweave
