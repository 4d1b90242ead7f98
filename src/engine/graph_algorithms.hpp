#pragma once
#include "graph/cgraph.hpp"

namespace nodeweave {

// The store plus the search operations.
class GraphAlgorithms : public CGraph {
public:
    GraphAlgorithms() = default;
};

}  // namespace nodeweave
