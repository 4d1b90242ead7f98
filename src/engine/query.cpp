#include "engine/query.hpp"

#include <algorithm>
#include <unordered_set>

#include "engine/frontier_queue.hpp"

namespace nodeweave {

QueryStarts prepare_query(const Topology& topology, const Query& query) {
    QueryStarts out;
    out.spec.cut_off = query.cut_off;
    out.spec.sources.reserve(query.starts.size());
    bool target_is_unregistered_start = false;
    // Repeats among the unregistered starts: a few are compared one by one, more through a set.
    constexpr std::size_t few = 16;
    std::unordered_set<NodeId> seen;
    for (const NodeId s : query.starts) {
        const NodeIndex i = topology.index_of(s);
        if (i != invalid_index) {
            out.spec.sources.push_back(i);
        } else {
            auto& list = out.unregistered;
            if (list.size() < few) {
                if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
                if (list.size() == few) seen.insert(list.begin(), list.end());
            } else if (seen.insert(s).second) {
                list.push_back(s);
            }
            if (query.target && s == *query.target) target_is_unregistered_start = true;
        }
    }
    if (query.target) {
        const NodeIndex t = topology.index_of(*query.target);
        if (t != invalid_index) {
            out.spec.target = t;
        } else if (target_is_unregistered_start) {
            // Its entry (0.0, target) would come off the frontier right before the first entry
            // at cost 0 with a larger id, or any entry with a positive cost.
            out.spec.stop_key = frontier_key(0.0, topology.rank_of(*query.target));
        }
    }
    return out;
}

QueryStarts run_query(const Snapshot& snapshot, const Query& query, Workspace& ws) {
    QueryStarts starts = prepare_query(snapshot.topo(), query);
    dijkstra(snapshot, starts.spec, ws);
    return starts;
}

bool path_shortcut(const Query& query) {
    return query.target &&
           std::find(query.starts.begin(), query.starts.end(), *query.target) != query.starts.end();
}

}  // namespace nodeweave
