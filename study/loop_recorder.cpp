#include "study/loop_recorder.h"

namespace rfim::cli {

void LoopRecorder::stepDone(const StepReport& report) {
    const StepSpinSums& sums = report.sums;
    LoopPoint point{.branch = report.branch,
                    .step = report.step,
                    .H = report.H,
                    .M = report.M,
                    .flips = report.flips,
                    .MEnhanced = std::nullopt,
                    .MNormal = std::nullopt,
                    .cycle = report.cycle,
                    .segment = report.segment};
    if (sums.enhancedSites > 0) {
        point.MEnhanced = sums.enhanced / sums.enhancedSites;
    }
    if (sums.normalSites > 0) {
        point.MNormal = sums.normal / sums.normalSites;
    }
    ++(report.branch == Branch::Descending ? down_ : up_);
    analyser_.add(point.H, point.M, report.branch == Branch::Ascending);
    if (cycles_.empty() || cycles_.back().cycle != report.cycle) {
        cycles_.emplace_back();
        cycles_.back().cycle = report.cycle;
    }
    CycleRecord& cycle = cycles_.back();
    ++(report.branch == Branch::Descending ? cycle.down : cycle.up);
    cycle.analyser.add(point.H, point.M, report.branch == Branch::Ascending);
    if (sink_ != nullptr) {
        sink_->point(point);
    } else {
        points_.push_back(point);
    }
}

void LoopRecorder::runMeasured(const RunMeasurements& measured) {
    measured_ = measured;
    if (!cycles_.empty()) {
        cycles_.back().measured = measured;
    }
    if (cycleHandler_) {
        cycleHandler_();
    }
}

void LoopRecorder::segmentDone(const SegmentReport& report) {
    segments_.push_back({.segment = report.segment,
                         .branch = report.branch,
                         .steps = report.steps,
                         .H = report.H,
                         .M = report.M});
}

void LoopRecorder::clear() {
    points_.clear();
    cycles_.clear();
    segments_.clear();
    analyser_ = LoopAnalyser();
    measured_ = {};
    down_ = up_ = 0;
    if (sink_ != nullptr) {
        sink_->runStarts();
    }
}

const char* branchName(Branch branch) {
    return branch == Branch::Descending ? "down" : "up";
}

}  // namespace rfim::cli
