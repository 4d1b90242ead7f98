/*
 * Fills the Python module on import: exception handling first, then one registration step after
 * another.
 */
#include "module/bindings.hpp"
#include "module/convert.hpp"

#ifndef NODEWEAVE_VERSION
#define NODEWEAVE_VERSION "0+unknown"
#endif

PYBIND11_MODULE(nodeweave, m) {
    nodeweave::ready_exception_machinery();
    nodeweave::register_exception_translation();
    m.doc() = "module using pybind11";
    m.attr("__version__") = NODEWEAVE_VERSION;
    nodeweave::register_value_types(m);
    nodeweave::register_store(m);
    nodeweave::register_algorithms(m);
    nodeweave::register_bushes(m);
    nodeweave::register_arrays(m);
    // Fetches CGraph and GraphAlgorithms from m by name, so both must already be registered.
    nodeweave::register_pickling(m);
}
