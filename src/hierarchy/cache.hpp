#pragma once
// The contraction hierarchies of a few weight names on one topology. A hierarchy is kept like
// the weights it was built from: its node order and structure while the topology stands, its
// weight-dependent part while the name's value version stands as well; new values only
// contract again in the order kept (much cheaper than choosing an order).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/snapshot.hpp"
#include "hierarchy/contraction_hierarchy.hpp"

namespace nodeweave {

class HierarchyCache {
public:
    // The hierarchy of `snapshot` (the weights of `weight_name`), built on first use with its
    // shortcuts' middles recorded (the hierarchy loads and field skims unpack them).
    // Building runs cancel points, whose polls may run code that edits the store and uses the
    // owner's caches: `still_current()` is asked after a build, and a hierarchy of a topology
    // that is no longer current is returned but not kept.
    std::shared_ptr<const ContractionHierarchy> get(const Snapshot& snapshot, const std::string& weight_name,
                                                    const std::function<bool()>& still_current);
    // Forgets every hierarchy (the topology changed).
    void clear() { entries_.clear(); }

private:
    static constexpr std::size_t max_entries = 4;
    struct Entry {
        std::string weight_name;
        std::uint64_t value_version;
        std::shared_ptr<const ContractionHierarchy> hierarchy;
    };
    std::vector<Entry> entries_;
};

}  // namespace nodeweave
