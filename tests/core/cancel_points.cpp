// Every long loop over a store stopped at each of its cancel points in turn (a cancel scope
// whose poll answers "stop" at its k-th run, for every k): the bulk edits (add_links, with
// its commit taken out again, and set_link_values), save_state, and the cache builds of a
// GraphAlgorithms (topology, weights, link table). A stopped call throws Cancelled and leaves
// the store exactly as it was (same saved state, indexes that find every node and link);
// the same call afterwards gives what it gives on a store that was never interrupted. And
// the code a poll runs (a signal handler, in the module) may read the store, even fill its
// caches, but not edit it while such a loop runs: the edit throws std::runtime_error.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "engine/cancel.hpp"
#include "engine/link_table.hpp"
#include "graph_algorithms.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Links over `span` ids from `base` (pairs repeat), values of "w" and of "t", some missing.
struct Input {
    std::vector<NodeId> start, end;
    std::vector<double> w, t;
};
Input random_input(std::uint32_t seed, std::size_t count, NodeId base, NodeId span) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<NodeId> id(0, span - 1);
    std::uniform_int_distribution<int> value(0, 40), coin(0, 9);
    Input in;
    for (std::size_t i = 0; i < count; ++i) {
        in.start.push_back(base + id(rng));
        in.end.push_back(base + id(rng));
        in.w.push_back(value(rng) / 4.0);
        in.t.push_back(coin(rng) ? value(rng) / 8.0 : nan);
    }
    return in;
}

const std::string_view both_names[2] = {"w", "t"};

std::size_t add(CGraph& g, const Input& in, const std::function<void()>& step = {}) {
    const double* columns[2] = {in.w.data(), in.t.data()};
    return g.add_links(in.start.data(), in.end.data(), in.start.size(), both_names, columns, 2, nullptr, step);
}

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

// What the caches of a GraphAlgorithms answer, for comparison with another store's.
std::vector<std::vector<double>> answers(GraphAlgorithms& g) {
    const Snapshot w = g.snapshot("w"), t = g.snapshot("t");
    const LinkTable& table = *g.link_table();
    const Topology& topo = w.topo();
    std::vector<std::vector<double>> out;
    auto put = [&out](const auto& v) { out.emplace_back(v.begin(), v.end()); };
    put(topo.ids), put(topo.first_out), put(topo.head), put(topo.centroid), put(topo.centroid_first_out);
    put(topo.centroid_head), put(topo.centroid_first_in), put(topo.centroid_tail);
    put(w.w().arc), put(w.w().centroid_out), put(w.w().centroid_in), put(t.w().arc), put(t.w().centroid_in);
    put(table.start), put(table.end), put(table.arc_row), put(table.centroid_out_row), put(table.centroid_in_row);
    std::vector<NodeId> start(table.size()), end(table.size());
    link_ends(topo, table, start.data(), end.data());
    put(start), put(end), put(link_attribute(g, table, "t", -1.0));
    return out;
}

// NaN-aware equality of answer lists.
bool same(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size()) return false;
        for (std::size_t i = 0; i < a[k].size(); ++i)
            if (!(a[k][i] == b[k][i] || (std::isnan(a[k][i]) && std::isnan(b[k][i])))) return false;
    }
    return true;
}

struct Scenario {
    const char* name;
    std::function<void(GraphAlgorithms&)> build;  // run without a cancel scope
    std::function<void(GraphAlgorithms&)> call;   // run in a scope that stops at its k-th poll
};

std::vector<Scenario> scenarios() {
    // 34,000 links over 17,000 ids, some given twice: the bulk paths meet repeats, missing
    // values (a list of names per link) and enough items for cancel points inside the loops
    // over links (one per 16,384 items).
    static const Input big = random_input(1, 34000, -8500, 17000);
    // Every other one a link of `big` again (new where `loaded` removed it), the others
    // mostly new links, half of them between new nodes.
    static const Input mixed = [] {
        Input in = random_input(2, 34000, 4000, 17000);
        for (std::size_t i = 0; i < in.start.size(); i += 2) {
            in.start[i] = big.start[i];
            in.end[i] = big.end[i];
        }
        return in;
    }();
    // The links of `big` from the 4,000th on (present, unless repeating one that `loaded`
    // removed), 300 of them turned into links to new nodes: a few new links next to a large
    // store.
    static const Input few_new = [] {
        Input in;
        in.start.assign(big.start.begin() + 4000, big.start.end());
        in.end.assign(big.end.begin() + 4000, big.end.end());
        in.w.assign(big.w.begin() + 4000, big.w.end());
        in.t.assign(big.t.begin() + 4000, big.t.end());
        for (std::size_t i = 0; i < 300; ++i) in.end[i * 100] = 20000 + NodeId(i);  // new nodes
        return in;
    }();
    auto loaded = [](GraphAlgorithms& g) {
        add(g, big);
        for (std::size_t i = 0; i < 4000; i += 2) g.remove_link(big.start[i], big.end[i]);  // free records
        for (NodeId c = -8500; c < -8490; ++c) g.mark_centroid(c);
        answers(g);  // caches of the store as it was
    };
    auto with_step = [](const Input& in) { return [&in](GraphAlgorithms& g) { add(g, in, &cancel_point); }; };
    std::vector<Scenario> out;
    out.push_back({"add_links into an empty store", [](GraphAlgorithms&) {}, with_step(big)});
    out.push_back({"add_links beside links, free records and centroids", loaded, with_step(mixed)});
    out.push_back({"add_links of a few new links to a large store", loaded, with_step(few_new)});
    for (const char* name : {"w", "z"}) {  // a name every link has, and a new one
        out.push_back({name[0] == 'w' ? "set_link_values of every link, some removed"
                                      : "set_link_values of every link, under a new name",
                       loaded, [name](GraphAlgorithms& g) {
                           const std::vector<Slot> slots = g.link_table()->link;
                           std::vector<double> values(slots.size());
                           for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 7 ? 0.5 * double(i % 11) : nan;
                           g.set_link_values(std::string_view(name), slots.data(), values.data(), slots.size(), nullptr,
                                             &cancel_point);
                       }});
    }
    out.push_back({"set_link_values of repeated slots", loaded, [](GraphAlgorithms& g) {
                       std::vector<Slot> slots = g.link_table()->link;
                       slots.insert(slots.end(), slots.begin(), slots.begin() + 20000);
                       std::vector<double> values(slots.size());
                       for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 5 ? double(i) : nan;
                       g.set_link_values(std::string_view("t"), slots.data(), values.data(), slots.size(), nullptr, &cancel_point);
                   }});
    out.push_back({"save_state", loaded, [](GraphAlgorithms& g) { g.save_state(&cancel_point); }});
    out.push_back({"first query after a bulk load (topology, weights)", [](GraphAlgorithms& g) { add(g, big); },
                   [](GraphAlgorithms& g) { g.snapshot("w"); }});
    out.push_back({"weights of another name", loaded, [](GraphAlgorithms& g) { g.snapshot("u"); }});
    out.push_back({"first link table, link ends and attributes", [](GraphAlgorithms& g) { add(g, big); },
                   [](GraphAlgorithms& g) {
                       const LinkView view = link_view(g);
                       const CGraph::EditBlock hold(g);  // the rows stay those of the store
                       std::vector<NodeId> start(view.table->size()), end(view.table->size());
                       link_ends(*view.topology, *view.table, start.data(), end.data());
                       link_attributes(g, *view.table, {"w", "t"}, nan);
                   }});
    out.push_back({"links looked up by their ends", loaded, [](GraphAlgorithms& g) {
                       std::vector<NodeId> start, end;
                       for (const LinkRecord& l : g.links())
                           if (l.place) start.push_back(l.start), end.push_back(l.end);
                       std::vector<Slot> slots(start.size());
                       check(find_links(g, start.data(), end.data(), start.size(), slots.data()) == start.size(),
                             "a link of the table not found");
                   }});
    return out;
}

// Runs the call with a scope whose poll stops at its k-th run, for k = 1, 2, ... until the
// call completes; `also` runs at the poll before the k-th.
void stop_at_every_cancel_point(const Scenario& s, const char* label,
                                const std::function<void(GraphAlgorithms&)>& also = {}) {
    GraphAlgorithms reference;
    s.build(reference);
    const auto answers_before = answers(reference);
    s.call(reference);
    const std::string after = reference.save_state();
    const auto answers_after = answers(reference);

    int points = 0;
    for (int k = 1;; ++k) {
        GraphAlgorithms g;
        s.build(g);
        const std::string before = g.save_state();
        int polls = 0;
        bool stopped = false;
        try {
            CancelScope scope(
                [&] {
                    if (++polls == k) return true;
                    if (also && polls == k - 1) also(g);
                    return false;
                },
                std::chrono::milliseconds(0));
            s.call(g);
        } catch (const Cancelled&) {
            stopped = true;
        }
        const std::string where = std::string(s.name) + label + ", stopped at cancel point " + std::to_string(k);
        check(indexes_agree(g), where + ": indexes disagree with the records");
        if (!stopped) {
            check(g.save_state() == after && same(answers(g), answers_after), where + ": the call differs");
            break;
        }
        check(g.save_state() == before, where + ": the store changed");
        check(same(answers(g), answers_before), where + ": the store answers otherwise");
        s.call(g);
        check(g.save_state() == after, where + ": the call differs when repeated");
        check(same(answers(g), answers_after), where + ": the store answers otherwise after the call");
        ++points;
    }
    check(points >= 2, std::string(s.name) + label + ": fewer than two cancel points");
    std::printf("%-66s %3d cancel points\n", (std::string(s.name) + label).c_str(), points);
}

// Edits tried by the code a poll runs: the number that threw std::runtime_error.
int refused_edits(GraphAlgorithms& g) {
    const Input one = random_input(9, 1, 0, 10);
    Slot live = 0;
    while (g.links()[live].place == 0) ++live;
    const LinkRecord link = g.links()[live];
    const double value = 1.0;
    const std::function<void()> edits[] = {
        [&] { g.add_link(-99999, -99998); },
        [&] { g.remove_link(link.start, link.end); },
        [&] { g.mark_centroid(link.end); },
        [&] { add(g, one); },
        [&] { g.set_link_values(std::string_view("w"), &live, &value, 1); },
        [&] { g.load_state(""); },
    };
    int refused = 0;
    for (const auto& edit : edits) {
        try {
            edit();
        } catch (const std::runtime_error&) {
            ++refused;
        }
    }
    return refused;
}

}  // namespace

int main() {
    for (const Scenario& s : scenarios()) {
        stop_at_every_cancel_point(s, "");
        // The code a poll runs reads the store and fills its caches, even while add_links
        // commits (the version moves, so none of that is taken as current afterwards), and
        // its edits are refused.
        stop_at_every_cancel_point(s, " (polls that query and edit)", [](GraphAlgorithms& g) {
            CancelScope own([] { return false; });  // as a call made by the code a poll runs
            answers(g);
            if (!g.links().empty()) check(refused_edits(g) == 6, "an edit from a poll was not refused");
        });
    }
    return report("cancel_points");
}
