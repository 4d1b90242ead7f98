#pragma once
// Every link of a store in one stable order, ascending (start id, end id), centroid links
// included: the row order of link arrays going in and out of the module (link attributes,
// bulk updates, link volumes). The order depends on the links present, never on the order
// in which they were added.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"

namespace nodeweave {

using LinkRow = std::uint32_t;

struct LinkTable {
    std::vector<NodeIndex> start;  // dense index of each row's start node
    std::vector<NodeIndex> end;    // dense index of each row's end node
    std::vector<Slot> link;        // store slot of each row

    // Row of every arc of the topology, aligned with its three arc arrays. A link kept at both
    // a centroid start and a centroid end has one row that both arcs point to.
    std::vector<LinkRow> arc_row;
    std::vector<LinkRow> centroid_out_row;
    std::vector<LinkRow> centroid_in_row;

    std::size_t size() const { return link.size(); }

    // Runs cancel points every few thousand nodes; reads the topology only.
    static std::shared_ptr<const LinkTable> build(const Topology& topology);
};

// Where attribute names sit in the store's lists of names, for reading many names at once in
// one pass over the lists: a name asked for many times, or a list holding many names, costs
// no more than once per list entry.
struct AttributePositions {
    std::vector<std::uint32_t> column;  // per name asked: the column of its text (repeats share one)
    std::size_t columns = 0;            // distinct names asked
    // Per list of names (schema): (column, position in the list) of every asked name it holds.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> in_schema;

    AttributePositions(const CGraph& graph, const std::vector<std::string>& names);

    // Calls f(column, value) for every asked name that `link` has.
    template <class F>
    void for_each_value(const CGraph& graph, const LinkRecord& link, F f) const {
        const double* values = graph.link_values(link);
        for (const auto& [c, p] : in_schema[link.schema]) f(c, values[p]);
    }
};

// How many links have an attribute, the first link-table row without it and the first row
// whose value of it is NaN (each the table's size when there is none).
struct AttributePresence {
    std::size_t present = 0;
    std::size_t first_missing = 0;
    std::size_t first_nan = 0;
};

// The one reader of link attributes by name: writes attribute names[k] of every link that has
// it into columns[k][row], in link-table row order, and leaves the entries of links without
// it as they are (the caller fills them first). A repeated name gets the same values. When
// `missing` is given (one array per name, filled with 1 by the caller), missing[k][row] is
// set to 0 for every link that has the name, so that a NaN value and no value stay apart.
// Returns the presence of each name. Runs cancel points every few thousand rows, with the
// store held still (CGraph::EditBlock); so do link_ends (which reads the topology only) and
// find_links.
std::vector<AttributePresence> read_link_attributes(const CGraph& graph, const LinkTable& table,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<double*>& columns,
                                                    const std::vector<std::uint8_t*>* missing = nullptr);

// The values of attribute `name` of every link, in link-table row order; `missing` where a
// link lacks the attribute.
std::vector<double> link_attribute(const CGraph& graph, const LinkTable& table, const std::string& name,
                                   double missing);
// The same for many names at once (one pass over the store's lists of names).
std::vector<std::vector<double>> link_attributes(const CGraph& graph, const LinkTable& table,
                                                 const std::vector<std::string>& names, double missing);

// The start and end ids of every row, into arrays of table.size() entries.
void link_ends(const Topology& topology, const LinkTable& table, NodeId* start, NodeId* end);

// The store slot of each of `count` (start, end) pairs, into `out`; returns the index of the
// first pair that is not a link of the store (`count` when every pair is one).
std::size_t find_links(const CGraph& graph, const NodeId* start, const NodeId* end, std::size_t count, Slot* out);

// "link (start, end)" for a row of the table.
std::string link_text(const Topology& topology, const LinkTable& table, std::size_t row);

}  // namespace nodeweave
