#pragma once
// The link store: a directed graph whose links carry small maps of named numeric attributes,
// with centroid nodes whose links are kept apart from the links that searches walk.
//
// Layout (chosen for 10^6+ links): nodes and links live in flat record arrays addressed by
// 32-bit slots; two open-addressing indexes map node ids and (start, end) pairs to slots.
// Each node threads its outgoing and incoming links through doubly linked lists inside the
// link records, so removing a link or marking a centroid touches only that node's links.
// Attribute names are interned; a link stores the id of its ordered name list (its schema)
// and an offset into one shared pool of values.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/index_table.hpp"

namespace nodeweave {

using NodeId = std::int32_t;
using Slot = std::uint32_t;
using NameId = std::uint32_t;
using SchemaId = std::uint32_t;

constexpr Slot no_slot = 0xffffffffu;

// Runs a caller's `step` (when given) every few items of the store's long loops: their
// cancel points. `step` may throw to abandon the work (see EditBlock).
class EveryFewSteps {
public:
    EveryFewSteps(const std::function<void()>& step, std::uint32_t every) noexcept
        : step_(step ? &step : nullptr), every_(every), left_(every) {}
    // One item of a loop whose items do some work each: the step every `every` calls.
    void count() {
        if (step_ && --left_ == 0) {
            left_ = every_;
            (*step_)();
        }
    }
    // body(i) for every i in [first, last), in order, with the step before each `every` of
    // them (the first included): for tight loops, where a count per item would cost more
    // than the item's own work.
    template <class Body>
    void for_each(std::size_t first, std::size_t last, Body body) const {
        while (first < last) {
            const std::size_t stop = next_chunk(first, last);
            for (; first < stop; ++first) body(first);
        }
    }
    // The same written out, for a loop body too large to pass well as a function:
    //     for (std::size_t first = 0, stop; first < last; first = stop) {
    //         stop = steps.next_chunk(first, last);   // runs the step
    //         for (std::size_t i = first; i < stop; ++i) ...
    //     }
    std::size_t next_chunk(std::size_t first, std::size_t last) const {
        if (!step_) return last;
        (*step_)();
        return std::min<std::size_t>(last, first + every_);
    }

private:
    const std::function<void()>* step_;
    std::uint32_t every_;
    std::uint32_t left_;
};

// Where a link's attribute map is kept. A link may sit in both centroid maps at once.
enum LinkPlace : std::uint8_t {
    place_link_map = 1,        // the main adjacency that searches walk
    place_centroid_out = 2,    // starts at a centroid: entry [start][end]
    place_centroid_in = 4,     // ends at a centroid: entry [end][start]
};

struct NodeRecord {
    NodeId id;
    Slot first_out;
    Slot first_in;
    std::uint32_t centroid;  // 1 when the node is a centroid
};

struct LinkRecord {
    NodeId start;
    NodeId end;
    Slot next_out;  // also the free-list link of an unused record
    Slot prev_out;
    Slot next_in;
    Slot prev_in;
    std::uint32_t values;    // offset of the first value in the value pool
    std::uint32_t schema : 24;
    std::uint32_t place : 8;  // LinkPlace bits; 0 for an unused record
};
static_assert(sizeof(LinkRecord) == 32, "link records are meant to stay compact");

class CGraph {
public:
    enum class MarkResult { marked, not_registered, already_centroid };

    CGraph();
    virtual ~CGraph() = default;
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;

    // Every edit either completes or, when it throws (std::bad_alloc included), leaves the
    // store exactly as it was.

    // Holds the store still while a long loop reads it, or a bulk edit works on it, and runs
    // cancel points in between: the code a cancel point runs (a signal handler) may read the
    // store but not edit it. While a block is open every edit throws std::runtime_error
    // before it changes anything; blocks nest.
    class EditBlock {
    public:
        explicit EditBlock(const CGraph& graph) noexcept : graph_(graph) { ++graph_.edit_blocks_; }
        ~EditBlock() { --graph_.edit_blocks_; }
        EditBlock(const EditBlock&) = delete;
        EditBlock& operator=(const EditBlock&) = delete;

    private:
        const CGraph& graph_;
    };
    // Throws that std::runtime_error while a block is open: for an edit made by other means
    // (swap_contents, which cannot throw).
    void check_editable() const;

    // Attribute names and schemas (ordered lists of distinct names). A name must be UTF-8
    // text (std::invalid_argument otherwise).
    NameId intern_name(std::string_view name);
    // Id of `name`, or no_slot when no link has ever used it.
    NameId find_name(std::string_view name) const;
    const std::string& name(NameId id) const { return names_[id]; }
    SchemaId intern_schema(const NameId* names, std::size_t count);
    const std::vector<NameId>& schema(SchemaId id) const { return schemas_[id]; }
    std::size_t schema_count() const { return schemas_.size(); }

    // Adds the link start -> end unless it exists (then nothing changes and false is returned).
    // `names` must be distinct; `values[i]` belongs to `names[i]`.
    bool add_link(NodeId start, NodeId end, const NameId* names, const double* values,
                  std::size_t count);
    // The same with the names as text, interned only when the link is added. A name that is
    // not UTF-8 throws std::invalid_argument, whether the link exists or not.
    bool add_link(NodeId start, NodeId end, const std::string_view* names, const double* values,
                  std::size_t count);
    bool add_link(NodeId start, NodeId end) {
        return add_link(start, end, static_cast<const NameId*>(nullptr), nullptr, 0);
    }
    // Removes the link start -> end; false when there is none. Throws only while an
    // EditBlock is open.
    bool remove_link(NodeId start, NodeId end);
    MarkResult mark_centroid(NodeId node);

    std::size_t node_count() const { return nodes_.size(); }
    std::int32_t link_count() const { return link_count_; }
    bool is_registered(NodeId id) const { return find_node(id) != no_slot; }
    bool is_centroid(NodeId id) const {
        const Slot s = find_node(id);
        return s != no_slot && nodes_[s].centroid != 0;
    }
    // Number of outgoing links kept in the main link map.
    std::size_t out_degree(NodeId id) const;

    Slot find_node(NodeId id) const;
    Slot find_link(NodeId start, NodeId end) const;

    // Read access for snapshots, inspection and serialisation.
    const std::vector<NodeRecord>& nodes() const { return nodes_; }
    const std::vector<LinkRecord>& links() const { return links_; }  // includes unused records
    const double* link_values(const LinkRecord& link) const { return value_pool_.data() + link.values; }

    // What a search could see has two parts with their own versions. The topology version
    // moves with every change to the links present, to where they are kept or to the
    // centroid marks (add, remove, mark, load, swap). The value version of one attribute
    // name moves when set_link_values changes values of that name on links already present;
    // it is 0 for a name whose values never changed so (and for an unknown name). A cache of
    // weights is current while both versions it was built from are.
    std::uint64_t topology_version() const { return topology_version_; }
    std::uint64_t value_version(NameId name) const {
        return name < value_versions_.size() ? value_versions_[name] : 0;
    }

    // Bulk operations (cgraph_bulk.cpp). Which values are absent: where a `missing` flag array
    // is given, the entries whose flag is nonzero (any other value is stored as it is, NaN
    // included); without one, the NaN entries.
    // Adds the links start[i] -> end[i], i < count, with the rules of add_link taken in
    // order: a pair already present, or repeated in the input, keeps its first attributes;
    // centroid placement as add_link. columns[k][i] is the value of names[k] on link i unless
    // it is absent (missing[k], when `missing` and it are given): then link i has no such
    // attribute. `names` must be distinct. Returns the number of links added. Throws
    // std::length_error (store limits) before changing anything.
    // `step`, when given, runs every few thousand links, with the store held still
    // (EditBlock); when it throws, the links and nodes added so far are taken out again and
    // the exception propagates (so a long add can be interrupted). It must not change start
    // and end; a value it changes is stored as read when its link is written.
    std::size_t add_links(const NodeId* start, const NodeId* end, std::size_t count,
                          const NameId* names, const double* const* columns, std::size_t name_count,
                          const std::uint8_t* const* missing = nullptr, const std::function<void()>& step = {});
    // Sets attribute `name` of the live links at slots[i] to values[i]; an absent value
    // (flagged in `missing` when given, else NaN) removes the attribute from that link. A
    // repeated slot ends with its last value. The topology stays; value_version(name) moves.
    // `step` as for add_links: it runs while the call looks the links over, which decides for
    // each slot whether its value is set or removed, before the first value is written.
    void set_link_values(NameId name, const Slot* slots, const double* values, std::size_t count,
                         const std::uint8_t* missing = nullptr, const std::function<void()>& step = {});
    // The same two with the names as text, interned by the call; a name that is not UTF-8
    // throws std::invalid_argument. Like every edit, both either complete or leave the store
    // as it was (no name, list of names, link or value of a failed call stays).
    std::size_t add_links(const NodeId* start, const NodeId* end, std::size_t count,
                          const std::string_view* names, const double* const* columns,
                          std::size_t name_count, const std::uint8_t* const* missing = nullptr,
                          const std::function<void()>& step = {});
    void set_link_values(std::string_view name, const Slot* slots, const double* values, std::size_t count,
                         const std::uint8_t* missing = nullptr, const std::function<void()>& step = {});

    // Compact binary state: nodes with their centroid marks, attribute names, and every link
    // with its attributes and where it is kept. load_state() needs an empty store and throws
    // std::invalid_argument for a state that is truncated, corrupted or not ours.
    // `step`, when given, runs every few thousand items read and may throw to abandon the
    // load (a long load can so be interrupted); a load that throws leaves the store partly
    // filled, to be discarded. save_state() runs its `step` the same way, every few thousand
    // items written, with the store held still (EditBlock).
    std::string save_state(const std::function<void()>& step = {}) const;
    void load_state(std::string_view state, const std::function<void()>& step = {});
    // Exchanges the contents of two stores; both topology versions move past their old values
    // so that nothing cached for either contents is taken as current afterwards. The caller
    // sees to check_editable() of both.
    void swap_contents(CGraph& other) noexcept;

private:
    static std::uint64_t link_key(NodeId start, NodeId end) {
        return (std::uint64_t(std::uint32_t(start)) << 32) | std::uint32_t(end);
    }
    Slot register_node(NodeId id);
    // The same once reserve_link() made room: allocates nothing.
    Slot register_reserved_node(NodeId id) noexcept;
    // Makes room for the link start -> end with `count` values, so that commit_link() cannot
    // fail; changes nothing a reader can see.
    void reserve_link(NodeId start, NodeId end, std::size_t count);
    // Adds a link that reserve_link() made room for; allocates nothing.
    void commit_link(NodeId start, NodeId end, SchemaId schema, const double* values) noexcept;
    // Forgets the names from `first` on (interned by an edit that then failed).
    void forget_names_from(NameId first) noexcept;
    // The same for the lists of names from `first` on.
    void forget_schemas_from(SchemaId first) noexcept;
    void compact_values();
    void touch_values(NameId name);

    // The phases of add_links (cgraph_bulk.cpp), which pass their results on in one BulkAdd.
    struct BulkAdd;
    void slot_bulk_nodes(const NodeId* start, const NodeId* end, BulkAdd& add, const EveryFewSteps& steps) const;
    void find_new_links(const NodeId* end, BulkAdd& add, const EveryFewSteps& steps) const;
    void intern_bulk_schemas(const NameId* names, const double* const* columns, const std::uint8_t* const* missing,
                             std::size_t name_count, BulkAdd& add, const EveryFewSteps& steps);
    void reserve_bulk_links(BulkAdd& add);
    void commit_bulk_nodes(const BulkAdd& add, const EveryFewSteps& steps);
    void commit_bulk_links(const NodeId* start, const NodeId* end, const NameId* names, const double* const* columns,
                           std::size_t name_count, BulkAdd& add, const EveryFewSteps& steps);
    void undo_bulk_commit(const BulkAdd& add) noexcept;
    // What set_link_values does to the links of one schema (cgraph_bulk.cpp).
    struct SchemaChange;
    SchemaChange schema_change(NameId name, SchemaId schema);
    void write_link_values(const std::vector<SchemaChange>& changes, const Slot* slots, const double* values,
                           std::size_t count, const std::vector<std::uint8_t>& use);
    void compact_mostly_dead_values();

    // The parts of load_state (cgraph_state.cpp), reading one StateInput in turn.
    struct StateInput;
    std::uint32_t load_names(StateInput& in);
    void load_schemas(StateInput& in, std::uint32_t name_count);
    void load_nodes(StateInput& in);
    void load_links(StateInput& in);
    void append_loaded_link(Slot s, Slot e, std::uint8_t place, SchemaId schema, std::string_view values);

    std::vector<NodeRecord> nodes_;
    IndexTable node_index_;
    std::vector<LinkRecord> links_;
    IndexTable link_index_;
    Slot free_links_ = no_slot;
    std::int32_t link_count_ = 0;

    std::vector<double> value_pool_;
    std::size_t dead_values_ = 0;

    std::vector<std::string> names_;
    std::unordered_map<std::string, NameId> name_ids_;
    std::vector<std::vector<NameId>> schemas_;
    std::unordered_map<std::string, SchemaId> schema_ids_;
    std::vector<NameId> last_schema_names_;
    SchemaId last_schema_ = 0;

    mutable std::uint32_t edit_blocks_ = 0;  // open EditBlocks

    std::uint64_t topology_version_ = 0;
    std::vector<std::uint64_t> value_versions_;  // by NameId; grows on first change
    std::uint64_t value_edits_ = 0;
};

}  // namespace nodeweave
