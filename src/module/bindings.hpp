#pragma once
#include <memory>
#include <vector>

#include "graph/cgraph.hpp"
#include "module/types.hpp"

namespace nodeweave {

void register_value_types(py::module_& m);
void register_store(py::module_& m);
void register_algorithms(py::module_& m);
void register_pickling(py::module_& m);
// The NumPy methods of both graph classes (links and answers as arrays).
void register_arrays(py::module_& m);
// Batches and exports, registered between the single queries and shortest_simple_paths.
void register_batches(py::class_<class GraphAlgorithms, class CGraph>& cls);
// Field skims and demand loading, registered after shortest_simple_paths.
void register_workflow(py::class_<GraphAlgorithms, CGraph>& cls);
// The equilibrium traffic assignment, registered after the workflow methods.
void register_assignment(py::class_<GraphAlgorithms, CGraph>& cls);
// The bushes of an Algorithm B assignment (class Bushes), and one as a Python object.
void register_bushes(py::module_& m);
py::object bushes_object(std::shared_ptr<const class BushFlows> flows, std::shared_ptr<const struct Topology> topology,
                         std::vector<NodeId> zones);

}  // namespace nodeweave
