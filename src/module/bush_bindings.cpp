// The bushes of an Algorithm B assignment as the result's "bushes": the route flows of a zone
// pair, and the size of the bushes.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assign/bush_assignment.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"

namespace nodeweave {

namespace {

const char* const bushes_doc = R"(The bushes of an ``algorithm="algorithm_b"`` assignment.

Per origin zone, the acyclic set of links that carries all of that zone's trips, with the
origin's volume on each link; ``traffic_assignment`` returns it as ``result["bushes"]``. It
holds its own copy of the network and demand, so later edits of the graph leave it alone.
)";

const char* const route_flows_doc = R"(The routes from one zone to another and their flows.

The origin's volume arriving at each node is split over the bush links that bring it in
proportion to their volumes, from the destination back to the origin: the routes that carry
flow and their flows, which sum to the demand of the pair. At the solution every route costs
the least route cost of the pair to within the assignment's convergence (a relative gap
``g`` leaves each route within a few ``g`` of the least, relative to the route cost).

Parameters
----------
origin, destination : int
    Zone node ids of the assignment.

Returns
-------
list of (list of int, float)
    Each route's node ids from the origin to the destination and its flow, routes in the
    order of the bush links that enter each node. A zone to itself: one route of one node
    with the demand of the diagonal cell. A pair without demand or without a route: empty.

Raises
------
TypeError
    An argument that does not convert (the message names it).
ValueError
    A node that is not a zone of the assignment.
)";

const char* const link_count_doc = R"(The (origin, link) pairs that the bushes hold.)";

const char* const nbytes_doc = R"(The bytes that hold the bush links and their volumes.)";

// What a Python Bushes object holds: shared ownership of read-only flows and topology, which live
// at least as long as the object does, and the zone ids that translate between the caller's nodes
// and the zone positions inside the flows.
struct Bushes {
    std::shared_ptr<const BushFlows> flows;
    std::shared_ptr<const Topology> topology;
    // Position k is the zone number handed to BushFlows::route_flows, so the order must be the one
    // the flows were built with.
    std::vector<NodeId> zones;

    std::size_t link_count() const { return flows->link_count(); }
    std::size_t nbytes() const { return flows->bytes(); }

    // Finds a zone's position by a linear scan: with zones 10, 20 and 30, node 20 gives 1. What is
    // not a node id is refused by to_node_id; an id that is no zone gives a ValueError with the
    // argument's name.
    std::size_t zone_of(py::handle node, const char* name) const {
        const NodeId id = to_node_id(node, named(name));
        for (std::size_t k = 0; k < zones.size(); ++k)
            if (zones[k] == id) return k;
        throw py::value_error(std::string(name) + " " + std::to_string(id) + " is not a zone of the assignment");
    }
};

py::list route_flows(const Bushes& b, py::object origin, py::object destination) {
    // The origin is looked up first, so when both arguments are bad the error names the origin.
    const std::size_t k = b.zone_of(origin, "origin");
    const std::size_t j = b.zone_of(destination, "destination");
    std::vector<BushFlows::Route> routes;
    {
        // The scope covers the route computation only. The loop that builds the Python lists runs
        // after it has closed and uses `check` instead.
        SignalScope signals;
        routes = b.flows->route_flows(k, j);
    }
    py::list out;
    CheckSignals check(1024);
    for (const auto& [nodes, flow] : routes) {
        py::list ids;
        // Routes come as node indices of the topology; `ids` turns them back into the caller's
        // node ids.
        for (const NodeIndex v : nodes) ids.append(b.topology->ids[v]);
        out.append(py::make_tuple(ids, flow));
        check.step();
    }
    return out;
}

}  // namespace

void register_bushes(py::module_& m) {
    py::class_<Bushes> cls(m, "Bushes", bushes_doc);
    cls.def("route_flows", &route_flows, route_flows_doc, py::arg("origin"), py::arg("destination"));
    // Getters named as methods, so that their signatures read (self: Bushes).
    cls.def_property_readonly("link_count", py::cpp_function(&Bushes::link_count, py::is_method(cls)),
                              link_count_doc);
    cls.def_property_readonly("nbytes", py::cpp_function(&Bushes::nbytes, py::is_method(cls)), nbytes_doc);
}

// Moves the parts into a new Python object. The class must already be registered through
// register_bushes, since py::cast fails for a type that pybind11 does not know.
py::object bushes_object(std::shared_ptr<const BushFlows> flows, std::shared_ptr<const Topology> topology,
                         std::vector<NodeId> zones) {
    return py::cast(Bushes{std::move(flows), std::move(topology), std::move(zones)});
}

}  // namespace nodeweave
