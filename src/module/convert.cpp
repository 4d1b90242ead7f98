#include "module/convert.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <utility>

namespace nodeweave {

bool load_node_id(py::handle h, NodeId& out) {
    PyObject* o = h.ptr();
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(o, &overflow);
        if (overflow == 0 && v >= INT32_MIN && v <= INT32_MAX) {
            if (v == -1 && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
            out = NodeId(v);
            return true;
        }
        return false;
    }
    py::detail::make_caster<NodeId> caster;
    if (!caster.load(h, true)) return false;
    out = py::detail::cast_op<NodeId>(caster);
    return true;
}

void throw_node_id_error(py::handle h) {
    py::cast<NodeId>(h);  // raises pybind11's cast_error with its own text
    throw py::cast_error("Unable to cast Python instance of type " +
                         py::str(py::type::handle_of(h)).cast<std::string>() +
                         " to C++ type 'int'");
}

NodeId cast_node_id(py::handle h) {
    NodeId id;
    if (!load_node_id(h, id)) throw_node_id_error(h);
    return id;
}

const char* const search_method = "Dijkstra";

bool cast_method(py::handle h) { return cast_string(h) == search_method; }

std::optional<NodeId> cast_target(py::handle h) { return cast_node_id(h); }

double cast_double(py::handle h) {
    if (PyFloat_CheckExact(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    return py::cast<double>(h);
}

std::string cast_string(py::handle h) { return py::cast<std::string>(h); }

std::vector<NodeId> cast_node_list(py::handle h) {
    PyObject* o = h.ptr();
    if (PyList_CheckExact(o)) {
        const Py_ssize_t n = PyList_GET_SIZE(o);
        std::vector<NodeId> out(static_cast<std::size_t>(n));
        bool ok = true;
        for (Py_ssize_t i = 0; i < n && ok; ++i) {
            PyObject* item = PyList_GET_ITEM(o, i);
            ok = PyLong_CheckExact(item) && load_node_id(item, out[std::size_t(i)]);
        }
        if (ok) return out;
    }
    return py::cast<std::vector<NodeId>>(h);
}

std::vector<std::vector<NodeId>> cast_node_groups(py::handle h) {
    return py::cast<std::vector<std::vector<NodeId>>>(h);
}

namespace {

template <class Convert>
auto named_argument(const char* name, Convert convert) -> decltype(convert()) {
    try {
        return convert();
    } catch (const py::cast_error& e) {
        throw py::type_error(std::string("argument '") + name + "': " + e.what());
    }
}

}  // namespace

std::vector<NodeId> cast_id_argument(py::handle h, const char* name) {
    return named_argument(name, [&] { return cast_node_list(h); });
}

std::vector<std::string> cast_name_list_argument(py::handle h, const char* name) {
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()))
        throw py::type_error(std::string("argument '") + name +
                             "': a list of attribute names is needed, not one name");
    return named_argument(name, [&] { return py::cast<std::vector<std::string>>(h); });
}

double cast_double_argument(py::handle h, const char* name) {
    return named_argument(name, [&] { return cast_double(h); });
}

std::string cast_string_argument(py::handle h, const char* name) {
    return named_argument(name, [&] { return cast_string(h); });
}

int cast_int_argument(py::handle h, const char* name) {
    return named_argument(name, [&] { return py::cast<int>(h); });
}

py::array_t<double, py::array::c_style> cast_float_matrix_argument(py::handle h, const char* name,
                                                                   std::size_t rows, std::size_t cols) {
    const std::string head = std::string("argument '") + name + "': ";
    py::array any = py::module_::import("numpy").attr("asarray")(h);
    const char kind = any.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error(head + "an array of numbers is needed, not of dtype " +
                             py::str(any.dtype()).cast<std::string>());
    if (any.ndim() != 2 || std::size_t(any.shape(0)) != rows || std::size_t(any.shape(1)) != cols) {
        std::string shape = "(";
        for (py::ssize_t d = 0; d < any.ndim(); ++d)
            shape += (d ? ", " : "") + std::to_string(any.shape(d));
        if (any.ndim() == 1) shape += ",";
        throw py::value_error(head + "the shape must be (" + std::to_string(rows) + ", " + std::to_string(cols) +
                              ") (starts x ends), not " + shape + ")");
    }
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(any);
    if (!values) throw py::type_error(head + "the values do not convert to float64");
    return values;
}

py::array_t<double> numpy_from_vector(std::vector<double>&& values) {
    auto holder = std::make_unique<std::vector<double>>(std::move(values));
    py::capsule base(holder.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
    const std::vector<double>* owned = holder.release();
    return py::array_t<double>({py::ssize_t(owned->size())}, {py::ssize_t(sizeof(double))}, owned->data(), base);
}

AttributeConverter::~AttributeConverter() {
    for (PyObject* key : cache_keys_) Py_XDECREF(key);
}

void AttributeConverter::add(AttributeBuffer& out, NameId name, double value) {
    // A later key that converts to an earlier name is dropped, as a map insert would.
    if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) return;
    out.names.push_back(name);
    out.values.push_back(value);
}

NameId AttributeConverter::name_of_key(PyObject* key) {
    for (int i = 0; i < cache_size; ++i)
        if (cache_keys_[i] == key) return cache_ids_[i];
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (!text) {
        PyErr_Clear();
        return no_slot;
    }
    const NameId id = graph_.intern_name(std::string_view(text, std::size_t(size)));
    Py_INCREF(key);
    Py_XDECREF(cache_keys_[cache_next_]);
    cache_keys_[cache_next_] = key;
    cache_ids_[cache_next_] = id;
    cache_next_ = (cache_next_ + 1) % cache_size;
    return id;
}

bool AttributeConverter::convert_fast(PyObject* dict, AttributeBuffer& out) {
    Py_ssize_t pos = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_CheckExact(key)) return false;
        double v;
        if (PyFloat_CheckExact(value)) {
            v = PyFloat_AS_DOUBLE(value);
        } else if (PyLong_CheckExact(value)) {
            v = PyLong_AsDouble(value);
            if (v == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
        } else {
            return false;
        }
        const NameId name = name_of_key(key);
        if (name == no_slot) return false;
        add(out, name, v);
    }
    return true;
}

void AttributeConverter::convert(py::handle dict, AttributeBuffer& out) {
    out.clear();
    PyObject* o = dict.ptr();
    if (PyDict_Check(o)) {
        if (convert_fast(o, out)) return;
        // General path: pybind11's casters item by item, in dict order.
        out.clear();
        bool ok = true;
        for (auto item : py::reinterpret_borrow<py::dict>(dict)) {
            py::detail::make_caster<std::string> key;
            py::detail::make_caster<double> value;
            if (!key.load(item.first, true) || !value.load(item.second, true)) {
                ok = false;
                break;
            }
            add(out, graph_.intern_name(py::detail::cast_op<std::string&>(key)),
                py::detail::cast_op<double>(value));
        }
        if (ok) return;
    }
    py::cast<AttributeMap>(dict);  // raises pybind11's cast_error
    throw py::cast_error("Unable to cast Python instance to C++ type 'attribute map'");
}

void print_native(const std::string& text) {
    std::cout << text << std::endl;
}

py::object new_presized_dict(std::size_t count) {
#if PY_VERSION_HEX < 0x030D0000
    PyObject* d = _PyDict_NewPresized(Py_ssize_t(count));
#else
    (void)count;
    PyObject* d = PyDict_New();
#endif
    if (!d) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(d);
}

}  // namespace nodeweave
