// Serialisation of a store to a compact byte string and back.
#include <cstring>
#include <stdexcept>
#include <utility>

#include "graph/cgraph.hpp"
#include "graph/utf8.hpp"

namespace nodeweave {

namespace {

constexpr char magic[8] = {'N', 'W', 'G', 'R', 'A', 'P', 'H', '1'};

class Writer {
public:
    template <class T>
    void put(T value) {
        // The buffer may move when it grows, so the field is addressed by offset; memcpy lets it
        // start at an unaligned place.
        const std::size_t at = out.size();
        out.resize(at + sizeof(T));
        std::memcpy(&out[at], &value, sizeof(T));
    }
    void put_bytes(const void* data, std::size_t size) {
        if (size) out.append(static_cast<const char*>(data), size);
    }
    std::string out;
};

// Walks a view without copying it, so the input must outlive the reader. Each read passes need()
// first, which keeps at_ within the input.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    template <class T>
    T get() {
        need(sizeof(T));
        T value;
        std::memcpy(&value, in_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::string_view get_bytes(std::size_t size) {
        need(size);
        std::string_view s = in_.substr(at_, size);
        at_ += size;
        return s;
    }
    // A count of items that each take at least `item_size` bytes must fit what is left.
    std::uint32_t get_count(std::size_t item_size) {
        const std::uint32_t n = get<std::uint32_t>();
        // Dividing avoids an overflow in n * item_size. With 10 bytes left and items of 4, a count
        // of 3 is refused, as 10 / 4 is 2. Callers may then allocate for n items, since the
        // input's length bounds it.
        if (item_size && std::size_t(n) > (in_.size() - at_) / item_size) fail("a count exceeds the data");
        return n;
    }
    bool done() const { return at_ == in_.size(); }
    [[noreturn]] static void fail(const char* what) {
        throw std::invalid_argument(std::string("invalid graph state: ") + what);
    }

private:
    void need(std::size_t size) {
        // Subtraction cannot wrap here, as at_ is at most the size; at_ + size could.
        if (in_.size() - at_ < size) fail("the data ends too early");
    }
    std::string_view in_;
    std::size_t at_ = 0;
};

}  // namespace

std::string CGraph::save_state(const std::function<void()>& step) const {
    // `step` may run code that reaches this store. Holding it still keeps the counts written in
    // agreement with the records that follow them.
    const EditBlock hold(*this);
    EveryFewSteps steps(step, 1u << 14);
    Writer w;
    // The whole size up front: growing a string of hundreds of megabytes copies it, with no
    // cancel point meanwhile.
    std::size_t size = sizeof magic + 4 * sizeof(std::uint32_t) + nodes_.size() * (sizeof(NodeId) + 1) +
                       std::size_t(link_count_) * (2 * sizeof(Slot) + 1 + sizeof(SchemaId)) +
                       (value_pool_.size() - dead_values_) * sizeof(double);
    for (const std::string& n : names_) size += sizeof(std::uint32_t) + n.size();
    for (const auto& s : schemas_) size += sizeof(std::uint32_t) + s.size() * sizeof(NameId);
    w.out.reserve(size);
    w.put_bytes(magic, sizeof magic);
    // Names go out in store order because a NameId in the lists below is a position in this
    // sequence.
    w.put<std::uint32_t>(std::uint32_t(names_.size()));
    for (const std::string& n : names_) {
        w.put<std::uint32_t>(std::uint32_t(n.size()));
        w.put_bytes(n.data(), n.size());
    }
    w.put<std::uint32_t>(std::uint32_t(schemas_.size()));
    for (const auto& s : schemas_) {
        w.put<std::uint32_t>(std::uint32_t(s.size()));
        w.put_bytes(s.data(), s.size() * sizeof(NameId));
    }
    w.put<std::uint32_t>(std::uint32_t(nodes_.size()));
    // Nodes go out in slot order, so that the slots in the link records can refer to them by
    // position.
    for (const NodeRecord& n : nodes_) {
        steps.count();
        w.put<NodeId>(n.id);
        w.put<std::uint8_t>(n.centroid ? 1 : 0);
    }
    w.put<std::uint32_t>(std::uint32_t(link_count_));
    for (const LinkRecord& l : links_) {
        steps.count();
        // Records with place 0 are left out. The count written above must equal the number of the
        // others, since load_links reads exactly that many.
        if (l.place == 0) continue;
        w.put<Slot>(find_node(l.start));
        w.put<Slot>(find_node(l.end));
        w.put<std::uint8_t>(std::uint8_t(l.place));
        w.put<SchemaId>(l.schema);
        w.put_bytes(link_values(l), schemas_[l.schema].size() * sizeof(double));
    }
    // w.out is a member, so returning it without the move would copy the whole string.
    return std::move(w.out);
}

// One state being read, and the count of items read towards the next call of `step`.
struct CGraph::StateInput {
    StateInput(std::string_view state, const std::function<void()>& step) : r(state), steps(step, 4096) {}
    void count_step() { steps.count(); }
    Reader r;
    EveryFewSteps steps;
};

// The sections must be read in this order, as each is checked against earlier ones: lists against
// names, links against nodes and lists. Malformed input throws std::invalid_argument from the
// section where it is found.
void CGraph::load_state(std::string_view state, const std::function<void()>& step) {
    check_editable();
    // Names matter too: load_names expects the first name it interns to get number 0.
    if (!nodes_.empty() || !links_.empty() || !names_.empty())
        throw std::logic_error("load_state needs an empty store");
    StateInput in(state, step);
    if (in.r.get_bytes(sizeof magic) != std::string_view(magic, sizeof magic))
        Reader::fail("not a nodeweave graph state");
    const std::uint32_t name_count = load_names(in);
    load_schemas(in, name_count);
    load_nodes(in);
    load_links(in);
    // A topology that SnapshotCache built for the empty store carries the old version, so this
    // change makes the cache rebuild it.
    ++topology_version_;
    if (!in.r.done()) Reader::fail("unexpected data after the last link");
}

// Returns the number of names read.
std::uint32_t CGraph::load_names(StateInput& in) {
    Reader& r = in.r;
    const std::uint32_t name_count = r.get_count(sizeof(std::uint32_t));
    for (std::uint32_t i = 0; i < name_count; ++i) {
        in.count_step();
        const std::uint32_t size = r.get_count(1);
        const std::string_view n = r.get_bytes(size);
        if (!is_utf8(n)) Reader::fail("attribute name is not UTF-8 text");
        // A new name gets the next number, a known one its old number. For "a", "b", "a" the third
        // call gives 0 instead of 2, which reveals the repeat.
        if (intern_name(n) != i) Reader::fail("repeated attribute name");
    }
    return name_count;
}

void CGraph::load_schemas(StateInput& in, std::uint32_t name_count) {
    Reader& r = in.r;
    const std::uint32_t schema_count = r.get_count(sizeof(std::uint32_t));
    if (schema_count == 0) Reader::fail("missing empty attribute list");
    // listed_in[n]: the last list that named n, so a repeat within a list is seen in one pass.
    std::vector<std::uint32_t> listed_in(name_count, std::uint32_t(-1));
    for (std::uint32_t i = 0; i < schema_count; ++i) {
        in.count_step();
        const std::uint32_t size = r.get_count(sizeof(NameId));
        std::vector<NameId> names(size);
        for (NameId& n : names) {
            // Counted per name as well as per list, since a single list can be long.
            in.count_step();
            n = r.get<NameId>();
            if (n >= name_count) Reader::fail("unknown attribute name");
            // Comparing with i saves clearing the table between lists. If list 1 is {0, 0}, the
            // second 0 finds listed_in[0] == 1 and is refused; list 2 may name 0 again, as 1 is
            // not 2.
            if (listed_in[n] == i) Reader::fail("repeated attribute in a link");
            listed_in[n] = i;
        }
        // List 0 stands for links without attributes. It must be present and empty, and is not
        // interned here, so interning starts at number 1.
        if (i == 0) {
            if (size != 0) Reader::fail("malformed attribute lists");
            continue;
        }
        last_schema_names_.clear();  // force a real lookup
        if (intern_schema(names.data(), names.size()) != i) Reader::fail("repeated attribute list");
    }
}

void CGraph::load_nodes(StateInput& in) {
    Reader& r = in.r;
    const std::uint32_t node_count = r.get_count(sizeof(NodeId) + 1);
    nodes_.reserve(node_count);
    node_index_.reserve(node_count, [this](Slot s) { return std::uint64_t(std::uint32_t(nodes_[s].id)); });
    for (std::uint32_t i = 0; i < node_count; ++i) {
        in.count_step();
        const NodeId id = r.get<NodeId>();
        const std::uint8_t centroid = r.get<std::uint8_t>();
        if (centroid > 1) Reader::fail("bad centroid mark");
        if (find_node(id) != no_slot) Reader::fail("repeated node");
        nodes_[register_node(id)].centroid = centroid;
    }
}

void CGraph::load_links(StateInput& in) {
    Reader& r = in.r;
    // This is the least a link takes: its values are left out, as their number depends on its list
    // and may be zero.
    const std::uint32_t link_count = r.get_count(2 * sizeof(Slot) + 1 + sizeof(SchemaId));
    if (link_count > std::uint32_t(INT32_MAX)) Reader::fail("too many links");
    links_.reserve(link_count);
    link_index_.reserve(link_count, [this](Slot x) { return link_key(links_[x].start, links_[x].end); });
    for (std::uint32_t i = 0; i < link_count; ++i) {
        in.count_step();
        const Slot s = r.get<Slot>();
        const Slot e = r.get<Slot>();
        const std::uint8_t place = r.get<std::uint8_t>();
        const SchemaId schema = r.get<SchemaId>();
        if (s >= nodes_.size() || e >= nodes_.size()) Reader::fail("link to an unknown node");
        if (schema >= schemas_.size()) Reader::fail("unknown attribute list");
        const std::size_t count = schemas_[schema].size();
        const std::string_view raw = r.get_bytes(count * sizeof(double));
        const bool sc = nodes_[s].centroid != 0, ec = nodes_[e].centroid != 0;
        // The place must agree with the centroid marks of both ends. With a centroid start and a
        // plain end, only place_centroid_out passes; with two plain ends, only place_link_map
        // does. Nodes must therefore be loaded with their marks first.
        const bool placed_ok =
            (place == place_link_map && !sc && !ec) || (place == place_centroid_out && sc) ||
            (place == place_centroid_in && ec) ||
            (place == (place_centroid_out | place_centroid_in) && sc && ec);
        if (!placed_ok) Reader::fail("link kept in an impossible place");
        // IndexTable::insert requires an absent key, so a repeat has to be caught before the link
        // is appended.
        if (find_link(nodes_[s].id, nodes_[e].id) != no_slot) Reader::fail("repeated link");
        append_loaded_link(s, e, place, schema, raw);
    }
}

// Appends a checked link of the state, from node slot s to node slot e, with its raw values.
inline void CGraph::append_loaded_link(Slot s, Slot e, std::uint8_t place, SchemaId schema, std::string_view values) {
    const NodeId start = nodes_[s].id, end = nodes_[e].id;
    const std::size_t count = schemas_[schema].size();
    const Slot slot = Slot(links_.size());
    LinkRecord link;
    link.start = start;
    link.end = end;
    link.values = std::uint32_t(value_pool_.size());
    link.schema = schema;
    link.place = place;
    link.prev_out = no_slot;
    // The link becomes the head of both chains, so they run in reverse order of loading. If links
    // 0 and 1 leave the same node, first_out ends as 1, link 1 has next_out 0 and link 0 has
    // prev_out 1.
    link.next_out = nodes_[s].first_out;
    link.prev_in = no_slot;
    link.next_in = nodes_[e].first_in;
    links_.push_back(link);
    if (link.next_out != no_slot) links_[link.next_out].prev_out = slot;
    nodes_[s].first_out = slot;
    if (link.next_in != no_slot) links_[link.next_in].prev_in = slot;
    nodes_[e].first_in = slot;
    if (count) {
        const std::size_t at = value_pool_.size();
        value_pool_.resize(at + count);
        // The raw bytes may lie unaligned in the input, so they are copied rather than read as
        // doubles. They land at the offset stored in link.values, taken before the pool grew.
        std::memcpy(value_pool_.data() + at, values.data(), values.size());
    }
    link_index_.insert(link_key(start, end), slot,
                       [this](Slot x) { return link_key(links_[x].start, links_[x].end); });
    ++link_count_;
}

}  // namespace nodeweave
