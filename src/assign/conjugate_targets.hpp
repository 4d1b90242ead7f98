#pragma once
// Targets of the Frank-Wolfe family. Each iteration moves the volumes x toward a target s by
// a step in [0, 1]; s is a convex combination of all-or-nothing loads, so every step stays
// feasible.
//   Frank-Wolfe:   s = y, the all-or-nothing load at the costs of x.
//   conjugate:     s = a s1 + (1 - a) y, with s - x conjugate to the last direction.
//   bi-conjugate:  s = b0 y + b1 s1 + b2 s2, with s - x conjugate to the last two directions.
// s1, s2 are the last two targets; conjugate means with respect to the Hessian of the
// objective at x, the diagonal of link cost derivatives (Mitradjieva and Lindberg, 2013).
#include <vector>

namespace nodeweave {

enum class TargetKind { frank_wolfe, conjugate, biconjugate };

class ConjugateTargets {
public:
    // depth: how many earlier targets a direction may be conjugate to (0 Frank-Wolfe,
    // 1 conjugate, 2 bi-conjugate).
    explicit ConjugateTargets(int depth);

    // Writes the target into `s` (resized) from the volumes x, the all-or-nothing load y and the
    // Hessian diagonal at x. Falls back to fewer conjugate directions when the weights are not
    // a safe convex combination; returns the kind used.
    // With classes (`pce` not empty), x, y and s hold one block of hessian.size() links per
    // class, and a link's volume is the sum over classes of pce x its class volume: the
    // Hessian is then t'(volume) pce_c pce_d between the classes' entries of a link, and a
    // direction's length in it sums the PCE-weighted class parts per link first. Entries past
    // the classes' links are combined with the same weights and take no part in the Hessian.
    TargetKind choose(const std::vector<double>& x, const std::vector<double>& y,
                      const std::vector<double>& hessian, std::vector<double>& s,
                      const std::vector<double>& pce = {});

    // The Frank-Wolfe target, used when a conjugate target does not descend.
    TargetKind frank_wolfe(const std::vector<double>& y, std::vector<double>& s);

    // Records the target just stepped toward (its storage is taken; `s` is left as scratch).
    // A full step lands on the target, so the history starts over.
    void stepped(std::vector<double>& s, TargetKind kind, double step);

private:
    int depth_;
    int known_ = 0;  // earlier targets in s1_, s2_
    std::vector<double> s1_, s2_;
};

}  // namespace nodeweave
