#include "cli/loop_recorder.h"

#include <algorithm>

namespace rfim::cli {

void LoopRecorder::stepDone(Branch branch, int step, double H, double M, int flips,
                            const LatticeState& state, const LatticePlane& spins, int n) {
    double enhancedSum = 0.0;
    double normalSum = 0.0;
    int enhancedCount = 0;
    int normalCount = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            if (state.ExchangeConst(i, j) != 1.0) {
                enhancedSum += spins(i, j);
                ++enhancedCount;
            } else {
                normalSum += spins(i, j);
                ++normalCount;
            }
        }
    }
    LoopPoint point{branch, step, H, M, flips, std::nullopt, std::nullopt};
    if (enhancedCount > 0) {
        point.MEnhanced = enhancedSum / enhancedCount;
    }
    if (normalCount > 0) {
        point.MNormal = normalSum / normalCount;
    }
    points_.push_back(point);
}

int LoopRecorder::steps(Branch branch) const {
    return static_cast<int>(std::count_if(points_.begin(), points_.end(),
                                          [&](const LoopPoint& p) { return p.branch == branch; }));
}

const char* branchName(Branch branch) {
    return branch == Branch::Descending ? "down" : "up";
}

}  // namespace rfim::cli
