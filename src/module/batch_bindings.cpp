// Batches, exports and the timing probe of GraphAlgorithms.
#include "engine/graph_algorithms.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"
#include "module/results.hpp"

namespace nodeweave {

void register_batches(py::class_<GraphAlgorithms, CGraph>& cls) { (void)cls; }

}  // namespace nodeweave
