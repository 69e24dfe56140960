#include "study/loop_analysis.h"

#include <cmath>

#include "platform/extended.h"

namespace rfim::cli {

namespace {

constexpr double Tolerance = 1e-12;

}  // namespace

void LoopAnalyser::add(double H, double M, bool ascending) {
    const Point p{H, M, ascending};
    // A crossing lies between the last non-zero M and the next non-zero M of the other sign;
    // steps with M exactly 0 between them are passed over.
    if (M == 0.0) {
        zerosSince_ = lastNonZero_.has_value();
    } else {
        if (lastNonZero_ && (lastNonZero_->M < 0.0) != (M < 0.0)) {
            const Point& q = *lastNonZero_;
            const Extended t = -Extended(q.M) / (Extended(M) - q.M);
            const auto zero = static_cast<double>(q.H + (Extended(H) - q.H) * t);
            (ascending ? a_.crossingsUp : a_.crossingsDown).push_back(zero);
            a_.flags.zeroAtCrossing |= zerosSince_;
            a_.flags.crossingAtTurn |= q.ascending != ascending;
        }
        lastNonZero_ = p;
        zerosSince_ = false;
    }

    // M where the branch passes H = 0, by the straight line between the steps on either side.
    BranchEnd& branch = ascending ? up_ : down_;
    if (!branch.remanence) {
        const std::optional<Point>& q = branch.last;
        if (q && H != 0.0 && (q->H < 0.0) != (H < 0.0)) {
            const Extended t = -Extended(q->H) / (Extended(H) - q->H);
            branch.remanence = static_cast<double>(q->M + (Extended(M) - q->M) * t);
        } else if (H == 0.0) {
            branch.remanence = M;
        }
    }
    branch.last = p;

    // The trapezoid under the segment from the previous point.
    if (last_) {
        area_ += (Extended(last_->H) - H) * (Extended(last_->M) + M);
    } else {
        first_ = p;
    }
    last_ = p;
}

LoopAnalysis LoopAnalyser::result() const {
    LoopAnalysis a = a_;
    a.flags.noCrossingDown = a.crossingsDown.empty();
    a.flags.noCrossingUp = a.crossingsUp.empty();
    if (!a.crossingsDown.empty()) {
        a.crossingDown = a.crossingsDown.back();
    }
    if (!a.crossingsUp.empty()) {
        a.crossingUp = a.crossingsUp.back();
    }
    if (a.crossingDown && a.crossingUp) {
        a.centre = static_cast<double>((Extended(*a.crossingDown) + *a.crossingUp) / 2);
        a.halfWidth = static_cast<double>((Extended(*a.crossingUp) - *a.crossingDown) / 2);
    }

    a.remanenceDown = down_.remanence;
    a.remanenceUp = up_.remanence;
    if (down_.last) {
        a.bottomM = down_.last->M;
    }
    if (up_.last) {
        a.topM = up_.last->M;
    }
    // A loop that never comes back up counts as open; one that never goes down as unsaturated.
    a.flags.loopOpen = !a.topM || !first_ || std::fabs(Extended(*a.topM) - first_->M) > Tolerance;
    a.flags.bottomNotSaturated = !a.bottomM || *a.bottomM > -1.0 + Tolerance;

    if (first_) {
        // With the closing trapezoid, from the last point to the first.
        const Extended sum =
            area_ + (Extended(last_->H) - first_->H) * (Extended(last_->M) + first_->M);
        a.area = static_cast<double>(sum / 2);
    }
    return a;
}

LoopAnalysis analyseLoop(const RecordedLoop& loop) {
    LoopAnalyser analyser;
    for (std::size_t k = 0; k < loop.down.M.size(); ++k) {
        analyser.add(loop.down.H[k], loop.down.M[k], false);
    }
    for (std::size_t k = 0; k < loop.up.M.size(); ++k) {
        analyser.add(loop.up.H[k], loop.up.M[k], true);
    }
    return analyser.result();
}

}  // namespace rfim::cli
