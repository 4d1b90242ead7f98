// Python value types: the standalone containers, the link-map view `Graph` and the
// `dis_and_path` record.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "module/bindings.hpp"

namespace nodeweave {

namespace {

std::string list_text(const IntList& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(v[i]);
    }
    return s + "]";
}

template <class Map, class EntryText>
std::string map_text(const Map& m, EntryText entry_text) {
    std::string s = "{";
    for (const auto& kv : m) {
        s += entry_text(kv);
        s += ", ";
    }
    if (!m.empty()) s.resize(s.size() - 2);
    return s + "}";
}

std::string cost_map_text(const CostMap& m) {
    return map_text(m, [](const auto& kv) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%f", kv.second);
        return std::to_string(kv.first) + ": " + buf;
    });
}

std::string path_map_text(const PathMap& m) {
    return map_text(m, [](const auto& kv) { return std::to_string(kv.first) + ": " + list_text(kv.second); });
}

// Iterators over the bound containers. Python code runs between two steps of a loop and may
// change the container, so an iterator holds no C++ iterator into it (those dangle once the
// container grows, shrinks or rehashes): it reads the container afresh at each step and
// raises RuntimeError, as Python's dict does, once the size changed or, for a map, a key
// still to come is gone. Assigning to an existing index or key is allowed.

struct IterationEnd {};

[[noreturn]] void changed_during_iteration(const char* type_name, const char* what) {
    throw std::runtime_error(std::string(type_name) + " changed " + what + " during iteration");
}

template <class Vector>
class ListIterator {
public:
    ListIterator(const Vector& v, const char* type_name) : v_(&v), size_(v.size()), type_name_(type_name) {}
    ListIterator& operator++() {
        ++i_;
        return *this;
    }
    // Checked at each step before the item is read.
    bool operator==(IterationEnd) {
        if (done_) return true;
        if (v_->size() != size_) changed_during_iteration(type_name_, "size");
        done_ = i_ >= size_;
        return done_;
    }
    typename Vector::value_type operator*() const { return (*v_)[i_]; }

private:
    const Vector* v_;
    std::size_t i_ = 0;
    std::size_t size_;
    const char* type_name_;
    bool done_ = false;
};

enum class MapPart { key, value, item };

// Walks a copy of the keys taken when the loop starts, looking each one up as it comes.
template <class Map, MapPart part>
class MapIterator {
public:
    using Key = typename Map::key_type;
    using Mapped = typename Map::mapped_type;
    using Value = std::conditional_t<part == MapPart::key, Key,
                                     std::conditional_t<part == MapPart::value, Mapped, std::pair<Key, Mapped>>>;

    MapIterator(const Map& m, const char* type_name)
        : m_(&m), keys_(std::make_shared<std::vector<Key>>()), type_name_(type_name) {
        keys_->reserve(m.size());
        for (const auto& kv : m) keys_->push_back(kv.first);
    }
    MapIterator& operator++() {
        ++i_;
        return *this;
    }
    bool operator==(IterationEnd) {
        if (done_) return true;
        if (m_->size() != keys_->size()) changed_during_iteration(type_name_, "size");
        done_ = i_ >= keys_->size();
        return done_;
    }
    Value operator*() const {
        const Key key = (*keys_)[i_];
        auto it = m_->find(key);
        if (it == m_->end()) changed_during_iteration(type_name_, "its keys");
        if constexpr (part == MapPart::key) return key;
        else if constexpr (part == MapPart::value) return it->second;
        else return {key, it->second};
    }

private:
    const Map* m_;
    std::shared_ptr<std::vector<Key>> keys_;  // shared by the copies pybind11 makes
    std::size_t i_ = 0;
    const char* type_name_;
    bool done_ = false;
};

template <MapPart part, class Map>
auto map_iterator(const Map& m, const char* type_name) {
    return py::make_iterator<py::return_value_policy::copy>(MapIterator<Map, part>(m, type_name),
                                                            IterationEnd{});
}

// Replaces the bound list's iterator and its extend(): extend() converts every item before the
// list changes, so Python code run by the conversion (a generator, __index__) never sees a
// half-extended list, and extending a list by itself copies it first.
template <class Vector, class Class>
void add_list_safety(Class& cls, const char* type_name) {
    using T = typename Vector::value_type;
    py::delattr(cls, "__iter__");
    cls.def("__iter__",
            [type_name](const Vector& v) {
                return py::make_iterator<py::return_value_policy::copy>(ListIterator<Vector>(v, type_name),
                                                                        IterationEnd{});
            },
            py::keep_alive<0, 1>());
    py::delattr(cls, "extend");
    cls.def("extend",
            [](Vector& v, const Vector& src) {
                if (&src == &v) {
                    const Vector copy(src);
                    v.insert(v.end(), copy.begin(), copy.end());
                } else {
                    v.insert(v.end(), src.begin(), src.end());
                }
            },
            py::arg("L"), "Extend the list by appending all the items in the given list");
    cls.def("extend",
            [](Vector& v, const py::iterable& it) {
                Vector items;
                items.reserve(py::len_hint(it));
                for (py::handle h : it) items.push_back(h.cast<T>());
                v.insert(v.end(), items.begin(), items.end());
            },
            py::arg("L"), "Extend the list by appending all the items in the given list");
}

// Replaces the iterators of a bound map and of the key, value and item views it shares with
// the other bound map type.
template <class Map, class Class>
void add_map_safety(Class& cls, const char* type_name) {
    py::delattr(cls, "__iter__");
    cls.def("__iter__", [type_name](const Map& m) { return map_iterator<MapPart::key>(m, type_name); },
            py::keep_alive<0, 1>());
}

// A view knows its map only through the view's own type: try each bound map type.
template <MapPart part, template <class> class Impl, class Map, class View>
bool view_iterator(View& v, const char* type_name, py::iterator& out) {
    auto* impl = dynamic_cast<Impl<Map>*>(&v);
    if (!impl) return false;
    out = map_iterator<part>(impl->map, type_name);
    return true;
}

template <class View, template <class> class Impl, MapPart part>
void add_view_safety(py::module_& m, const char* view_name) {
    auto view = py::reinterpret_borrow<py::class_<View>>(m.attr(view_name));
    py::delattr(view, "__iter__");
    view.def("__iter__",
             [](View& v) {
                 py::iterator out;
                 if (!view_iterator<part, Impl, MapIntToDoubleBox>(v, "MapIntToDouble", out) &&
                     !view_iterator<part, Impl, PathMap>(v, "MapIntToListInt", out))
                     throw std::logic_error("a view of a map type that is not bound");
                 return out;
             },
             py::keep_alive<0, 1>());
}

}  // namespace

void register_value_types(py::module_& m) {
    auto list_int = py::bind_vector<ListIntBox>(m, "ListInt")
        .def("__repr__", [](const IntList& v) { return list_text(v); });
    add_list_safety<ListIntBox>(list_int, "ListInt");
    auto list_list_int = py::bind_vector<ListListIntBox>(m, "ListListInt");
    add_list_safety<ListListIntBox>(list_list_int, "ListListInt");
    auto costs = py::bind_map<MapIntToDoubleBox>(m, "MapIntToDouble")
        .def("__repr__", [](const CostMap& map) { return cost_map_text(map); });
    add_map_safety<MapIntToDoubleBox>(costs, "MapIntToDouble");
    auto paths = py::bind_map<PathMap>(m, "MapIntToListInt")
        .def("__repr__", [](const PathMap& map) { return path_map_text(map); });
    add_map_safety<PathMap>(paths, "MapIntToListInt");
    add_view_safety<py::detail::keys_view, py::detail::KeysViewImpl, MapPart::key>(m, "KeysView");
    add_view_safety<py::detail::values_view, py::detail::ValuesViewImpl, MapPart::value>(m, "ValuesView");
    add_view_safety<py::detail::items_view, py::detail::ItemsViewImpl, MapPart::item>(m, "ItemsView");

    py::class_<LinkMapView>(m, "Graph")
        .def("get_nodes",
             [](const LinkMapView& g) {
                 IntList nodes;
                 nodes.reserve(g.size());
                 for (const auto& row : g) nodes.push_back(row.first);
                 return nodes;
             },
             "获取所有起点节点")
        .def("get_edges",
             [](const LinkMapView& g, std::int32_t node) {
                 py::dict edges;
                 auto row = g.find(node);
                 if (row == g.end()) return edges;
                 for (const auto& link : row->second) {
                     py::dict attributes;
                     for (const auto& a : link.second) attributes[py::str(a.first)] = py::float_(a.second);
                     edges[py::int_(link.first)] = std::move(attributes);
                 }
                 return edges;
             },
             "获取指定起点的所有边");

    py::class_<DisAndPath>(m, "dis_and_path")
        .def(py::init<>())
        .def_readwrite("cost", &DisAndPath::cost)
        .def_readwrite("paths", &DisAndPath::paths)
        .def("__repr__", [](const DisAndPath& r) {
            return "<dis_and_path cost=" + std::to_string(r.cost.size()) +
                   " paths=" + std::to_string(r.paths.size()) + ">";
        });
}

}  // namespace nodeweave
