#include "assign/network_assignment.hpp"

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

std::unique_ptr<BprCost> bpr_cost(const CGraph& graph, const Topology& topology, const LinkTable& table,
                                  const BprAttributes& attributes) {
    const std::string* names[] = {&attributes.free_flow_time, &attributes.capacity, &attributes.b, &attributes.power};
    const char* const arguments[] = {"free_flow_time", "capacity", "b", "power"};
    BprLinks links;
    std::vector<double>* columns[] = {&links.free_flow_time, &links.capacity, &links.b, &links.power};
    for (int p = 0; p < 4; ++p) read_parameter(graph, topology, table, *names[p], arguments[p], *columns[p]);
    std::string fixed_text;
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
    cost_ = bpr_cost(graph, *topology_, *table_, attributes);
}

NetworkAssignmentResult NetworkAssignment::run(const AssignmentOptions& options, LoadMethod method, unsigned workers,
                                               const IterationObserver& observer) const {
    AllOrNothingLoader loader(*cells_, method, workers);
    NetworkAssignmentResult out;
    const AllOrNothing load = [&](const std::vector<double>& link_cost, std::vector<double>& volume) {
        DemandLoad result = loader.load(link_cost.data());
        volume = std::move(result.volume);
        out.unreachable_pairs = result.unreachable_pairs;
        out.unreachable_demand = result.unreachable_demand;
        return result.total_cost;
    };
    out.assignment = assign_equilibrium(*cost_, load, options, observer);
    return out;
}

}  // namespace nodeweave
