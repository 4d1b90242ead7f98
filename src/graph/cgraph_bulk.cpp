// Bulk operations of the store: many links added, or one attribute of many links set, in
// one call. Both check the store's limits and allocate before they change anything.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "graph/cgraph.hpp"

namespace nodeweave {

namespace {

// Ids spanning at most this many values per endpoint are mapped to node slots through a
// direct table (4 bytes per value spanned) instead of the node index.
constexpr std::size_t dense_span_per_endpoint = 2;

constexpr std::size_t commit_prefetch_ahead = 16;  // keys prefetched ahead of the index inserts

constexpr std::uint32_t items_per_step = 1u << 14;  // items between two runs of a caller's step

// The input links grouped by start slot with a counting sort, input order kept within a
// group: the links of slot v are bucket[first[v]] .. bucket[first[v + 1] - 1].
struct StartBuckets {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> bucket;
};

StartBuckets bucket_by_start(const std::vector<Slot>& start_slot, std::size_t node_total,
                             const EveryFewSteps& steps) {
    const std::size_t count = start_slot.size();
    StartBuckets b;
    b.first.assign(node_total + 1, 0);
    steps.for_each(0, count, [&](std::size_t i) { ++b.first[start_slot[i] + 1]; });
    for (std::size_t v = 0; v < node_total; ++v) b.first[v + 1] += b.first[v];
    b.bucket.resize(count);
    std::vector<std::uint32_t> next(b.first.begin(), b.first.end() - 1);
    steps.for_each(0, count, [&](std::size_t i) { b.bucket[next[start_slot[i]]++] = std::uint32_t(i); });
    return b;
}

// ends: (end id, input index) of one start node's links, those already present first (index
// -1), then the input ones in input order. Sets keep[i] for input link i when no link
// before it has its end.
void keep_first_of_each_end(std::vector<std::pair<NodeId, std::int64_t>>& ends, std::size_t present,
                            std::vector<std::uint8_t>& keep) {
    if (ends.size() <= 16) {
        for (std::size_t a = present; a < ends.size(); ++a) {
            bool seen = false;
            for (std::size_t c = 0; c < a && !seen; ++c) seen = ends[c].first == ends[a].first;
            keep[std::size_t(ends[a].second)] = !seen;
        }
    } else {
        std::sort(ends.begin(), ends.end());
        for (std::size_t a = 0; a < ends.size(); ++a)
            if (ends[a].second >= 0 && (a == 0 || ends[a - 1].first != ends[a].first))
                keep[std::size_t(ends[a].second)] = 1;
    }
}

// An entry without a value: flagged where the caller gave flags, NaN otherwise.
bool absent(const double* values, const std::uint8_t* missing, std::size_t i) {
    return missing ? missing[i] != 0 : std::isnan(values[i]);
}

// The flags of column k, or null when the caller gave none.
const std::uint8_t* column_flags(const std::uint8_t* const* missing, std::size_t k) {
    return missing ? missing[k] : nullptr;
}

bool any_absent(const double* const* columns, const std::uint8_t* const* missing, std::size_t name_count,
                std::size_t count, const EveryFewSteps& steps) {
    for (std::size_t k = 0; k < name_count; ++k) {
        const double* column = columns[k];
        const std::uint8_t* flags = column_flags(missing, k);
        for (std::size_t first = 0, stop; first < count; first = stop) {
            stop = steps.next_chunk(first, count);
            for (std::size_t i = first; i < stop; ++i)
                if (absent(column, flags, i)) return true;
        }
    }
    return false;
}

// What set_link_values does with entry i: nothing (an earlier entry of a slot given again),
// or set or remove the value, as values[i] was when the links were looked over. The write
// follows that plan even if the caller's step changed the values meanwhile, so that it never
// needs more room than was made for it.
enum EntryUse : std::uint8_t { skip_entry = 0, set_value = 1, remove_value = 2 };

// For set_link_values: use[i] is set_value when slots[i] is the last entry of its slot, so
// that a repeated slot is changed once, with its last value.
std::vector<std::uint8_t> last_entry_of_each_slot(const Slot* slots, std::size_t count, std::size_t link_slots,
                                                  const EveryFewSteps& steps) {
    std::vector<std::uint8_t> seen(link_slots, 0), use(count, 0);
    steps.for_each(0, count, [&](std::size_t k) {  // last entries first
        const std::size_t i = count - 1 - k;
        if (seen[slots[i]]) return;
        seen[slots[i]] = 1;
        use[i] = set_value;
    });
    return use;
}

}  // namespace

struct CGraph::BulkAdd {
    std::size_t count = 0;                    // input links
    std::vector<Slot> start_slot, end_slot;   // node slots of each input link's ends
    std::vector<NodeId> new_ids;              // the nodes this call adds, in slot order
    std::vector<std::uint8_t> keep;           // 1 for each input link to add
    std::size_t added = 0;                    // input links to add
    bool any_missing = false;                 // some link lacks an attribute: schema_of holds
    SchemaId common = 0;                      // the schema of every added link otherwise
    std::vector<SchemaId> schema_of;          // per input link
    std::size_t value_count = 0;              // values the added links bring
    // For undo_bulk_commit: where the commit started and how far it went.
    std::vector<Slot> reused;                 // free link records it may take, in list order
    std::vector<Slot> reused_sorted;          // the same, ascending
    std::size_t old_nodes = 0;                // node records before it
    std::size_t first_appended = 0;           // link records before it
    std::size_t old_values = 0;               // values in the pool before it
    std::size_t committed = 0;                // input links it has been through
};

// How this works: nodes first (existing ones looked up once per distinct id, new ones given
// the slots they will take), then the links bucketed by start node with a counting sort, so
// that a pair repeated in the input, or already present, is found by comparing the ends of
// one start node only. Nothing in the store changes until every allocation has been made;
// then node records, link records, values and index entries are appended in input order,
// exactly as add_link would have left them.
//
// The caller's step runs all along, the commit included, with the store held still: what it
// runs may read the store (a query), never edit it. When it throws during the commit, the
// commit is undone (see undo_bulk_commit). The topology version moves when the commit starts
// and again when it ends or is undone, so that nothing cached from a store read halfway is
// taken as current afterwards.
std::size_t CGraph::add_links(const NodeId* start, const NodeId* end, std::size_t count,
                              const NameId* names, const double* const* columns,
                              std::size_t name_count, const std::uint8_t* const* missing,
                              const std::function<void()>& step) {
    check_editable();
    if (count == 0) return 0;
    if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many links");
    const EditBlock hold(*this);
    EveryFewSteps steps(step, items_per_step);
    BulkAdd add;
    add.count = count;
    slot_bulk_nodes(start, end, add, steps);
    find_new_links(end, add, steps);
    // New lists of names are the one change made before the commit: a failure from here on
    // forgets them.
    const SchemaId first_new_schema = SchemaId(schemas_.size());
    try {
        intern_bulk_schemas(names, columns, missing, name_count, add, steps);
        reserve_bulk_links(add);
        if (add.added) {  // (a new node comes with a new link)
            add.old_nodes = nodes_.size();
            add.first_appended = links_.size();
            add.old_values = value_pool_.size();
            ++topology_version_;
            try {
                commit_bulk_nodes(add, steps);
                commit_bulk_links(start, end, names, columns, name_count, add, steps);
            } catch (...) {
                undo_bulk_commit(add);
                ++topology_version_;
                throw;
            }
            link_count_ += std::int32_t(add.added);
            ++topology_version_;
        }
    } catch (...) {
        forget_schemas_from(first_new_schema);
        throw;
    }
    return add.added;
}

// The slot of each input link's ends: a node of the store, or one of the new nodes, numbered
// from nodes_.size() in the order add_link would register them (start before end, link by
// link). Throws std::length_error when they would not fit.
void CGraph::slot_bulk_nodes(const NodeId* start, const NodeId* end, BulkAdd& add, const EveryFewSteps& steps) const {
    const std::size_t count = add.count;
    const Slot old_nodes = Slot(nodes_.size());
    std::vector<NodeId>& new_ids = add.new_ids;
    IndexTable new_index;
    auto new_key_of = [&](Slot s) { return std::uint64_t(std::uint32_t(new_ids[s])); };
    // `remembered`: no earlier call asked for this id (the direct table below sees to that),
    // so the new nodes need no index of their own.
    auto lookup = [&](NodeId id, bool remembered) -> Slot {
        Slot s = find_node(id);
        if (s != no_slot) return s;
        if (!remembered) {
            s = new_index.find(std::uint32_t(id), new_key_of);
            if (s != no_slot) return old_nodes + s;
        }
        if (std::size_t(old_nodes) + new_ids.size() >= no_slot) throw std::length_error("too many nodes");
        s = Slot(new_ids.size());
        new_ids.push_back(id);
        if (!remembered) new_index.insert(std::uint32_t(id), s, new_key_of);
        return old_nodes + s;
    };
    std::vector<Slot>& start_slot = add.start_slot;
    std::vector<Slot>& end_slot = add.end_slot;
    start_slot.resize(count);
    end_slot.resize(count);
    NodeId lo = start[0], hi = start[0];
    steps.for_each(0, count, [&](std::size_t i) {
        lo = std::min({lo, start[i], end[i]});
        hi = std::max({hi, start[i], end[i]});
    });
    const std::uint64_t span = std::uint64_t(std::int64_t(hi) - std::int64_t(lo)) + 1;
    if (span <= dense_span_per_endpoint * 2 * count) {
        std::vector<Slot> direct(span, no_slot);
        auto slot_of = [&](NodeId id) {
            Slot& s = direct[std::size_t(std::int64_t(id) - lo)];
            if (s == no_slot) s = lookup(id, true);
            return s;
        };
        steps.for_each(0, count, [&](std::size_t i) {
            start_slot[i] = slot_of(start[i]);
            end_slot[i] = slot_of(end[i]);
        });
    } else {
        steps.for_each(0, count, [&](std::size_t i) {
            start_slot[i] = lookup(start[i], false);
            end_slot[i] = lookup(end[i], false);
        });
    }
}

// Which input links are new: neither present in the store nor repeating an earlier input
// link. Sets add.keep and add.added.
void CGraph::find_new_links(const NodeId* end, BulkAdd& add, const EveryFewSteps& steps) const {
    const std::size_t count = add.count;
    const Slot old_nodes = Slot(nodes_.size());
    const std::size_t node_total = std::size_t(old_nodes) + add.new_ids.size();
    const StartBuckets buckets = bucket_by_start(add.start_slot, node_total, steps);
    const std::vector<std::uint32_t>& first = buckets.first;
    const std::vector<std::uint32_t>& bucket = buckets.bucket;
    std::vector<std::uint8_t> keep(count, 0);
    std::vector<std::pair<NodeId, std::int64_t>> ends;  // (end id, input index; -1: present)
    steps.for_each(0, node_total, [&](std::size_t v) {
        const std::uint32_t b = first[v], e = first[v + 1];
        if (b == e) return;
        ends.clear();
        if (v < old_nodes)
            for (Slot l = nodes_[v].first_out; l != no_slot; l = links_[l].next_out)
                ends.emplace_back(links_[l].end, -1);
        const std::size_t present = ends.size();
        for (std::uint32_t k = b; k < e; ++k) ends.emplace_back(end[bucket[k]], std::int64_t(bucket[k]));
        keep_first_of_each_end(ends, present, keep);
    });
    std::size_t added = 0;
    for (std::size_t i = 0; i < count; ++i) added += keep[i];
    add.keep = std::move(keep);
    add.added = added;
}

// The schema of each added link and the number of values they bring. New lists of names
// are interned here: the caller forgets them when the call fails later.
void CGraph::intern_bulk_schemas(const NameId* names, const double* const* columns,
                                 const std::uint8_t* const* missing, std::size_t name_count, BulkAdd& add,
                                 const EveryFewSteps& steps) {
    add.any_missing = any_absent(columns, missing, name_count, add.count, steps);
    if (!add.any_missing) {
        if (name_count) add.common = intern_schema(names, name_count);
        add.value_count = add.added * name_count;
        return;
    }
    add.schema_of.resize(add.count, 0);
    std::vector<NameId> present;
    steps.for_each(0, add.count, [&](std::size_t i) {
        if (!add.keep[i]) return;
        present.clear();
        for (std::size_t k = 0; k < name_count; ++k)
            if (!absent(columns[k], column_flags(missing, k), i)) present.push_back(names[k]);
        add.schema_of[i] = present.empty() ? 0 : intern_schema(present.data(), present.size());
        add.value_count += present.size();
    });
}

// Checks the store's limits and makes room for everything the commit appends.
void CGraph::reserve_bulk_links(BulkAdd& add) {
    const std::size_t added = add.added, value_count = add.value_count;
    const std::size_t node_total = nodes_.size() + add.new_ids.size();
    auto node_key_of = [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); };
    auto link_key_of = [this](Slot x) { return link_key(links_[x].start, links_[x].end); };
    if (std::size_t(link_count_) + added > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("too many links");
    for (Slot s = free_links_; s != no_slot && add.reused.size() < added; s = links_[s].next_out)
        add.reused.push_back(s);
    const std::size_t reused = add.reused.size();
    add.reused_sorted = add.reused;
    std::sort(add.reused_sorted.begin(), add.reused_sorted.end());
    if (links_.size() + (added - reused) >= std::size_t(no_slot - 1)) throw std::length_error("too many links");
    if (value_pool_.size() + value_count > std::numeric_limits<std::uint32_t>::max()) compact_values();
    if (value_pool_.size() + value_count > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many link attribute values");
    nodes_.reserve(node_total);
    node_index_.reserve(node_total, node_key_of);
    links_.reserve(links_.size() + (added - reused));
    link_index_.reserve(std::size_t(link_count_) + added, link_key_of);
    value_pool_.reserve(value_pool_.size() + value_count);
}

// Allocates nothing beyond the reservations of reserve_bulk_links.
void CGraph::commit_bulk_nodes(const BulkAdd& add, const EveryFewSteps& steps) {
    const std::vector<NodeId>& new_ids = add.new_ids;
    auto node_key_of = [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); };
    constexpr std::size_t ahead = commit_prefetch_ahead;
    const std::size_t count = new_ids.size();
    for (std::size_t first = 0, stop; first < count; first = stop) {
        stop = steps.next_chunk(first, count);
        for (std::size_t k = first; k < stop; ++k) {
            if (k + ahead < count) node_index_.prefetch(std::uint32_t(new_ids[k + ahead]));
            const NodeId id = new_ids[k];
            const Slot s = Slot(nodes_.size());
            nodes_.push_back(NodeRecord{id, no_slot, no_slot, 0});
            node_index_.insert(std::uint32_t(id), s, node_key_of);
        }
    }
}

// The same for the links, in input order, as add_link would have left them; leaves
// link_count_ to the caller. add.committed counts the input links done, for
// undo_bulk_commit.
void CGraph::commit_bulk_links(const NodeId* start, const NodeId* end, const NameId* names,
                               const double* const* columns, std::size_t name_count, BulkAdd& add,
                               const EveryFewSteps& steps) {
    const std::size_t count = add.count;
    const bool any_missing = add.any_missing;
    auto link_key_of = [this](Slot x) { return link_key(links_[x].start, links_[x].end); };
    constexpr std::size_t ahead = commit_prefetch_ahead;
    for (std::size_t first = 0, stop; first < count; first = stop) {
        add.committed = first;  // (a step that throws leaves the links before `first` in)
        stop = steps.next_chunk(first, count);
        for (std::size_t i = first; i < stop; ++i) {
            if (i + ahead < count) link_index_.prefetch(link_key(start[i + ahead], end[i + ahead]));
            if (!add.keep[i]) continue;
            Slot slot;
            if (free_links_ != no_slot) {
                slot = free_links_;
                free_links_ = links_[slot].next_out;
            } else {
                slot = Slot(links_.size());
                links_.emplace_back();
            }
            const Slot s = add.start_slot[i], e = add.end_slot[i];
            LinkRecord& link = links_[slot];
            link.start = start[i];
            link.end = end[i];
            link.values = std::uint32_t(value_pool_.size());
            link.schema = any_missing ? add.schema_of[i] : add.common;
            if (any_missing) {
                // The names of the schema planned for the link, in column order (its values are
                // read again here: the list says which, whatever the caller's step did to them).
                const std::vector<NameId>& held = schemas_[link.schema];
                for (std::size_t k = 0, p = 0; k < name_count && p < held.size(); ++k)
                    if (held[p] == names[k]) {
                        value_pool_.push_back(columns[k][i]);
                        ++p;
                    }
            } else {
                for (std::size_t k = 0; k < name_count; ++k) value_pool_.push_back(columns[k][i]);
            }
            std::uint32_t place = 0;
            if (nodes_[s].centroid) place |= place_centroid_out;
            if (nodes_[e].centroid) place |= place_centroid_in;
            link.place = place ? place : std::uint32_t(place_link_map);
            link.prev_out = no_slot;
            link.next_out = nodes_[s].first_out;
            if (link.next_out != no_slot) links_[link.next_out].prev_out = slot;
            nodes_[s].first_out = slot;
            link.prev_in = no_slot;
            link.next_in = nodes_[e].first_in;
            if (link.next_in != no_slot) links_[link.next_in].prev_in = slot;
            nodes_[e].first_in = slot;
            link_index_.insert(link_key(link.start, link.end), slot, link_key_of);
        }
    }
    add.committed = count;
}

// Takes out what the commit added, much faster than it was added, so that an interrupted
// add answers soon: the entries of the new links and nodes leave the indexes (a few one by
// one, many in one pass over the index, all at once when nothing else was there), the
// records and values the commit appended are cut off, the free records it took go back to
// the free list in their order, and the nodes that were there get their old list heads back
// (new links only ever went in at the head of a list). Allocates nothing.
void CGraph::undo_bulk_commit(const BulkAdd& add) noexcept {
    std::size_t taken = 0;  // free records the commit took: the first of add.reused
    for (std::size_t i = 0; i < add.committed && taken < add.reused.size(); ++i) taken += add.keep[i];
    // A record of a new link: appended, or free before and in use now.
    const std::size_t first_appended = add.first_appended, old_nodes = add.old_nodes;
    auto is_new = [&](Slot l) {
        return l >= first_appended ||
               (taken > 0 && links_[l].place != 0 &&
                std::binary_search(add.reused_sorted.begin(), add.reused_sorted.end(), l));
    };
    // The index entries: all of them, a few (one erase each) or many (one pass).
    auto link_key_of = [this](Slot x) { return link_key(links_[x].start, links_[x].end); };
    const std::size_t new_links = links_.size() - first_appended + taken;
    if (new_links == link_index_.size()) {
        link_index_.clear();
    } else if (new_links < link_index_.capacity() / 64) {
        for (std::size_t k = 0; k < taken; ++k) link_index_.erase(link_key_of(add.reused[k]), link_key_of);
        for (Slot x = Slot(first_appended); x < links_.size(); ++x) link_index_.erase(link_key_of(x), link_key_of);
    } else {
        link_index_.erase_if(link_key_of, is_new);
    }
    auto node_key_of = [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); };
    const std::size_t new_nodes = nodes_.size() - old_nodes;
    if (old_nodes == 0) {
        node_index_.clear();
    } else if (new_nodes < node_index_.capacity() / 64) {
        for (Slot s = Slot(old_nodes); s < nodes_.size(); ++s) node_index_.erase(node_key_of(s), node_key_of);
    } else {
        node_index_.erase_if(node_key_of, [old_nodes](Slot s) { return s >= old_nodes; });
    }
    auto restore_heads = [&](Slot v) {
        NodeRecord& node = nodes_[v];
        while (node.first_out != no_slot && is_new(node.first_out)) node.first_out = links_[node.first_out].next_out;
        if (node.first_out != no_slot) links_[node.first_out].prev_out = no_slot;
        while (node.first_in != no_slot && is_new(node.first_in)) node.first_in = links_[node.first_in].next_in;
        if (node.first_in != no_slot) links_[node.first_in].prev_in = no_slot;
    };
    if (add.committed < add.old_nodes / 4) {  // few links: the nodes they touch
        for (std::size_t i = 0; i < add.committed; ++i) {
            if (!add.keep[i]) continue;
            if (add.start_slot[i] < add.old_nodes) restore_heads(add.start_slot[i]);
            if (add.end_slot[i] < add.old_nodes) restore_heads(add.end_slot[i]);
        }
    } else {
        for (Slot v = 0; v < add.old_nodes; ++v) restore_heads(v);
    }
    for (std::size_t k = taken; k-- > 0;) {
        LinkRecord& link = links_[add.reused[k]];
        link.place = 0;
        link.schema = 0;
        link.next_out = free_links_;
        free_links_ = add.reused[k];
    }
    links_.resize(add.first_appended);
    value_pool_.resize(add.old_values);
    nodes_.resize(add.old_nodes);
}

void CGraph::touch_values(NameId name) {
    if (value_versions_.size() <= name) value_versions_.resize(std::size_t(name) + 1, 0);
    value_versions_[name] = ++value_edits_;
}

struct CGraph::SchemaChange {
    bool known = false;
    int position = -1;    // of the name in the schema, -1 when absent
    SchemaId other = 0;   // the schema with the name added (absent) or taken out (present)
};

// How this works: links sharing a schema share what the change does to it, so each schema
// met is resolved once: the position of the name in it, and the schema with the name added
// (at the end) or taken out. A link keeps its values where they are when the name is already
// in its schema (one value written) or leaves it (the later values shift down by one); it
// moves them to the end of the pool when the name is added. A repeated slot is changed once,
// with its last value, so every link is met with the schema it had before the call. The
// caller's step runs while the links are looked over, with the store held still; the values
// are written after the last step.
void CGraph::set_link_values(NameId name, const Slot* slots, const double* values, std::size_t count,
                             const std::uint8_t* missing, const std::function<void()>& step) {
    check_editable();
    if (count == 0) return;
    const EditBlock hold(*this);
    EveryFewSteps steps(step, items_per_step);
    // New lists of names are the one change made before the values are written: a failure
    // until then forgets them.
    const SchemaId first_new_schema = SchemaId(schemas_.size());
    std::vector<SchemaChange> changes(schemas_.size());
    std::vector<std::uint8_t> use = last_entry_of_each_slot(slots, count, links_.size(), steps);
    try {
        std::size_t moved = 0;
        steps.for_each(0, count, [&](std::size_t i) {
            if (!use[i]) return;
            if (absent(values, missing, i)) use[i] = remove_value;
            const SchemaId s = links_[slots[i]].schema;
            if (!changes[s].known) changes[s] = schema_change(name, s);
            if (changes[s].position < 0 && use[i] == set_value) moved += schemas_[s].size() + 1;
        });
        if (value_pool_.size() + moved > std::numeric_limits<std::uint32_t>::max()) compact_values();
        if (value_pool_.size() + moved > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many link attribute values");
        value_pool_.reserve(value_pool_.size() + moved);
        touch_values(name);  // nothing below can fail
    } catch (...) {
        forget_schemas_from(first_new_schema);
        throw;
    }
    write_link_values(changes, slots, values, count, use);
    compact_mostly_dead_values();
}

// What setting `name` does to the links of `schema`; may intern the schema with the name
// added or taken out.
CGraph::SchemaChange CGraph::schema_change(NameId name, SchemaId schema) {
    std::vector<NameId> list = schemas_[schema];
    auto it = std::find(list.begin(), list.end(), name);
    SchemaChange c;
    c.known = true;
    c.position = it == list.end() ? -1 : int(it - list.begin());
    if (c.position < 0) list.push_back(name);
    else list.erase(it);
    c.other = list.empty() ? 0 : intern_schema(list.data(), list.size());
    return c;
}

// Sets or removes the value of the link at slots[i] as use[i] says (values[i] when set), with
// the changes every schema met was resolved to. Allocates nothing beyond the pool's
// reservation.
void CGraph::write_link_values(const std::vector<SchemaChange>& changes, const Slot* slots, const double* values,
                               std::size_t count, const std::vector<std::uint8_t>& use) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!use[i]) continue;
        LinkRecord& l = links_[slots[i]];
        const double v = values[i];
        const bool set = use[i] == set_value;
        const SchemaChange c = changes[l.schema];
        const std::size_t size = schemas_[l.schema].size();
        if (c.position >= 0) {
            double* own = value_pool_.data() + l.values;
            if (set) {
                own[c.position] = v;
            } else {
                std::memmove(own + c.position, own + c.position + 1,
                             (size - std::size_t(c.position) - 1) * sizeof(double));
                l.schema = c.other;
                ++dead_values_;
            }
        } else if (set) {
            const std::uint32_t offset = std::uint32_t(value_pool_.size());
            for (std::size_t k = 0; k < size; ++k) value_pool_.push_back(value_pool_[l.values + k]);
            value_pool_.push_back(v);
            dead_values_ += size;
            l.values = offset;
            l.schema = c.other;
        }
    }
}

// Housekeeping only: without memory for the compacted pool the dead values stay.
void CGraph::compact_mostly_dead_values() {
    if (dead_values_ > 4096 && dead_values_ > value_pool_.size() / 2) {
        try {
            compact_values();
        } catch (const std::bad_alloc&) {
        }
    }
}

std::size_t CGraph::add_links(const NodeId* start, const NodeId* end, std::size_t count,
                              const std::string_view* names, const double* const* columns,
                              std::size_t name_count, const std::uint8_t* const* missing,
                              const std::function<void()>& step) {
    check_editable();
    const NameId first_new = NameId(names_.size());
    try {
        std::vector<NameId> ids(name_count);
        for (std::size_t k = 0; k < name_count; ++k) ids[k] = intern_name(names[k]);
        return add_links(start, end, count, ids.data(), columns, name_count, missing, step);
    } catch (...) {
        forget_names_from(first_new);
        throw;
    }
}

void CGraph::set_link_values(std::string_view name, const Slot* slots, const double* values, std::size_t count,
                             const std::uint8_t* missing, const std::function<void()>& step) {
    check_editable();
    const NameId first_new = NameId(names_.size());
    try {
        set_link_values(intern_name(name), slots, values, count, missing, step);
    } catch (...) {
        forget_names_from(first_new);
        throw;
    }
}

}  // namespace nodeweave
