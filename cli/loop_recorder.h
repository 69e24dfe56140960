// Records the hysteresis loop of a Run step by step, with the magnetisation of the enhanced
// sites (J != 1) and of the J = 1 sites apart.
#pragma once

#include <optional>
#include <vector>

#include "hysteresis/run_hysteresis.h"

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

class LoopRecorder final : public RunObserver {
public:
    void stepDone(const StepReport& report) override;

    void clear() { points_.clear(); }
    const std::vector<LoopPoint>& points() const { return points_; }
    int steps(Branch branch) const;

private:
    std::vector<LoopPoint> points_;
};

const char* branchName(Branch branch);

}  // namespace rfim::cli
