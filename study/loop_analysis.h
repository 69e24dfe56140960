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
// written, with what --help says of them; a new measurement or flag is one row here.
struct LoopValueName {
    std::string_view name;
    std::optional<double> LoopAnalysis::*value;
    // The help's label and text, its lines broken where the help breaks them; none where the
    // value is described with the one before it.
    std::string_view helpLabel = {};
    std::string_view help = {};
};
struct LoopFlagName {
    std::string_view name;
    bool LoopFlags::*flag;
    bool validity;  // false for an information flag
    std::string_view helpLabel = {};
    std::string_view help = {};
};
inline constexpr std::array<LoopValueName, 9> LoopValueNames{{
    {.name = "loop.crossingDown",
     .value = &LoopAnalysis::crossingDown,
     .helpLabel = "loop.crossingDown, ...Up",
     .help = "the field of the last crossing of M = 0 on each branch, on the\n"
             "straight line from the last non-zero M to the next of the\n"
             "other sign (steps with M exactly 0 between are passed over)"},
    {.name = "loop.crossingUp", .value = &LoopAnalysis::crossingUp},
    {.name = "loop.centre",
     .value = &LoopAnalysis::centre,
     .helpLabel = "loop.centre",
     .help = "(crossingDown + crossingUp) / 2"},
    {.name = "loop.halfWidth",
     .value = &LoopAnalysis::halfWidth,
     .helpLabel = "loop.halfWidth",
     .help = "(crossingUp - crossingDown) / 2"},
    {.name = "loop.remanenceDown",
     .value = &LoopAnalysis::remanenceDown,
     .helpLabel = "loop.remanenceDown, ...Up",
     .help = "M at H = 0 on each branch, on the straight line between steps"},
    {.name = "loop.remanenceUp", .value = &LoopAnalysis::remanenceUp},
    {.name = "loop.bottomM",
     .value = &LoopAnalysis::bottomM,
     .helpLabel = "loop.bottomM, loop.topM",
     .help = "M at the last descending and at the last ascending step"},
    {.name = "loop.topM", .value = &LoopAnalysis::topM},
    {.name = "loop.area",
     .value = &LoopAnalysis::area,
     .helpLabel = "loop.area",
     .help = "the area enclosed by the recorded path, closed by the straight\n"
             "segment from its last point to its first"},
}};
inline constexpr std::array<LoopFlagName, 6> LoopFlagNames{{
    {.name = "noCrossingDown",
     .flag = &LoopFlags::noCrossingDown,
     .validity = true,
     .helpLabel = "noCrossingDown, ...Up",
     .help = "a branch never crosses M = 0: centre and half-width undefined"},
    {.name = "noCrossingUp", .flag = &LoopFlags::noCrossingUp, .validity = true},
    {.name = "zeroAtCrossing",
     .flag = &LoopFlags::zeroAtCrossing,
     .validity = true,
     .helpLabel = "zeroAtCrossing",
     .help = "M is exactly 0 at a step next to a crossing"},
    {.name = "crossingAtTurn",
     .flag = &LoopFlags::crossingAtTurn,
     .validity = true,
     .helpLabel = "crossingAtTurn",
     .help = "a crossing between the branches (counted as ascending)"},
    {.name = "loopOpen",
     .flag = &LoopFlags::loopOpen,
     .validity = false,
     .helpLabel = "loopOpen (information)",
     .help = "loop.topM differs from M at the first step by more than 1e-12"},
    {.name = "bottomNotSaturated",
     .flag = &LoopFlags::bottomNotSaturated,
     .validity = false,
     .helpLabel = "bottomNotSaturated (inf.)",
     .help = "loop.bottomM is above -1 + 1e-12"},
}};

}  // namespace rfim::cli
