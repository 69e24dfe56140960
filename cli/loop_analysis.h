// What the batch tool measures on a recorded hysteresis loop beside the form's outputs: every
// crossing of M = 0, the loop's centre and half-width, remanences, the magnetisation at the
// bottom and top, the enclosed area, and flags for loops whose measurements need care.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/extended.h"

namespace rfim::cli {

// One branch of a loop as recorded: the field and magnetisation of each step, in step order.
struct LoopBranch {
    std::vector<double> H;
    std::vector<double> M;
};

struct RecordedLoop {
    LoopBranch down;  // from the initial field to the minimum field
    LoopBranch up;    // from the minimum field back up
};

// Validity flags mark measurements that are undefined or rest on a doubtful crossing;
// information flags mark loops that are as the parameters make them, expected at the defaults.
struct LoopFlags {
    bool noCrossingDown = false;      // the descending branch never crosses M = 0
    bool noCrossingUp = false;        // the ascending branch never crosses M = 0
    bool zeroAtCrossing = false;      // M is exactly 0 at a step next to a crossing
    bool crossingAtTurn = false;      // a crossing lies between the two branches
    bool loopOpen = false;            // M at the top differs from M at the first step by > 1e-12
    bool bottomNotSaturated = false;  // M at the bottom is above -1 + 1e-12
};

struct LoopAnalysis {
    // Fields where M crosses 0, in step order. A crossing between the last descending step
    // and the first ascending step belongs to the ascending branch.
    std::vector<double> crossingsDown;
    std::vector<double> crossingsUp;
    std::optional<double> crossingDown;  // the last crossing of each branch
    std::optional<double> crossingUp;
    std::optional<double> centre;         // (crossingDown + crossingUp) / 2
    std::optional<double> halfWidth;      // (crossingUp - crossingDown) / 2
    std::optional<double> remanenceDown;  // M at H = 0 on each branch
    std::optional<double> remanenceUp;
    std::optional<double> bottomM;  // M at the last descending step
    std::optional<double> topM;     // M at the last ascending step
    // Enclosed by the recorded path closed from the last point to the first, positive for a
    // loop run down along its upper side; nothing for a loop without points.
    std::optional<double> area;
    LoopFlags flags;
};

// The analysis made point by point as a Run makes its steps, so that a loop need not be kept:
// the descending branch's points, then the ascending branch's, each in step order.
class LoopAnalyser {
public:
    void add(double H, double M, bool ascending);
    LoopAnalysis result() const;

private:
    struct Point {
        double H;
        double M;
        bool ascending;
    };
    struct BranchEnd {
        std::optional<Point> last;
        std::optional<double> remanence;
    };

    LoopAnalysis a_;
    std::optional<Point> first_;
    std::optional<Point> last_;
    std::optional<Point> lastNonZero_;
    bool zerosSince_ = false;
    BranchEnd down_;
    BranchEnd up_;
    Extended area_ = 0;  // twice the area, as the sum of the trapezoids so far
};

LoopAnalysis analyseLoop(const RecordedLoop& loop);

// The measured values and flags under the names the results use, in the order they are
// written; a new measurement or flag is one row here.
struct LoopValueName {
    std::string_view name;
    std::optional<double> LoopAnalysis::*value;
};
struct LoopFlagName {
    std::string_view name;
    bool LoopFlags::*flag;
    bool validity;  // false for an information flag
};
inline constexpr std::array<LoopValueName, 9> LoopValueNames{{
    {"loop.crossingDown", &LoopAnalysis::crossingDown},
    {"loop.crossingUp", &LoopAnalysis::crossingUp},
    {"loop.centre", &LoopAnalysis::centre},
    {"loop.halfWidth", &LoopAnalysis::halfWidth},
    {"loop.remanenceDown", &LoopAnalysis::remanenceDown},
    {"loop.remanenceUp", &LoopAnalysis::remanenceUp},
    {"loop.bottomM", &LoopAnalysis::bottomM},
    {"loop.topM", &LoopAnalysis::topM},
    {"loop.area", &LoopAnalysis::area},
}};
inline constexpr std::array<LoopFlagName, 6> LoopFlagNames{{
    {"noCrossingDown", &LoopFlags::noCrossingDown, true},
    {"noCrossingUp", &LoopFlags::noCrossingUp, true},
    {"zeroAtCrossing", &LoopFlags::zeroAtCrossing, true},
    {"crossingAtTurn", &LoopFlags::crossingAtTurn, true},
    {"loopOpen", &LoopFlags::loopOpen, false},
    {"bottomNotSaturated", &LoopFlags::bottomNotSaturated, false},
}};

}  // namespace rfim::cli
