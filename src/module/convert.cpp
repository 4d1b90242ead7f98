#include "module/convert.hpp"

#include "batch/thread_runner.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace nodeweave {

// How the number conversions below differ from pybind11's casters (which they follow in what
// they accept, the retry through int() / float() included): an error raised by the value's
// own Python code is a failed conversion, except the ones that concern the whole program
// (Ctrl-C, sys.exit(), memory running out), which leave the call as they are.
void clear_conversion_error() {
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit) ||
        PyErr_ExceptionMatches(PyExc_MemoryError))
        throw py::error_already_set();
    PyErr_Clear();
}

bool load_long(py::handle h, long low, long high, long& out, bool convert) {
    PyObject* o = h.ptr();
    if (!o || PyFloat_Check(o) || (!convert && !PyLong_Check(o) && !PyIndex_Check(o))) return false;
    const long v = PyLong_AsLong(o);  // through __index__
    if (v == -1 && PyErr_Occurred()) {
        clear_conversion_error();
        if (!convert || !PyNumber_Check(o)) return false;
        PyObject* retry = PyNumber_Long(o);  // through __int__ and the rest of int()
        if (!retry) {
            clear_conversion_error();
            return false;
        }
        const bool ok = load_long(retry, low, high, out, false);
        Py_DECREF(retry);
        return ok;
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

bool load_double(py::handle h, double& out, bool convert) {
    PyObject* o = h.ptr();
    if (!o || (!convert && !PyFloat_Check(o))) return false;
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) {
        clear_conversion_error();
        if (!convert || !PyNumber_Check(o)) return false;
        PyObject* retry = PyNumber_Float(o);
        if (!retry) {
            clear_conversion_error();
            return false;
        }
        const bool ok = load_double(retry, out, false);
        Py_DECREF(retry);
        return ok;
    }
    out = v;
    return true;
}

void throw_cast_error(py::handle h) {
    throw py::cast_error("Unable to cast Python instance of type " +
                         py::str(py::type::handle_of(h)).cast<std::string>() +
                         " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug "
                         "mode for details)");
}

bool load_node_id(py::handle h, NodeId& out) {
    PyObject* o = h.ptr();
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long v = PyLong_AsLongAndOverflow(o, &overflow);
        if (overflow == 0 && v >= INT32_MIN && v <= INT32_MAX) {
            if (v == -1 && PyErr_Occurred()) {
                clear_conversion_error();
                return false;
            }
            out = NodeId(v);
            return true;
        }
        return false;
    }
    long v;
    if (!load_long(h, INT32_MIN, INT32_MAX, v, true)) return false;
    out = NodeId(v);
    return true;
}

void throw_node_id_error(py::handle h) { throw_cast_error(h); }

NodeId cast_node_id(py::handle h) {
    NodeId id;
    if (!load_node_id(h, id)) throw_node_id_error(h);
    return id;
}

const char* const search_method = "Dijkstra";

bool cast_method(py::handle h) { return cast_string(h) == search_method; }

const char* const hierarchy_method = "CH";

MatrixMethod cast_matrix_method(py::handle h) {
    const std::string method = cast_string(h);
    if (method == search_method) return MatrixMethod::dijkstra;
    if (method == hierarchy_method) return MatrixMethod::hierarchy;
    return MatrixMethod::none;
}

std::optional<NodeId> cast_target(py::handle h) { return cast_node_id(h); }

double cast_double(py::handle h) {
    if (PyFloat_CheckExact(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    double v;
    if (!load_double(h, v, true)) throw_cast_error(h);
    return v;
}

int cast_int(py::handle h) {
    long v;
    if (!load_long(h, INT_MIN, INT_MAX, v, true)) throw_cast_error(h);
    return int(v);
}

std::string cast_string(py::handle h) { return py::cast<std::string>(h); }

namespace {

// pybind11's list conversion: any sequence but str and bytes, read by index up to the length
// it had at the start; errors of the sequence itself pass through.
template <class Item>
bool load_sequence(py::handle h, std::vector<Item>& out, bool (*load_item)(py::handle, Item&)) {
    PyObject* o = h.ptr();
    if (!PySequence_Check(o) || PyBytes_Check(o) || PyUnicode_Check(o)) return false;
    const Py_ssize_t n = PySequence_Size(o);
    if (n < 0) throw py::error_already_set();
    out.clear();
    out.reserve(std::size_t(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(o, i);
        if (!item) throw py::error_already_set();
        const py::object held = py::reinterpret_steal<py::object>(item);
        Item value;
        if (!load_item(held, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

bool load_node_list(py::handle h, std::vector<NodeId>& out) { return load_sequence(h, out, &load_node_id); }

}  // namespace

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
    std::vector<NodeId> out;
    if (!load_node_list(h, out)) throw_cast_error(h);
    return out;
}

std::vector<std::vector<NodeId>> cast_node_groups(py::handle h) {
    std::vector<std::vector<NodeId>> out;
    if (!load_sequence(h, out, &load_node_list)) throw_cast_error(h);
    return out;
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
    return named_argument(name, [&] { return cast_int(h); });
}

py::array_t<double, py::array::c_style> cast_float_matrix_argument(py::handle h, const char* name,
                                                                   std::size_t rows, std::size_t cols,
                                                                   const char* dims) {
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
                              ") (" + dims + "), not " + shape + ")");
    }
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(any);
    if (!values) throw py::type_error(head + "the values do not convert to float64");
    return values;
}

std::vector<std::pair<std::string, double>> cast_factor_dict_argument(py::handle h, const char* name) {
    std::vector<std::pair<std::string, double>> out;
    if (h.is_none()) return out;
    if (!PyDict_Check(h.ptr()))
        throw py::type_error(std::string("argument '") + name + "': a dict of attribute name to factor is needed, not " +
                             Py_TYPE(h.ptr())->tp_name);
    // A list of the items, so that conversions running Python code cannot change what is read.
    const py::list items(py::reinterpret_borrow<py::dict>(h).attr("items")());
    for (py::handle item : items) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        out.emplace_back(named_argument(name, [&] { return cast_string(pair[0]); }),
                         named_argument(name, [&] { return cast_double(pair[1]); }));
    }
    return out;
}

py::array_t<double> numpy_from_vector(std::vector<double>&& values) {
    auto holder = std::make_unique<std::vector<double>>(std::move(values));
    py::capsule base(holder.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
    const std::vector<double>* owned = holder.release();
    return py::array_t<double>({py::ssize_t(owned->size())}, {py::ssize_t(sizeof(double))}, owned->data(), base);
}

namespace {

// A later key with the text of an earlier one is dropped, as a map insert would drop it.
// `key` (when given) is kept alive with the buffer.
// A few names are compared one by one; from `few_names` on a hash set keeps the check linear.
constexpr std::size_t few_names = 16;

void add_attribute(AttributeBuffer& out, py::handle key, std::string_view name, double value) {
    if (out.names.size() < few_names) {
        if (std::find(out.names.begin(), out.names.end(), name) != out.names.end()) return;
        if (out.names.size() + 1 == few_names) out.seen.insert(out.names.begin(), out.names.end());
    }
    if (out.names.size() + 1 >= few_names && !out.seen.insert(name).second) return;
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
        // General path: the number conversion item by item, in dict order, over a copy of the
        // items taken first: Python code run by a conversion may change the dict.
        out.clear();
        PyObject* items = PyDict_Items(o);
        if (!items) throw py::error_already_set();
        const py::object held = py::reinterpret_steal<py::object>(items);
        bool ok = true;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items) && ok; ++i) {
            PyObject* item = PyList_GET_ITEM(items, i);
            PyObject* key = PyTuple_GET_ITEM(item, 0);
            std::string_view name;
            double value;
            ok = key_text(key, name) && load_double(PyTuple_GET_ITEM(item, 1), value, true);
            if (ok) add_attribute(out, key, name, value);
        }
        if (ok) return;
        out.clear();
    }
    throw_cast_error(dict);
}

void ready_exception_machinery() { ready_thread_exceptions(); }

void register_exception_translation() {
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const py::error_already_set&) {
            throw;  // carries its own Python error
        } catch (const Cancelled&) {
            // A signal handler's exception, already set by the poll that stopped the call.
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        } catch (const std::exception&) {
            if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError)) return;
            throw;
        }
    });
}

namespace {

bool signal_pending() {
    if (PyGILState_Check()) return PyErr_CheckSignals() != 0;
    py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

}  // namespace

SignalScope::SignalScope() : CancelScope(&signal_pending) {}

void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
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

// ---- Arguments of the NumPy methods ------------------------------------------------------

namespace nodeweave {

namespace {

std::string type_name(py::handle h) { return py::str(py::type::handle_of(h).attr("__name__")); }

[[noreturn]] void throw_type(const std::string& text) { throw py::type_error(text); }
[[noreturn]] void throw_value(const std::string& text) { throw py::value_error(text); }

std::string dtype_name(const py::array& a) { return py::str(a.dtype()); }

std::string shape_text(const py::array& a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (d) text += ", ";
        text += std::to_string(a.shape(d));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// NumPy converts a list in one loop that never checks for signals (about 0.2 s per million
// Python ints): a long list is converted in slices with a signal check between them. The
// slices' arrays are joined only when all of them are 1-d with one numeric dtype, which is
// then what NumPy gives for the whole list; anything else (mixed kinds, nested lists, objects,
// a slice NumPy refuses, or a list changed by a signal handler) is converted again as a whole,
// as before, so that results and errors are NumPy's for the whole list.
py::array as_array(py::handle h) {
    if (py::isinstance<py::array>(h)) return py::reinterpret_borrow<py::array>(h);
    static py::handle numpy = py::module_::import("numpy").release();
    static py::handle asarray = py::object(numpy.attr("asarray")).release();
    constexpr Py_ssize_t slice = Py_ssize_t(1) << 16;
    if (!PyList_CheckExact(h.ptr()) || PyList_GET_SIZE(h.ptr()) <= 4 * slice) {
        py::array whole = asarray(h);
        check_signals();
        return whole;
    }
    const Py_ssize_t n = PyList_GET_SIZE(h.ptr());
    py::list parts;
    py::dtype dtype;
    bool joinable = true;
    for (Py_ssize_t first = 0; first < n && joinable; first += slice) {
        const py::object items = py::reinterpret_steal<py::object>(
            PyList_GetSlice(h.ptr(), first, std::min(n, first + slice)));
        if (!items) throw py::error_already_set();
        PyObject* const converted = PyObject_CallOneArg(asarray.ptr(), items.ptr());
        if (!converted) {
            clear_conversion_error();  // Ctrl-C, sys.exit() and MemoryError leave as they are
            joinable = false;
            break;
        }
        const py::array part = py::reinterpret_steal<py::array>(converted);
        check_signals();
        const char kind = part.dtype().kind();
        joinable = PyList_GET_SIZE(h.ptr()) == n && part.ndim() == 1 &&
                   (kind == 'i' || kind == 'u' || kind == 'f' || kind == 'b') &&
                   (first == 0 || part.dtype().equal(dtype));
        if (first == 0) dtype = part.dtype();
        parts.append(part);
    }
    if (joinable) return numpy.attr("concatenate")(parts);
    parts = py::list();  // the slices' memory back before the whole list is converted
    py::array whole = asarray(h);
    check_signals();
    return whole;
}

void check_one_dimension(const py::array& a, const char* what) {
    if (a.ndim() != 1)
        throw_value(std::string(what) + " must be a 1-d array, got shape " + shape_text(a));
}

template <class T>
void read_ids(const py::array& a, IdArray& out, const char* what) {
    auto c = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!c) throw_type(std::string(what) + ": cannot read dtype " + dtype_name(a));
    const T* p = c.data();
    out.owned.resize(out.size);
    for (std::size_t i = 0; i < out.size; ++i) {
        const T v = p[i];
        bool fits;
        if constexpr (std::is_signed<T>::value)
            fits = std::int64_t(v) >= INT32_MIN && std::int64_t(v) <= INT32_MAX;
        else
            fits = std::uint64_t(v) <= std::uint64_t(INT32_MAX);
        if (!fits)
            throw_value(std::string(what) + "[" + std::to_string(i) + "] = " + std::to_string(v) +
                        " is outside the 32-bit node id range");
        out.owned[i] = NodeId(v);
    }
    out.data = out.owned.data();
}

}  // namespace

NodeId cast_node_arg(py::handle h, const char* what) {
    PyObject* index = PyNumber_Index(h.ptr());
    if (!index) {
        clear_conversion_error();
        throw_type(std::string(what) + " must be an int node id, got " + type_name(h));
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow || v < INT32_MIN || v > INT32_MAX)
        throw_value(std::string(what) + " = " + py::str(h).cast<std::string>() +
                    " is outside the 32-bit node id range");
    return NodeId(v);
}

double cast_number_arg(py::handle h, const char* what) {
    if (PyFloat_CheckExact(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    if (!PyFloat_Check(h.ptr()) && !PyLong_Check(h.ptr()) && !PyIndex_Check(h.ptr()) &&
        !PyObject_HasAttrString(h.ptr(), "__float__"))
        throw_type(std::string(what) + " must be a number, got " + type_name(h));
    const double v = PyFloat_AsDouble(h.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

std::string cast_text_arg(py::handle h, const char* what) {
    if (!PyUnicode_Check(h.ptr())) throw_type(std::string(what) + " must be a str, got " + type_name(h));
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
    if (!text) throw py::error_already_set();
    return std::string(text, std::size_t(size));
}

int cast_int_arg(py::handle h, const char* what) {
    PyObject* index = PyNumber_Index(h.ptr());
    if (!index) {
        clear_conversion_error();
        throw_type(std::string(what) + " must be an int, got " + type_name(h));
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow || v < INT_MIN || v > INT_MAX)
        throw_value(std::string(what) + " = " + py::str(h).cast<std::string>() + " does not fit a C int");
    return int(v);
}

std::vector<std::string> cast_name_list_arg(py::handle h, const char* what) {
    if (PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()))
        throw_type(std::string(what) + " must be a sequence of str (a list of names), got a single " +
                   type_name(h));
    if (!PySequence_Check(h.ptr()))
        throw_type(std::string(what) + " must be a sequence of str, got " + type_name(h));
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(h);
    std::vector<std::string> names;
    const std::size_t n = seq.size();
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        py::object item = seq[i];
        if (!PyUnicode_Check(item.ptr()))
            throw_type(std::string(what) + "[" + std::to_string(i) + "] must be a str, got " + type_name(item));
        names.push_back(cast_text_arg(item, what));
    }
    return names;
}

IdArray cast_id_array(py::handle h, const char* what) {
    const py::array a = as_array(h);
    const char kind = a.dtype().kind();
    const bool numeric = kind == 'i' || kind == 'u' || kind == 'f';
    if (!(kind == 'i' || kind == 'u') && !(numeric && a.size() == 0))
        throw_type(std::string(what) + " must be an array of integer node ids, got dtype " + dtype_name(a) +
                   (kind == 'f' ? " (convert with .astype(numpy.int32) once no value is NaN)" : ""));
    check_one_dimension(a, what);
    IdArray out;
    out.size = std::size_t(a.size());
    if (out.size == 0) {
        out.data = out.owned.data();
        return out;
    }
    if (kind == 'i' && a.itemsize() == 4 && py::isinstance<py::array_t<std::int32_t>>(a) &&
        (a.flags() & py::array::c_style)) {
        out.keep = a;
        out.data = static_cast<const NodeId*>(a.data());
        return out;
    }
    switch (kind == 'i' ? a.itemsize() : -a.itemsize()) {
        case 1: read_ids<std::int8_t>(a, out, what); break;
        case 2: read_ids<std::int16_t>(a, out, what); break;
        case 4: read_ids<std::int32_t>(a, out, what); break;
        case 8: read_ids<std::int64_t>(a, out, what); break;
        case -1: read_ids<std::uint8_t>(a, out, what); break;
        case -2: read_ids<std::uint16_t>(a, out, what); break;
        case -4: read_ids<std::uint32_t>(a, out, what); break;
        case -8: read_ids<std::uint64_t>(a, out, what); break;
        default: throw_type(std::string(what) + ": unsupported integer dtype " + dtype_name(a));
    }
    return out;
}

ValueArray cast_value_array(py::handle h, const char* what) {
    const py::array a = as_array(h);
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw_type(std::string(what) + " must be an array of real numbers, got dtype " + dtype_name(a));
    check_one_dimension(a, what);
    ValueArray out;
    auto c = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!c) throw_type(std::string(what) + ": cannot read dtype " + dtype_name(a) + " as float64");
    out.data = c.data();
    out.array = std::move(c);
    out.size = std::size_t(out.array.size());
    return out;
}

OutArray cast_out_array(py::handle h, const char* what) {
    if (!py::isinstance<py::array>(h))
        throw_type(std::string(what) + " must be a numpy.ndarray of float64, got " + type_name(h));
    const py::array a = py::reinterpret_borrow<py::array>(h);
    if (!py::isinstance<py::array_t<double>>(a))
        throw_type(std::string(what) + " must have dtype float64, got " + dtype_name(a));
    check_one_dimension(a, what);
    if (!(a.flags() & py::array::c_style)) throw_value(std::string(what) + " must be C-contiguous");
    if (!a.writeable()) throw_value(std::string(what) + " is read-only");
    OutArray out;
    out.array = a;
    out.data = static_cast<double*>(out.array.mutable_data());
    return out;
}

void check_out_length(const OutArray& out, const char* what, std::size_t size) {
    if (std::size_t(out.array.size()) != size)
        throw_value(std::string(what) + " must have length " + std::to_string(size) + ", got " +
                    std::to_string(out.array.size()));
}

}  // namespace nodeweave
