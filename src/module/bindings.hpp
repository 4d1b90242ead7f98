#pragma once
#include "module/types.hpp"

namespace nodeweave {

void register_value_types(py::module_& m);
void register_store(py::module_& m);
void register_algorithms(py::module_& m);

}  // namespace nodeweave
