#include "assign/conjugate_targets.hpp"

#include <cassert>
#include <cmath>

namespace nodeweave {

namespace {

// A new target keeps at least this weight on the all-or-nothing load: a target made almost
// entirely of earlier targets gives a direction whose slope is close to zero. (On SiouxFalls,
// Anaheim and ChicagoSketch every bound from 1e-3 down to 0 gives the same iterations; 1e-2
// already costs iterations.)
constexpr double min_load_weight = 1e-3;

// The two earlier directions count as independent when their Gram determinant is above this
// share of the product of their squared lengths (in the Hessian's metric).
constexpr double min_independence = 1e-10;

}  // namespace

ConjugateTargets::ConjugateTargets(int depth) : depth_(depth) { assert(depth >= 0 && depth <= 2); }

TargetKind ConjugateTargets::frank_wolfe(const std::vector<double>& y, std::vector<double>& s) {
    s = y;
    return TargetKind::frank_wolfe;
}

TargetKind ConjugateTargets::choose(const std::vector<double>& x, const std::vector<double>& y,
                                    const std::vector<double>& hessian, std::vector<double>& s,
                                    const std::vector<double>& pce) {
    const int usable = known_ < depth_ ? known_ : depth_;
    if (usable == 0) return frank_wolfe(y, s);
    const std::size_t n = hessian.size();
    assert(x.size() == y.size() && s1_.size() == x.size());
    assert(x.size() >= n * (pce.empty() ? 1 : pce.size()));  // further entries: carried along, no Hessian
    // With e1 = s1 - x, e2 = s2 - x and g = y - x, the direction g + nu e1 + mu e2 is conjugate
    // to e1 and e2 when (nu, mu) solves the 2 x 2 Gram system below. Its target is
    // (y + nu s1 + mu s2) / (1 + nu + mu): a convex combination when nu, mu >= 0. e1 is parallel
    // to the last direction and e2 lies in the span of the last two (x moved along them), so this
    // is exact conjugacy to both at the current Hessian.
    double g11 = 0.0, g12 = 0.0, g22 = 0.0, r1 = 0.0, r2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double h = hessian[i];
        if (h == 0.0) continue;
        double e1 = 0.0, g = 0.0;
        if (pce.empty()) {
            e1 = s1_[i] - x[i];
            g = y[i] - x[i];
        } else {
            for (std::size_t c = 0, k = i; c < pce.size(); ++c, k += n) {
                e1 += pce[c] * (s1_[k] - x[k]);
                g += pce[c] * (y[k] - x[k]);
            }
        }
        g11 += h * e1 * e1;
        r1 += h * e1 * g;
        if (usable == 2) {
            double e2 = 0.0;
            if (pce.empty())
                e2 = s2_[i] - x[i];
            else
                for (std::size_t c = 0, k = i; c < pce.size(); ++c, k += n) e2 += pce[c] * (s2_[k] - x[k]);
            g12 += h * e1 * e2;
            g22 += h * e2 * e2;
            r2 += h * e2 * g;
        }
    }
    s.resize(x.size());
    if (usable == 2) {
        const double det = g11 * g22 - g12 * g12;
        if (std::isfinite(det) && det > min_independence * g11 * g22) {
            const double nu = (r2 * g12 - r1 * g22) / det;
            const double mu = (r1 * g12 - r2 * g11) / det;
            const double w0 = 1.0 / (1.0 + nu + mu);
            if (nu >= 0.0 && mu >= 0.0 && w0 >= min_load_weight) {
                const double w1 = nu * w0, w2 = mu * w0;
                for (std::size_t i = 0; i < x.size(); ++i) s[i] = w0 * y[i] + w1 * s1_[i] + w2 * s2_[i];
                return TargetKind::biconjugate;
            }
        }
    }
    if (std::isfinite(g11) && std::isfinite(r1) && g11 > 0.0) {
        double nu = -r1 / g11;
        if (nu > 0.0) {
            // Weight a = nu / (1 + nu) on s1, at most 1 - min_load_weight.
            const double max_nu = (1.0 - min_load_weight) / min_load_weight;
            if (nu > max_nu) nu = max_nu;
            const double w0 = 1.0 / (1.0 + nu), w1 = nu * w0;
            for (std::size_t i = 0; i < x.size(); ++i) s[i] = w0 * y[i] + w1 * s1_[i];
            return TargetKind::conjugate;
        }
    }
    return frank_wolfe(y, s);
}

void ConjugateTargets::stepped(std::vector<double>& s, TargetKind kind, double step) {
    if (depth_ == 0) return;
    if (step >= 1.0) {
        known_ = 0;
        return;
    }
    s2_.swap(s1_);
    s1_.swap(s);
    // A Frank-Wolfe step starts the conjugate sequence over from its own target.
    known_ = kind == TargetKind::frank_wolfe ? 1 : 2;
}

}  // namespace nodeweave
