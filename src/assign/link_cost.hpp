#pragma once
// BPR link cost of the equilibrium assignment. For a link with volume v:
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

class BprCost {
public:
    // Throws std::invalid_argument when the arrays differ in length, or LinkParameterError
    // naming the first link (by index) whose parameter is NaN or infinite, whose capacity is
    // not positive, or whose free-flow time, b, power or fixed cost is negative.
    explicit BprCost(BprLinks links);

    std::size_t size() const { return links_.capacity.size(); }
    const BprLinks& links() const { return links_; }

    // Per link; a negative volume (rounding) counts as 0.
    double time(std::size_t link, double volume) const;
    double cost(std::size_t link, double volume) const { return time(link, volume) + links_.fixed_cost[link]; }
    // d cost / d volume; +inf at volume 0 when 0 < power < 1.
    double derivative(std::size_t link, double volume) const;
    // Integral of the cost from 0 to volume.
    double integral(std::size_t link, double volume) const;

    // Over all links; `volume` has one entry per link, `out` is resized.
    void times(const std::vector<double>& volume, std::vector<double>& out) const;
    void costs(const std::vector<double>& volume, std::vector<double>& out) const;
    void derivatives(const std::vector<double>& volume, std::vector<double>& out) const;
    double objective(const std::vector<double>& volume) const;

private:
    BprLinks links_;
};

}  // namespace nodeweave
