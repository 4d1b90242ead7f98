// Construction and pickle support of both graph classes and of their Python subclasses.
//
// The C++ object behind an instance is made by __new__, as soon as Python allocates the
// instance, so an object obtained from cls.__new__(cls) (as unpickling and copy do) is an
// empty graph, never uninitialised memory. __init__ then has nothing left to do: it takes no
// arguments, and a subclass's own __init__ may take any, as with any Python class.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph_algorithms.hpp"
#include "module/bindings.hpp"
#include "module/convert.hpp"

namespace nodeweave {

namespace {

// How to make the C++ object of each registered graph class inside a new instance.
struct GraphMaker {
    const py::detail::type_info* type;
    void (*construct)(py::detail::value_and_holder& vh);
};
std::vector<GraphMaker>& graph_makers() {
    static std::vector<GraphMaker> makers;
    return makers;
}

template <class Graph>
void construct(py::detail::value_and_holder& vh) {
    auto made = std::make_unique<Graph>();
    vh.value_ptr() = made.get();
    try {
        vh.type->init_instance(vh.inst, nullptr);  // registers the instance, makes its holder
    } catch (...) {
        vh.value_ptr() = nullptr;
        throw;
    }
    made.release();
}

// A new instance of `type` (a subclass of `base`) with its C++ graph made.
py::object new_graph(py::handle type_handle, PyTypeObject* base) {
    if (!PyType_Check(type_handle.ptr()) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type_handle.ptr()), base))
        throw py::type_error(std::string(base->tp_name) + ".__new__(X): X is not a subtype of " +
                             base->tp_name);
    auto* type = reinterpret_cast<PyTypeObject*>(type_handle.ptr());
    // pybind11's own allocation (as its tp_new does), with the failure checked.
    PyObject* raw = type->tp_alloc(type, 0);
    if (!raw) throw py::error_already_set();
    py::object self = py::reinterpret_steal<py::object>(raw);
    auto* inst = reinterpret_cast<py::detail::instance*>(raw);
    inst->allocate_layout();
    for (py::detail::value_and_holder vh : py::detail::values_and_holders(inst)) {
        for (const GraphMaker& maker : graph_makers()) {
            if (vh.type == maker.type) {
                maker.construct(vh);
                break;
            }
        }
    }
    return self;
}

// __init__(self): nothing to do for an instance of the class; anything else is refused.
template <class Graph>
struct GraphInit {
    static inline PyObject* cls = nullptr;
    static inline std::string qualified_name;
    static inline std::string doc;
    static inline PyMethodDef def{};

    static PyObject* call(PyObject*, PyObject* args, PyObject* kwargs) {
        const bool self_only = PyTuple_GET_SIZE(args) == 1 && (!kwargs || PyDict_GET_SIZE(kwargs) == 0);
        if (self_only && PyObject_TypeCheck(PyTuple_GET_ITEM(args, 0), reinterpret_cast<PyTypeObject*>(cls)))
            Py_RETURN_NONE;
        PyErr_Format(PyExc_TypeError,
                     "__init__(): incompatible constructor arguments. The following argument types "
                     "are supported:\n    1. %s()\n",
                     qualified_name.c_str());
        return nullptr;
    }

    static void install(py::handle type) {
        cls = type.ptr();
        qualified_name = py::str(type.attr("__module__")).cast<std::string>() + "." +
                         py::str(type.attr("__name__")).cast<std::string>();
        doc = "__init__(self: " + qualified_name + ") -> None\n";
        def.ml_name = "__init__";
        def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call));
        def.ml_flags = METH_VARARGS | METH_KEYWORDS;
        def.ml_doc = doc.c_str();
        PyObject* function = PyCFunction_New(&def, nullptr);
        if (!function) throw py::error_already_set();
        PyObject* method = PyInstanceMethod_New(function);
        Py_DECREF(function);
        if (!method) throw py::error_already_set();
        py::setattr(type, "__init__", py::reinterpret_steal<py::object>(method));
    }
};

// Python-level attributes of an instance (a subclass's __dict__ and __slots__), in the form
// object.__getstate__ gives them: None, a dict, or (dict or None, slots dict).
py::object instance_attributes(py::handle self) {
    py::object dict = py::none();
    if (py::hasattr(self, "__dict__")) {
        py::object d = self.attr("__dict__");
        if (PyDict_Check(d.ptr()) && PyDict_GET_SIZE(d.ptr()) > 0) dict = d;
    }
    py::list names = py::module_::import("copyreg").attr("_slotnames")(py::type::of(self));
    py::dict slots;
    for (py::handle name : names) {
        PyObject* value = PyObject_GetAttr(self.ptr(), name.ptr());
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
            PyErr_Clear();
            continue;
        }
        slots[name] = py::reinterpret_steal<py::object>(value);
    }
    if (slots.size() > 0) return py::make_tuple(dict, slots);
    return dict;
}

// Applies them (as to_graph_state read them) as pickle does for a plain object.
void set_instance_attributes(py::handle self, const GraphStateParts& parts) {
    if (!parts.dict.is_none()) self.attr("__dict__").attr("update")(parts.dict);
    if (!parts.slots.is_none())
        for (auto item : py::reinterpret_borrow<py::dict>(parts.slots)) py::setattr(self, item.first, item.second);
}

using GraphState = py::typing::Union<py::bytes, py::typing::Tuple<py::bytes, py::object>>;

template <class Graph, class... Bases>
void add_construction_and_pickling(py::module_& m, const char* name) {
    auto cls = py::reinterpret_borrow<py::class_<Graph, Bases...>>(m.attr(name));
    graph_makers().push_back(GraphMaker{py::detail::get_type_info(typeid(Graph)), &construct<Graph>});
    // The store as bytes; a subclass instance's own attributes come along in a pair.
    PyTypeObject* base = reinterpret_cast<PyTypeObject*>(cls.ptr());
    cls.def("__getstate__", [base](py::handle self) -> GraphState {
        std::string saved;
        {
            SignalScope signals;
            saved = self.cast<const Graph&>().save_state(&cancel_point);
        }
        py::bytes graph(saved);
        py::object attributes = Py_TYPE(self.ptr()) == base ? py::none() : instance_attributes(self);
        if (attributes.is_none()) return py::reinterpret_steal<GraphState>(graph.release());
        return py::reinterpret_steal<GraphState>(py::make_tuple(graph, attributes).release());
    });
    // Replaces the contents only once the whole state has been read and checked. Registered
    // under another name first: pybind11 treats a function named __setstate__ as a
    // constructor, which would do nothing on an object that already exists.
    py::cpp_function set_state(
        [](py::handle self, py::handle state) {
            Graph& g = self.cast<Graph&>();
            const GraphStateParts parts = to_graph_state(state);
            // Read into a store of its own, so that an error or Ctrl-C leaves this one as it was.
            Graph restored;
            restored.load_state(parts.bytes, &check_signals);
            g.check_editable();  // (Python code run by the load may be inside a call on g)
            g.swap_contents(restored);
            set_instance_attributes(self, parts);
        },
        py::name("set_state"), py::is_method(cls), py::arg("state"));
    py::setattr(cls, "__setstate__", py::reinterpret_steal<py::object>(PyInstanceMethod_New(set_state.ptr())));
    // One spelling for every pickle protocol and for copy: allocate, then set the state.
    cls.def("__reduce__", [](py::object self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                              py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
    });
    // Defining __new__ makes Python route the allocation slot of the class (and of its
    // subclasses) through it.
    py::cpp_function new_function(
        [base](py::handle subtype, py::args, py::kwargs) { return new_graph(subtype, base); },
        py::name("__new__"), py::arg("cls"));
    py::setattr(cls, "__new__", py::reinterpret_steal<py::object>(PyStaticMethod_New(new_function.ptr())));
    GraphInit<Graph>::install(cls);
}

}  // namespace

void register_pickling(py::module_& m) {
    add_construction_and_pickling<CGraph>(m, "CGraph");
    add_construction_and_pickling<GraphAlgorithms, CGraph>(m, "GraphAlgorithms");
}

}  // namespace nodeweave
