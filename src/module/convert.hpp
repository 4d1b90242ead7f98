#pragma once
// Every conversion between Python objects and the core's values lives here. Conversions
// follow pybind11's own casters exactly (same accepted values, same cast_error texts); the
// hand-written fast paths only skip work for the common exact types.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/cancel.hpp"
#include "graph/cgraph.hpp"
#include "module/types.hpp"

namespace nodeweave {

// The number conversions (load_long, load_double) are declared in module/types.hpp, where
// the module's int and float casters use them.
// Clears a Python error that only says a value did not convert; throws for the others
// (KeyboardInterrupt, SystemExit, MemoryError).
void clear_conversion_error();
// pybind11's cast error for a value that does not convert, with pybind11's text.
[[noreturn]] void throw_cast_error(py::handle h);
// The int conversion to a 32-bit node id; false when it does not convert.
bool load_node_id(py::handle h, NodeId& out);
// The same, raising pybind11's cast_error when it does not convert.
NodeId cast_node_id(py::handle h);
// The `method` argument: the one method name that runs a search, and whether `h` is exactly
// that name (any other text runs no search and gives empty results).
extern const char* const search_method;
bool cast_method(py::handle h);
// The cost matrix's methods: "Dijkstra", "CH" (a contraction hierarchy), anything else none.
enum class MatrixMethod { none, dijkstra, hierarchy };
extern const char* const hierarchy_method;
MatrixMethod cast_matrix_method(py::handle h);
// The `target` argument of the queries and its default. Every id is a stop node, the default
// -1 included: a search stops when it settles node -1 (a node of the graph, or one of the
// starts) and otherwise runs to the end. Calls that take no target (the exports) search with
// none.
constexpr NodeId default_target = -1;
std::optional<NodeId> cast_target(py::handle h);
double cast_double(py::handle h);
// The int conversion to a C int (`num_thread`).
int cast_int(py::handle h);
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
    // The names so far, once there are too many to compare one by one.
    std::unordered_set<std::string_view> seen;
    void clear() {
        names.clear();
        values.clear();
        keys.clear();
        seen.clear();
    }
};

// Converts a Python dict of name -> number into `out`, raising pybind11's cast_error for
// anything that is not such a dict. Names are str or bytes, as pybind11's string caster
// takes them; whether bytes are UTF-8 text is for the store to check. Hand `out` to the
// store before running any Python code.
void convert_attributes(py::handle dict, AttributeBuffer& out);

// Readies the C++ exception machinery of the importing thread at module load
// (ready_thread_exceptions, batch/thread_runner.hpp), so that a first exception raised by
// memory running out finds it ready; worker threads ready theirs when they start.
void ready_exception_machinery();

// Registers the module's own exception translation: pybind11 reports a Python object it could
// not allocate as RuntimeError ("Could not allocate ... object!") while the interpreter's
// MemoryError is still pending; that MemoryError is what the call raises.
void register_exception_translation();

// Lets Ctrl-C stop the core work run while the scope is open: the core's cancel points
// (engine/cancel.hpp) poll this thread for pending signals every 20 ms, running the Python
// signal handlers; when a handler raised (KeyboardInterrupt for Ctrl-C), the core stops its
// workers and throws Cancelled, which the call raises as the handler's exception. The poll
// takes the GIL when it is not held, so the scope works around code that released it.
class SignalScope : public CancelScope {
public:
    SignalScope();
};

// For loops on the calling thread that build Python objects or convert Python values, which
// run no Python bytecode that would check for signals: raises a pending signal's exception
// (py::error_already_set). CheckSignals(every) does so every `every` calls of step().
void check_signals();
class CheckSignals {
public:
    explicit CheckSignals(std::uint32_t every) : every_(every), left_(every) {}
    void step() {
        if (--left_ == 0) {
            left_ = every_;
            check_signals();
        }
    }

private:
    std::uint32_t every_, left_;
};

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
    CheckSignals signals(1u << 16);
    visit([d, &signals](NodeId id, double cost) {
        signals.step();
        PyObject* k = PyLong_FromLong(id);
        PyObject* v = k ? PyFloat_FromDouble(cost) : nullptr;
        const int rc = v ? PyDict_SetItem(d, k, v) : -1;
        Py_XDECREF(k);
        Py_XDECREF(v);
        if (rc != 0) throw py::error_already_set();
    });
    return dict;
}

// Arguments of the NumPy-era methods: a value that does not convert raises TypeError naming
// the argument (pybind11's cast error text follows); errors raised by the value's own Python
// code pass through unchanged.
std::vector<NodeId> cast_id_argument(py::handle h, const char* name);
std::vector<std::string> cast_name_list_argument(py::handle h, const char* name);
double cast_double_argument(py::handle h, const char* name);
std::string cast_string_argument(py::handle h, const char* name);
int cast_int_argument(py::handle h, const char* name);
// A C-contiguous float64 copy (or view) of a numeric array-like (bool, integer or float
// values) of shape rows x cols; TypeError for other values, ValueError for another shape
// (the message says what the rows and columns are: `dims`).
py::array_t<double, py::array::c_style> cast_float_matrix_argument(py::handle h, const char* name,
                                                                   std::size_t rows, std::size_t cols,
                                                                   const char* dims = "starts x ends");
// None (empty), or a dict of str -> real number, in the dict's order.
std::vector<std::pair<std::string, double>> cast_factor_dict_argument(py::handle h, const char* name);
// A float64 NumPy array that takes over `values` without copying.
py::array_t<double> numpy_from_vector(std::vector<double>&& values);

// Cast error for a value that fails the int conversion, with pybind11's text.
[[noreturn]] void throw_node_id_error(py::handle h);

// ---- Arguments of the NumPy methods ----------------------------------------------------
// These convert strictly and name the argument (`what`) in every error: TypeError for a
// value of the wrong kind or dtype, ValueError for a wrong shape, length or range.

// An int node id (anything with __index__), in the 32-bit range.
NodeId cast_node_arg(py::handle h, const char* what);
// A real number (anything with __float__).
double cast_number_arg(py::handle h, const char* what);
// A str.
std::string cast_text_arg(py::handle h, const char* what);
// An int (anything with __index__) that fits a C int.
int cast_int_arg(py::handle h, const char* what);
// A sequence of str (a single str is refused); repeats kept.
std::vector<std::string> cast_name_list_arg(py::handle h, const char* what);

// Node ids from a 1-d array (or anything numpy.asarray makes one of): any integer dtype,
// every value in the 32-bit range; an empty array of any numeric dtype. An int32 array in
// native byte order is read in place.
struct IdArray {
    py::object keep;  // the array read in place, if any
    std::vector<NodeId> owned;
    const NodeId* data = nullptr;
    std::size_t size = 0;
};
IdArray cast_id_array(py::handle h, const char* what);

// Numbers from a 1-d array of any integer or floating dtype, as float64 (read in place when
// the array is C-contiguous native float64).
struct ValueArray {
    py::array array;
    const double* data = nullptr;
    std::size_t size = 0;
};
ValueArray cast_value_array(py::handle h, const char* what);

// An array to write results into: a numpy.ndarray of dtype float64 (native byte order), 1-d
// of length `size`, C-contiguous and writeable.
struct OutArray {
    py::array array;
    double* data = nullptr;
};
// Checks everything but the length.
OutArray cast_out_array(py::handle h, const char* what);
// The length check of an output array, once the length is known.
void check_out_length(const OutArray& out, const char* what, std::size_t size);

}  // namespace nodeweave
