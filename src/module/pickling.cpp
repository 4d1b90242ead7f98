// Pickle support for both graph classes: the state is the store's compact byte string.
#include <memory>
#include <string_view>

#include "engine/graph_algorithms.hpp"
#include "module/bindings.hpp"

namespace nodeweave {

namespace {

template <class Graph, class... Bases>
void add_pickling(py::module_& m, const char* name) {
    auto cls = py::reinterpret_borrow<py::class_<Graph, Bases...>>(m.attr(name));
    cls.def(py::pickle([](const Graph& g) { return py::bytes(g.save_state()); },
                       [](const py::bytes& state) {
                           auto g = std::make_unique<Graph>();
                           g->load_state(std::string_view(state));
                           return g;
                       }));
    // Protocols 0 and 1 would otherwise go through copyreg's fallback, which cannot create
    // instances of these classes; this spelling works for every protocol and for copy.
    cls.def("__reduce__", [](py::object self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
    });
}

}  // namespace

void register_pickling(py::module_& m) {
    add_pickling<CGraph>(m, "CGraph");
    add_pickling<GraphAlgorithms, CGraph>(m, "GraphAlgorithms");
}

}  // namespace nodeweave
