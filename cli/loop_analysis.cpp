#include "cli/loop_analysis.h"

#include <cmath>

#include "platform/extended.h"

namespace rfim::cli {

namespace {

constexpr double kTolerance = 1e-12;

struct Point {
    double H;
    double M;
    bool ascending;
};

// The field where the straight line through two points of opposite M meets M = 0.
double zeroOfM(const Point& a, const Point& b) {
    const Extended t = -Extended(a.M) / (Extended(b.M) - a.M);
    return static_cast<double>(a.H + (Extended(b.H) - a.H) * t);
}

// M where a branch passes H = 0, by the straight line between the steps on either side.
std::optional<double> remanence(const LoopBranch& b) {
    for (std::size_t k = 0; k < b.H.size(); ++k) {
        if (b.H[k] == 0.0) {
            return b.M[k];
        }
        if (k + 1 < b.H.size() && b.H[k + 1] != 0.0 && (b.H[k] < 0.0) != (b.H[k + 1] < 0.0)) {
            const Extended t = -Extended(b.H[k]) / (Extended(b.H[k + 1]) - b.H[k]);
            return static_cast<double>(b.M[k] + (Extended(b.M[k + 1]) - b.M[k]) * t);
        }
    }
    return std::nullopt;
}

}  // namespace

LoopAnalysis analyseLoop(const RecordedLoop& loop) {
    std::vector<Point> path;
    for (std::size_t k = 0; k < loop.down.M.size(); ++k) {
        path.push_back({loop.down.H[k], loop.down.M[k], false});
    }
    for (std::size_t k = 0; k < loop.up.M.size(); ++k) {
        path.push_back({loop.up.H[k], loop.up.M[k], true});
    }

    LoopAnalysis a;
    // A crossing lies between the last non-zero M and the next non-zero M of the other sign;
    // steps with M exactly 0 between them are passed over.
    const Point* lastNonZero = nullptr;
    bool zerosSince = false;
    for (const Point& p : path) {
        if (p.M == 0.0) {
            zerosSince = lastNonZero != nullptr;
            continue;
        }
        if (lastNonZero != nullptr && (lastNonZero->M < 0.0) != (p.M < 0.0)) {
            (p.ascending ? a.crossingsUp : a.crossingsDown).push_back(zeroOfM(*lastNonZero, p));
            a.flags.zeroAtCrossing |= zerosSince;
            a.flags.crossingAtTurn |= lastNonZero->ascending != p.ascending;
        }
        lastNonZero = &p;
        zerosSince = false;
    }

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

    a.remanenceDown = remanence(loop.down);
    a.remanenceUp = remanence(loop.up);
    if (!loop.down.M.empty()) {
        a.bottomM = loop.down.M.back();
    }
    if (!loop.up.M.empty()) {
        a.topM = loop.up.M.back();
    }
    // A loop that never comes back up counts as open; one that never goes down as unsaturated.
    a.flags.loopOpen =
        !a.topM || path.empty() || std::fabs(Extended(*a.topM) - path.front().M) > kTolerance;
    a.flags.bottomNotSaturated = !a.bottomM || *a.bottomM > -1.0 + kTolerance;

    if (!path.empty()) {
        // The trapezoids under each segment, the closing one from the last point to the first.
        Extended sum = 0;
        for (std::size_t k = 0; k < path.size(); ++k) {
            const Point& p = path[k];
            const Point& q = path[(k + 1) % path.size()];
            sum += (Extended(p.H) - q.H) * (Extended(p.M) + q.M);
        }
        a.area = static_cast<double>(sum / 2);
    }
    return a;
}

}  // namespace rfim::cli
