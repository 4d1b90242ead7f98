// Every store edit with an allocation failure injected at each of its allocations in turn:
// the edit either completes or throws std::bad_alloc and leaves the store exactly as it was
// (same saved state, indexes that still find every node and link), and the store takes the
// same edit afterwards. Built with the sanitizers in CI.
// Usage: store_alloc_failure
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "graph/cgraph.hpp"

// ---- a global operator new that fails the n-th allocation once armed -----------------------

namespace {
long allocations_left = -1;  // -1: never fail
bool failed = false;

void* allocate(std::size_t size) {
    if (allocations_left == 0) {
        allocations_left = -1;
        failed = true;
        return nullptr;
    }
    if (allocations_left > 0) --allocations_left;
    return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {


// Every node and every link is found through the indexes, and the counts agree.
bool indexes_agree(const CGraph& g) {
    for (Slot s = 0; s < g.nodes().size(); ++s)
        if (g.find_node(g.nodes()[s].id) != s) return false;
    std::int32_t links = 0;
    for (Slot s = 0; s < g.links().size(); ++s) {
        const LinkRecord& l = g.links()[s];
        if (l.place == 0) continue;
        ++links;
        if (g.find_link(l.start, l.end) != s) return false;
    }
    return links == g.link_count();
}

void add_chain(CGraph& g, NodeId first, int count, const std::vector<std::string_view>& names) {
    std::vector<double> values(names.size(), 1.5);
    for (int i = 0; i < count; ++i) g.add_link(first + i, first + i + 1, names.data(), values.data(), names.size());
}

struct Scenario {
    const char* name;
    std::function<void(CGraph&)> build;  // run unarmed
    std::function<void(CGraph&)> edit;   // run with one allocation failing
};

const std::string long_name = "an attribute name too long for the short string buffer";

std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    // Nodes 0..10 and 10 links: both indexes are at their growth threshold, so the next new
    // link grows the node index and the link index.
    auto ten = [](CGraph& g) { add_chain(g, 0, 10, {"w"}); };
    out.push_back({"new link with new nodes and new names", ten, [](CGraph& g) {
                       const std::string_view names[] = {"w", "t", long_name};
                       const double values[] = {1.0, 2.0, 3.0};
                       g.add_link(100, 101, names, values, 3);
                   }});
    out.push_back({"new link between known nodes, names of the last link", ten, [](CGraph& g) {
                       const std::string_view names[] = {"w"};
                       const double values[] = {4.0};
                       g.add_link(3, 0, names, values, 1);
                   }});
    out.push_back({"new link with interned names",
                   [&](CGraph& g) {
                       ten(g);
                       g.intern_name("u");
                   },
                   [](CGraph& g) {
                       const NameId ids[] = {g.find_name("w"), g.find_name("u")};
                       const double values[] = {1.0, 2.0};
                       g.add_link(5, 200, ids, values, 2);
                   }});
    out.push_back({"link that exists, new names", ten, [](CGraph& g) {
                       const std::string_view names[] = {"new", long_name};
                       const double values[] = {1.0, 2.0};
                       g.add_link(0, 1, names, values, 2);
                   }});
    out.push_back({"self link at a new node", ten, [](CGraph& g) {
                       const std::string_view names[] = {long_name};
                       const double values[] = {1.0};
                       g.add_link(-7, -7, names, values, 1);
                   }});
    out.push_back({"new name alone", ten, [](CGraph& g) { g.intern_name(long_name); }});
    // Removing the link that makes the dead values pass 4096 and half the pool compacts it.
    out.push_back({"removal that compacts the values",
                   [](CGraph& g) {
                       add_chain(g, 0, 3000, {"a", "b"});
                       for (NodeId i = 0; i < 2048; ++i) g.remove_link(i, i + 1);
                   },
                   [](CGraph& g) { g.remove_link(2048, 2049); }});
    // The bulk paths: nodes new and known, a pair repeated and one present, a new name with
    // some values missing (a list of names per link).
    out.push_back({"bulk links with new names and missing values", ten, [](CGraph& g) {
                       const NodeId start[] = {0, 20, 21, 20, 22, 9};
                       const NodeId end[] = {1, 21, 22, 21, 0, 30};
                       const double nan = std::numeric_limits<double>::quiet_NaN();
                       const double w[] = {1.0, 2.0, nan, 3.0, 4.0, 5.0};
                       const double t[] = {6.0, nan, 7.0, 8.0, nan, 9.0};
                       const double* columns[] = {w, t};
                       const std::string_view names[] = {"w", long_name};
                       g.add_links(start, end, 6, names, columns, 2);
                   }});
    out.push_back({"values of every link under a new name, one removed",
                   [&](CGraph& g) {
                       ten(g);
                       g.mark_centroid(5);
                   },
                   [](CGraph& g) {
                       std::vector<Slot> slots;
                       std::vector<double> values;
                       for (NodeId i = 0; i < 10; ++i) {
                           slots.push_back(g.find_link(i, i + 1));
                           values.push_back(i == 3 ? std::numeric_limits<double>::quiet_NaN() : 0.5 * i);
                       }
                       g.set_link_values(std::string_view(long_name), slots.data(), values.data(), slots.size());
                   }});
    out.push_back({"values removed until the pool compacts",
                   [](CGraph& g) { add_chain(g, 0, 5000, {"a"}); },
                   [](CGraph& g) {
                       std::vector<Slot> slots;
                       for (NodeId i = 0; i < 4200; ++i) slots.push_back(g.find_link(i, i + 1));
                       const std::vector<double> values(slots.size(), std::numeric_limits<double>::quiet_NaN());
                       g.set_link_values(std::string_view("a"), slots.data(), values.data(), slots.size());
                   }});
    out.push_back({"centroid mark", ten, [](CGraph& g) { g.mark_centroid(4); }});
    out.push_back({"state loaded into a new store, then swapped in", ten, [](CGraph& g) {
                       CGraph source;
                       add_chain(source, 50, 20, {"x", long_name});
                       const std::string state = source.save_state();
                       CGraph restored;
                       restored.load_state(state);
                       g.swap_contents(restored);
                   }});
    return out;
}

void run(const Scenario& scenario) {
    CGraph reference;
    scenario.build(reference);
    scenario.edit(reference);
    const std::string after = reference.save_state();

    int points = 0;
    for (long n = 0;; ++n) {
        CGraph g;
        scenario.build(g);
        const std::string before = g.save_state();
        bool threw = false;
        failed = false;
        allocations_left = n;
        try {
            scenario.edit(g);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        allocations_left = -1;
        const std::string where = std::string(scenario.name) + ", allocation " + std::to_string(n);
        check(!threw || failed, where + ": bad_alloc without a failed allocation");
        check(indexes_agree(g), where + ": indexes disagree with the records");
        if (threw) {
            check(g.save_state() == before, where + ": the store changed");
            scenario.edit(g);  // the same edit, now with memory
            check(g.save_state() == after, where + ": the edit differs when repeated");
        } else {
            check(g.save_state() == after, where + ": the completed edit differs");
        }
        if (!failed) break;  // the edit made fewer than n + 1 allocations: all were tried
        ++points;
    }
    std::printf("%-55s %3d allocations tried\n", scenario.name, points);
}

}  // namespace

int main() {
    for (const Scenario& scenario : scenarios()) run(scenario);
    if (failures) {
        std::fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    return 0;
}
