/*
 * Answers a request in one of three ways: with the stored hierarchy when name and value version
 * both match, by contracting again in the stored order when just the version differs, or by a full
 * build for an unknown name.
 */
#include "hierarchy/cache.hpp"

#include <algorithm>

#include "hierarchy/customize.hpp"

namespace nodeweave {

std::shared_ptr<const ContractionHierarchy> HierarchyCache::get(const Snapshot& snapshot,
                                                                const std::string& weight_name,
                                                                const std::function<bool()>& still_current) {
    const std::uint64_t version = snapshot.weight_version();
    std::shared_ptr<const ContractionHierarchy> kept;
    for (const Entry& e : entries_) {
        if (e.weight_name != weight_name) continue;
        if (e.value_version == version) return e.hierarchy;
        kept = e.hierarchy;  // the node order to contract again in
    }
    // No reference into the cache is held across the build (see above).
    std::shared_ptr<const ContractionHierarchy> built =
        kept ? customize(*kept, snapshot.topo(), snapshot.w().arc, true)
             : ContractionHierarchy::build(snapshot.topo(), snapshot.w().arc, CoreRule(), true);
    if (!still_current()) return built;
    // Searched by name afresh, since code run by the build's polls may have changed entries_
    // meanwhile.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.weight_name == weight_name; }),
                   entries_.end());
    // Hits do not reorder entries, so the front is the one stored longest ago. A fifth name drops
    // it; renewing one of four held names evicts no other, as the erase above leaves three.
    if (entries_.size() >= max_entries) entries_.erase(entries_.begin());
    entries_.push_back(Entry{weight_name, version, built});
    return built;
}

}  // namespace nodeweave
