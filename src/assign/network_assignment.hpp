#pragma once
// The equilibrium assignment of a store's network: the BPR parameters read from link
// attributes, the demand between a list of zones, the all-or-nothing loads by the chosen
// method. What a caller of the core needs besides the store: names, numbers and an observer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assign/assignment.hpp"
#include "assign/bush_assignment.hpp"
#include "assign/class_assignment.hpp"
#include "assign/link_cost.hpp"
#include "engine/link_table.hpp"
#include "engine/snapshot.hpp"
#include "graph/cgraph.hpp"
#include "loading/demand.hpp"
#include "loading/loader.hpp"

namespace nodeweave {

// Where the BPR parameters come from: link attribute names, and the fixed part of the cost as
// (attribute, factor) terms, sum(factor * attribute) per link (a link without it adds 0.0).
struct BprAttributes {
    std::string free_flow_time = "free_flow_time";
    std::string capacity = "capacity";
    std::string b = "b";
    std::string power = "power";
    std::vector<std::pair<std::string, double>> fixed_cost;
};

struct NetworkAssignmentResult {
    AssignmentResult assignment;
    // Of the last load: zone pairs with demand and no route, and their demand (not assigned).
    std::size_t unreachable_pairs = 0;
    double unreachable_demand = 0.0;
    // Algorithm B only: the bushes of the solution, which give its route flows.
    std::shared_ptr<const BushFlows> bushes;
};

class NetworkAssignment {
public:
    // Reads and checks the problem; `topology` and `table` must be the store's current ones.
    // Throws std::invalid_argument for the first fault, in this order: a zone that is not a
    // node of the graph or that is listed twice (the first such zone in list order), a
    // negative, NaN or infinite demand (check_demand), a demand whose total is not finite (the
    // cell that takes the sum there is named), a parameter attribute missing on a link, a
    // fixed-cost attribute that no link has, a link parameter out of range, a link whose cost
    // at volume 0 is not finite (links named by their (start, end) ids).
    NetworkAssignment(const CGraph& graph, std::shared_ptr<const Topology> topology,
                      std::shared_ptr<const LinkTable> table, std::vector<NodeId> zones,
                      std::vector<double> demand, const BprAttributes& attributes);
    NetworkAssignment(const NetworkAssignment&) = delete;  // the loads point into the demand
    NetworkAssignment& operator=(const NetworkAssignment&) = delete;

    // Runs assign_equilibrium with `workers` threads per load (assign_bushes for Algorithm B,
    // which ignores `method` and `workers`). Exceptions from the loads
    // (Cancelled among them) and from the observer propagate; an AssignmentOverflow becomes
    // std::invalid_argument naming the link by its (start, end) ids, its volume and parameters.
    NetworkAssignmentResult run(const AssignmentOptions& options, LoadMethod method, unsigned workers,
                                const IterationObserver& observer = {}) const;

private:
    // "link (1, 3) at the volume 1000 (free_flow_time = 10, capacity = 100, b = 0.15, power = 4)"
    std::string link_state_text(std::size_t link, double volume) const;
    std::string overflow_text(const AssignmentOverflow& e) const;

    std::shared_ptr<const Topology> topology_;
    std::shared_ptr<const LinkTable> table_;
    std::vector<NodeId> zones_;
    std::vector<double> demand_;
    std::unique_ptr<LoadCells> cells_;
    BprAttributes attributes_;
    std::string fixed_text_;  // the fixed-cost terms: "0.02 * 'toll' + 0.04 * 'length'"
    std::unique_ptr<BprCost> cost_;
};

enum class VolumeDelay { bpr, conical };

// One class of a multi-class assignment (class_assignment.hpp).
struct ClassInput {
    std::string name;
    std::vector<double> demand;  // zones x zones, row-major
    double pce = 1.0;
    // (attribute, factor) terms of the class's fixed cost; none: the problem's common terms.
    std::optional<std::vector<std::pair<std::string, double>>> fixed_cost;
    std::string closed;          // attribute: links where it is non-zero are closed; empty: none
    std::vector<double> start;   // starting volume per link (vehicles); empty: none
};

struct ClassesInput {
    std::vector<ClassInput> classes;
    bool demand_only = false;  // one class, the caller's demand: messages name no class
    VolumeDelay vdf = VolumeDelay::bpr;
    std::string alpha = "alpha";          // the conical function's alpha attribute
    std::optional<std::string> preload_attribute;
    std::optional<std::vector<double>> preload;  // one per link; or the attribute's values
    // Select-link analysis: named sets of links, each as (start, end) ids.
    std::vector<std::pair<std::string, std::vector<std::pair<NodeId, NodeId>>>> select_links;
};

struct ClassNetworkResult {
    ClassAssignmentResult assignment;
    // Per class, of its last load, as NetworkAssignmentResult.
    std::vector<std::size_t> unreachable_pairs;
    std::vector<double> unreachable_demand;
};

class ClassNetworkAssignment {
public:
    // Reads and checks the problem, throwing std::invalid_argument for the first fault in this
    // order: the zones (as NetworkAssignment); per class in list order its name (empty or a
    // repeat), demand size, values and total, pce (finite and > 0); the link parameters of
    // the volume-delay function and the common fixed cost (as NetworkAssignment; conical:
    // alpha > 1); per class its fixed cost, its closed-links attribute (some link must have
    // it) and its start volumes (one per link, finite, >= 0, 0 on its closed links); the
    // preload (an attribute some link has, or one value per link; finite and >= 0).
    ClassNetworkAssignment(const CGraph& graph, std::shared_ptr<const Topology> topology,
                           std::shared_ptr<const LinkTable> table, std::vector<NodeId> zones, ClassesInput input,
                           const BprAttributes& attributes);
    ClassNetworkAssignment(const ClassNetworkAssignment&) = delete;
    ClassNetworkAssignment& operator=(const ClassNetworkAssignment&) = delete;

    // As NetworkAssignment::run. With select_links, each class's carried numbers hold, per set
    // in input order, the set's selected volume (one per link), then its selected demand
    // (zones x zones, row-major): the demand whose routes use a link of the set and its link
    // volumes, combined over the iterations as the volumes are. Throws std::invalid_argument
    // for select_links with LoadMethod::hierarchy.
    ClassNetworkResult run(const AssignmentOptions& options, LoadMethod method, unsigned workers,
                           const IterationObserver& observer = {}) const;

    const std::vector<ClassInput>& classes() const { return input_.classes; }
    // Per link, the fixed part of the problem's common fixed-cost terms.
    const std::vector<double>& common_fixed_cost() const { return common_fixed_; }

private:
    std::string link_state_text(std::size_t link, double volume) const;

    std::shared_ptr<const Topology> topology_;
    std::shared_ptr<const LinkTable> table_;
    std::vector<NodeId> zones_;
    ClassesInput input_;
    BprAttributes attributes_;
    std::vector<TrafficClass> classes_;
    std::vector<std::vector<std::uint8_t>> closed_;  // per class: empty, or 1 per closed link
    std::vector<double> preload_;                    // empty or one per link
    std::vector<double> common_fixed_;
    LinkSelection selection_;
    std::unique_ptr<LinkCostFunction> time_;         // its fixed part is 0
};

}  // namespace nodeweave
