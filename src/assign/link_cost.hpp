#pragma once
// Link cost functions of the equilibrium assignment. The assignment sees a cost function only
// through LinkCostFunction: per link, the travel time at a volume, the fixed part of the
// generalized cost, the derivative and the exact integral of the cost. A further volume-delay
// function is one more class of this interface.
//
// BPR: for a link with volume v:
//   travel time       t(v) = fft * (1 + b * (v / cap) ^ power)
//   generalized cost  c(v) = t(v) + fixed          (fixed: e.g. toll and length, weighted)
// The Beckmann objective is the sum over links of the integral of c from 0 to v:
//   fft * (v + b * cap / (power + 1) * (v / cap) ^ (power + 1)) + fixed * v.
// Its gradient is the link cost, so its minimum is the user equilibrium on generalized cost;
// this is the objective the TNTP collection publishes (travel time alone where fixed is 0).
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace nodeweave {

// Link parameters, one entry per link in link-table order.
struct BprLinks {
    std::vector<double> free_flow_time;
    std::vector<double> capacity;
    std::vector<double> b;
    std::vector<double> power;
    std::vector<double> fixed_cost;  // weighted sum of the fixed cost attributes; 0.0 if none
};

enum class BprParameter { free_flow_time, capacity, b, power, fixed_cost };

// A link parameter out of range, e.g. "link 1: capacity must be positive, got 0". The parts
// are kept so that a caller can name the link and the parameter in its own terms.
class LinkParameterError : public std::invalid_argument {
public:
    LinkParameterError(std::size_t link, BprParameter parameter, const std::string& fault);
    std::size_t link;
    BprParameter parameter;
    std::string fault;  // "must be positive, got 0"
};

// The parameter's name in messages: "free-flow time", "capacity", "b", "power", "fixed cost".
const char* parameter_name(BprParameter parameter);

class LinkCostFunction {
public:
    virtual ~LinkCostFunction() = default;

    // Number of links.
    virtual std::size_t size() const = 0;
    // Per link; a negative volume (rounding) counts as 0.
    virtual double time(std::size_t link, double volume) const = 0;
    // The part of the generalized cost that does not depend on the volume.
    virtual double fixed_cost(std::size_t link) const = 0;
    double cost(std::size_t link, double volume) const { return time(link, volume) + fixed_cost(link); }
    // d cost / d volume.
    virtual double derivative(std::size_t link, double volume) const = 0;
    // Integral of the cost from 0 to volume.
    virtual double integral(std::size_t link, double volume) const = 0;

    // Over all links; `volume` has one entry per link, `out` is resized.
    void times(const std::vector<double>& volume, std::vector<double>& out) const;
    void costs(const std::vector<double>& volume, std::vector<double>& out) const;
    void derivatives(const std::vector<double>& volume, std::vector<double>& out) const;
    // The Beckmann objective: the sum of the integrals.
    double objective(const std::vector<double>& volume) const;
};

class BprCost final : public LinkCostFunction {
public:
    // Throws std::invalid_argument when the arrays differ in length, or LinkParameterError
    // naming the first link (by index) whose parameter is NaN or infinite, whose capacity is
    // not positive, or whose free-flow time, b, power or fixed cost is negative.
    explicit BprCost(BprLinks links);

    const BprLinks& links() const { return links_; }

    std::size_t size() const override { return links_.capacity.size(); }
    double time(std::size_t link, double volume) const override;
    double fixed_cost(std::size_t link) const override { return links_.fixed_cost[link]; }
    // +inf at volume 0 when 0 < power < 1.
    double derivative(std::size_t link, double volume) const override;
    double integral(std::size_t link, double volume) const override;

private:
    BprLinks links_;
};

}  // namespace nodeweave
