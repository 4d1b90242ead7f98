/*
 * Keeps the link store's nodes, links, attribute names and values consistent through edits of one
 * link or node at a time. An add looks the pair up, reserves room everywhere, interns the names
 * and then commits without allocating; a removal unthreads the record, puts it on a free list and
 * leaves its values dead in the pool until compaction. Node records hold the heads of the link
 * chains, and the two indexes store only slots, so they read keys back from the records. Edits
 * call check_editable() first, and changes to links or centroid marks move the topology version
 * that cached snapshots compare.
 */
#include "graph/cgraph.hpp"
#include "graph/utf8.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace nodeweave {

namespace {

// LinkRecord::schema has 24 bits, so ids 0 to 2^24 - 1 are all it can hold.
constexpr std::uint32_t max_schemas = 1u << 24;

// Asks for at least double the capacity, because reserve() may allocate exactly what it is given
// and repeated small requests would then copy the array each time. With size and capacity 8 and
// one extra element, it reserves max(9, 16) = 16.
template <class T>
[[gnu::noinline]] void grow_for(std::vector<T>& v, std::size_t extra) {
    v.reserve(std::max(v.size() + extra, 2 * v.capacity()));
}

// Room for `extra` more elements, growing geometrically as push_back would.
template <class T>
inline void reserve_more(std::vector<T>& v, std::size_t extra) {
    if (v.capacity() - v.size() < extra) grow_for(v, extra);
}

}  // namespace

// The remembered list starts out empty with last_schema_ 0, which agrees with this entry, so the
// shortcut in intern_schema holds from the first call.
CGraph::CGraph() {
    schemas_.emplace_back();  // schema 0: no attributes
    schema_ids_.emplace(std::string(), 0);
}

void CGraph::check_editable() const {
    if (edit_blocks_)
        throw std::runtime_error("the graph cannot be changed while a call is reading or changing it");
}

NameId CGraph::intern_name(std::string_view name) {
    auto it = name_ids_.find(std::string(name));
    if (it != name_ids_.end()) return it->second;
    if (!is_utf8(name))
        throw std::invalid_argument("attribute name '" + escaped_bytes(name) + "' is not UTF-8 text");
    // An id is the name's position in names_, so names may only be dropped from the end.
    const NameId id = NameId(names_.size());
    names_.emplace_back(name);
    // A name left in names_ without its map entry would get a second id the next time it is
    // interned.
    try {
        name_ids_.emplace(names_.back(), id);
    } catch (...) {
        names_.pop_back();
        throw;
    }
    return id;
}

// The map entries go first, since their keys are read from the strings that the resize destroys.
void CGraph::forget_names_from(NameId first) noexcept {
    for (NameId id = first; id < names_.size(); ++id) name_ids_.erase(names_[id]);
    names_.resize(first);
}

void CGraph::forget_schemas_from(SchemaId first) noexcept {
    if (first >= schemas_.size()) return;
    // The map is keyed by name list, not by id, so dropping ids means scanning all of it; the
    // early return spares that when there is nothing to forget.
    for (auto it = schema_ids_.begin(); it != schema_ids_.end();) {
        if (it->second >= first) it = schema_ids_.erase(it);
        else ++it;
    }
    schemas_.resize(first);
    // Without this reset the shortcut in intern_schema could hand out an id that no longer exists.
    if (last_schema_ >= first) {
        last_schema_ = 0;
        last_schema_names_.clear();
    }
}

NameId CGraph::find_name(std::string_view name) const {
    auto it = name_ids_.find(std::string(name));
    return it == name_ids_.end() ? no_slot : it->second;
}

// Finds or creates the id of an ordered name list. The map key is the raw bytes of the ids, so
// order counts: {1, 2} and {2, 1} are different schemas. A list equal to the previous one is
// answered without building a key.
SchemaId CGraph::intern_schema(const NameId* names, std::size_t count) {
    if (count == last_schema_names_.size() &&
        std::equal(names, names + count, last_schema_names_.begin()))
        return last_schema_;
    std::string key(reinterpret_cast<const char*>(names), count * sizeof(NameId));
    last_schema_names_.reserve(count);  // so that remembering this list below cannot fail
    auto it = schema_ids_.find(key);
    SchemaId id;
    if (it != schema_ids_.end()) {
        id = it->second;
    } else {
        if (schemas_.size() >= max_schemas)
            throw std::length_error("too many distinct attribute name lists");
        id = SchemaId(schemas_.size());
        schemas_.emplace_back(names, names + count);
        try {
            schema_ids_.emplace(std::move(key), id);
        } catch (...) {
            schemas_.pop_back();
            throw;
        }
    }
    last_schema_names_.assign(names, names + count);
    last_schema_ = id;
    return id;
}

// Ids are widened through uint32, so -1 becomes key 4294967295 without sign extension. Each key
// callback of node_index_ must convert in the same way, or lookups would miss.
Slot CGraph::find_node(NodeId id) const {
    return node_index_.find(std::uint32_t(id),
                            [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); });
}

Slot CGraph::find_link(NodeId start, NodeId end) const {
    return link_index_.find(link_key(start, end), [this](Slot s) {
        return link_key(links_[s].start, links_[s].end);
    });
}

// Both reservations come before the noexcept insertion, which would terminate the program if it
// had to allocate and failed.
Slot CGraph::register_node(NodeId id) {
    const Slot found = find_node(id);
    if (found != no_slot) return found;
    if (nodes_.size() >= no_slot) throw std::length_error("too many nodes");
    reserve_more(nodes_, 1);
    node_index_.reserve(node_index_.size() + 1,
                        [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); });
    return register_reserved_node(id);
}

// Looks the id up again because commit_link calls this for both ends without checking: either may
// already exist, and for a self-link the second call must find the node the first one added.
inline Slot CGraph::register_reserved_node(NodeId id) noexcept {
    auto key_of = [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); };
    Slot slot = node_index_.find(std::uint32_t(id), key_of);
    if (slot != no_slot) return slot;
    slot = Slot(nodes_.size());
    nodes_.push_back(NodeRecord{id, no_slot, no_slot, 0});
    node_index_.insert(std::uint32_t(id), slot, key_of);
    return slot;
}

inline void CGraph::reserve_link(NodeId start, NodeId end, std::size_t count) {
    // Room for two new nodes, without looking the ends up (commit_link does): the index may
    // grow one insert early, never late.
    std::size_t new_nodes = 2;
    // Only close to the slot limit are the ends looked up for an exact count; a self-link on an
    // unknown node then needs one slot, not two.
    if (nodes_.size() + new_nodes > no_slot) {
        new_nodes = std::size_t(find_node(start) == no_slot) + std::size_t(end != start && find_node(end) == no_slot);
        if (nodes_.size() + new_nodes > no_slot) throw std::length_error("too many nodes");
    }
    // The limit matters only when no removed record can be reused. Slots must stay below no_slot,
    // which marks the end of a chain.
    if (free_links_ == no_slot && links_.size() >= no_slot - 1) throw std::length_error("too many links");
    // Compacting keeps every link's values; only their offsets change.
    if (value_pool_.size() + count > std::numeric_limits<std::uint32_t>::max()) compact_values();
    if (value_pool_.size() + count > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many link attribute values");

    reserve_more(nodes_, new_nodes);
    node_index_.reserve(node_index_.size() + new_nodes,
                        [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); });
    if (free_links_ == no_slot) reserve_more(links_, 1);
    reserve_more(value_pool_, count);
    link_index_.reserve(link_index_.size() + 1,
                        [this](Slot x) { return link_key(links_[x].start, links_[x].end); });
}

inline void CGraph::commit_link(NodeId start, NodeId end, SchemaId schema, const double* values) noexcept {
    const Slot s = register_reserved_node(start);
    const Slot e = register_reserved_node(end);
    const std::size_t count = schemas_[schema].size();

    Slot slot;
    // Takes the most recently freed record first; its old contents remain, so every field is set
    // again below.
    if (free_links_ != no_slot) {
        slot = free_links_;
        free_links_ = links_[slot].next_out;
    } else {
        slot = Slot(links_.size());
        links_.emplace_back();
    }
    const std::uint32_t offset = std::uint32_t(value_pool_.size());
    value_pool_.insert(value_pool_.end(), values, values + count);

    // A link from one centroid to another gets both bits, 2 | 4 = 6; the main link map takes it
    // only when neither end is a centroid.
    const bool start_centroid = nodes_[s].centroid != 0;
    const bool end_centroid = nodes_[e].centroid != 0;
    std::uint32_t place = 0;
    if (start_centroid) place |= place_centroid_out;
    if (end_centroid) place |= place_centroid_in;
    if (place == 0) place = place_link_map;

    LinkRecord& link = links_[slot];
    link.start = start;
    link.end = end;
    link.values = offset;
    link.schema = schema;
    link.place = place;
    link.prev_out = no_slot;
    // New links go to the front of both chains, so a node's links are met newest first unless
    // records were arranged otherwise. A self-link sits in both chains of one node, which works
    // because each chain has its own pair of fields.
    link.next_out = nodes_[s].first_out;
    if (link.next_out != no_slot) links_[link.next_out].prev_out = slot;
    nodes_[s].first_out = slot;
    link.prev_in = no_slot;
    link.next_in = nodes_[e].first_in;
    if (link.next_in != no_slot) links_[link.next_in].prev_in = slot;
    nodes_[e].first_in = slot;

    link_index_.insert(link_key(start, end), slot,
                       [this](Slot x) { return link_key(links_[x].start, links_[x].end); });
    ++link_count_;
    ++topology_version_;
}

// How an edit stays all-or-nothing: everything that can fail (room in every array and index,
// new names, the name list) happens before the first change a reader could see, and the one
// step that changes something and can still fail (interning names) is undone on failure; the
// link itself is then written without allocating.
bool CGraph::add_link(NodeId start, NodeId end, const NameId* names, const double* values,
                      std::size_t count) {
    check_editable();
    // The duplicate check precedes the reservation, so adding an existing link neither grows an
    // array nor moves the topology version.
    if (find_link(start, end) != no_slot) return false;
    reserve_link(start, end, count);
    const SchemaId schema = count == 0 ? 0 : intern_schema(names, count);
    commit_link(start, end, schema, values);
    return true;
}

bool CGraph::add_link(NodeId start, NodeId end, const std::string_view* names, const double* values,
                      std::size_t count) {
    check_editable();
    if (find_link(start, end) != no_slot) {
        // Nothing is added, yet a name that is not text is refused as for a new link.
        for (std::size_t i = 0; i < count; ++i)
            if (!is_utf8(names[i]))
                throw std::invalid_argument("attribute name '" + escaped_bytes(names[i]) + "' is not UTF-8 text");
        return false;
    }
    // Reserving before interning means that a failure here has no new names to undo.
    reserve_link(start, end, count);

    // Most links of a load repeat the names of the one before (names the store holds are
    // text already); a new name is checked when it is interned.
    const std::vector<NameId>& last = schemas_[last_schema_];
    // Compares texts position by position and stops at the first difference, so a repeat of the
    // last list skips both the name lookups and the temporary id array.
    bool same_as_last = last.size() == count;
    for (std::size_t i = 0; same_as_last && i < count; ++i) same_as_last = names_[last[i]] == names[i];
    if (same_as_last) {
        commit_link(start, end, last_schema_, values);
        return true;
    }

    // Ids are handed out in ascending order, so those from here on are exactly the names this call
    // added. A failing intern_schema removes its own entry, which leaves only names for the
    // handler to undo.
    const NameId first_new = NameId(names_.size());
    SchemaId schema = 0;
    try {
        std::vector<NameId> ids(count);
        for (std::size_t i = 0; i < count; ++i) ids[i] = intern_name(names[i]);
        if (count) schema = intern_schema(ids.data(), count);
    } catch (...) {
        forget_names_from(first_new);
        throw;
    }
    commit_link(start, end, schema, values);
    return true;
}

bool CGraph::remove_link(NodeId start, NodeId end) {
    check_editable();
    const Slot slot = find_link(start, end);
    if (slot == no_slot) return false;
    link_index_.erase(link_key(start, end),
                      [this](Slot x) { return link_key(links_[x].start, links_[x].end); });

    LinkRecord& link = links_[slot];
    // A link without a predecessor is the head of its chain, so the node's own head slot has to
    // move on instead.
    if (link.prev_out != no_slot) links_[link.prev_out].next_out = link.next_out;
    else nodes_[find_node(start)].first_out = link.next_out;
    if (link.next_out != no_slot) links_[link.next_out].prev_out = link.prev_out;
    if (link.prev_in != no_slot) links_[link.prev_in].next_in = link.next_in;
    else nodes_[find_node(end)].first_in = link.next_in;
    if (link.next_in != no_slot) links_[link.next_in].prev_in = link.prev_in;

    // The values stay in the pool and are only counted; compact_values relies on this count to
    // size the new pool.
    dead_values_ += schemas_[link.schema].size();
    // Place 0 marks the record as unused, which compact_values checks, and next_out now threads
    // the free list instead of the node's chain.
    link.place = 0;
    link.schema = 0;
    link.next_out = free_links_;
    free_links_ = slot;
    if (link_count_ > 0) --link_count_;
    ++topology_version_;
    // Compaction copies the live values, so it waits until the dead ones outnumber them. A pool of
    // 10000 with 5001 dead is compacted; one of 5000 with 4000 dead is left alone as too small a
    // gain.
    if (dead_values_ > 4096 && dead_values_ > value_pool_.size() / 2) {
        // Housekeeping only: without memory for the compacted pool the dead values stay, and
        // the removal has still happened.
        try {
            compact_values();
        } catch (const std::bad_alloc&) {
        }
    }
    return true;
}

// Strong guarantee: the new pool is allocated before any offset changes.
void CGraph::compact_values() {
    std::vector<double> pool;
    // Reserves exactly the live values: 10 in the pool with 4 dead gives room for 6. Pointers
    // obtained from link_values() before the swap no longer point into the store's pool.
    pool.reserve(value_pool_.size() - dead_values_);
    for (LinkRecord& link : links_) {
        if (link.place == 0) continue;
        const std::size_t count = schemas_[link.schema].size();
        const std::uint32_t offset = std::uint32_t(pool.size());
        pool.insert(pool.end(), value_pool_.begin() + link.values,
                    value_pool_.begin() + link.values + count);
        link.values = offset;
    }
    value_pool_.swap(pool);
    dead_values_ = 0;
}

// Only links still in the main map change place. A link already kept at its other, centroid end
// stays there alone: marking the end of a link with place 2 leaves it 2, while a link added after
// both ends are marked gets 6.
CGraph::MarkResult CGraph::mark_centroid(NodeId node) {
    check_editable();
    const Slot n = find_node(node);
    if (n == no_slot) return MarkResult::not_registered;
    if (nodes_[n].centroid) return MarkResult::already_centroid;
    nodes_[n].centroid = 1;
    // Outgoing links kept in the link map move to the centroid out-links (a self-link too,
    // before the incoming links are looked at).
    for (Slot l = nodes_[n].first_out; l != no_slot; l = links_[l].next_out)
        if (links_[l].place == place_link_map) links_[l].place = place_centroid_out;
    // Incoming links still in the link map move to the centroid in-links.
    for (Slot l = nodes_[n].first_in; l != no_slot; l = links_[l].next_in)
        if (links_[l].place == place_link_map) links_[l].place = place_centroid_in;
    // Moves even when the node has no links, because the mark itself is part of a snapshot.
    ++topology_version_;
    return MarkResult::marked;
}

// Walks the node's whole outgoing chain, so the cost grows with links kept at centroids too,
// although these are not counted. An unregistered node gives 0.
std::size_t CGraph::out_degree(NodeId id) const {
    const Slot n = find_node(id);
    std::size_t degree = 0;
    if (n == no_slot) return 0;
    for (Slot l = nodes_[n].first_out; l != no_slot; l = links_[l].next_out)
        if (links_[l].place & place_link_map) ++degree;
    return degree;
}

// The open-block count is not exchanged: it belongs to the object an EditBlock refers to, not to
// its contents.
void CGraph::swap_contents(CGraph& other) noexcept {
    using std::swap;
    swap(nodes_, other.nodes_);
    swap(node_index_, other.node_index_);
    swap(links_, other.links_);
    swap(link_index_, other.link_index_);
    swap(free_links_, other.free_links_);
    swap(link_count_, other.link_count_);
    swap(value_pool_, other.value_pool_);
    swap(dead_values_, other.dead_values_);
    swap(names_, other.names_);
    swap(name_ids_, other.name_ids_);
    swap(schemas_, other.schemas_);
    swap(schema_ids_, other.schema_ids_);
    swap(last_schema_names_, other.last_schema_names_);
    swap(last_schema_, other.last_schema_);
    // Value versions are indexed by name id, so they have to travel with the names.
    swap(value_versions_, other.value_versions_);
    swap(value_edits_, other.value_edits_);
    // Versions 7 and 12 both become 13, a number neither store has had.
    topology_version_ = other.topology_version_ = std::max(topology_version_, other.topology_version_) + 1;
}

}  // namespace nodeweave
