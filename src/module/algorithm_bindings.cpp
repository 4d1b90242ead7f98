// GraphAlgorithms: searches, batches and exports, as thin adapters over the engine.
#include "engine/graph_algorithms.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"

namespace nodeweave {

void register_algorithms(py::module_& m) {
    py::class_<GraphAlgorithms, CGraph>(m, "GraphAlgorithms")
        .def(py::init<>());
}

}  // namespace nodeweave
