#pragma once
// Search results left in a workspace, as Python objects.
#include "engine/query.hpp"
#include "engine/results.hpp"
#include "engine/snapshot.hpp"
#include "engine/workspace.hpp"
#include "module/types.hpp"

namespace nodeweave {

py::object cost_dict(const Topology& topology, const Workspace& ws, const QueryStarts& starts);
py::object cost_dict(const CostList& costs);

}  // namespace nodeweave
