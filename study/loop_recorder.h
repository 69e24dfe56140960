// Records the hysteresis loop of a Run step by step, with the magnetisation of the enhanced
// sites (J != 1) and of the J = 1 sites apart, and what the Run measured.
#pragma once

#include <functional>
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
    int cycle = 1;    // the training cycle of the step, from 1
    int segment = 0;  // the segment of a field history, from 0
};

// One training cycle of a Run: its steps per branch, the analysis of its loop and what the Run
// measured at its end.
struct CycleRecord {
    int cycle = 1;
    int down = 0;
    int up = 0;
    LoopAnalyser analyser;
    RunMeasurements measured;
};

// The end of one segment of a field history.
struct SegmentEnd {
    int segment = 0;  // from 0
    Branch branch = Branch::Descending;
    int steps = 0;
    double H = 0;  // the field of its last step
    double M = 0;  // M after its last step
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
    void runMeasured(const RunMeasurements& measured) override;
    void segmentDone(const SegmentReport& report) override;

    // Called once a cycle has been measured, before the next one starts.
    void setCycleHandler(std::function<void()> handler) { cycleHandler_ = std::move(handler); }
    // Per training cycle of the latest Run, in order (one for a plain Run).
    const std::vector<CycleRecord>& cycles() const { return cycles_; }
    // Per segment of the latest Run or history, in order.
    const std::vector<SegmentEnd>& segments() const { return segments_; }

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
    std::vector<CycleRecord> cycles_;
    std::vector<SegmentEnd> segments_;
    std::function<void()> cycleHandler_;
    int down_ = 0;
    int up_ = 0;
};

const char* branchName(Branch branch);

}  // namespace rfim::cli
