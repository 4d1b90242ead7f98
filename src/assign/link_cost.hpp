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
#include <cmath>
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

// The parameters of the link cost functions (alpha: the conical function's).
enum class BprParameter { free_flow_time, capacity, b, power, fixed_cost, alpha };

// A link parameter out of range, e.g. "link 1: capacity must be positive, got 0". The parts
// are kept so that a caller can name the link and the parameter in its own terms.
class LinkParameterError : public std::invalid_argument {
public:
    LinkParameterError(std::size_t link, BprParameter parameter, const std::string& fault);
    std::size_t link;
    BprParameter parameter;
    std::string fault;  // "must be positive, got 0"
};

// The parameter's name in messages: "free-flow time", "capacity", "b", "power", "fixed cost",
// "alpha".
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
    virtual void times(const std::vector<double>& volume, std::vector<double>& out) const = 0;
    virtual void costs(const std::vector<double>& volume, std::vector<double>& out) const = 0;
    virtual void derivatives(const std::vector<double>& volume, std::vector<double>& out) const = 0;
    // The Beckmann objective: the sum of the integrals.
    virtual double objective(const std::vector<double>& volume) const = 0;

    // The objective along volume + step * direction, summed over the links whose direction is
    // not 0, in link order: its derivative in the step (sum of cost * direction), its second
    // derivative (sum of derivative * direction^2) and the rounding level of the first (sum of
    // |cost * direction|).
    struct Slope {
        double value = 0.0;
        double curvature = 0.0;
        double scale = 0.0;
    };
    virtual Slope slope(const std::vector<double>& volume, const std::vector<double>& direction,
                        double step) const = 0;
};

// The loops over all links of a cost function class `Function` (final, derived from this), with
// every per-link call bound at compile time: the assignment calls a cost function once per
// loop, never once per link.
template <class Function>
class LinkCostLoops : public LinkCostFunction {
public:
    void times(const std::vector<double>& volume, std::vector<double>& out) const override {
        const Function& f = self();
        out.resize(f.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = f.time(i, volume[i]);
    }
    void costs(const std::vector<double>& volume, std::vector<double>& out) const override {
        const Function& f = self();
        out.resize(f.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = f.time(i, volume[i]) + f.fixed_cost(i);
    }
    void derivatives(const std::vector<double>& volume, std::vector<double>& out) const override {
        const Function& f = self();
        out.resize(f.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = f.derivative(i, volume[i]);
    }
    double objective(const std::vector<double>& volume) const override {
        const Function& f = self();
        double sum = 0.0;
        for (std::size_t i = 0; i < f.size(); ++i) sum += f.integral(i, volume[i]);
        return sum;
    }
    Slope slope(const std::vector<double>& x, const std::vector<double>& d, double step) const override {
        const Function& f = self();
        Slope s;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (d[i] == 0.0) continue;
            const double v = x[i] + step * d[i];
            const double term = (f.time(i, v) + f.fixed_cost(i)) * d[i];
            s.value += term;
            s.scale += std::fabs(term);
            s.curvature += f.derivative(i, v) * d[i] * d[i];
        }
        return s;
    }

private:
    const Function& self() const { return static_cast<const Function&>(*this); }
};

class BprCost final : public LinkCostLoops<BprCost> {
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

extern template class LinkCostLoops<BprCost>;  // instantiated beside BprCost's definitions

// Empty when a link parameter is valid (finite; positive if `positive`, else >= 0), else what
// is wrong with it: "must be positive, got 0".
std::string link_parameter_fault(double x, bool positive);

}  // namespace nodeweave
