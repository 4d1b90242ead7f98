#pragma once
#include <cstdint>
#include <limits>

namespace nodeweave {

using NodeIndex = std::uint32_t;  // dense node index in a snapshot, ascending in node id
using ArcIndex = std::uint32_t;   // position of a link in a snapshot's arc arrays

constexpr NodeIndex invalid_index = std::numeric_limits<NodeIndex>::max();
constexpr double unreachable = std::numeric_limits<double>::infinity();

static_assert(std::numeric_limits<double>::is_iec559, "frontier keys rely on IEEE doubles");
static_assert(sizeof(double) == sizeof(std::uint64_t), "frontier keys pack a double in 64 bits");

}  // namespace nodeweave
