// Pickle support for both graph classes: the state is the store's compact byte string.
#include <string_view>

#include "engine/graph_algorithms.hpp"
#include "module/bindings.hpp"

namespace nodeweave {

namespace {

// The C++ object behind an instance is made as soon as Python allocates the instance, so an
// object obtained from cls.__new__(cls) (as unpickling and copy do) is an empty graph, never
// uninitialised memory; the registered __init__ then finds it made and does nothing.
template <class Graph>
struct ConstructOnNew {
    static inline newfunc base_new = nullptr;
    static inline PyObject* init = nullptr;

    static PyObject* make(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        PyObject* self = base_new(type, args, kwargs);
        if (!self) return nullptr;
        // The arguments go to __init__ here, so wrong ones are refused as before.
        const Py_ssize_t n = args ? PyTuple_GET_SIZE(args) : 0;
        PyObject* call_args = PyTuple_New(n + 1);
        if (!call_args) {
            Py_DECREF(self);
            return nullptr;
        }
        Py_INCREF(self);
        PyTuple_SET_ITEM(call_args, 0, self);
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = PyTuple_GET_ITEM(args, i);
            Py_INCREF(item);
            PyTuple_SET_ITEM(call_args, i + 1, item);
        }
        PyObject* done = PyObject_Call(init, call_args, kwargs);
        Py_DECREF(call_args);
        if (!done) {
            Py_DECREF(self);
            return nullptr;
        }
        Py_DECREF(done);
        return self;
    }

    static void install(py::handle cls) {
        // pybind11's own allocation, which every registered class starts with.
        base_new = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base)->tp_new;
        init = py::getattr(cls, "__init__").release().ptr();  // kept for the module's lifetime
        // Defining __new__ makes Python route the allocation slot of the class (and of its
        // subclasses) through it.
        py::cpp_function new_function(
            [](py::handle subtype, py::args args, py::kwargs kwargs) {
                if (!PyType_Check(subtype.ptr()) ||
                    !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(subtype.ptr()),
                                      reinterpret_cast<PyTypeObject*>(type_object())))
                    throw py::type_error("__new__ needs a subtype of this class");
                PyObject* self = make(reinterpret_cast<PyTypeObject*>(subtype.ptr()), args.ptr(),
                                      kwargs.ptr());
                if (!self) throw py::error_already_set();
                return py::reinterpret_steal<py::object>(self);
            },
            py::name("__new__"), py::arg("cls"));
        type_object() = cls.ptr();
        py::setattr(cls, "__new__",
                    py::reinterpret_steal<py::object>(PyStaticMethod_New(new_function.ptr())));
    }

    static PyObject*& type_object() {
        static PyObject* type = nullptr;
        return type;
    }
};

template <class Graph, class... Bases>
void add_pickling(py::module_& m, const char* name) {
    auto cls = py::reinterpret_borrow<py::class_<Graph, Bases...>>(m.attr(name));
    cls.def("__getstate__", [](const Graph& g) { return py::bytes(g.save_state()); });
    // Replaces the contents only once the whole state has been read and checked. Registered
    // under another name first: pybind11 treats a function named __setstate__ as a
    // constructor, which would do nothing on an object that already exists.
    py::cpp_function set_state(
        [](Graph& g, const py::bytes& state) {
            Graph restored;
            restored.load_state(std::string_view(state));
            g.swap_contents(restored);
        },
        py::name("set_state"), py::is_method(cls), py::arg("state"));
    py::setattr(cls, "__setstate__", py::reinterpret_steal<py::object>(PyInstanceMethod_New(set_state.ptr())));
    // One spelling for every pickle protocol and for copy: allocate, then set the state.
    cls.def("__reduce__", [](py::object self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
    });
    ConstructOnNew<Graph>::install(cls);
}

}  // namespace

void register_pickling(py::module_& m) {
    add_pickling<CGraph>(m, "CGraph");
    add_pickling<GraphAlgorithms, CGraph>(m, "GraphAlgorithms");
}

}  // namespace nodeweave
