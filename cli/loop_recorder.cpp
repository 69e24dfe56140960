#include "cli/loop_recorder.h"

#include <algorithm>

namespace rfim::cli {

void LoopRecorder::stepDone(const StepReport& report) {
    const StepSpinSums& sums = report.sums;
    LoopPoint point{.branch = report.branch,
                    .step = report.step,
                    .H = report.H,
                    .M = report.M,
                    .flips = report.flips,
                    .MEnhanced = std::nullopt,
                    .MNormal = std::nullopt};
    if (sums.enhancedSites > 0) {
        point.MEnhanced = sums.enhanced / sums.enhancedSites;
    }
    if (sums.normalSites > 0) {
        point.MNormal = sums.normal / sums.normalSites;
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
