#pragma once
// Every conversion between Python objects and the core's values lives here. Conversions
// follow pybind11's own casters exactly (same accepted values, same cast_error texts); the
// hand-written fast paths only skip work for the common exact types.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/cgraph.hpp"
#include "module/types.hpp"

namespace nodeweave {

// pybind11's int conversion to a 32-bit node id; false when it does not convert.
bool load_node_id(py::handle h, NodeId& out);
// The same, raising pybind11's cast_error when it does not convert.
NodeId cast_node_id(py::handle h);
double cast_double(py::handle h);
std::string cast_string(py::handle h);
std::vector<NodeId> cast_node_list(py::handle h);
std::vector<std::vector<NodeId>> cast_node_groups(py::handle h);

// A link attribute map converted for the store: the text of each name, first occurrence
// wins. Nothing is interned here: the store takes the names when it adds the link, so a call
// that fails adds no name.
struct AttributeBuffer {
    // Views of the text of the dict's keys. Where converting ran Python code (which may
    // change the dict), `keys` holds the key objects, so the views stay valid.
    std::vector<std::string_view> names;
    std::vector<double> values;
    std::vector<py::object> keys;
    void clear() {
        names.clear();
        values.clear();
        keys.clear();
    }
};

// Converts a Python dict of name -> number into `out`, raising pybind11's cast_error for
// anything that is not such a dict. Names are str or bytes, as pybind11's string caster
// takes them; whether bytes are UTF-8 text is for the store to check. Hand `out` to the
// store before running any Python code.
void convert_attributes(py::handle dict, AttributeBuffer& out);

// Throws and catches one C++ exception. The first exception a thread throws makes the C++
// runtime allocate per-thread state, and glibc ends the process when that allocation fails;
// done at module load, a first exception raised by memory running out finds it ready.
void ready_exception_machinery();

// Registers the module's own exception translation: pybind11 reports a Python object it could
// not allocate as RuntimeError ("Could not allocate ... object!") while the interpreter's
// MemoryError is still pending; that MemoryError is what the call raises.
void register_exception_translation();

// Writes `text` and a newline to the process's own standard output and flushes it.
void print_native(const std::string& text);

// A new dict presized for `count` entries.
py::object new_presized_dict(std::size_t count);

// Builds a Python dict presized for `count` entries id -> cost; visit(put) calls
// put(id, cost) once per entry, in the order the dict should hold them.
template <class Visit>
py::object make_cost_dict(std::size_t count, Visit visit) {
    py::object dict = new_presized_dict(count);
    PyObject* d = dict.ptr();
    visit([d](NodeId id, double cost) {
        PyObject* k = PyLong_FromLong(id);
        PyObject* v = k ? PyFloat_FromDouble(cost) : nullptr;
        const int rc = v ? PyDict_SetItem(d, k, v) : -1;
        Py_XDECREF(k);
        Py_XDECREF(v);
        if (rc != 0) throw py::error_already_set();
    });
    return dict;
}

// Cast error for a value that fails the int conversion, with pybind11's text.
[[noreturn]] void throw_node_id_error(py::handle h);

}  // namespace nodeweave
