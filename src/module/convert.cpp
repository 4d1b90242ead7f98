#include "module/convert.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <new>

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

// A later key with the text of an earlier one is dropped, as a map insert would drop it.
// `key` (when given) is kept alive with the buffer.
void add_attribute(AttributeBuffer& out, py::handle key, std::string_view name, double value) {
    if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) return;
    if (key) out.keys.push_back(py::reinterpret_borrow<py::object>(key));
    out.names.push_back(name);
    out.values.push_back(value);
}

// The text of a str (as UTF-8) or bytes key, viewing memory that the key object owns; false
// (with no Python error set) when the key is neither or its text does not encode.
bool key_text(PyObject* key, std::string_view& out) {
    if (PyUnicode_Check(key)) {
        if (PyUnicode_IS_COMPACT_ASCII(key)) {  // its characters are its UTF-8 text
            out = std::string_view(static_cast<const char*>(PyUnicode_DATA(key)),
                                   std::size_t(PyUnicode_GET_LENGTH(key)));
            return true;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &size);
        if (!text) {
            PyErr_Clear();
            return false;
        }
        out = std::string_view(text, std::size_t(size));
        return true;
    }
    if (PyBytes_Check(key)) {
        out = std::string_view(PyBytes_AS_STRING(key), std::size_t(PyBytes_GET_SIZE(key)));
        return true;
    }
    return false;
}

// Exact str keys with exact float or int values: no Python code runs, so the dict owns the
// key text until the caller runs Python code. False when another kind of item needs the
// general path.
bool convert_fast(PyObject* dict, AttributeBuffer& out) {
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
        std::string_view name;
        if (!key_text(key, name)) return false;
        add_attribute(out, py::handle(), name, v);
    }
    return true;
}

}  // namespace

void convert_attributes(py::handle dict, AttributeBuffer& out) {
    out.clear();
    PyObject* o = dict.ptr();
    if (PyDict_Check(o)) {
        if (convert_fast(o, out)) return;
        // General path: pybind11's number caster item by item, in dict order.
        out.clear();
        bool ok = true;
        for (auto item : py::reinterpret_borrow<py::dict>(dict)) {
            std::string_view name;
            py::detail::make_caster<double> value;
            if (!key_text(item.first.ptr(), name) || !value.load(item.second, true)) {
                ok = false;
                break;
            }
            add_attribute(out, item.first, name, py::detail::cast_op<double>(value));
        }
        if (ok) return;
        out.clear();
    }
    py::cast<AttributeMap>(dict);  // raises pybind11's cast_error
    throw py::cast_error("Unable to cast Python instance to C++ type 'attribute map'");
}

namespace {
[[gnu::noinline]] void throw_bad_alloc() { throw std::bad_alloc(); }
}  // namespace

void ready_exception_machinery() {
    try {
        throw_bad_alloc();
    } catch (const std::bad_alloc&) {
    }
}

void register_exception_translation() {
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const py::error_already_set&) {
            throw;  // carries its own Python error
        } catch (const std::exception&) {
            if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError)) return;
            throw;
        }
    });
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
