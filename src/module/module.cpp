#include "module/bindings.hpp"

PYBIND11_MODULE(nodeweave, m) {
    m.doc() = "module using pybind11";
    nodeweave::register_value_types(m);
    nodeweave::register_store(m);
    nodeweave::register_algorithms(m);
    nodeweave::register_pickling(m);
}
