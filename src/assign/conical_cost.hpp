#pragma once
// The conical volume-delay function (Spiess 1990). For a link with volume v and x = v / cap:
//   travel time  t(v) = fft * (2 + sqrt(alpha^2 (1 - x)^2 + beta^2) - alpha (1 - x) - beta),
//   beta = (2 alpha - 1) / (2 alpha - 2),  alpha > 1,
// so t(0) = fft, t(cap) = 2 fft, and, unlike BPR, the time rises with a finite slope at every
// volume, growing like alpha at large x. With w = 1 - x and S(w) = sqrt(alpha^2 w^2 + beta^2),
// the integral of the time from 0 to v is
//   fft * cap * ((2 - beta) x - alpha (x - x^2 / 2) + G(1) - G(1 - x)),
//   G(w) = w S(w) / 2 + beta^2 / (2 alpha) * asinh(alpha w / beta).
#include <vector>

#include "assign/link_cost.hpp"

namespace nodeweave {

// Link parameters, one entry per link in link-table order.
struct ConicalLinks {
    std::vector<double> free_flow_time;
    std::vector<double> capacity;
    std::vector<double> alpha;
    std::vector<double> fixed_cost;  // as BprLinks::fixed_cost
};

class ConicalCost final : public LinkCostLoops<ConicalCost> {
public:
    // Throws std::invalid_argument when the arrays differ in length, or LinkParameterError
    // naming the first link whose parameter is NaN or infinite, whose capacity is not
    // positive, whose alpha is not above 1, or whose free-flow time or fixed cost is negative.
    explicit ConicalCost(ConicalLinks links);

    const ConicalLinks& links() const { return links_; }

    std::size_t size() const override { return links_.capacity.size(); }
    double time(std::size_t link, double volume) const override;
    double fixed_cost(std::size_t link) const override { return links_.fixed_cost[link]; }
    double derivative(std::size_t link, double volume) const override;
    double integral(std::size_t link, double volume) const override;

private:
    ConicalLinks links_;
    std::vector<double> beta_;
};

extern template class LinkCostLoops<ConicalCost>;

}  // namespace nodeweave
