// Records the hysteresis loop of a Run step by step, with the magnetisation of the enhanced
// sites (J != 1) and of the J = 1 sites apart, and what the Run measured.
#pragma once

#include <optional>
#include <vector>

#include "hysteresis/run_hysteresis.h"
#include "study/loop_analysis.h"

namespace rfim::cli {

struct LoopPoint {
    Branch branch;
    int step;  // from 1 within its branch
    double H;
    double M;
    int flips;
    std::optional<double> MEnhanced;  // nothing where the class has no site
    std::optional<double> MNormal;
};

// Where the points of a Run go as they come, instead of being kept: the start of each Run
// (the loop recorded is the latest Run's), then one point per step.
class LoopSink {
public:
    virtual ~LoopSink() = default;
    virtual void runStarts() = 0;
    virtual void point(const LoopPoint& p) = 0;
};

class LoopRecorder final : public RunObserver {
public:
    void stepDone(const StepReport& report) override;
    void runMeasured(const RunMeasurements& measured) override { measured_ = measured; }

    // Points go to sink and are not kept; none keeps them in points().
    void setSink(LoopSink* sink) { sink_ = sink; }
    void clear();
    const std::vector<LoopPoint>& points() const { return points_; }
    int steps(Branch branch) const { return branch == Branch::Descending ? down_ : up_; }
    // The analysis of the latest Run's loop, made as its points came, kept or not.
    LoopAnalysis analysis() const { return analyser_.result(); }
    // The measurements of the latest Run; none found until a Run has ended without an error.
    const RunMeasurements& measured() const { return measured_; }

private:
    std::vector<LoopPoint> points_;
    LoopAnalyser analyser_;
    LoopSink* sink_ = nullptr;
    RunMeasurements measured_;
    int down_ = 0;
    int up_ = 0;
};

const char* branchName(Branch branch);

}  // namespace rfim::cli
