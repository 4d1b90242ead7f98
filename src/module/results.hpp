#pragma once
// Conversion of search results left in a workspace into the Python-visible result types.
#include "engine/graph_algorithms.hpp"
#include "module/convert.hpp"
#include "module/types.hpp"

namespace nodeweave {

py::object cost_dict(const Topology& topology, const Workspace& ws, const QueryStarts& starts);
CostMap cost_map(const Topology& topology, const Workspace& ws, const QueryStarts& starts);
PathMap path_map(const Topology& topology, const Workspace& ws, const QueryStarts& starts);

}  // namespace nodeweave
