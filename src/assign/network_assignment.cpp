/*
 * Reads the link attributes, demand and options of an equilibrium assignment, rejects bad input
 * with messages that name the link, zone or class, and runs the solver. Both constructors validate
 * and store everything, ending with a check that the starting link costs are finite, so the const
 * run methods work from prepared members. A run hands the solver a callback that loads demand on
 * the least-cost routes for the current costs and records the unreachable demand. An
 * AssignmentOverflow thrown by a solver becomes std::invalid_argument, its link described with the
 * caller's own attribute names. The single-demand class can also take the bush-based path; the
 * class version adds per-class costs, closed links, preload and select-link sets.
 */
#include "assign/network_assignment.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "assign/conical_cost.hpp"
#include "engine/error_text.hpp"

namespace nodeweave {

namespace {

// One BPR parameter per link; throws naming the first link without it.
void read_parameter(const CGraph& graph, const Topology& topology, const LinkTable& table, const std::string& name,
                    const char* argument, std::vector<double>& out) {
    // The column is sized before the read because read_link_attributes gets a bare pointer to it,
    // which carries no length.
    out.assign(table.size(), 0.0);
    const AttributePresence presence = read_link_attributes(graph, table, {name}, {out.data()})[0];
    // first_missing is a row index, so a value below table.size() is a link without the attribute.
    // The four BPR parameters and alpha have no default: one missing link is enough to throw.
    if (presence.first_missing < table.size())
        throw std::invalid_argument(link_text(topology, table, presence.first_missing) + " has no attribute '" + name +
                                    "' (" + argument + ")");
}

// The fixed part of every link's cost; `text` gets the terms as "0.02 * 'toll' + 0.04 * 'length'".
std::vector<double> read_fixed_cost(const CGraph& graph, const LinkTable& table,
                                    const std::vector<std::pair<std::string, double>>& terms, std::string& text) {
    std::vector<double> fixed(table.size(), 0.0), values;
    for (const auto& [name, factor] : terms) {
        // Refilled for each term, so that no value of the previous term can carry over into this
        // one.
        values.assign(table.size(), 0.0);
        const AttributePresence presence = read_link_attributes(graph, table, {name}, {values.data()})[0];
        // Unlike read_parameter, a partly present attribute is accepted: the throw is for a name
        // that no link has. A table without links passes, since there is nothing to find there.
        if (presence.present == 0 && table.size() > 0)
            throw std::invalid_argument("no link has the attribute '" + name + "' of fixed_cost");
        // With the terms 0.02 * 'toll' + 0.04 * 'length', a link of toll 100 and length 50 gets 2
        // + 2 = 4. Signs are not checked here; a negative sum is rejected later, by the cost
        // function's constructor or by link_parameter_fault.
        for (std::size_t row = 0; row < table.size(); ++row) fixed[row] += factor * values[row];
        text += (text.empty() ? "" : " + ") + exact_number_text(factor) + " * '" + name + "'";
    }
    return fixed;
}

// Throws naming the cell that takes the sum of the demand (row by row) past the largest
// double: every volume and total of the assignment sums demand.
void check_demand_total(const std::vector<double>& demand, const std::vector<NodeId>& zones) {
    // The callers have already checked that demand holds n * n cells, so with no zones the loop
    // body is not entered and the divisions by n below are never by zero.
    const std::size_t n = zones.size();
    double total = 0.0;
    for (std::size_t cell = 0; cell < demand.size(); ++cell) {
        total += demand[cell];
        // Testing the running total instead of the final one is what identifies the cell: each
        // cell may be finite on its own while the sum passes the largest double.
        if (std::isfinite(total)) continue;
        // Cells are stored row by row, origin first: with 3 zones, cell 5 is k = 5 / 3 = 1 and j =
        // 5 % 3 = 2, the demand from zones[1] to zones[2].
        const std::size_t k = cell / n, j = cell % n;
        throw std::invalid_argument("the total demand is not finite: demand[" + std::to_string(k) + ", " +
                                    std::to_string(j) + "] (from " + std::to_string(zones[k]) + " to " +
                                    std::to_string(zones[j]) + ") = " + number_text(demand[cell]) +
                                    " takes the sum past the largest double; the demand must have a finite total");
    }
}

// Reads the columns in table order and lets BprCost's constructor judge the values. `fixed_text`
// is appended to, so it must arrive empty; it is kept by the caller for later messages.
std::unique_ptr<BprCost> bpr_cost(const CGraph& graph, const Topology& topology, const LinkTable& table,
                                  const BprAttributes& attributes, std::string& fixed_text) {
    // The order of these arrays must match the first four enumerators of BprParameter, because the
    // handler below uses int(e.parameter) as an index into `names`.
    const std::string* names[] = {&attributes.free_flow_time, &attributes.capacity, &attributes.b, &attributes.power};
    const char* const arguments[] = {"free_flow_time", "capacity", "b", "power"};
    BprLinks links;
    std::vector<double>* columns[] = {&links.free_flow_time, &links.capacity, &links.b, &links.power};
    for (int p = 0; p < 4; ++p) read_parameter(graph, topology, table, *names[p], arguments[p], *columns[p]);
    links.fixed_cost = read_fixed_cost(graph, table, attributes.fixed_cost, fixed_text);
    try {
        return std::make_unique<BprCost>(std::move(links));
    } catch (const LinkParameterError& e) {
        // The cost function knows a link only by index and a parameter only by enumerator; here
        // they become the link's text and the caller's attribute name. The fixed cost is a sum of
        // terms with no single attribute, so its formula is shown, and its enumerator 4 never
        // reaches the four-entry `names`.
        const std::string what = e.parameter == BprParameter::fixed_cost
                                     ? "fixed cost " + fixed_text
                                     : std::string(parameter_name(e.parameter)) + " '" + *names[int(e.parameter)] + "'";
        throw std::invalid_argument(link_text(topology, table, e.link) + ": " + what + " " + e.fault);
    }
}

// The message of an overflow, the link described by `link_state`.
template <class LinkState>
std::string overflow_message(const AssignmentOverflow& e, LinkState link_state) {
    using Quantity = AssignmentOverflow::Quantity;
    // Built before the switch because each quantity's message mentions a link. The describing
    // function is a template argument so that both assignment classes can supply their own
    // parameter text.
    const std::string link = link_state(e.link, e.volume);
    std::string what;
    switch (e.quantity) {
        case Quantity::cost:
            what = link + " has the cost " + number_text(e.value);
            break;
        case Quantity::total_cost:
            what = "the total cost (cost x volume summed over the links) is not finite from " + link +
                   " on, whose cost x volume is " + number_text(e.value);
            break;
        // This total is summed over demand and route costs, not over links, so no link can be
        // named as the point of overflow. The link shown is the one with the largest cost, and
        // e.value is that cost.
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

}  // namespace

// The parameters are moved into the members first, so the body must read zones_ and demand_, not
// the emptied arguments. The checks run from zones to demand to costs, each relying on the ones
// before it.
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
    // Must come before LoadCells and check_demand_total: the first receives the demand as a
    // pointer without a length, the second derives rows and columns from the zone count.
    if (demand_.size() != zones_.size() * zones_.size())
        throw std::invalid_argument("the demand must have one cell per pair of zones");
    // The zones are passed twice, as the origins and as the destinations of the square demand
    // matrix.
    cells_ = std::make_unique<LoadCells>(topology_, table_, zones_, zones_, demand_.data());  // checks the demand
    check_demand_total(demand_, zones_);
    attributes_ = attributes;
    // attributes_, fixed_text_ and cost_ must be set before the loop below, since link_state_text
    // reads all three when it builds its message.
    cost_ = bpr_cost(graph, *topology_, *table_, attributes_, fixed_text_);
    // The costs at volume 0, the assignment's first: a link whose cost overflows there is
    // named with the other bad inputs, before anything is computed.
    for (std::size_t row = 0; row < cost_->size(); ++row) {
        // Parameters that are finite one by one can still overflow together: a free-flow time of
        // 1e308 and a fixed cost of 1e308 add up to 2e308, beyond the largest double of about
        // 1.8e308.
        const double c = cost_->cost(row, 0.0);
        if (!std::isfinite(c))
            throw std::invalid_argument(link_state_text(row, 0.0) + " has the cost " + number_text(c) +
                                        "; link costs must be finite numbers");
    }
}

// Describes a link by the values that determine its cost, labelled with the caller's attribute
// names instead of the internal parameter names. The fixed part appears only if fixed cost terms
// were given.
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
    return overflow_message(e, [this](std::size_t link, double volume) { return link_state_text(link, volume); });
}

NetworkAssignmentResult NetworkAssignment::run(const AssignmentOptions& options, LoadMethod method, unsigned workers,
                                               const IterationObserver& observer) const {
    // Algorithm B works on bushes built from the topology, zones and demand. It returns before the
    // loader is created, so `method`, `workers` and cells_ have no effect on this path.
    if (options.algorithm == AssignmentAlgorithm::algorithm_b) {
        NetworkAssignmentResult out;
        try {
            // The network is built inside the try block from the stored demand, and the solver
            // shares its ownership. Volumes and bushes are moved out of the local result
            // afterwards to avoid copying them.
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
    // The loader is local to this call and must outlive the solver call below, because the
    // callback holds a reference to it.
    AllOrNothingLoader loader(*cells_, method, workers);
    NetworkAssignmentResult out;
    // One all-or-nothing step: the solver supplies link costs, gets the volumes through `volume`
    // and the total cost as the return value. The unreachable figures are overwritten, not added
    // up, on each call, so the result holds those of the last load.
    const AllOrNothing load = [&](const std::vector<double>& link_cost, std::vector<double>& volume) {
        DemandLoad result = loader.load(link_cost.data());
        volume = std::move(result.volume);
        out.unreachable_pairs = result.unreachable_pairs;
        out.unreachable_demand = result.unreachable_demand;
        return result.total_cost;
    };
    try {
        // Only the `assignment` member is replaced here; the unreachable figures that the callback
        // wrote into `out` stay.
        out.assignment = assign_equilibrium(*cost_, load, options, observer);
    } catch (const AssignmentOverflow& e) {
        throw std::invalid_argument(overflow_text(e));
    }
    return out;
}

namespace {

std::string class_text(const std::string& name) { return "class '" + name + "'"; }

// Prefixes the message of std::invalid_argument thrown by `check` with `prefix` ("class 'truck': ").
template <class Check>
void with_prefix(const std::string& prefix, Check check) {
    // Lets helpers that know nothing of classes report errors in a class's name. Other exception
    // types pass through unchanged.
    try {
        check();
    } catch (const std::invalid_argument& e) {
        // The bare rethrow keeps the original exception object and its type; with a prefix, a
        // derived type is replaced by a plain std::invalid_argument.
        if (prefix.empty()) throw;
        throw std::invalid_argument(prefix + e.what());
    }
}

// Throws naming the first link whose value is negative, NaN or infinite.
void check_link_volumes(const Topology& topology, const LinkTable& table, const std::vector<double>& values,
                        const std::string& what) {
    // The condition is written as a negation so that NaN fails too: NaN >= 0.0 is false. Rows are
    // looked up in the link table for the message, so the callers make sure first that there is
    // one value per link.
    for (std::size_t row = 0; row < values.size(); ++row)
        if (!(values[row] >= 0.0 && std::isfinite(values[row])))
            throw std::invalid_argument(what + " of " + link_text(topology, table, row) + " is " +
                                        number_text(values[row]) + "; it must be finite and non-negative");
}

}  // namespace

// Validates in dependency order: zones, then each class's demand and pce, the shared volume-delay
// function, the per-class link data, the preload and the select-link sets. The starting costs come
// last because they combine the volume-delay function, fixed costs, preload and start volumes.
ClassNetworkAssignment::ClassNetworkAssignment(const CGraph& graph, std::shared_ptr<const Topology> topology,
                                               std::shared_ptr<const LinkTable> table, std::vector<NodeId> zones,
                                               ClassesInput input, const BprAttributes& attributes)
    : topology_(std::move(topology)),
      table_(std::move(table)),
      zones_(std::move(zones)),
      input_(std::move(input)),
      attributes_(attributes) {
    const Topology& g = *topology_;
    const LinkTable& t = *table_;
    const std::size_t links = t.size();
    std::unordered_set<NodeId> listed;
    for (const NodeId z : zones_) {
        if (!graph.is_registered(z))
            throw std::invalid_argument("zone " + std::to_string(z) + " is not a node of the graph");
        if (!listed.insert(z).second)
            throw std::invalid_argument("zone " + std::to_string(z) + " is listed twice in zones");
    }
    if (input_.classes.empty()) throw std::invalid_argument("classes must list at least one class");
    // Messages name the class, unless it stands for the caller's one demand.
    const auto who = [&](const ClassInput& c) { return input_.demand_only ? std::string() : class_text(c.name) + ": "; };
    std::unordered_set<std::string> names;
    for (const ClassInput& c : input_.classes) {
        if (c.name.empty()) throw std::invalid_argument("a class name must not be empty");
        if (!names.insert(c.name).second)
            throw std::invalid_argument(class_text(c.name) + " is listed twice in classes");
        if (c.demand.size() != zones_.size() * zones_.size())
            throw std::invalid_argument(class_text(c.name) + ": the demand must have one cell per pair of zones");
        // Both checks need the size test above, as they take the cells as a pointer or divide by
        // the zone count. Their messages do not know the class, which the prefix adds.
        with_prefix(who(c), [&] {
            check_demand(c.demand.data(), zones_, zones_);
            check_demand_total(c.demand, zones_);
        });
        // Comparing with > 0.0 rejects NaN along with zero and negative values; isfinite then
        // rejects infinity.
        if (!(c.pce > 0.0 && std::isfinite(c.pce)))
            throw std::invalid_argument(class_text(c.name) + ": pce must be a finite number > 0, got " +
                                        exact_number_text(c.pce));
    }

    // The volume-delay function, without a fixed part: each class adds its own.
    std::string common_text;
    std::vector<double> common_fixed;
    if (input_.vdf == VolumeDelay::bpr) {
        // Built with the common fixed cost so that BprCost's constructor checks it, even if every
        // class turns out to bring its own terms.
        std::unique_ptr<BprCost> bpr = bpr_cost(graph, g, t, attributes_, common_text);  // checks the common part
        // A copy, since links() gives const access only. Its fixed cost is saved and then zeroed,
        // which leaves time_ with the travel time alone; otherwise the common part would be
        // counted again when a class adds its fixed cost.
        BprLinks plain = bpr->links();
        common_fixed = plain.fixed_cost;
        plain.fixed_cost.assign(links, 0.0);
        time_ = std::make_unique<BprCost>(std::move(plain));
    } else {
        ConicalLinks conical;
        read_parameter(graph, g, t, attributes_.free_flow_time, "free_flow_time", conical.free_flow_time);
        read_parameter(graph, g, t, attributes_.capacity, "capacity", conical.capacity);
        read_parameter(graph, g, t, input_.alpha, "alpha", conical.alpha);
        common_fixed = read_fixed_cost(graph, t, attributes_.fixed_cost, common_text);
        conical.fixed_cost = common_fixed;
        // Indexed by BprParameter, hence six entries with alpha last. b and power are not read for
        // the conical function, and the fixed cost is described by its terms, so those slots are
        // null.
        const std::string* names_of[] = {&attributes_.free_flow_time, &attributes_.capacity, nullptr, nullptr,
                                         nullptr, &input_.alpha};
        try {
            // Constructed just to validate the parameters together with the common fixed cost,
            // then discarded. The function that is kept is built below, after the fixed cost has
            // been zeroed.
            ConicalCost check(conical);
        } catch (const LinkParameterError& e) {
            const std::string what = e.parameter == BprParameter::fixed_cost
                                         ? "fixed cost " + common_text
                                         : std::string(parameter_name(e.parameter)) + " '" +
                                               *names_of[int(e.parameter)] + "'";
            throw std::invalid_argument(link_text(g, t, e.link) + ": " + what + " " + e.fault);
        }
        conical.fixed_cost.assign(links, 0.0);
        time_ = std::make_unique<ConicalCost>(std::move(conical));
    }

    common_fixed_ = common_fixed;
    // One entry per class, in class order. An entry left empty means that the class has no closed
    // links, which is what the tests below and in run look for.
    closed_.resize(input_.classes.size());
    for (std::size_t k = 0; k < input_.classes.size(); ++k) {
        const ClassInput& c = input_.classes[k];
        TrafficClass tc;
        tc.pce = c.pce;
        // A class's own terms replace the common fixed cost; they are not added to it. A class
        // without terms takes the common values, which were checked above.
        if (c.fixed_cost) {
            std::string text;
            with_prefix(who(c), [&] { tc.fixed_cost = read_fixed_cost(graph, t, *c.fixed_cost, text); });
            for (std::size_t row = 0; row < links; ++row) {
                // These sums do not pass through a cost function's constructor, so the range is
                // checked here: zero is allowed, while a factor of -0.02 on a toll of 5 gives -0.1
                // and is refused.
                const std::string fault = link_parameter_fault(tc.fixed_cost[row], false);
                if (!fault.empty())
                    throw std::invalid_argument(class_text(c.name) + ": " + link_text(g, t, row) + ": fixed cost " +
                                                text + " " + fault);
            }
        } else {
            tc.fixed_cost = common_fixed;
        }
        if (!c.closed.empty()) {
            std::vector<double> values(links, 0.0);
            const AttributePresence presence = read_link_attributes(graph, t, {c.closed}, {values.data()})[0];
            if (presence.present == 0)
                throw std::invalid_argument(class_text(c.name) + ": no link has the attribute '" + c.closed +
                                            "' of its closed links");
            closed_[k].assign(links, 0);
            // Any nonzero value closes the link, negative ones included; the flag is not a
            // threshold. The values start at 0.0, which stands for open.
            for (std::size_t row = 0; row < links; ++row) closed_[k][row] = values[row] != 0.0;
        }
        if (!c.start.empty()) {
            const std::string start_text = input_.demand_only ? "the initial_volume" : who(c) + "the start volume";
            // The length must be right before check_link_volumes and the closed-link loop, which
            // index the start volumes and the table by the same row.
            if (c.start.size() != links)
                throw std::invalid_argument(start_text + " must have one value per link (" + std::to_string(links) +
                                            "), not " + std::to_string(c.start.size()));
            check_link_volumes(g, t, c.start, start_text);
            // A start volume on a closed link would contradict the searches in run, which never
            // take that link for this class, so only 0 is accepted there.
            if (!closed_[k].empty())
                for (std::size_t row = 0; row < links; ++row)
                    if (closed_[k][row] && c.start[row] != 0.0)
                        throw std::invalid_argument(who(c) + "the start volume of " +
                                                    link_text(g, t, row) + " is " + number_text(c.start[row]) +
                                                    ", but the link is closed to the class");
            tc.start = c.start;
        }
        // Appended in input order, so one index k addresses the same class in classes_, closed_,
        // input_.classes and the loaders of run.
        classes_.push_back(std::move(tc));
    }

    // The attribute takes precedence if both forms of preload are set. With neither, preload_
    // stays empty, and the starting volumes below begin at zero.
    if (input_.preload_attribute) {
        preload_.assign(links, 0.0);
        const AttributePresence presence =
            read_link_attributes(graph, t, {*input_.preload_attribute}, {preload_.data()})[0];
        if (presence.present == 0 && links > 0)
            throw std::invalid_argument("no link has the attribute '" + *input_.preload_attribute + "' of preload");
        check_link_volumes(g, t, preload_, "the preload '" + *input_.preload_attribute + "'");
    } else if (input_.preload) {
        preload_ = *input_.preload;
        if (preload_.size() != links)
            throw std::invalid_argument("the preload must have one value per link (" + std::to_string(links) +
                                        "), not " + std::to_string(preload_.size()));
        check_link_volumes(g, t, preload_, "the preload");
    }

    if (!input_.select_links.empty()) {
        // The start and end node of each row, fetched once so that every pair of every set can be
        // found by binary search instead of a scan.
        std::vector<NodeId> starts(links), ends(links);
        link_ends(g, t, starts.data(), ends.data());
        for (const auto& [name, pairs] : input_.select_links) {
            std::vector<std::uint8_t> in_set(links, 0);
            for (const auto& [a, b] : pairs) {
                // Rows ascend by (start, end).
                std::size_t lo = 0, hi = links;
                // Finds the first row not below (a, b). With the rows (1,2), (1,3), (2,1), (3,1)
                // and the pair (2,1): mid = 2 is not below, so hi = 2; mid = 1 is below, so lo =
                // 2, and the search ends at row 2.
                while (lo < hi) {
                    const std::size_t mid = (lo + hi) / 2;
                    if (starts[mid] < a || (starts[mid] == a && ends[mid] < b)) lo = mid + 1;
                    else hi = mid;
                }
                // Testing lo == links first keeps the array reads in range when the pair sorts
                // after the last row. An empty table ends here too.
                if (lo == links || starts[lo] != a || ends[lo] != b)
                    throw std::invalid_argument("select_links['" + name + "']: " + link_text(a, b) +
                                                " is not a link of the graph");
                // Setting a flag makes a pair that is repeated within a set harmless.
                in_set[lo] = 1;
            }
            selection_.sets.push_back(std::move(in_set));
        }
        // Start volumes are plain link totals, while the selected volumes and demand come out of
        // the loads, so given volumes would have no split by set to begin with.
        for (std::size_t k = 0; k < classes_.size(); ++k)
            if (!classes_[k].start.empty())
                throw std::invalid_argument(who(input_.classes[k]) +
                                            "a select-link analysis starts from the free-flow load, not from given "
                                            "volumes");
    }

    // The starting costs, the assignment's first: a link whose cost overflows there is named
    // with the other bad inputs.
    std::vector<double> volume(preload_.empty() ? std::vector<double>(links, 0.0) : preload_);
    // Volumes are combined in the units of the volume-delay function, each class weighted by its
    // pce: a preload of 100 and a class with pce 2 and start volume 30 give 100 + 2 * 30 = 160.
    // The preload itself is not weighted.
    for (std::size_t k = 0; k < classes_.size(); ++k)
        if (!classes_[k].start.empty())
            for (std::size_t row = 0; row < links; ++row) volume[row] += classes_[k].pce * classes_[k].start[row];
    for (std::size_t row = 0; row < links; ++row)
        for (const TrafficClass& c : classes_) {
            // The travel time is common to the classes but the fixed part is not, so the sum can
            // overflow for one class and stay finite for another.
            const double cost = time_->time(row, volume[row]) + c.fixed_cost[row];
            if (!std::isfinite(cost))
                throw std::invalid_argument(link_state_text(row, volume[row]) + " has the cost " + number_text(cost) +
                                            "; link costs must be finite numbers");
        }
}

// The volume is the combined one of the classes. No fixed cost is listed, since it differs by
// class and time_ holds zeros for it.
std::string ClassNetworkAssignment::link_state_text(std::size_t link, double volume) const {
    std::string text = link_text(*topology_, *table_, link) + " at the volume " + number_text(volume) + " (";
    if (input_.vdf == VolumeDelay::bpr) {
        // The static_cast relies on the constructor having chosen the type of time_ by the same
        // input_.vdf. A further volume-delay function needs a branch in both places.
        const BprLinks& p = static_cast<const BprCost&>(*time_).links();
        text += attributes_.free_flow_time + " = " + number_text(p.free_flow_time[link]) + ", " +
                attributes_.capacity + " = " + number_text(p.capacity[link]) + ", " + attributes_.b + " = " +
                number_text(p.b[link]) + ", " + attributes_.power + " = " + number_text(p.power[link]);
    } else {
        const ConicalLinks& p = static_cast<const ConicalCost&>(*time_).links();
        text += attributes_.free_flow_time + " = " + number_text(p.free_flow_time[link]) + ", " +
                attributes_.capacity + " = " + number_text(p.capacity[link]) + ", " + input_.alpha + " = " +
                number_text(p.alpha[link]);
    }
    return text + ")";
}

ClassNetworkResult ClassNetworkAssignment::run(const AssignmentOptions& options, LoadMethod method, unsigned workers,
                                               const IterationObserver& observer) const {
    const std::size_t m = classes_.size();
    if (!selection_.sets.empty() && method != LoadMethod::dijkstra)
        throw std::invalid_argument("a select-link analysis needs the Dijkstra method");
    const std::size_t links = table_->size(), cells = zones_.size() * zones_.size();
    // Size of the extra values that accompany a class's load: per set, one volume per link and one
    // demand per cell. For 2 sets, 5 links and 3 zones that is 2 * (5 + 9) = 28; it is 0 without
    // select links.
    const std::size_t carried = selection_.sets.size() * (links + cells);
    std::vector<std::unique_ptr<AllOrNothingLoader>> loaders;
    for (std::size_t k = 0; k < m; ++k) {
        // Each class needs its own loader because its demand differs. The first one is created
        // before the others, which take part in its order through share_order.
        loaders.push_back(std::make_unique<AllOrNothingLoader>(
            LoadCells(topology_, table_, zones_, zones_, input_.classes[k].demand.data()), method, workers));
        if (k > 0) loaders[k]->share_order(*loaders[0]);
    }
    ClassNetworkResult out;
    out.unreachable_pairs.assign(m, 0);
    out.unreachable_demand.assign(m, 0.0);
    // Declared outside the callback so that its storage is reused between loads, and so that the
    // pointer taken from it stays valid during the load.
    std::vector<double> closed_cost;
    const ClassAllOrNothing load = [&](std::size_t k, const std::vector<double>& link_cost,
                                       std::vector<double>& volume, std::vector<double>& carry) {
        const double* cost = link_cost.data();
        if (!closed_[k].empty()) {
            // A closed link is one the class's searches never take.
            closed_cost = link_cost;
            // The costs are changed in a copy: link_cost belongs to the solver and other uses of
            // it must still see the real cost of a closed link.
            for (std::size_t row = 0; row < closed_cost.size(); ++row)
                if (closed_[k][row]) closed_cost[row] = unreachable;
            cost = closed_cost.data();
        }
        DemandLoad result = loaders[k]->load(cost, {}, selection_.sets.empty() ? nullptr : &selection_);
        volume = std::move(result.volume);
        // Packs each set as its link volumes followed by its demand cells. With 5 links and 9
        // cells, set 1 starts at 14 and its demand at 19. The copies go through a raw pointer and
        // do not resize, so `carry` must already have the `carried` entries announced to
        // assign_classes.
        for (std::size_t q = 0; q < selection_.sets.size(); ++q) {
            double* into = carry.data() + q * (links + cells);
            std::copy_n(result.selected_volume.data() + q * links, links, into);
            std::copy_n(result.selected_demand.data() + q * cells, cells, into + links);
        }
        // Overwritten at each load of class k, so the result keeps the figures of that class's
        // last load.
        out.unreachable_pairs[k] = result.unreachable_pairs;
        out.unreachable_demand[k] = result.unreachable_demand;
        return result.total_cost;
    };
    try {
        // The solver calls `load` with a class index and that class's link costs. `carried` tells
        // it how many extra values the callback writes, in the layout used above.
        out.assignment = assign_classes(*time_, classes_, preload_, load, options, observer, carried);
    } catch (const AssignmentOverflow& e) {
        throw std::invalid_argument(
            overflow_message(e, [this](std::size_t link, double volume) { return link_state_text(link, volume); }));
    }
    return out;
}

}  // namespace nodeweave
