#pragma once
// Index types of a snapshot and their sentinels.
#include <cstdint>
#include <limits>

namespace nodeweave {

using NodeIndex = std::uint32_t;  // dense node index in a snapshot, ascending in node id
using ArcIndex = std::uint32_t;   // position of a link in a snapshot's arc arrays

constexpr NodeIndex invalid_index = std::numeric_limits<NodeIndex>::max();
constexpr double unreachable = std::numeric_limits<double>::infinity();

static_assert(!std::numeric_limits<NodeIndex>::is_signed, "invalid_index must lie above every valid index");
static_assert(std::numeric_limits<double>::has_infinity, "unreachable costs are +inf");

}  // namespace nodeweave
