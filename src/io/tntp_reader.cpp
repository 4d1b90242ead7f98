#include "io/tntp_reader.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace nodeweave {

TntpInfo load_tntp(const std::string& path, const std::string& column, CGraph& graph) {
    TntpInfo info;
    std::ifstream in(path);
    if (!in) return info;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("<NUMBER OF ZONES>", 0) == 0) info.zones = std::atoi(line.c_str() + 17);
        if (line.rfind("<FIRST THRU NODE>", 0) == 0) info.first_thru_node = std::atoi(line.c_str() + 17);
        if (line.rfind("<END OF METADATA>", 0) == 0) break;
    }
    const NameId name = graph.intern_name(column);
    int column_index = 4;  // init term capacity length free_flow_time ...
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '~') {
            std::istringstream names(line.substr(1));
            std::string c;
            for (int i = 0; names >> c; ++i)
                if (c == column) column_index = i;
            continue;
        }
        std::istringstream row(line);
        std::vector<std::string> fields;
        std::string f;
        while (row >> f && f != ";") fields.push_back(f);
        if (int(fields.size()) <= column_index) continue;
        const double value = std::atof(fields[column_index].c_str());
        graph.add_link(std::atoi(fields[0].c_str()), std::atoi(fields[1].c_str()), &name, &value, 1);
    }
    info.ok = true;
    return info;
}

}  // namespace nodeweave
