#include "module/bindings.hpp"
#include "module/convert.hpp"

PYBIND11_MODULE(nodeweave, m) {
    nodeweave::ready_exception_machinery();
    nodeweave::register_exception_translation();
    m.doc() = "module using pybind11";
    nodeweave::register_value_types(m);
    nodeweave::register_store(m);
    nodeweave::register_algorithms(m);
    nodeweave::register_pickling(m);
}
