#pragma once
// Every conversion between Python objects and the core's values, and every text of a failed
// conversion: the bindings call the to_* converters below and word no conversion error of
// their own.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/cancel.hpp"
#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"
#include "module/types.hpp"

namespace nodeweave {

class GraphAlgorithms;

// What a converter takes, and how its failure reads.

// Each method documents one of three rules for its arguments; a converter takes the rule (and
// the argument's name) as a Param and words every failure by it.
enum class Rule {
    // The original API: values as pybind11's casters take them (the retry through int() /
    // float() included); a failure is pybind11's cast_error with pybind11's text
    // ("Unable to cast Python instance of type ... to C++ type '?' ...").
    caster,
    // The modelling methods (field skims, demand loading, assignment): the same values; a
    // failure is TypeError "argument 'name': " followed by that text, or for a value of the
    // wrong kind "argument 'name': <what is needed> is needed, not <what it is>".
    named,
    // The NumPy methods: only values of the exact kind (an int is anything with __index__, a
    // number anything with __float__); TypeError "name must be <kind>, got <type>" for the
    // wrong kind or dtype, ValueError for a wrong shape, length or range.
    strict,
};

struct Param {
    Rule rule;
    const char* name;  // the argument as its messages name it; may be none for Rule::caster
};
constexpr Param unnamed{Rule::caster, nullptr};
// Rule::caster with a name: pybind11's failures keep pybind11's text; the failures that
// only the NumPy checks below report (a masked array, an id array of another dtype) name the
// argument as Rule::named does.
constexpr Param caster(const char* name) { return {Rule::caster, name}; }
constexpr Param named(const char* name) { return {Rule::named, name}; }
constexpr Param strict(const char* name) { return {Rule::strict, name}; }

// In every rule, KeyboardInterrupt, SystemExit and MemoryError raised by a value's own Python
// code leave the call as themselves (py::error_already_set). The number conversions that follow
// pybind11's casters (load_long, load_double) are declared in module/types.hpp, where the
// module's int and float casters use them.
// Clears a Python error that only says a value did not convert; throws for the others.
void clear_conversion_error();

// The failures, each worded in this one place.
// pybind11's text for a value its casters do not take.
std::string cast_error_text(py::handle h);
// A value that the pybind11 rule does not take: Rule::caster raises py::cast_error, Rule::named
// TypeError "argument 'name': ", both with cast_error_text(h).
[[noreturn]] void not_converted(py::handle h, Param p);
// A value of the wrong kind (TypeError, or ValueError where `value_error`): "name must be
// <need>, got <got>" (Rule::strict) or "argument 'name': <need> is needed, not <got>"
// (Rule::named, and Rule::caster with a name).
[[noreturn]] void wrong_kind(Param p, const std::string& need, const std::string& got, bool value_error = false);
// How wrong_kind names a value's type: its __name__ (Rule::strict) or its tp_name (Rule::named).
std::string type_text(py::handle h, Param p);
// Rule::strict only: ValueError "name = <value> <why>".
[[noreturn]] void out_of_range(Param p, const std::string& value, const char* why);
// Rule::strict only: ValueError "name must <need>, got <got>" for a length that does not fit.
[[noreturn]] void wrong_length(Param p, const std::string& need, std::size_t got);
// Rule::strict only: ValueError "a and b must have the same length, got m and n" (or "a, b and
// c ...") unless the lengths are equal.
void check_same_length(std::initializer_list<std::pair<Param, std::size_t>> arrays);

// Single values.

// A 32-bit node id: pybind11's int conversion (Rule::caster, Rule::named), or anything with
// __index__ (Rule::strict: "an int node id", ValueError outside the 32-bit range).
NodeId to_node_id(py::handle h, Param p = unnamed);
// The pybind11 rule's node id conversion without raising: false when it does not convert.
bool load_node_id(py::handle h, NodeId& out);
// A number: pybind11's float conversion, or (Rule::strict) anything with __float__, whose own
// errors pass through.
double to_number(py::handle h, Param p = unnamed);
// A C int (`num_thread`, `max_iterations`): pybind11's int conversion, or (Rule::strict) anything
// with __index__ ("an int", ValueError when it does not fit a C int).
int to_int(py::handle h, Param p = unnamed);
// Text: pybind11's string conversion (str as UTF-8, bytes, bytearray), or (Rule::strict) a str.
std::string to_text(py::handle h, Param p = unnamed);

// The `method` argument: the one method name that runs a search, and whether `h` is exactly
// that name (any other text runs no search and gives empty results, with a warning:
// warn_unknown_method).
extern const char* const search_method;
struct SearchMethod {
    std::string given;
    bool run = false;
};
SearchMethod to_search_method(py::handle h);
// The cost matrix's methods: "Dijkstra", "CH" (a contraction hierarchy), anything else none.
enum class MatrixMethod { none, dijkstra, hierarchy };
extern const char* const hierarchy_method;
struct MatrixMethodArg {
    std::string given;
    MatrixMethod run = MatrixMethod::none;
};
MatrixMethodArg to_matrix_method(py::handle h);
// The `method` of the methods added beside the original API, once converted: false for
// "Dijkstra", true for "CH"; ValueError "method must be 'Dijkstra' or 'CH', not '<text>'".
bool uses_hierarchy(const std::string& method);
// The `target` argument of the queries and its default. Every id is a stop node, the default
// -1 included: a search stops when it settles node -1 (a node of the graph, or one of the
// starts) and otherwise runs to the end. Calls that take no target (the exports) search with
// none.
constexpr NodeId default_target = -1;
std::optional<NodeId> to_target(py::handle h);
// A callable or None (Rule::named): "a callable or None is needed".
py::object to_optional_callable(py::handle h, Param p);

// Sequences and dicts.

// Node ids as pybind11's list conversion takes them (Rule::caster, Rule::named): any sequence but
// str and bytes, read by index up to the length it had at the start; errors of the sequence
// itself pass through. A NumPy array must pass check_id_array first.
std::vector<NodeId> to_node_list(py::handle h, Param p);
// A sequence of such sequences (Rule::caster); the argument, and each item, that is a NumPy
// array must pass check_id_array.
std::vector<std::vector<NodeId>> to_node_groups(py::handle h, Param p);
// Attribute names, repeats kept. A single str or bytes is refused in both rules that take it
// (Rule::named: "a list of attribute names is needed, not one name"; Rule::strict: "a sequence
// of str (a list of names)", then each item must be a str); otherwise Rule::named takes what
// pybind11's list of strings takes.
std::vector<std::string> to_name_list(py::handle h, Param p);
// The names in their first-seen order, each once.
std::vector<std::string> distinct_names(std::vector<std::string> names);
// None (empty), or a dict of str -> real number in the dict's order (Rule::named: "a dict of
// attribute name to factor"; keys and values convert as to_text and to_number).
std::vector<std::pair<std::string, double>> to_factor_dict(py::handle h, Param p);

// A link attribute map converted for the store (Rule::caster): the text of each name, first
// occurrence wins. Nothing is interned here: the store takes the names when it adds the link,
// so a call that fails adds no name.
struct AttributeBuffer {
    // Views of the text of the dict's keys. Where converting ran Python code (which may
    // change the dict), `keys` holds the key objects, so the views stay valid.
    std::vector<std::string_view> names;
    std::vector<double> values;
    std::vector<py::object> keys;
    // The names so far, once there are too many to compare one by one.
    std::unordered_set<std::string_view> seen;
    // After a dict that did not convert: its (key, value) item that did not (None when the
    // object was no dict).
    py::object refused;
    void clear() {
        names.clear();
        values.clear();
        keys.clear();
        seen.clear();
        refused = py::object();
    }
};
// Converts a Python dict of name -> number into `out`, raising pybind11's cast_error for
// anything that is not such a dict. Names are str or bytes, as pybind11's string caster
// takes them; whether bytes are UTF-8 text is for the store to check. Hand `out` to the
// store before running any Python code.
void to_attributes(py::handle dict, AttributeBuffer& out);

// An item of a list of links, read as Python's tuple() reads it: a tuple as it is, anything
// else through tuple() (whose errors pass through).
py::tuple to_tuple(py::handle item);
// Item i of such a tuple; IndexError "tuple index out of range" past its end.
py::handle tuple_item(const py::tuple& t, Py_ssize_t i);
// An item of add_edges: (start, end) or (start, end, attributes); the ids and attributes
// convert by Rule::caster, attributes (when the tuple has three items) into `attributes`.
// `read` follows the conversion: after a cast_error it tells which element did not convert.
struct LinkItem {
    py::tuple tuple;   // the item as a tuple
    int element = -1;  // 0 start, 1 end, 2 attributes: the last element whose conversion began
};
std::pair<NodeId, NodeId> to_link_item(py::handle item, AttributeBuffer& attributes, LinkItem& read);
// Why an item did not convert (its cast_error): "node ids must be integers, got float nan
// for the start". `attributes` is the buffer the item was read into.
std::string link_item_fault(const LinkItem& read, const AttributeBuffer& attributes);
// An item as warnings show it: its elements' repr, shortened, a dict as {...}.
std::string item_text(const py::tuple& item);

// The ends of a link to remove: none when either is not a Python int (bool included); an int
// outside 32 bits raises pybind11's cast_error.
std::optional<std::pair<NodeId, NodeId>> to_int_ends(py::handle start, py::handle end);
// Why such ends raised the cast_error: "node ids must fit 32 bits, got 4294967296 for the end".
std::string int_ends_fault(py::handle start, py::handle end);

// A graph state as __getstate__ makes it: the store's bytes, and in a pair with them a
// subclass instance's own attributes (a dict or None, and a dict of slots or None). TypeError
// for anything else; malformed attributes are reported before a state that is not bytes.
struct GraphStateParts {
    std::string_view bytes;  // owned by the state object
    py::handle dict, slots;
};
GraphStateParts to_graph_state(py::handle state);

// NumPy.

// Whether `h` is a numpy.ma.MaskedArray (or an instance of a subclass of it).
bool is_masked_array(py::handle h);
// TypeError for a masked array where a mask has no meaning (every array argument but the
// attribute values of add_edges_from_numpy and set_link_values): "... a masked array (fill or
// compress the mask first)", worded by the rule.
[[noreturn]] void masked_refused(Param p);
// The one rule for a NumPy array given as node ids, in every method: no mask, and an integer
// dtype (an empty array may have any numeric dtype); TypeError naming the argument and the
// dtype otherwise. Under Rule::caster a non-empty float64 array keeps pybind11's cast error,
// the failure those methods have always reported for it.
void check_id_array(py::handle h, Param p);

// A C-contiguous float64 copy (or view) of a numeric array-like (bool, integer or float values)
// of shape rows x cols (Rule::named): "an array of numbers is needed", ValueError "the shape
// must be (rows, cols) (`dims`), not ...". A masked array is refused.
py::array_t<double, py::array::c_style> to_float_matrix(py::handle h, Param p, std::size_t rows, std::size_t cols,
                                                        const char* dims = "starts x ends");

// The values of a 1-d numeric array-like (bool, integer or float values) as float64 (Rule::named),
// errors as to_float_matrix ("the shape must be one-dimensional, not ...").
std::vector<double> to_float_vector(py::handle h, Param p);

// Node ids from a 1-d array (or anything numpy.asarray makes one of) (Rule::strict): the dtypes
// of check_id_array, every value in the 32-bit range. A C-contiguous int32 array in native
// byte order is read in place (see unshare).
struct IdArray {
    py::object keep;  // the array read in place, if any
    std::vector<NodeId> owned;
    const NodeId* data = nullptr;
    std::size_t size = 0;
};
IdArray to_id_array(py::handle h, Param p);
// Copies ids read in place into `owned`: for core work whose cancel points run Python code (a
// signal handler) that could change the caller's array while the core reads it.
void own_ids(IdArray& ids);

// Attribute values from a 1-d array of any integer or floating dtype, as float64 (Rule::strict;
// read in place when the array is C-contiguous native float64). Which values are absent (no
// such attribute): for a numpy.ma.MaskedArray the masked ones, `missing` flagging them
// (a NaN under no mask is a value); for any other array the NaN ones (`missing` is null).
struct ValueArray {
    py::array array;
    const double* data = nullptr;
    std::size_t size = 0;
    py::array mask;                        // the masked array's mask, as uint8
    const std::uint8_t* missing = nullptr;  // its flags, one per value
};
ValueArray to_value_array(py::handle h, Param p);

// None (no columns), or a dict of str -> such arrays, each of length `rows` (Rule::strict, the
// argument named `p`, its keys "<p> keys", its values "<p>['name']"), in the dict's order.
struct ValueColumns {
    std::vector<std::string> names;
    std::vector<ValueArray> columns;
};
ValueColumns to_value_columns(py::handle h, Param p, std::size_t rows, const char* rows_name);

// An array to write results into (Rule::strict): None, or a numpy.ndarray of dtype float64
// (native byte order), 1-d, C-contiguous and writeable, not masked. Its length is checked by
// size_out(), once it is known.
struct OutArray {
    py::array array;
    double* data = nullptr;
    bool given = false;  // false for None, until size_out() makes the array
};
OutArray to_out_array(py::handle h, Param p);
// A fresh array of `size` when None was given; otherwise ValueError unless it has that length.
void size_out(OutArray& out, Param p, std::size_t size);
// An input read in place that shares memory with `out` is copied first, so that writing the
// results cannot change what is still to be read (NumPy's rule for its own out=). A byte-range
// test: arrays that interleave without sharing an element are copied too.
void unshare(IdArray& ids, const OutArray& out);

// A flag (Rule::strict): True or False (a Python bool or a numpy.bool_), TypeError otherwise.
bool to_flag(py::handle h, Param p);

// Results.

// A float64 NumPy array that takes over `values` without copying.
py::array_t<double> numpy_from_vector(std::vector<double>&& values);

// numpy.ma.MaskedArray over `data` (not copied), masked where `mask` is true, with NaN as its
// fill value (so that filled() gives the plain array's NaN for a masked entry).
py::object masked_array(py::array data, py::array mask);

// A new dict presized for `count` entries.
py::object new_presized_dict(std::size_t count);

// Builds a Python dict presized for `count` entries id -> cost; visit(put) calls
// put(id, cost) once per entry, in the order the dict should hold them.
template <class Visit>
py::object make_cost_dict(std::size_t count, Visit visit);

// Exceptions, signals and output.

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

// Warnings: a RuntimeWarning through Python's warnings machinery, for arguments that the
// documented behaviour takes but that most likely are mistakes (the result stays what it
// documents). Calls issue them after converting every argument and after every check that
// raises, before the work. When a warnings filter turns one into an error, the function throws
// py::error_already_set and the call raises it, having changed nothing.
void warn(const std::string& message);
// `weight_name` is carried by no link of the snapshot's graph, so every link weighs 1.0: warns
// naming it and a few names the links carry. Nothing for "" (the documented way to count
// links) or a graph without links.
void warn_absent_weight(const Snapshot& snapshot, const std::string& weight_name);
// The graph's snapshot for `weight_name` (its weights checked), then warn_absent_weight.
Snapshot warned_snapshot(GraphAlgorithms& graph, const std::string& weight_name);
// A `method` text that runs no search; `outcome` says what the call gives instead ("every
// result is empty"), `accepted` the method names that do run one ("'Dijkstra'").
void warn_unknown_method(const std::string& given, const char* outcome, const char* accepted);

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

// Python objects passed through, with the types signatures show.

// Arguments taken as they come and converted in the body by the converters above (so that every
// error names its argument and the documented order holds), and results built as Python
// objects; help() shows each with the type name of its kind.
enum class Shown {
    array_like,
    optional_array_like,
    name_list,
    number,
    text,
    integer,
    optional_out,
    optional_columns,
    flag,
    cost_dict,
    cost_dict_list,
    link_table,
    cost_arrays,
};
template <Shown kind>
struct Typed {
    py::object value;
    operator py::object() const { return value; }
};
using ArrayArg = Typed<Shown::array_like>;
using OptionalArrayArg = Typed<Shown::optional_array_like>;
using NamesArg = Typed<Shown::name_list>;
using NumberArg = Typed<Shown::number>;
using TextArg = Typed<Shown::text>;
using IntArg = Typed<Shown::integer>;
using OutArg = Typed<Shown::optional_out>;
using ColumnsArg = Typed<Shown::optional_columns>;
using FlagArg = Typed<Shown::flag>;
using CostDict = Typed<Shown::cost_dict>;            // dict of node -> cost
using CostDictList = Typed<Shown::cost_dict_list>;   // a list of such dicts
using LinkTableResult = Typed<Shown::link_table>;    // (start, end, {name: values})
using CostArraysResult = Typed<Shown::cost_arrays>;  // (ids, costs)

}  // namespace nodeweave

namespace pybind11 {
namespace detail {

template <nodeweave::Shown kind>
struct shown_name;
#define NODEWEAVE_SHOWN(kind, text)                                  \
    template <>                                                      \
    struct shown_name<nodeweave::Shown::kind> {                      \
        static constexpr auto name = const_name(text);               \
    }
NODEWEAVE_SHOWN(array_like, "numpy.typing.ArrayLike");
NODEWEAVE_SHOWN(optional_array_like, "typing.Optional[numpy.typing.ArrayLike]");
NODEWEAVE_SHOWN(name_list, "typing.Sequence[str]");
NODEWEAVE_SHOWN(number, "float");
NODEWEAVE_SHOWN(text, "str");
NODEWEAVE_SHOWN(integer, "int");
NODEWEAVE_SHOWN(optional_out, "typing.Optional[numpy.ndarray]");
NODEWEAVE_SHOWN(optional_columns, "typing.Optional[dict[str, numpy.typing.ArrayLike]]");
NODEWEAVE_SHOWN(flag, "bool");
NODEWEAVE_SHOWN(cost_dict, "dict[int, float]");
NODEWEAVE_SHOWN(cost_dict_list, "list[dict[int, float]]");
NODEWEAVE_SHOWN(link_table, "tuple[numpy.ndarray, numpy.ndarray, dict[str, numpy.ndarray]]");
NODEWEAVE_SHOWN(cost_arrays, "tuple[numpy.ndarray, numpy.ndarray]");
#undef NODEWEAVE_SHOWN

template <nodeweave::Shown kind>
struct type_caster<nodeweave::Typed<kind>> {
    PYBIND11_TYPE_CASTER(nodeweave::Typed<kind>, shown_name<kind>::name);
    bool load(handle src, bool) {
        value.value = reinterpret_borrow<object>(src);
        return true;
    }
    static handle cast(const nodeweave::Typed<kind>& src, return_value_policy, handle) {
        return src.value.inc_ref();
    }
};

}  // namespace detail
}  // namespace pybind11
