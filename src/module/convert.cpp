/*
 * Turns Python arguments into the C++ values that the bindings work with, and raises an error for
 * what does not convert. A Param carries an argument's name and its rule, and the rule selects
 * both what is accepted and how the message reads. The load_ functions report a failed conversion
 * by returning false, and the to_ functions turn that into an exception. Array conversions give
 * either a view, with a reference that keeps the array alive, or an owned copy. The last part
 * serves running calls: signal checks, exception translation and warnings. The code calls the
 * Python API and so needs the GIL; signal_pending takes it when its thread lacks it.
 */
#include "module/convert.hpp"

#include "batch/thread_runner.hpp"
#include "graph_algorithms.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <iostream>
#include <limits>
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
    // Needs a pending Python error on entry, because PyErr_ExceptionMatches compares against it.
    // After a normal return no error is set and the caller may go on using the Python API.
    if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) || PyErr_ExceptionMatches(PyExc_SystemExit) ||
        PyErr_ExceptionMatches(PyExc_MemoryError))
        throw py::error_already_set();
    PyErr_Clear();
}

// Gives the wording of pybind11's own cast error in a build without detailed messages, so a value
// refused here reads the same as one refused by pybind11. The type shows as its str, such as
// <class 'str'>.
std::string cast_error_text(py::handle h) {
    return "Unable to cast Python instance of type " + py::str(py::type::handle_of(h)).cast<std::string>() +
           " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details)";
}

namespace {

enum class Error { type, value };

// The one place that puts the argument's name in front of a message.
[[noreturn]] void refuse(Param p, Error error, const std::string& text) {
    // The message is built from the name, so a Param without one must not get here.
    assert(p.name);
    // Under Rule::strict the name and text form one sentence, as in "num_thread must be an int,
    // got str"; under the other rules the text follows "argument 'num_thread': ".
    const std::string message =
        p.rule != Rule::strict ? "argument '" + std::string(p.name) + "': " + text : p.name + (" " + text);
    if (error == Error::value) throw py::value_error(message);
    throw py::type_error(message);
}

}  // namespace

// Throws in both branches. Callers such as to_node_id depend on that: after a failed load their
// local value is unset and must not be returned.
void not_converted(py::handle h, Param p) {
    if (p.rule == Rule::caster) throw py::cast_error(cast_error_text(h));
    refuse(p, Error::type, cast_error_text(h));
}

// `value_error` selects ValueError for a value of the right type but the wrong form, as
// check_one_dimension does for an array with two dimensions; otherwise the error is a TypeError.
void wrong_kind(Param p, const std::string& need, const std::string& got, bool value_error) {
    const Error error = value_error ? Error::value : Error::type;
    if (p.rule != Rule::strict) refuse(p, error, need + " is needed, not " + got);
    refuse(p, error, "must be " + need + ", got " + got);
}

std::string type_text(py::handle h, Param p) {
    // tp_name may include the module where __name__ does not: an array reads "numpy.ndarray" here
    // and "ndarray" below.
    if (p.rule == Rule::named) return Py_TYPE(h.ptr())->tp_name;
    return py::str(py::type::handle_of(h).attr("__name__"));
}

// The text starts with "=", so that a strict message reads "origin = 5000000000 is outside the
// 32-bit node id range".
void out_of_range(Param p, const std::string& value, const char* why) {
    refuse(p, Error::value, "= " + value + " " + why);
}

void wrong_length(Param p, const std::string& need, std::size_t got) {
    refuse(p, Error::value, "must " + need + ", got " + std::to_string(got));
}

// Needs at least one entry, since the first length is the one the others are compared with. On a
// mismatch the message lists all arrays, not just the odd one: "a, b and c must have the same
// length, got 3, 3 and 2".
void check_same_length(std::initializer_list<std::pair<Param, std::size_t>> arrays) {
    const std::size_t first = arrays.begin()->second;
    if (std::all_of(arrays.begin(), arrays.end(), [first](const auto& a) { return a.second == first; })) return;
    // "a and b", "a, b and c"
    std::string names, lengths;
    std::size_t i = 0;
    for (const auto& [p, length] : arrays) {
        const char* separator = i == 0 ? "" : i + 1 == arrays.size() ? " and " : ", ";
        names += separator + std::string(p.name);
        lengths += separator + std::to_string(length);
        ++i;
    }
    throw py::value_error(names + " must have the same length, got " + lengths);
}

// Writes `out` on success only. A float is refused even when it is whole, such as 2.0, instead of
// being truncated. Without `convert`, the value must be an int or have __index__.
bool load_long(py::handle h, long low, long high, long& out, bool convert) {
    PyObject* o = h.ptr();
    if (!o || PyFloat_Check(o) || (!convert && !PyLong_Check(o) && !PyIndex_Check(o))) return false;
    const long v = PyLong_AsLong(o);  // through __index__
    // -1 is a legal value as well as the error mark of PyLong_AsLong, so PyErr_Occurred has to
    // decide. An int too large for a long arrives here too: int() returns it unchanged, the second
    // attempt fails the same way, and the result is false.
    if (v == -1 && PyErr_Occurred()) {
        clear_conversion_error();
        // A str has no number protocol, so "5" stops here and is not parsed as int("5") would be.
        if (!convert || !PyNumber_Check(o)) return false;
        PyObject* retry = PyNumber_Long(o);  // through __int__ and the rest of int()
        if (!retry) {
            clear_conversion_error();
            return false;
        }
        // The retry passes convert = false, which limits the recursion to one level.
        const bool ok = load_long(retry, low, high, out, false);
        Py_DECREF(retry);
        return ok;
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// Writes `out` on success only. With `convert`, ints and objects with __float__ or __index__ pass;
// without it just floats do, which is what PyNumber_Float hands to the second attempt. NaN and
// infinities are accepted.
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

bool load_node_id(py::handle h, NodeId& out) {
    PyObject* o = h.ptr();
    // For an exact int no Python code runs, and a number that is too large sets `overflow` instead
    // of an error: 2147483648 returns false with nothing to clear.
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
    // Int subclasses, NumPy integers and other objects with __index__ or __int__ take the general
    // route; floats fail in it.
    long v;
    if (!load_long(h, INT32_MIN, INT32_MAX, v, true)) return false;
    out = NodeId(v);
    return true;
}

namespace {

// Rule::strict's int: anything with __index__ (its errors are a value of the wrong kind), in
// [low, high] (ValueError "name = value <why>").
long long strict_index(py::handle h, Param p, const char* kind, long long low, long long high, const char* why) {
    // PyNumber_Index has no fallback to __int__, so floats and numeric text are refused here
    // whatever their value.
    PyObject* index = PyNumber_Index(h.ptr());
    if (!index) {
        clear_conversion_error();
        wrong_kind(p, kind, type_text(h, p));
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    // The message prints the original object, not `v`: for a number beyond 64 bits `v` is just -1,
    // while the object still shows its digits.
    if (overflow || v < low || v > high) out_of_range(p, py::str(h).cast<std::string>(), why);
    return v;
}

}  // namespace

// Under the strict rule an id out of range is a ValueError and a wrong type a TypeError. Under the
// other rules load_node_id returns false for both, so they end in the same error.
NodeId to_node_id(py::handle h, Param p) {
    if (p.rule == Rule::strict)
        return NodeId(strict_index(h, p, "an int node id", INT32_MIN, INT32_MAX, "is outside the 32-bit node id range"));
    NodeId id;
    if (!load_node_id(h, id)) not_converted(h, p);
    return id;
}

double to_number(py::handle h, Param p) {
    PyObject* o = h.ptr();
    // The common case under all rules: an exact float is read directly, NaN and infinities
    // included.
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    if (p.rule == Rule::strict) {
        // The kind is tested before the conversion, so a wrong type gets a message with the
        // argument's name. An error raised afterwards, by a __float__ method or by an int too
        // large for a double, passes through unchanged.
        if (!PyFloat_Check(o) && !PyLong_Check(o) && !PyIndex_Check(o) && !PyObject_HasAttrString(o, "__float__"))
            wrong_kind(p, "a number", type_text(h, p));
        const double v = PyFloat_AsDouble(o);
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return v;
    }
    double v;
    if (!load_double(h, v, true)) not_converted(h, p);
    return v;
}

int to_int(py::handle h, Param p) {
    if (p.rule == Rule::strict) return int(strict_index(h, p, "an int", INT_MIN, INT_MAX, "does not fit a C int"));
    long v;
    if (!load_long(h, INT_MIN, INT_MAX, v, true)) not_converted(h, p);
    return int(v);
}

std::string to_text(py::handle h, Param p) {
    // The strict rule takes str alone; the other rules use pybind11's string caster, which also
    // accepts bytes.
    if (p.rule == Rule::strict) {
        if (!PyUnicode_Check(h.ptr())) wrong_kind(p, "a str", type_text(h, p));
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(h.ptr(), &size);
        if (!text) throw py::error_already_set();
        // The length is passed along, so text with a NUL character inside is kept whole. A str
        // that cannot be encoded, such as one with a lone surrogate, has already raised its own
        // error.
        return std::string(text, std::size_t(size));
    }
    py::detail::make_caster<std::string> text;
    if (!text.load(h, true)) not_converted(h, p);
    return py::detail::cast_op<std::string>(std::move(text));
}

const char* const search_method = "Dijkstra";

// Any text converts. `run` is true for the exact spelling only, so "dijkstra" gives false, and
// `given` keeps the text for the caller's warning.
SearchMethod to_search_method(py::handle h) {
    SearchMethod out;
    out.given = to_text(h);
    out.run = out.given == search_method;
    return out;
}

const char* const hierarchy_method = "CH";

// Text that matches neither name leaves `run` at its initial value; `given` keeps it for the
// warning in cost_matrix_to_numpy.
MatrixMethodArg to_matrix_method(py::handle h) {
    MatrixMethodArg out;
    out.given = to_text(h);
    if (out.given == search_method) out.run = MatrixMethod::dijkstra;
    if (out.given == hierarchy_method) out.run = MatrixMethod::hierarchy;
    return out;
}

// Unlike the two conversions above, this one raises an error for an unknown name instead of
// leaving a warning to the caller.
bool uses_hierarchy(const std::string& method) {
    if (method == search_method) return false;
    if (method == hierarchy_method) return true;
    throw py::value_error("method must be '" + std::string(search_method) + "' or '" + hierarchy_method + "', not '" +
                          method + "'");
}

// The optional returned here always holds a value: None is not read as "no target" but fails in
// to_node_id like other values that are not integers.
std::optional<NodeId> to_target(py::handle h) { return to_node_id(h); }

// None comes back as it is, so callers must test for it before they call the result.
py::object to_optional_callable(py::handle h, Param p) {
    if (!h.is_none() && !PyCallable_Check(h.ptr())) wrong_kind(p, "a callable or None", type_text(h, p));
    return py::reinterpret_borrow<py::object>(h);
}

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
        // If the sequence shrinks while its items convert, its own IndexError leaves from here.
        if (!item) throw py::error_already_set();
        const py::object held = py::reinterpret_steal<py::object>(item);
        Item value;
        // `out` keeps the items read so far, so a caller must not use it after false.
        if (!load_item(held, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

// Has the signature that load_sequence expects of an item loader, so the same template also reads
// a list of lists.
bool load_node_list(py::handle h, std::vector<NodeId>& out) { return load_sequence(h, out, &load_node_id); }

}  // namespace

std::vector<NodeId> to_node_list(py::handle h, Param p) {
    check_id_array(h, p);
    PyObject* o = h.ptr();
    // In an exact list of exact ints no Python code runs between the reads, so the size and the
    // borrowed items stay valid. The first item that is something else or out of range abandons
    // this attempt, and the general path below starts again from item 0 and raises the error if
    // there is one.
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
    if (!load_node_list(h, out)) not_converted(h, p);
    return out;
}

std::vector<std::vector<NodeId>> to_node_groups(py::handle h, Param p) {
    check_id_array(h, p);
    PyObject* o = h.ptr();
    // Looks for arrays among the groups before anything converts, so that an array of the wrong
    // dtype is reported with its position, such as "start_nodes[2]". Other kinds of sequence go
    // straight to the loader.
    if (PyList_Check(o) || PyTuple_Check(o)) {
        const py::sequence groups = py::reinterpret_borrow<py::sequence>(h);
        for (std::size_t i = 0; i < groups.size(); ++i) {
            const py::object group = groups[i];
            if (!py::isinstance<py::array>(group)) continue;
            const std::string name = p.name + ("[" + std::to_string(i) + "]");
            check_id_array(group, caster(name.c_str()));
        }
    }
    std::vector<std::vector<NodeId>> out;
    if (!load_sequence(h, out, &load_node_list)) not_converted(h, p);
    return out;
}

std::vector<std::string> to_name_list(py::handle h, Param p) {
    PyObject* o = h.ptr();
    // A str is itself a sequence: "time" would otherwise be read as the four names "t", "i", "m"
    // and "e". Under Rule::caster, pybind11's list caster turns it down by itself.
    if (p.rule != Rule::caster && (PyUnicode_Check(o) || PyBytes_Check(o))) {
        if (p.rule == Rule::named) wrong_kind(p, "a list of attribute names", "one name");
        wrong_kind(p, "a sequence of str (a list of names)", "a single " + type_text(h, p));
    }
    if (p.rule != Rule::strict) {
        py::detail::make_caster<std::vector<std::string>> names;
        if (!names.load(h, true)) not_converted(h, p);
        return py::detail::cast_op<std::vector<std::string>>(std::move(names));
    }
    if (!PySequence_Check(o)) wrong_kind(p, "a sequence of str", type_text(h, p));
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(h);
    std::vector<std::string> names;
    const std::size_t n = seq.size();
    names.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        py::object item = seq[i];
        if (!PyUnicode_Check(item.ptr())) {
            // Names the item at fault, as in "names[2] must be a str, got int" for an argument
            // called names.
            const std::string name = p.name + ("[" + std::to_string(i) + "]");
            wrong_kind(strict(name.c_str()), "a str", type_text(item, p));
        }
        names.push_back(to_text(item, p));
    }
    return names;
}

// Keeps the first occurrence of a name and the order of those: a, b, a becomes a, b. The set
// stores its own copy, so moving the string out afterwards does not disturb later lookups.
std::vector<std::string> distinct_names(std::vector<std::string> names) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string& name : names)
        if (seen.insert(name).second) out.push_back(std::move(name));
    return out;
}

// None gives an empty list. The pairs keep the order of the dict, and errors carry the name of the
// whole argument, not the key.
std::vector<std::pair<std::string, double>> to_factor_dict(py::handle h, Param p) {
    std::vector<std::pair<std::string, double>> out;
    if (h.is_none()) return out;
    if (!PyDict_Check(h.ptr())) wrong_kind(p, "a dict of attribute name to factor", type_text(h, p));
    // A list of the items, so that conversions running Python code cannot change what is read.
    const py::list items(py::reinterpret_borrow<py::dict>(h).attr("items")());
    for (py::handle item : items) {
        const py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
        // The factor converts before the name, as it always has.
        const double factor = to_number(pair[1], p);
        out.emplace_back(to_text(pair[0], p), factor);
    }
    return out;
}

namespace {

// A later key with the text of an earlier one is dropped, as a map insert would drop it.
// `key` (when given) is kept alive with the buffer.
// A few names are compared one by one; from `few_names` on a hash set keeps the check linear.
constexpr std::size_t few_names = 16;

// Two keys of one dict can have the same text when one is str and the other bytes; the first one
// wins. With 15 names held, the next is still searched for one by one, then those 15 enter `seen`
// and the new one joins them. From 16 names held, the set alone decides. The names are views, so
// the key objects must outlive the buffer's use.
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
            // Drops the encoding error, because callers take false to mean that no error is
            // pending.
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
            // An int too large for a double. The general path meets it again and records it as the
            // refused item before raising.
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

// Replaces what `out` held. Tries convert_fast first and falls back to a slower loop that also
// takes bytes keys, subclasses and objects with __float__.
void to_attributes(py::handle dict, AttributeBuffer& out) {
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
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i) {
            PyObject* item = PyList_GET_ITEM(items, i);
            PyObject* key = PyTuple_GET_ITEM(item, 0);
            std::string_view name;
            double value;
            if (!key_text(key, name) || !load_double(PyTuple_GET_ITEM(item, 1), value, true)) {
                out.clear();
                // Takes its own reference to the (key, value) pair, so link_item_fault can still
                // describe it after the list of items is gone.
                out.refused = py::reinterpret_borrow<py::object>(item);
                not_converted(dict, unnamed);
            }
            // Passes the key so that the buffer holds a reference: the name views the key's
            // memory, and both the copied items and the dict entry may disappear before the buffer
            // is read.
            add_attribute(out, key, name, value);
        }
        return;
    }
    not_converted(dict, unnamed);
}

// A tuple is returned as it is, another iterable is copied into a new tuple, so later changes to a
// caller's list do not reach it.
py::tuple to_tuple(py::handle item) {
    if (PyTuple_Check(item.ptr())) return py::reinterpret_borrow<py::tuple>(item);
    PyObject* t = PySequence_Tuple(item.ptr());
    if (!t) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(t);
}

// Raises the IndexError that t[i] gives in Python. `i` must not be negative, and the handle is
// borrowed: it stays valid only while the tuple lives.
py::handle tuple_item(const py::tuple& t, Py_ssize_t i) {
    if (i >= PyTuple_GET_SIZE(t.ptr())) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        throw py::error_already_set();
    }
    return PyTuple_GET_ITEM(t.ptr(), i);
}

std::pair<NodeId, NodeId> to_link_item(py::handle item, AttributeBuffer& attributes, LinkItem& read) {
    // `element` records how far the conversion got: -1 before the tuple exists, then 0, 1 and 2
    // for the parts. It is set before each step, so after an exception link_item_fault can tell
    // which part failed.
    read.element = -1;
    read.tuple = to_tuple(item);
    const py::tuple& t = read.tuple;
    read.element = 0;
    const NodeId start = to_node_id(tuple_item(t, 0));
    read.element = 1;
    const NodeId end = to_node_id(tuple_item(t, 1));
    // The buffer is reused between links. Without this, an item such as (1, 2) would keep the
    // attributes of the link read before it.
    attributes.clear();
    if (PyTuple_GET_SIZE(t.ptr()) == 3) {
        read.element = 2;
        to_attributes(PyTuple_GET_ITEM(t.ptr(), 2), attributes);
    }
    return {start, end};
}

namespace {

// At most `limit` bytes of UTF-8 `text`, cut at a character boundary, "..." marking a cut.
std::string shortened(std::string text, std::size_t limit = 40) {
    if (text.size() <= limit) return text;
    // With the limit of 40 the cut starts at byte 37, which leaves room for the three dots. The
    // loop then steps back over UTF-8 continuation bytes, so that no character is split. A limit
    // below 3 would wrap around.
    std::size_t cut = limit - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

// A value as messages show it: its repr, shortened; its type's name when repr fails.
std::string value_text(py::handle h) {
    PyObject* repr = PyObject_Repr(h.ptr());
    const char* text = repr ? PyUnicode_AsUTF8(repr) : nullptr;
    // The text belongs to the repr object, so it is copied before the reference is given up.
    std::string out = text ? shortened(text) : std::string();
    Py_XDECREF(repr);
    if (!text) {
        // A failing __repr__ must not hide the message being built, so its error is dropped;
        // Ctrl-C, sys.exit() and MemoryError still leave.
        clear_conversion_error();
        out = std::string("<") + Py_TYPE(h.ptr())->tp_name + " object>";
    }
    return out;
}

// "float nan": a value with its type's name.
std::string typed_text(py::handle h) { return std::string(Py_TYPE(h.ptr())->tp_name) + " " + value_text(h); }

const char* end_name(int element) { return element == 0 ? "start" : "end"; }

}  // namespace

std::string item_text(const py::tuple& item) {
    std::string text = "(";
    const Py_ssize_t n = PyTuple_GET_SIZE(item.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const py::handle element = PyTuple_GET_ITEM(item.ptr(), i);
        if (i) text += ", ";
        // Containers by their brackets only: their repr may be long and slow to make.
        if (PyDict_Check(element.ptr()))
            text += PyDict_GET_SIZE(element.ptr()) ? "{...}" : "{}";
        else if (PyList_Check(element.ptr()))
            text += "[...]";
        else if (PyTuple_Check(element.ptr()))
            text += "(...)";
        else
            text += value_text(element);
    }
    return text + (n == 1 ? ",)" : ")");
}

// Words the reason after to_link_item has thrown, from the marks that call left in `read` and
// `attributes`.
std::string link_item_fault(const LinkItem& read, const AttributeBuffer& attributes) {
    // The index lies past the end when the tuple was too short and tuple_item raised the error.
    if (read.element < 0 || read.element >= PyTuple_GET_SIZE(read.tuple.ptr())) return "it did not convert";
    const py::handle value = PyTuple_GET_ITEM(read.tuple.ptr(), read.element);
    if (read.element < 2) {
        // An int that failed to convert can only have been out of range, so the message speaks of
        // 32 bits rather than of the type.
        if (PyLong_Check(value.ptr()))
            return "node ids must fit 32 bits, got " + value_text(value) + " for the " + end_name(read.element);
        return "node ids must be integers, got " + typed_text(value) + " for the " + end_name(read.element);
    }
    if (!PyDict_Check(value.ptr())) return std::string("the attributes must be a dict, got ") + Py_TYPE(value.ptr())->tp_name;
    if (!attributes.refused) return "the attributes did not convert";
    const py::handle key = PyTuple_GET_ITEM(attributes.refused.ptr(), 0);
    const py::handle number = PyTuple_GET_ITEM(attributes.refused.ptr(), 1);
    std::string_view name;
    if (!PyUnicode_Check(key.ptr()) && !PyBytes_Check(key.ptr()))
        return "attribute names must be str, got " + typed_text(key);
    if (!key_text(key.ptr(), name)) return "the attribute name " + value_text(key) + " is not UTF-8 text";
    // to_attributes tests the key before the value, so a pair refused with a readable key must
    // have failed on its number.
    return "attribute values must be numbers, got " + typed_text(number) + " for " + value_text(key);
}

// An empty result means that the two are not both ints, and raises nothing. Once both are ints, an
// id beyond 32 bits throws.
std::optional<std::pair<NodeId, NodeId>> to_int_ends(py::handle start, py::handle end) {
    if (!PyLong_Check(start.ptr()) || !PyLong_Check(end.ptr())) return std::nullopt;
    // Converted in a statement of its own, because C++ does not fix the order in which function
    // arguments are evaluated; this way a bad start is reported before a bad end.
    const NodeId s = to_node_id(start);
    return std::make_pair(s, to_node_id(end));
}

std::string int_ends_fault(py::handle start, py::handle end) {
    NodeId id;
    // For a pair that to_int_ends threw on: if the start loads, the end must be the one that does
    // not fit.
    const int element = load_node_id(start, id) ? 1 : 0;
    return "node ids must fit 32 bits, got " + value_text(element == 0 ? start : end) + " for the " +
           end_name(element);
}

namespace {

[[noreturn]] void malformed_attributes() { throw py::type_error("malformed instance attributes in a graph state"); }

}  // namespace

// Accepts three forms: bytes; a pair of bytes and a dict or None; a pair of bytes and a pair
// (dict, slots), where either may be None. Parts that are not given stay None.
GraphStateParts to_graph_state(py::handle state) {
    py::handle graph = state;
    GraphStateParts parts{{}, py::none(), py::none()};
    if (PyTuple_Check(state.ptr()) && PyTuple_GET_SIZE(state.ptr()) == 2) {
        graph = PyTuple_GET_ITEM(state.ptr(), 0);
        const py::handle attributes = PyTuple_GET_ITEM(state.ptr(), 1);
        parts.dict = attributes;
        if (PyTuple_Check(attributes.ptr())) {
            if (PyTuple_GET_SIZE(attributes.ptr()) != 2) malformed_attributes();
            parts.dict = PyTuple_GET_ITEM(attributes.ptr(), 0);
            parts.slots = PyTuple_GET_ITEM(attributes.ptr(), 1);
        }
        if ((!parts.dict.is_none() && !PyDict_Check(parts.dict.ptr())) ||
            (!parts.slots.is_none() && !PyDict_Check(parts.slots.ptr())))
            malformed_attributes();
    }
    if (!PyBytes_Check(graph.ptr()))
        throw py::type_error("a graph state is bytes, or bytes and instance attributes in a pair");
    // A view into the bytes object, not a copy, so the state must stay alive while the view is
    // used.
    parts.bytes = std::string_view(PyBytes_AS_STRING(graph.ptr()), std::size_t(PyBytes_GET_SIZE(graph.ptr())));
    return parts;
}

namespace {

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
    // The references are released on purpose into static handles: no destructor then touches
    // Python objects while the process shuts down.
    static py::handle numpy = py::module_::import("numpy").release();
    static py::handle asarray = py::object(numpy.attr("asarray")).release();
    // A slice has 65,536 items, and lists of up to 262,144 are converted whole. A list of 300,000
    // makes five slices, the last with 37,856 items.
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
        // The size is compared again because check_signals may have run a Python handler that
        // changed the list. For the first slice there is no earlier dtype, so the comparison is
        // skipped. An int64 slice followed by a float64 one is not joined; converting the whole
        // list lets NumPy choose the common type.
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

void check_one_dimension(const py::array& a, Param p) {
    if (a.ndim() != 1) wrong_kind(p, "a 1-d array", "shape " + shape_text(a), true);
}

// An array the dtype checks let through but NumPy does not read as asked (not expected).
[[noreturn]] void unreadable(Param p, const std::string& what) { refuse(p, Error::type, what); }

template <class T>
void read_ids(const py::array& a, IdArray& out, Param p) {
    auto c = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!c) unreadable(p, ": cannot read dtype " + dtype_name(a));
    const T* data = c.data();
    out.owned.resize(out.size);
    for (std::size_t i = 0; i < out.size; ++i) {
        const T v = data[i];
        bool fits;
        // Signed and unsigned types need separate tests: a uint64 of 2^63 cast to int64 would turn
        // negative, and comparing an unsigned value with INT32_MIN would convert the bound
        // instead.
        if constexpr (std::is_signed<T>::value)
            fits = std::int64_t(v) >= INT32_MIN && std::int64_t(v) <= INT32_MAX;
        else
            fits = std::uint64_t(v) <= std::uint64_t(INT32_MAX);
        if (!fits) {
            // Names the first id that does not fit by its position, such as "starts[3]".
            const std::string item = p.name + ("[" + std::to_string(i) + "]");
            out_of_range(strict(item.c_str()), std::to_string(v), "is outside the 32-bit node id range");
        }
        out.owned[i] = NodeId(v);
    }
    // Set after the vector has its final size, since resizing could move the buffer.
    out.data = out.owned.data();
}

}  // namespace

bool is_masked_array(py::handle h) {
    PyObject* o = h.ptr();
    static PyTypeObject* const ndarray = reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_);
    // Plain arrays and objects that are no arrays are answered here, without a look at numpy.ma.
    if (Py_TYPE(o) == ndarray || !PyObject_TypeCheck(o, ndarray)) return false;
    // The class lives in numpy.ma: until that is imported no masked array exists, and an
    // ndarray subclass (a memmap, say) need not import it.
    static PyTypeObject* masked = nullptr;
    if (!masked) {
        // Returns null without an error when the module has not been imported, so this check does
        // not trigger the import itself.
        PyObject* ma = PyImport_GetModule(py::str("numpy.ma").ptr());
        if (!ma) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return false;
        }
        const py::object module = py::reinterpret_steal<py::object>(ma);
        // The reference is kept for the life of the process, so the cached pointer stays valid in
        // later calls.
        masked = reinterpret_cast<PyTypeObject*>(py::object(module.attr("MaskedArray")).release().ptr());
    }
    return PyType_IsSubtype(Py_TYPE(o), masked) != 0;
}

void masked_refused(Param p) {
    refuse(p, Error::type,
           std::string(p.rule == Rule::strict ? "must not be a masked array" : "masked arrays are not accepted") +
               " (fill or compress the mask first)");
}

// Tests arrays only and lets other objects pass to the item conversions.
void check_id_array(py::handle h, Param p) {
    if (!py::isinstance<py::array>(h)) return;
    if (is_masked_array(h)) masked_refused(p);
    const py::array a = py::reinterpret_borrow<py::array>(h);
    const char kind = a.dtype().kind();
    // An empty float array passes, because NumPy gives an empty list the dtype float64.
    if (kind == 'i' || kind == 'u' || (kind == 'f' && a.size() == 0)) return;
    // The original methods have always refused a float64 array with pybind11's cast error.
    if (p.rule == Rule::caster && kind == 'f' && a.itemsize() == 8) not_converted(h, p);
    wrong_kind(p, "an array of integer node ids",
               "dtype " + dtype_name(a) +
                   (kind == 'f' ? " (convert with .astype(numpy.int32) once no value is NaN)" : ""));
}

// Checks dtype and shape before the conversion to float64, so a wrong matrix is refused without a
// copy. Bool and integer arrays are accepted. The result may share memory with the caller's array
// when that already is contiguous float64.
py::array_t<double, py::array::c_style> to_float_matrix(py::handle h, Param p, std::size_t rows, std::size_t cols,
                                                        const char* dims) {
    if (is_masked_array(h)) masked_refused(p);
    py::array any = py::module_::import("numpy").attr("asarray")(h);
    const char kind = any.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        wrong_kind(p, "an array of numbers", "of dtype " + dtype_name(any));
    if (any.ndim() != 2 || std::size_t(any.shape(0)) != rows || std::size_t(any.shape(1)) != cols)
        refuse(p, Error::value, "the shape must be (" + std::to_string(rows) + ", " + std::to_string(cols) + ") (" +
                                    dims + "), not " + shape_text(any));
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(any);
    if (!values) refuse(p, Error::type, "the values do not convert to float64");
    return values;
}

std::vector<double> to_float_vector(py::handle h, Param p) {
    if (is_masked_array(h)) masked_refused(p);
    py::array any = py::module_::import("numpy").attr("asarray")(h);
    const char kind = any.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        wrong_kind(p, "an array of numbers", "of dtype " + dtype_name(any));
    if (any.ndim() != 1) refuse(p, Error::value, "the shape must be one-dimensional, not " + shape_text(any));
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(any);
    if (!values) refuse(p, Error::type, "the values do not convert to float64");
    // Copied into a vector, so the result is independent of the caller's array.
    return std::vector<double>(values.data(), values.data() + values.size());
}

IdArray to_id_array(py::handle h, Param p) {
    // Must come before as_array: for a masked array that call returns a plain array, or passes the
    // original on, and the mask would go unnoticed.
    if (is_masked_array(h)) masked_refused(p);
    const py::array a = as_array(h);
    check_id_array(a, p);
    const char kind = a.dtype().kind();
    check_one_dimension(a, p);
    IdArray out;
    out.size = std::size_t(a.size());
    // Handled before the dtype is looked at, since an empty array may be of float type, which the
    // switch below does not read.
    if (out.size == 0) {
        out.data = out.owned.data();
        return out;
    }
    // Contiguous int32 data in native byte order is used in place. `keep` holds the array alive,
    // and later writes by the caller show in the ids until own_ids or unshare makes a copy.
    if (kind == 'i' && a.itemsize() == 4 && py::isinstance<py::array_t<std::int32_t>>(a) &&
        (a.flags() & py::array::c_style)) {
        out.keep = a;
        out.data = static_cast<const NodeId*>(a.data());
        return out;
    }
    // One switch covers both kinds by giving unsigned sizes a minus sign: int64 selects 8 and
    // uint16 selects -2.
    switch (kind == 'i' ? a.itemsize() : -a.itemsize()) {
        case 1: read_ids<std::int8_t>(a, out, p); break;
        case 2: read_ids<std::int16_t>(a, out, p); break;
        case 4: read_ids<std::int32_t>(a, out, p); break;
        case 8: read_ids<std::int64_t>(a, out, p); break;
        case -1: read_ids<std::uint8_t>(a, out, p); break;
        case -2: read_ids<std::uint16_t>(a, out, p); break;
        case -4: read_ids<std::uint32_t>(a, out, p); break;
        case -8: read_ids<std::uint64_t>(a, out, p); break;
        default: unreadable(p, ": unsupported integer dtype " + dtype_name(a));
    }
    return out;
}

// Turns a view into a copy, so that later changes to the caller's array cannot reach the ids. Does
// nothing for ids already owned. The array is released last, because the copy reads from it.
void own_ids(IdArray& ids) {
    if (!ids.keep) return;
    ids.owned.assign(ids.data, ids.data + ids.size);
    ids.data = ids.owned.data();
    ids.keep = py::object();
}

ValueArray to_value_array(py::handle h, Param p) {
    // A masked array: its data as any array, its mask for the absent values.
    const bool masked = is_masked_array(h);
    py::object mask;
    py::object data = py::reinterpret_borrow<py::object>(h);
    if (masked) {
        static py::handle ma = py::module_::import("numpy.ma").release();
        data = ma.attr("getdata")(h);
        // getmaskarray gives a full array of flags even when the masked array has no mask of its
        // own, so the sizes can be compared below.
        mask = ma.attr("getmaskarray")(h);
    }
    const py::array a = as_array(data);
    const char kind = a.dtype().kind();
    // Bool arrays are refused here, unlike in to_float_matrix and to_float_vector.
    if (kind != 'f' && kind != 'i' && kind != 'u') wrong_kind(p, "an array of real numbers", "dtype " + dtype_name(a));
    check_one_dimension(a, p);
    ValueArray out;
    auto c = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    if (!c) unreadable(p, ": cannot read dtype " + dtype_name(a) + " as float64");
    // The pointer stays valid after the move below, which hands over the reference and leaves the
    // array's memory where it is.
    out.data = c.data();
    out.array = std::move(c);
    out.size = std::size_t(out.array.size());
    if (masked) {
        // numpy.bool_ is one byte, 0 or 1: read as the flags it is.
        auto flags = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(mask);
        if (!flags || std::size_t(flags.size()) != out.size) unreadable(p, ": cannot read the mask");
        out.missing = reinterpret_cast<const std::uint8_t*>(flags.data());
        out.mask = std::move(flags);
    }
    return out;
}

// None gives no columns. names[i] belongs to columns[i], in dict order, and each column must have
// `rows` values, which callers can then index without a further check.
ValueColumns to_value_columns(py::handle h, Param p, std::size_t rows, const char* rows_name) {
    ValueColumns out;
    if (h.is_none()) return out;
    if (!PyDict_Check(h.ptr())) wrong_kind(p, "a dict of str to arrays", type_text(h, p));
    const std::string keys = p.name + std::string(" keys");
    // The items are copied first, so a dict changed by a conversion cannot upset the walk.
    const py::list items = py::reinterpret_borrow<py::dict>(h).attr("items")();
    for (const py::handle item : items) {
        const py::handle key = item.cast<py::tuple>()[0];
        const py::handle value = item.cast<py::tuple>()[1];
        if (!PyUnicode_Check(key.ptr())) wrong_kind(strict(keys.c_str()), "str", type_text(key, p));
        std::string name = to_text(key, p);
        // Lets messages point to the column, as in "attributes['time']" for an argument named
        // attributes.
        const std::string column_name = p.name + ("['" + name + "']");
        const Param column_param = strict(column_name.c_str());
        ValueArray column = to_value_array(value, column_param);
        if (column.size != rows)
            wrong_length(column_param, "have the length of " + std::string(rows_name) + ", " + std::to_string(rows),
                         column.size);
        out.names.push_back(std::move(name));
        out.columns.push_back(std::move(column));
    }
    return out;
}

// The results are written into the caller's own array, so nothing may be converted, as that would
// fill a copy: dtype, dimension, layout and write access must fit as they are. None leaves `given`
// false, and size_out checks the length or allocates.
OutArray to_out_array(py::handle h, Param p) {
    OutArray out;
    if (h.is_none()) return out;
    if (!py::isinstance<py::array>(h)) wrong_kind(p, "a numpy.ndarray of float64", type_text(h, p));
    if (is_masked_array(h)) masked_refused(p);
    const py::array a = py::reinterpret_borrow<py::array>(h);
    if (!py::isinstance<py::array_t<double>>(a)) refuse(p, Error::type, "must have dtype float64, got " + dtype_name(a));
    check_one_dimension(a, p);
    if (!(a.flags() & py::array::c_style)) refuse(p, Error::value, "must be C-contiguous");
    if (!a.writeable()) refuse(p, Error::value, "is read-only");
    out.array = a;
    out.data = static_cast<double*>(out.array.mutable_data());
    out.given = true;
    return out;
}

void size_out(OutArray& out, Param p, std::size_t size) {
    if (!out.given) {
        // Fresh memory is not initialised, so the caller has to write all `size` values.
        py::array_t<double> fresh(static_cast<py::ssize_t>(size));
        out.data = fresh.mutable_data();
        out.array = std::move(fresh);
        out.given = true;
    } else if (std::size_t(out.array.size()) != size) {
        wrong_length(p, "have length " + std::to_string(size), std::size_t(out.array.size()));
    }
}

// Copies the ids when they share memory with the output array, since writing results would
// otherwise change ids that are still to be read. Owned ids need nothing.
void unshare(IdArray& ids, const OutArray& out) {
    if (!ids.keep || ids.size == 0 || !out.given || out.array.size() == 0) return;
    const auto first = reinterpret_cast<std::uintptr_t>(ids.data);
    const std::uintptr_t last = first + ids.size * sizeof(NodeId);
    const auto out_first = reinterpret_cast<std::uintptr_t>(out.data);
    const std::uintptr_t out_last = out_first + std::size_t(out.array.size()) * sizeof(double);
    // Both ranges exclude their end, so arrays that just touch do not overlap. Ten ids at bytes
    // 100 to 140 and ten doubles at 120 to 200 do: 100 < 200 and 120 < 140.
    if (first >= out_last || out_first >= last) return;
    ids.owned.assign(ids.data, ids.data + ids.size);
    ids.data = ids.owned.data();
    ids.keep = py::object();
}

// Accepts Python's bool and numpy.bool_ only; the ints 0 and 1 are refused. There is no return
// after wrong_kind because that call throws.
bool to_flag(py::handle h, Param p) {
    PyObject* o = h.ptr();
    if (PyBool_Check(o)) return o == Py_True;
    static PyObject* const numpy_bool = py::object(py::module_::import("numpy").attr("bool_")).release().ptr();
    if (PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(numpy_bool))) {
        const int truth = PyObject_IsTrue(o);
        if (truth < 0) throw py::error_already_set();
        return truth == 1;
    }
    wrong_kind(p, "a bool", type_text(h, p));
}

// Hands the vector's memory to NumPy without copying the values. The capsule becomes the array's
// base and deletes the vector once nothing refers to it.
py::array_t<double> numpy_from_vector(std::vector<double>&& values) {
    auto holder = std::make_unique<std::vector<double>>(std::move(values));
    py::capsule base(holder.get(), [](void* p) { delete static_cast<std::vector<double>*>(p); });
    // Released only after the capsule exists: if creating it throws, `holder` still frees the
    // vector.
    const std::vector<double>* owned = holder.release();
    return py::array_t<double>({py::ssize_t(owned->size())}, {py::ssize_t(sizeof(double))}, owned->data(), base);
}

// Where `mask` is true the value counts as absent, and filling the array without a value of one's
// own puts NaN there.
py::object masked_array(py::array data, py::array mask) {
    static py::handle cls = py::object(py::module_::import("numpy.ma").attr("MaskedArray")).release();
    return cls(std::move(data), py::arg("mask") = std::move(mask),
               py::arg("fill_value") = std::numeric_limits<double>::quiet_NaN());
}

// `count` is only a size hint that avoids regrowing; the dict starts empty. From Python 3.13 on
// the hint is ignored and a plain dict is made.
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

void ready_exception_machinery() { ready_thread_exceptions(); }

void register_exception_translation() {
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            // Rethrown so that the catch clauses can sort it by type. An exception that leaves
            // this function goes on to pybind11's next translator; a normal return means that the
            // Python error is set.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const py::error_already_set&) {
            throw;  // carries its own Python error
        } catch (const Cancelled&) {
            // A signal handler's exception, already set by the poll that stopped the call.
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        } catch (const std::exception&) {
            // Keeps a pending MemoryError instead of letting the C++ exception replace it.
            if (PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_MemoryError)) return;
            throw;
        }
    });
}

namespace {

// Works with or without the GIL, so it can be polled from code that has released it. A true result
// means that a Python signal handler raised, and its error stays set for the exception translator.
bool signal_pending() {
    if (PyGILState_Check()) return PyErr_CheckSignals() != 0;
    py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

}  // namespace

SignalScope::SignalScope() : CancelScope(&signal_pending) {}

// For code that holds the GIL: throws the signal handler's error directly, where signal_pending
// only reports it.
void check_signals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Writes to the C++ standard output and flushes it. Replacing sys.stdout in Python does not
// redirect this text.
void print_native(const std::string& text) {
    std::cout << text << std::endl;
}

void warn(const std::string& message) {
    // Bytes that are not UTF-8 are shown escaped (names are quoted before, see quoted()).
    const py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "backslashreplace"));
    if (!text) throw py::error_already_set();
    const char* utf8 = PyUnicode_AsUTF8(text.ptr());
    // PyErr_WarnEx fails when a warnings filter turns the warning into an exception. That
    // exception is thrown on, so a warning can end the call that gave it.
    if (!utf8 || PyErr_WarnEx(PyExc_RuntimeWarning, utf8, 1) != 0) throw py::error_already_set();
}

namespace {

// A name or method as warnings quote it: Python's repr of the text ('free_flow_tim'), so that
// quotes, control characters and bytes that are not UTF-8 show as escapes.
std::string quoted(const std::string& text) {
    const py::object str = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), "backslashreplace"));
    // Each step runs only if the one before succeeded. The reference is given up before the throw,
    // and the Python error of the failed step is the one that leaves.
    PyObject* repr = str ? PyObject_Repr(str.ptr()) : nullptr;
    const char* utf8 = repr ? PyUnicode_AsUTF8(repr) : nullptr;
    std::string out = utf8 ? std::string(utf8) : std::string();
    Py_XDECREF(repr);
    if (!utf8) throw py::error_already_set();
    return out;
}

}  // namespace

// Silent when the weight was found or no name was given. Otherwise the text lists the names that
// links do carry, ending for example in "'length', 'time'." or, when there are more, in "'length',
// 'time', ...".
void warn_absent_weight(const Snapshot& snapshot, const std::string& weight_name) {
    const Weights& w = snapshot.w();
    if (!w.absent || weight_name.empty()) return;
    std::string text = "no link carries the attribute " + quoted(weight_name) + " (weight_name); every link weighs 1.0. ";
    if (w.carried_names.empty()) {
        text += "The links carry no attributes.";
    } else {
        text += "Attributes the links carry: ";
        for (std::size_t i = 0; i < w.carried_names.size(); ++i) text += (i ? ", " : "") + quoted(w.carried_names[i]);
        text += w.more_names ? ", ..." : ".";
    }
    warn(text);
}

// The snapshot comes first, because its weights tell whether the name is absent. If the warning is
// raised as an error, the snapshot is dropped and no search starts.
Snapshot warned_snapshot(GraphAlgorithms& graph, const std::string& weight_name) {
    Snapshot snap = graph.snapshot(weight_name);
    warn_absent_weight(snap, weight_name);
    return snap;
}

void warn_unknown_method(const std::string& given, const char* outcome, const char* accepted) {
    warn("method " + quoted(given) + " runs no search: " + outcome + ". Methods that search: " + accepted + ".");
}

}  // namespace nodeweave
