#include "module/results.hpp"

namespace nodeweave {

py::object cost_dict(const Topology& topology, const Workspace& ws, const QueryStarts& starts) {
    const std::size_t reached = ws.reached().size();
    const std::size_t n = topology.node_count();
    if (reached * 4 >= n) {
        // Most nodes were reached: walk them in id order, which reads the workspace
        // sequentially and fills the dict's table in hash order.
        py::object dict = new_presized_dict(reached + starts.unregistered.size());
        auto put = [&](NodeId id, double cost) {
            PyObject* k = PyLong_FromLong(id);
            PyObject* v = k ? PyFloat_FromDouble(cost) : nullptr;
            const int rc = v ? PyDict_SetItem(dict.ptr(), k, v) : -1;
            Py_XDECREF(k);
            Py_XDECREF(v);
            if (rc != 0) throw py::error_already_set();
        };
        for (NodeIndex v = 0; v < n; ++v) {
            if (!ws.is_reached(v)) continue;
            put(topology.ids[v], ws.cost(v));
        }
        for (const NodeId s : starts.unregistered) put(s, 0.0);
        return dict;
    }
    return make_cost_dict(reached + starts.unregistered.size(), [&](std::size_t i) {
        if (i < reached) {
            const NodeIndex v = ws.reached().first[i];
            return std::pair<NodeId, double>(topology.ids[v], ws.cost(v));
        }
        return std::pair<NodeId, double>(starts.unregistered[i - reached], 0.0);
    });
}

py::object cost_dict(const CostList& costs) {
    return make_cost_dict(costs.ids.size(), [&](std::size_t i) {
        return std::pair<NodeId, double>(costs.ids[i], costs.costs[i]);
    });
}

}  // namespace nodeweave
