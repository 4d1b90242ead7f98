#include "assign/network_assignment.hpp"

#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "engine/error_text.hpp"

namespace nodeweave {

namespace {

// One BPR parameter per link; throws naming the first link without it.
void read_parameter(const CGraph& graph, const Topology& topology, const LinkTable& table, const std::string& name,
                    const char* argument, std::vector<double>& out) {
    out.assign(table.size(), 0.0);
    const AttributePresence presence = read_link_attributes(graph, table, {name}, {out.data()})[0];
    if (presence.first_missing < table.size())
        throw std::invalid_argument(link_text(topology, table, presence.first_missing) + " has no attribute '" + name +
                                    "' (" + argument + ")");
}

// The fixed part of every link's cost; `text` gets the terms as "0.02 * 'toll' + 0.04 * 'length'".
std::vector<double> read_fixed_cost(const CGraph& graph, const LinkTable& table,
                                    const std::vector<std::pair<std::string, double>>& terms, std::string& text) {
    std::vector<double> fixed(table.size(), 0.0), values;
    for (const auto& [name, factor] : terms) {
        values.assign(table.size(), 0.0);
        const AttributePresence presence = read_link_attributes(graph, table, {name}, {values.data()})[0];
        if (presence.present == 0 && table.size() > 0)
            throw std::invalid_argument("no link has the attribute '" + name + "' of fixed_cost");
        for (std::size_t row = 0; row < table.size(); ++row) fixed[row] += factor * values[row];
        text += (text.empty() ? "" : " + ") + exact_number_text(factor) + " * '" + name + "'";
    }
    return fixed;
}

// Throws naming the cell that takes the sum of the demand (row by row) past the largest
// double: every volume and total of the assignment sums demand.
void check_demand_total(const std::vector<double>& demand, const std::vector<NodeId>& zones) {
    const std::size_t n = zones.size();
    double total = 0.0;
    for (std::size_t cell = 0; cell < demand.size(); ++cell) {
        total += demand[cell];
        if (std::isfinite(total)) continue;
        const std::size_t k = cell / n, j = cell % n;
        throw std::invalid_argument("the total demand is not finite: demand[" + std::to_string(k) + ", " +
                                    std::to_string(j) + "] (from " + std::to_string(zones[k]) + " to " +
                                    std::to_string(zones[j]) + ") = " + number_text(demand[cell]) +
                                    " takes the sum past the largest double; the demand must have a finite total");
    }
}

std::unique_ptr<BprCost> bpr_cost(const CGraph& graph, const Topology& topology, const LinkTable& table,
                                  const BprAttributes& attributes, std::string& fixed_text) {
    const std::string* names[] = {&attributes.free_flow_time, &attributes.capacity, &attributes.b, &attributes.power};
    const char* const arguments[] = {"free_flow_time", "capacity", "b", "power"};
    BprLinks links;
    std::vector<double>* columns[] = {&links.free_flow_time, &links.capacity, &links.b, &links.power};
    for (int p = 0; p < 4; ++p) read_parameter(graph, topology, table, *names[p], arguments[p], *columns[p]);
    links.fixed_cost = read_fixed_cost(graph, table, attributes.fixed_cost, fixed_text);
    try {
        return std::make_unique<BprCost>(std::move(links));
    } catch (const LinkParameterError& e) {
        const std::string what = e.parameter == BprParameter::fixed_cost
                                     ? "fixed cost " + fixed_text
                                     : std::string(parameter_name(e.parameter)) + " '" + *names[int(e.parameter)] + "'";
        throw std::invalid_argument(link_text(topology, table, e.link) + ": " + what + " " + e.fault);
    }
}

}  // namespace

NetworkAssignment::NetworkAssignment(const CGraph& graph, std::shared_ptr<const Topology> topology,
                                     std::shared_ptr<const LinkTable> table, std::vector<NodeId> zones,
                                     std::vector<double> demand, const BprAttributes& attributes)
    : topology_(std::move(topology)), table_(std::move(table)), zones_(std::move(zones)), demand_(std::move(demand)) {
    // Zone by zone in list order; a repeat would make two rows (and columns) of the demand
    // one zone's.
    std::unordered_set<NodeId> listed;
    for (const NodeId z : zones_) {
        if (!graph.is_registered(z))
            throw std::invalid_argument("zone " + std::to_string(z) + " is not a node of the graph");
        if (!listed.insert(z).second)
            throw std::invalid_argument("zone " + std::to_string(z) + " is listed twice in zones");
    }
    if (demand_.size() != zones_.size() * zones_.size())
        throw std::invalid_argument("the demand must have one cell per pair of zones");
    cells_ = std::make_unique<LoadCells>(topology_, table_, zones_, zones_, demand_.data());  // checks the demand
    check_demand_total(demand_, zones_);
    attributes_ = attributes;
    cost_ = bpr_cost(graph, *topology_, *table_, attributes_, fixed_text_);
    // The costs at volume 0, the assignment's first: a link whose cost overflows there is
    // named with the other bad inputs, before anything is computed.
    for (std::size_t row = 0; row < cost_->size(); ++row) {
        const double c = cost_->cost(row, 0.0);
        if (!std::isfinite(c))
            throw std::invalid_argument(link_state_text(row, 0.0) + " has the cost " + number_text(c) +
                                        "; link costs must be finite numbers");
    }
}

std::string NetworkAssignment::link_state_text(std::size_t link, double volume) const {
    const BprLinks& p = cost_->links();
    std::string text = link_text(*topology_, *table_, link) + " at the volume " + number_text(volume) + " (" +
                       attributes_.free_flow_time + " = " + number_text(p.free_flow_time[link]) + ", " +
                       attributes_.capacity + " = " + number_text(p.capacity[link]) + ", " + attributes_.b + " = " +
                       number_text(p.b[link]) + ", " + attributes_.power + " = " + number_text(p.power[link]);
    if (!fixed_text_.empty()) text += ", fixed cost " + fixed_text_ + " = " + number_text(p.fixed_cost[link]);
    return text + ")";
}

std::string NetworkAssignment::overflow_text(const AssignmentOverflow& e) const {
    using Quantity = AssignmentOverflow::Quantity;
    const std::string link = link_state_text(e.link, e.volume);
    std::string what;
    switch (e.quantity) {
        case Quantity::cost:
            what = link + " has the cost " + number_text(e.value);
            break;
        case Quantity::total_cost:
            what = "the total cost (cost x volume summed over the links) is not finite from " + link +
                   " on, whose cost x volume is " + number_text(e.value);
            break;
        case Quantity::all_or_nothing_total:
            what = "the all-or-nothing total cost (demand x least route cost) is not finite; the largest link cost is " +
                   number_text(e.value) + ", " + link;
            break;
        case Quantity::objective:
            what = "the objective (the cost integrals summed over the links) is not finite from " + link +
                   " on, whose integral is " + number_text(e.value);
            break;
    }
    return "the assignment overflowed in iteration " + std::to_string(e.iteration) + ": " + what +
           "; the link costs, their totals and the objective must stay finite numbers (a smaller demand or "
           "power keeps them so)";
}

NetworkAssignmentResult NetworkAssignment::run(const AssignmentOptions& options, LoadMethod method, unsigned workers,
                                               const IterationObserver& observer) const {
    if (options.algorithm == AssignmentAlgorithm::algorithm_b) {
        NetworkAssignmentResult out;
        try {
            BushAssignment run = assign_bushes(std::make_shared<const BushNetwork>(*topology_, *table_, zones_, demand_),
                                               *cost_, options, observer);
            out.assignment = std::move(run.assignment);
            out.unreachable_pairs = run.unreachable_pairs;
            out.unreachable_demand = run.unreachable_demand;
            out.bushes = std::move(run.bushes);
        } catch (const AssignmentOverflow& e) {
            throw std::invalid_argument(overflow_text(e));
        }
        return out;
    }
    AllOrNothingLoader loader(*cells_, method, workers);
    NetworkAssignmentResult out;
    const AllOrNothing load = [&](const std::vector<double>& link_cost, std::vector<double>& volume) {
        DemandLoad result = loader.load(link_cost.data());
        volume = std::move(result.volume);
        out.unreachable_pairs = result.unreachable_pairs;
        out.unreachable_demand = result.unreachable_demand;
        return result.total_cost;
    };
    try {
        out.assignment = assign_equilibrium(*cost_, load, options, observer);
    } catch (const AssignmentOverflow& e) {
        throw std::invalid_argument(overflow_text(e));
    }
    return out;
}

}  // namespace nodeweave
