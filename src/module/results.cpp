#include "module/results.hpp"

#include "module/convert.hpp"

namespace nodeweave {

py::object cost_dict(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    const std::size_t reached = ws.reached().size();
    const std::size_t n = topology.node_count();
    return make_cost_dict(reached + starts.unregistered.size(), [&](auto put) {
        if (reached * 4 >= n) {
            // Most nodes were reached: walk them in id order, which reads the workspace
            // sequentially and fills the dict's table in hash order.
            for (NodeIndex v = 0; v < n; ++v)
                if (ws.is_reached(v)) put(topology.ids[v], ws.cost(v));
        } else {
            for (const NodeIndex v : ws.reached()) put(topology.ids[v], ws.cost(v));
        }
        for (const NodeId s : starts.unregistered) put(s, 0.0);
    });
}

py::object cost_dict(const CostList& costs) {
    return make_cost_dict(costs.ids.size(), [&](auto put) {
        for (std::size_t i = 0; i < costs.ids.size(); ++i) put(costs.ids[i], costs.costs[i]);
    });
}

}  // namespace nodeweave
