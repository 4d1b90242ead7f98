#pragma once
// Value types that cross the Python boundary, and the opaque declarations every translation
// unit of the module must see before it casts them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace nodeweave {

namespace py = pybind11;

// Allocator used only to give the standalone container classes (ListInt, ListListInt,
// MapIntToDouble) types of their own. Those classes are opaque, so their instances keep their
// own storage, while plain std::vector / std::unordered_map arguments and results keep
// converting to and from Python lists and dicts.
template <class T>
struct BoxAllocator : std::allocator<T> {
    using value_type = T;
    BoxAllocator() = default;
    template <class U>
    BoxAllocator(const BoxAllocator<U>&) noexcept {}
    template <class U>
    struct rebind {
        using other = BoxAllocator<U>;
    };
};
template <class T, class U>
bool operator==(const BoxAllocator<T>&, const BoxAllocator<U>&) { return true; }
template <class T, class U>
bool operator!=(const BoxAllocator<T>&, const BoxAllocator<U>&) { return false; }

using IntList = std::vector<std::int32_t>;
using IntListList = std::vector<IntList>;
using CostMap = std::unordered_map<std::int32_t, double>;  // the same type as CostTable
using PathMap = std::unordered_map<std::int32_t, IntList>;  // the same type as PathTable
using AttributeMap = std::unordered_map<std::string, double>;
using LinkMapView = std::unordered_map<std::int32_t, std::unordered_map<std::int32_t, AttributeMap>>;

using ListIntBox = std::vector<std::int32_t, BoxAllocator<std::int32_t>>;
using ListListIntBox = std::vector<IntList, BoxAllocator<IntList>>;
using MapIntToDoubleBox = std::unordered_map<std::int32_t, double, std::hash<std::int32_t>,
                                             std::equal_to<std::int32_t>,
                                             BoxAllocator<std::pair<const std::int32_t, double>>>;

// The record returned by the `_all` searches.
struct DisAndPath {
    CostMap cost;
    PathMap paths;
};

// The number conversions of the module (src/module/convert.cpp). They follow pybind11's
// arithmetic casters (the retry through int() / float() included), with one difference:
// KeyboardInterrupt, SystemExit and MemoryError raised while a value converts leave the call
// as themselves (py::error_already_set); any other error of the value's own Python code is a
// failed conversion.
// pybind11's int conversion to a value in [low, high] (and with `convert` false, its
// no-implicit-conversion form); false when it does not convert.
bool load_long(py::handle h, long low, long high, long& out, bool convert);
// pybind11's float conversion; false when it does not convert.
bool load_double(py::handle h, double& out, bool convert);

}  // namespace nodeweave

PYBIND11_MAKE_OPAQUE(nodeweave::PathMap)
PYBIND11_MAKE_OPAQUE(nodeweave::ListIntBox)
PYBIND11_MAKE_OPAQUE(nodeweave::ListListIntBox)
PYBIND11_MAKE_OPAQUE(nodeweave::MapIntToDoubleBox)

namespace pybind11 {
namespace detail {

// Every int, long and double the module takes from Python (arguments, items and indices of the
// bound containers, items of converted lists and dicts) converts through the module's own
// number conversions: pybind11's casters would clear a KeyboardInterrupt raised by a value's
// __index__ or __float__ (Ctrl-C while that Python code runs) and report a failed conversion.
// Everything else, results included, is as with pybind11's casters. They sit here rather than
// in convert.hpp because every translation unit must see them before its first cast of a
// number, the bound containers' included.
template <class T, long low, long high>
class module_int_caster {
public:
    PYBIND11_TYPE_CASTER(T, const_name("int"));
    bool load(handle src, bool convert) {
        long v;
        if (!nodeweave::load_long(src, low, high, v, convert)) return false;
        value = static_cast<T>(v);
        return true;
    }
    static handle cast(T src, return_value_policy, handle) { return PyLong_FromLong(src); }
};

template <>
class type_caster<int> : public module_int_caster<int, INT_MIN, INT_MAX> {};
template <>
class type_caster<long> : public module_int_caster<long, LONG_MIN, LONG_MAX> {};

template <>
class type_caster<double> {
public:
    PYBIND11_TYPE_CASTER(double, const_name("float"));
    bool load(handle src, bool convert) { return nodeweave::load_double(src, value, convert); }
    static handle cast(double src, return_value_policy, handle) { return PyFloat_FromDouble(src); }
};

}  // namespace detail
}  // namespace pybind11
