// The bulk operations of the store against their one-link-at-a-time equivalents, and the
// versions that tell a cache what changed: add_links leaves the same state bytes as add_link
// called in order; set_link_values moves the value version of its name only, so a snapshot
// cache keeps the topology, the link table and the weights of other names.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "engine/link_table.hpp"
#include "graph_algorithms.hpp"

using namespace nodeweave;
using namespace nodeweave::testing;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// Random links over `span` ids around `base`, some values missing (NaN).
struct Input {
    // Parallel columns: entry i of all four vectors describes link i.
    std::vector<NodeId> start, end;
    std::vector<double> a, b;
};
// Values are multiples of 0.25 from 0 to 4, and about one in five is NaN. Start and end are drawn
// independently, so self links can occur. With span 12 there are only 144 possible pairs, so 200
// links must contain repeats.
Input random_input(std::mt19937& rng, std::size_t count, NodeId base, int span) {
    Input in;
    std::uniform_int_distribution<int> id(0, span - 1), value(0, 16), coin(0, 4);
    for (std::size_t i = 0; i < count; ++i) {
        in.start.push_back(base + id(rng));
        in.end.push_back(base + id(rng));
        in.a.push_back(coin(rng) ? value(rng) / 4.0 : nan);
        in.b.push_back(coin(rng) ? value(rng) / 4.0 : nan);
    }
    return in;
}

// The reference for add_links. A NaN is left out of the name list instead of being passed as a
// value, and a link with both values missing is still added, with a count of 0. The ids in `names`
// must be valid in g.
void add_one_by_one(CGraph& g, const Input& in, const NameId* names) {
    for (std::size_t i = 0; i < in.start.size(); ++i) {
        std::vector<NameId> present;
        std::vector<double> values;
        const double v[2] = {in.a[i], in.b[i]};
        for (int k = 0; k < 2; ++k)
            if (!std::isnan(v[k])) {
                present.push_back(names[k]);
                values.push_back(v[k]);
            }
        g.add_link(in.start[i], in.end[i], present.data(), values.data(), present.size());
    }
}

void bulk_matches_one_by_one(unsigned seed, NodeId base, int span) {
    std::mt19937 rng(seed);
    const Input before = random_input(rng, 30, base, span);
    const Input in = random_input(rng, 200, base, span);
    CGraph bulk, single;
    // Both stores go through the same history, since the saved states are compared byte for byte
    // later. The removals leave free records, so the bulk call does not just append to an
    // untouched store.
    for (CGraph* g : {&bulk, &single}) {
        const NameId names[2] = {g->intern_name("a"), g->intern_name("b")};
        add_one_by_one(*g, before, names);
        g->mark_centroid(before.start[0]);
        g->remove_link(before.start[1], before.end[1]);
        g->remove_link(before.start[2], before.end[2]);
    }
    // These ids come from `bulk` but are used on `single` too. That works because both stores
    // interned "a" and then "b" in the same order.
    const NameId names[2] = {bulk.intern_name("a"), bulk.intern_name("b")};
    const double* columns[2] = {in.a.data(), in.b.data()};
    // One count serves both stores, as they hold the same links at this point. If it is 25 and
    // `single` ends with 150, add_links must return 125, so repeated links are not counted.
    const std::int32_t links_before = bulk.link_count();
    const std::size_t added = bulk.add_links(in.start.data(), in.end.data(), in.start.size(), names, columns, 2);
    add_one_by_one(single, in, names);
    const std::string label = "seed " + std::to_string(seed) + " base " + std::to_string(base);
    check(added == std::size_t(single.link_count() - links_before), label + ": count of links added");
    check(bulk.save_state() == single.save_state(), label + ": same state as add_link in order");
}

void values_only_changes_keep_the_topology() {
    GraphAlgorithms g;
    const NameId a = g.intern_name("a"), b = g.intern_name("b");
    const NameId both[2] = {a, b};
    // Each array follows the order of `both`: link (1, 2) gets a = 1.0 and b = 10.0. Link (1, 3)
    // has no "b", and (4, 1) below has neither name.
    const double v12[2] = {1.0, 10.0}, v23[2] = {2.0, 20.0}, v13[1] = {5.0};
    g.add_link(1, 2, both, v12, 2);
    g.add_link(2, 3, both, v23, 2);
    g.add_link(1, 3, &a, v13, 1);
    g.add_link(4, 1);
    g.mark_centroid(4);
    // The baseline must be taken before the edit. Holding these snapshots also keeps the old
    // objects alive, so a rebuilt one cannot reuse their address and pass for the same object in
    // the pointer comparisons below.
    const Snapshot sa = g.snapshot("a"), sb = g.snapshot("b");
    const auto table = g.link_table();
    const std::uint64_t topology = g.topology_version();

    // rows: (1, 2), (1, 3), (2, 3), (4, 1)
    const double values[4] = {3.0, 4.0, 5.0, 6.0};
    // Row order of the table gives the slots, so values[1] = 4.0 goes to (1, 3) and values[3] =
    // 6.0 to (4, 1), two links that had no "b" until now.
    g.set_link_values(b, table->link.data(), values, 4);
    check(g.topology_version() == topology, "a value change keeps the topology version");
    // The version of "a" is expected to be 0 although add_link stored values under it, so this
    // counter does not stand for values given along with new links.
    check(g.value_version(b) != 0 && g.value_version(a) == 0, "only the changed name's version moves");
    const Snapshot sa2 = g.snapshot("a"), sb2 = g.snapshot("b");
    // Pointers are compared, not contents: an equal but rebuilt topology would fail here.
    check(sa2.topology == sa.topology && sb2.topology == sa.topology, "the topology is reused");
    check(g.link_table() == table, "the link table is reused");
    check(sa2.weights == sa.weights, "the weights of another name are reused");
    check(sb2.weights != sb.weights && sb2.weight_version() == g.value_version(b), "the weights of the name are rebuilt");
    // arcs of the main map: 1->2, 1->3, 2->3 (4 -> 1 is kept for the centroid)
    check(sb2.w().arc == std::vector<double>({3.0, 4.0, 5.0}), "rebuilt weights hold the new values");
    check(sb2.w().centroid_out == std::vector<double>({6.0}), "centroid links get the new values too");
    check(g.snapshot("b").weights == sb2.weights, "unchanged values keep the rebuilt weights");

    const double removed[1] = {nan};
    const Slot one[1] = {g.find_link(1, 2)};
    // No flags are passed, so the NaN means the link loses its value for "a".
    g.set_link_values(a, one, removed, 1);
    check(g.snapshot("a").topology == sa.topology, "removing a value keeps the topology");
    check(g.snapshot("a").w().arc[0] == 1.0, "a link without the name weighs 1.0");

    g.add_link(3, 1);
    check(g.topology_version() != topology, "adding a link moves the topology version");
    check(g.snapshot("a").topology != sa.topology, "and the topology is rebuilt");
}

// With flags, NaN is a value like any other and only a flagged entry is absent; a column
// without flags keeps NaN as "absent". The reader tells a NaN value from no value the same way.
void flagged_values_keep_nan() {
    GraphAlgorithms g;
    const NameId names[2] = {g.intern_name("a"), g.intern_name("b")};
    const NodeId start[4] = {1, 2, 3, 4}, end[4] = {2, 3, 1, 1};
    const double a[4] = {nan, 1.0, 7.0, nan}, b[4] = {2.0, nan, nan, 3.0};
    const std::uint8_t a_absent[4] = {0, 0, 1, 1};
    const double* columns[2] = {a, b};
    // A null entry means that column has no flags, so both rules are exercised in one call: NaN is
    // stored for "a" on (1, 2) but counts as no value for "b" on (2, 3).
    const std::uint8_t* absent[2] = {a_absent, nullptr};
    check(g.add_links(start, end, 4, names, columns, 2, absent) == 4, "four links added");
    const auto table = g.link_table();  // rows: (1, 2), (2, 3), (3, 1), (4, 1)
    auto read = [&](std::vector<double>& values, std::vector<std::uint8_t>& missing) {
        // Both vectors are reset on each call, so a -1.0 found afterwards marks a row the reader
        // did not write, not a leftover. The data pointers are taken after assign, which may
        // reallocate.
        values.assign(table->size(), -1.0);
        missing.assign(table->size(), 1);
        std::vector<std::uint8_t*> flags = {missing.data()};
        return read_link_attributes(g, *table, {"a"}, {values.data()}, &flags)[0];
    };
    std::vector<double> values;
    std::vector<std::uint8_t> missing;
    AttributePresence p = read(values, missing);
    check(std::isnan(values[0]) && values[1] == 1.0 && values[2] == -1.0 && values[3] == -1.0,
          "a flagged value is not stored, an unflagged NaN is");
    check(missing == std::vector<std::uint8_t>({0, 0, 1, 1}), "the reader flags the links without the name");
    // first_missing and first_nan are row numbers: row 2 is the first without "a", and row 0 holds
    // the stored NaN.
    check(p.present == 2 && p.first_missing == 2 && p.first_nan == 0, "presence: two values, the first one NaN");
    const Snapshot sb = g.snapshot("b");
    // Rows 1 and 2 have no "b" and weigh 1.0. No centroid is marked here, so (4, 1) is among the
    // main arcs as the fourth entry.
    check(sb.w().arc == std::vector<double>({2.0, 1.0, 1.0, 3.0}), "a column without flags: NaN is no value");

    // (1, 2) loses "a", (2, 3) gets NaN, (3, 1) gets 4.0; (4, 1) appears twice, the last flagged
    const Slot slots[5] = {g.find_link(1, 2), g.find_link(2, 3), g.find_link(3, 1), g.find_link(4, 1),
                           g.find_link(4, 1)};
    const double set[5] = {5.0, nan, 4.0, 6.0, 8.0};
    // A flagged entry's number is ignored: the 5.0 for (1, 2) is not stored, and the link loses
    // its old NaN.
    const std::uint8_t set_absent[5] = {1, 0, 0, 0, 1};
    g.set_link_values(names[0], slots, set, 5, set_absent);
    // The table from before the edit still fits, because setting values leaves its rows as they
    // were.
    p = read(values, missing);
    check(values[0] == -1.0 && std::isnan(values[1]) && values[2] == 4.0 && values[3] == -1.0,
          "set with flags: removed, NaN stored, set, the last entry of a repeated slot wins");
    check(missing == std::vector<std::uint8_t>({1, 0, 0, 1}) && p.first_nan == 1, "the flags read back");
}

}  // namespace

int main() {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        bulk_matches_one_by_one(seed, -10, 12);                       // dense ids: the direct table
        // Ids run from -2000000000 to -1, so base plus offset stays within 32 bits. Repeated pairs
        // are unlikely over such a span, which leaves that case to the dense run. Adding 100 keeps
        // the two seed ranges apart.
        bulk_matches_one_by_one(seed + 100, -2000000000, 2000000000);  // sparse ids: the index
    }
    values_only_changes_keep_the_topology();
    flagged_values_keep_nan();
    if (failures) return 1;
    std::puts("bulk_store: all checks passed");
    return 0;
}
