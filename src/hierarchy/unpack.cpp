/*
 * Gives each hierarchy arc the sums of the per-link values it stands for. Arcs without a middle
 * copy the values of the topology arc between the same two nodes; shortcuts then add up the two
 * arcs kept at their middle, lowest middle first. A hierarchy that does not fit the topology or
 * its own middles ends in std::logic_error.
 */
#include "hierarchy/unpack.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace nodeweave {

ArcIndex topology_arc(const Topology& g, NodeIndex u, NodeIndex v) {
    for (ArcIndex a = g.first_out[u]; a < g.first_out[u + 1]; ++a)
        if (g.head[a] == v) return a;
    throw std::logic_error("a hierarchy arc without a link");
}

void arc_ends(const ContractionHierarchy& ch, std::vector<NodeIndex>& up_tail, std::vector<NodeIndex>& down_head) {
    const std::size_t n = ch.node_count();
    up_tail.resize(ch.up_head.size());
    down_head.resize(ch.down_tail.size());
    for (NodeIndex r = 0; r < n; ++r) {
        // The offsets of rank r bound its run of arcs: first_up = {0, 2, 3} gives up_tail = {0, 0,
        // 1}.
        std::fill(up_tail.begin() + ch.first_up[r], up_tail.begin() + ch.first_up[r + 1], r);
        std::fill(down_head.begin() + ch.first_down[r], down_head.begin() + ch.first_down[r + 1], r);
    }
}

void unpacked_arc_sums(const Topology& g, const ContractionHierarchy& ch, const double* values, std::size_t count,
                       std::vector<double>& up, std::vector<double>& down) {
    const std::size_t n = ch.node_count();
    if (ch.up_middle.size() != ch.up_head.size() || ch.down_middle.size() != ch.down_tail.size())
        throw std::logic_error("the hierarchy must name its shortcuts' middles");
    std::vector<NodeIndex> up_tail, down_head, node_of_rank(n);
    arc_ends(ch, up_tail, down_head);
    // Hierarchy arcs hold ranks while topology_arc wants node indices, so the rank permutation is
    // inverted here.
    for (NodeIndex v = 0; v < n; ++v) node_of_rank[ch.rank[v]] = v;
    up.assign(ch.up_head.size() * count, 0.0);
    down.assign(ch.down_tail.size() * count, 0.0);
    const auto input = [&](NodeIndex tail, NodeIndex head, double* to) {
        const double* from = values + std::size_t(topology_arc(g, node_of_rank[tail], node_of_rank[head])) * count;
        std::copy(from, from + count, to);
    };
    // Shortcuts by middle rank, ascending: the two arcs of a shortcut over m have lower middles.
    std::vector<std::pair<NodeIndex, std::uint32_t>> shortcuts;  // (middle, up index or up count + down index)
    const std::size_t up_count = ch.up_head.size();
    for (std::size_t i = 0; i < up_count; ++i) {
        if (ch.up_middle[i] == invalid_index) input(up_tail[i], ch.up_head[i], &up[i * count]);
        else shortcuts.emplace_back(ch.up_middle[i], std::uint32_t(i));
    }
    for (std::size_t i = 0; i < ch.down_tail.size(); ++i) {
        // One number covers both directions: with 10 upward arcs, downward arc 3 is kept as 13,
        // and s - up_count gives 3 back below.
        if (ch.down_middle[i] == invalid_index) input(ch.down_tail[i], down_head[i], &down[i * count]);
        else shortcuts.emplace_back(ch.down_middle[i], std::uint32_t(up_count + i));
    }
    std::sort(shortcuts.begin(), shortcuts.end());
    for (const auto& [m, s] : shortcuts) {
        const bool is_up = s < up_count;
        const NodeIndex tail = is_up ? up_tail[s] : ch.down_tail[s - up_count];
        const NodeIndex head = is_up ? ch.up_head[s] : down_head[s - up_count];
        const double* first = nullptr;
        const double* second = nullptr;
        // The leg tail -> m lies among the downward arcs into m, the leg m -> head among the
        // upward arcs out of m. Each scan ends at its first match, once the pointer is set.
        for (ArcIndex i = ch.first_down[m]; i < ch.first_down[m + 1] && !first; ++i)
            if (ch.down_tail[i] == tail) first = &down[std::size_t(i) * count];
        for (ArcIndex i = ch.first_up[m]; i < ch.first_up[m + 1] && !second; ++i)
            if (ch.up_head[i] == head) second = &up[std::size_t(i) * count];
        if (!first || !second) throw std::logic_error("a shortcut without its two arcs");
        double* to = is_up ? &up[std::size_t(s) * count] : &down[std::size_t(s - up_count) * count];
        // Both legs are complete by now, shortcuts or not, thanks to the sort: with count 2, {3,
        // 1} and {4, 2} give {7, 3}.
        for (std::size_t f = 0; f < count; ++f) to[f] = first[f] + second[f];
    }
}

}  // namespace nodeweave
