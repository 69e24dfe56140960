// The pieces of a study: loop analysis of scripted loops, ensemble statistics, the values of a
// scanned parameter and the gnuplot scripts of the pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/gnuplot_plot.h"
#include "study/gnuplot_script.h"
#include "study/loop_analysis.h"
#include "study/scan_values.h"
#include "study/statistics.h"

namespace fs = std::filesystem;
using namespace rfim::cli;

namespace {

using Points = std::vector<std::pair<double, double>>;  // H, M per step

// Builds a LoopBranch with its H and M values in two parallel vectors, keeping the step order of
// the pairs. An empty list gives an empty branch, which is how the "no ascending step" case below
// is scripted.
LoopBranch branch(const Points& points) {
    LoopBranch b;
    for (const auto& [H, M] : points) {
        b.H.push_back(H);
        b.M.push_back(M);
    }
    return b;
}

// Reads each flag through the member pointer in LoopFlagNames and joins the names of the raised
// ones with single spaces, in table order. No raised flag gives "", and loopOpen with
// bottomNotSaturated gives "loopOpen bottomNotSaturated", which is the form the cases below are
// written in.
std::string flagText(const LoopFlags& f) {
    std::string text;
    for (const LoopFlagName& name : LoopFlagNames) {
        if (f.*name.flag) {
            text += std::string(text.empty() ? "" : " ") + std::string(name.name);
        }
    }
    return text;
}

// A short name so that the optional fields of the case table read as none where a value is
// undefined.
constexpr std::nullopt_t none = std::nullopt;

// One scripted loop, a descending and an ascending branch, with every value analyseLoop is
// expected to give for it. The values are sums and halves of powers of two, so they are exact in a
// double and can be compared with EXPECT_EQ.
struct LoopCase {
    const char* name;
    Points down;
    Points up;
    std::vector<double> crossingsDown;
    std::vector<double> crossingsUp;
    std::optional<double> centre;
    std::optional<double> halfWidth;
    std::optional<double> remanenceDown;
    std::optional<double> remanenceUp;
    std::optional<double> bottomM;
    std::optional<double> topM;
    double area;
    const char* flags;  // the raised flags by name, in table order
};

// In the first case the descending M goes from 0.75 at H = 0.5 to -0.25 at H = -0.5, so linear
// interpolation puts the crossing at -0.25; the ascending crossing is at 0.25 in the same way.
// That gives centre 0 and half-width 0.25. The M at H = 0 is 0.25 going down and -0.25 going up,
// and the trapezoid area between the branches is 0.25 + 0.5 + 0.25 = 1.
TEST(LoopAnalysis, ScriptedLoops) {
    const std::vector<LoopCase> cases = {
        {.name = "straddles H = 0, crossings and remanences between steps",
         .down = {{1.5, 1}, {0.5, 0.75}, {-0.5, -0.25}, {-1.5, -1}},
         .up = {{-1.5, -1}, {-0.5, -0.75}, {0.5, 0.25}, {1.5, 1}},
         .crossingsDown = {-0.25},
         .crossingsUp = {0.25},
         .centre = 0,
         .halfWidth = 0.25,
         .remanenceDown = 0.25,
         .remanenceUp = -0.25,
         .bottomM = -1,
         .topM = 1,
         .area = 1,
         .flags = ""},
        {.name = "wholly at negative H",
         .down = {{0, 1}, {-1, 1}, {-2, 0.5}, {-3, -0.5}, {-4, -1}},
         .up = {{-4, -1}, {-3, -1}, {-2, -0.5}, {-1, 0.5}, {0, 1}},
         .crossingsDown = {-2.5},
         .crossingsUp = {-1.5},
         .centre = -2,
         .halfWidth = 0.5,
         .remanenceDown = 1,
         .remanenceUp = 1,
         .bottomM = -1,
         .topM = 1,
         .area = 2,
         .flags = ""},
        {.name = "wholly at positive H",
         .down = {{4, 1}, {3, 1}, {2, 0.5}, {1, -0.5}, {0, -1}},
         .up = {{0, -1}, {1, -1}, {2, -0.5}, {3, 0.5}, {4, 1}},
         .crossingsDown = {1.5},
         .crossingsUp = {2.5},
         .centre = 2,
         .halfWidth = 0.5,
         .remanenceDown = -1,
         .remanenceUp = -1,
         .bottomM = -1,
         .topM = 1,
         .area = 2,
         .flags = ""},
        {.name = "M exactly 0 at one step descending and two ascending",
         .down = {{2, 1}, {1, 0.5}, {0, 0}, {-1, -0.5}, {-2, -1}},
         .up = {{-2, -1}, {-1, 0}, {0, 0}, {1, 1}, {2, 1}},
         .crossingsDown = {0},
         .crossingsUp = {-0.5},
         .centre = -0.25,
         .halfWidth = -0.25,
         .remanenceDown = 0,
         .remanenceUp = 0,
         .bottomM = -1,
         .topM = 1,
         .area = -1,
         .flags = "zeroAtCrossing"},
        {.name = "zeros spanning the turn",
         .down = {{2, 1}, {1, 1}, {0, 0.5}, {-1, 0}, {-2, 0}},
         .up = {{-2, 0}, {-1, -0.5}, {0, -1}, {1, 1}, {2, 1}},
         .crossingsDown = {},
         .crossingsUp = {-0.5, 0.5},
         .centre = none,
         .halfWidth = none,
         .remanenceDown = 0.5,
         .remanenceUp = -1,
         .bottomM = 0,
         .topM = 1,
         .area = 2,
         .flags = "noCrossingDown zeroAtCrossing crossingAtTurn bottomNotSaturated"},
        {.name = "a crossing right at the turn, no zeros",
         .down = {{2, 1}, {1, 1}, {0, 0.5}, {-1, 0.25}, {-2, 0.25}},
         .up = {{-2, -0.25}, {-1, -1}, {0, -1}, {1, 1}, {2, 1}},
         .crossingsDown = {},
         .crossingsUp = {-2, 0.5},
         .centre = none,
         .halfWidth = none,
         .remanenceDown = 0.5,
         .remanenceUp = -1,
         .bottomM = 0.25,
         .topM = 1,
         .area = 3,
         .flags = "noCrossingDown crossingAtTurn bottomNotSaturated"},
        {.name = "a touch of 0 that turns back",
         .down = {{2, 1}, {1, 0.5}, {0, 0}, {-1, 0.5}, {-2, 0.5}},
         .up = {{-2, 0.5}, {-1, 0.5}, {0, 0.75}, {1, 1}, {2, 1}},
         .crossingsDown = {},
         .crossingsUp = {},
         .centre = none,
         .halfWidth = none,
         .remanenceDown = 0,
         .remanenceUp = 0.75,
         .bottomM = 0.5,
         .topM = 1,
         .area = -1.25,
         .flags = "noCrossingDown noCrossingUp bottomNotSaturated"},
        {.name = "open and unsaturated, as at the defaults",
         .down = {{1.5, 1}, {0.5, 0.75}, {-0.5, -0.25}, {-1.5, -0.75}},
         .up = {{-1.5, -0.75}, {-0.5, -0.75}, {0.5, 0.25}, {1.5, 0.875}},
         .crossingsDown = {-0.25},
         .crossingsUp = {0.25},
         .centre = 0,
         .halfWidth = 0.25,
         .remanenceDown = 0.25,
         .remanenceUp = -0.25,
         .bottomM = -0.75,
         .topM = 0.875,
         .area = 1.0625,
         .flags = "loopOpen bottomNotSaturated"},
        {.name = "several crossings on each branch: the last counts",
         .down = {{1.5, 1}, {0.5, -1}, {-0.5, 1}, {-1.5, -1}},
         .up = {{-1.5, -1}, {-0.5, 1}, {0.5, -1}, {1.5, 1}},
         .crossingsDown = {1, 0, -1},
         .crossingsUp = {-1, 0, 1},
         .centre = 0,
         .halfWidth = 1,
         .remanenceDown = 0,
         .remanenceUp = 0,
         .bottomM = -1,
         .topM = 1,
         .area = 0,
         .flags = ""},
        {.name = "no ascending step",
         .down = {{1.5, 1}, {0.5, 0.5}, {-0.5, -0.5}, {-1.5, -1}},
         .up = {},
         .crossingsDown = {0},
         .crossingsUp = {},
         .centre = none,
         .halfWidth = none,
         .remanenceDown = 0,
         .remanenceUp = none,
         .bottomM = -1,
         .topM = none,
         .area = 0,
         .flags = "noCrossingUp loopOpen"},
    };
    // The cases also show that the half-width is the last ascending crossing less the last
    // descending one, halved, and that it can be negative. In the exact-zero case the zeros at H =
    // -1 and 0 going up give -0.5, so the half-width is (-0.5 - 0) / 2 = -0.25.
    for (const LoopCase& c : cases) {
        // Labels any failure with the case's name, since every case runs inside this one test.
        SCOPED_TRACE(c.name);
        // The descending branch goes first, the ascending one second.
        const LoopAnalysis a = analyseLoop({branch(c.down), branch(c.up)});
        EXPECT_EQ(a.crossingsDown, c.crossingsDown);
        EXPECT_EQ(a.crossingsUp, c.crossingsUp);
        EXPECT_EQ(a.centre, c.centre);
        EXPECT_EQ(a.halfWidth, c.halfWidth);
        EXPECT_EQ(a.remanenceDown, c.remanenceDown);
        EXPECT_EQ(a.remanenceUp, c.remanenceUp);
        EXPECT_EQ(a.bottomM, c.bottomM);
        EXPECT_EQ(a.topM, c.topM);
        EXPECT_EQ(a.area, c.area);
        // Every raised flag is compared at once, as one text in table order.
        EXPECT_EQ(flagText(a.flags), c.flags);
        // The single crossingDown must equal the last of the descending crossings. With several
        // crossings, -1 is the value for the case with crossings 1, 0 and -1. A case with no
        // crossing is not checked here.
        if (!c.crossingsDown.empty()) {
            EXPECT_EQ(a.crossingDown, c.crossingsDown.back());
        }
    }
}

// A two-step loop whose ends miss ±1 by half of 1e-12 raises no flag, while a miss of 2e-12 does.
// The tolerance therefore lies between those two figures. A top that passes 1 raises loopOpen but
// not bottomNotSaturated.
TEST(LoopAnalysis, InformationFlagsAtTheirTolerance) {
    struct Case {
        double top;
        double bottom;
        const char* flags;
    };
    const Case cases[] = {
        {1.0, -1.0, ""},
        {1.0 - 0.5e-12, -1.0 + 0.5e-12, ""},
        {1.0 - 2e-12, -1.0 + 2e-12, "loopOpen bottomNotSaturated"},
        {1.0 + 2e-12, -1.0, "loopOpen"},
    };
    for (const Case& c : cases) {
        // Traces by the expected flags; the first two cases share the empty text.
        SCOPED_TRACE(c.flags);
        const LoopAnalysis a =
            analyseLoop({branch({{1, 1}, {-1, c.bottom}}), branch({{-1, c.bottom}, {1, c.top}})});
        EXPECT_EQ(flagText(a.flags), c.flags);
    }
}

// The value names and the flag names go into one list, so a flag may not share a name with a value
// either.
TEST(LoopAnalysis, EveryValueAndFlagHasItsOwnName) {
    std::vector<std::string_view> names;
    for (const LoopValueName& v : LoopValueNames) {
        names.push_back(v.name);
    }
    for (const LoopFlagName& f : LoopFlagNames) {
        names.push_back(f.name);
    }
    // Each pair is compared once, j starting after k.
    for (std::size_t k = 0; k < names.size(); ++k) {
        for (std::size_t j = k + 1; j < names.size(); ++j) {
            EXPECT_NE(names[k], names[j]);
        }
    }
}

// Gives the exact bits of a present value. An absent value maps to one fixed constant, so two
// absent values compare equal under EXPECT_EQ.
std::uint64_t bits(std::optional<double> x) {
    return x ? std::bit_cast<std::uint64_t>(*x) : 0x7ff8dead00000000ULL;
}

// The last case needs a sum wider than a double. In a double, 1e16 + 1 rounds back to 1e16 because
// the spacing there is 2, so the sum would come to 0 and not to 1. The spread of 1e16, 1 and -1e16
// about 1/3 is close to the square root of 2e32 / 2, which is 1e16.
TEST(Statistics, MeanSdStandardErrorAndCounts) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> values;
        std::size_t defined;
        std::optional<double> mean;
        std::optional<double> sd;
        std::optional<double> standardError;
    };
    const std::vector<Case> cases = {
        {"nothing added", {}, 0, none, none, none},
        {"only undefined values", {none, none}, 0, none, none, none},
        {"one value has no spread", {2.5, none}, 1, 2.5, none, none},
        {"undefined values are left out", {1, none, 2, 3}, 3, 2, 1, 1 / std::sqrt(3.0)},
        {"sum carried wider than a double",
         {1e16, 1, -1e16},
         3,
         1.0 / 3,
         1e16,
         1e16 / std::sqrt(3.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Statistic s;
        for (const auto& v : c.values) {
            s.add(v);
        }
        // With two or more defined values the spread needs the second pass, so asking for it
        // earlier must throw. With fewer, the spread is expected to be none and the call is not
        // made here.
        if (c.defined >= 2) {
            EXPECT_THROW(s.sd(), std::logic_error) << "spread before the second pass";
        }
        // The second pass gives the same values in the same order, undefined ones included.
        for (const auto& v : c.values) {
            s.addAgain(v);
        }
        // total counts every value added, the undefined ones too, while defined counts only the
        // present ones.
        EXPECT_EQ(s.total(), c.values.size());
        EXPECT_EQ(s.defined(), c.defined);
        EXPECT_EQ(s.mean(), c.mean);
        // An ASSERT here stops the case before an empty optional is dereferenced below.
        ASSERT_EQ(s.sd().has_value(), c.sd.has_value());
        ASSERT_EQ(s.standardError().has_value(), c.standardError.has_value());
        if (c.sd) {
            // EXPECT_DOUBLE_EQ allows a few units in the last place, unlike the bit-for-bit test
            // that follows.
            EXPECT_DOUBLE_EQ(*s.sd(), *c.sd);
            EXPECT_DOUBLE_EQ(*s.standardError(), *c.standardError);
        }
    }
}

// The sums kept while the values come give, bit for bit, the figures of the values held whole:
// the mean of their sum in extended precision and the squares about that unrounded mean, both
// in the order of the values. Merged parts of an ensemble rest on this order alone.
TEST(Statistics, SumsInTwoPassesGiveTheFiguresOfTheValuesHeldWhole) {
    // Values of very different sizes, so that any other order or width of summation would show.
    std::vector<std::optional<double>> values;
    // A 64-bit linear congruential step, wrapping modulo 2^64, from a fixed seed, so every run
    // sees the same values.
    std::uint64_t state = 7;
    for (int k = 0; k < 200; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits scaled by 2^-53 give a number in [0, 1). The scale 2^((k % 40) - 20)
        // then puts the value below 2^-20 at k = 0 and below 2^19 at k = 39.
        const double x = std::ldexp(static_cast<double>(state >> 11), -53 + (k % 40) - 20);
        // Each k with k % 7 == 3 (3, 10, ..., 199) gives an undefined value, which is 29 of the
        // 200, leaving 171 defined. Odd k are negated, so some defined values are negative.
        values.push_back(k % 7 == 3 ? std::nullopt : std::optional<double>(k % 2 ? -x : x));
    }
    // The reference adds the values in long double and in their order. The count is a long double
    // so that the mean comes from a long-double division.
    long double sum = 0;
    long double count = 0;
    for (const auto& x : values) {
        if (x) {
            sum += *x;
            count += 1;
        }
    }
    // The mean stays unrounded in long double, and the squares are taken about it.
    const long double mean = sum / count;
    long double squares = 0;
    for (const auto& x : values) {
        if (x) {
            squares += (*x - mean) * (*x - mean);
        }
    }
    // A sample deviation, dividing by the defined count less one.
    const long double sd = std::sqrt(squares / (count - 1));

    // The values of x and y and the flag are added interleaved for each item. The second pass
    // gives y before x, so addAgain must find its statistic by name and not by its position.
    StatisticsTable table;
    for (const auto& x : values) {
        table.add("x", x);
        table.addFlag("negative", x && *x < 0);
        table.add("y", x ? std::optional<double>(*x * 3) : std::nullopt);
    }
    for (const auto& x : values) {
        table.addAgain("y", x ? std::optional<double>(*x * 3) : std::nullopt);
        table.addAgain("x", x);
    }
    // Only x and y are values; the flag is kept apart, and x, added first, comes first.
    ASSERT_EQ(table.values().size(), 2u);
    const Statistic& s = table.values()[0].statistic;
    EXPECT_EQ(table.values()[0].name, "x");
    EXPECT_EQ(s.total(), values.size());
    EXPECT_EQ(s.defined(), static_cast<std::size_t>(count));
    // The long-double figures, rounded once to double, must match the table's figures bit for bit.
    EXPECT_EQ(bits(s.mean()), bits(static_cast<double>(mean)));
    EXPECT_EQ(bits(s.sd()), bits(static_cast<double>(sd)));
    // The standard error is the deviation over the square root of the defined count.
    EXPECT_EQ(bits(s.standardError()), bits(static_cast<double>(sd / std::sqrt(count))));
    ASSERT_EQ(table.flags().size(), 1u);
    // Some defined values are negative (odd k), so the count is above zero. The total counts all
    // 200 calls, the undefined ones included.
    EXPECT_GT(table.flags()[0].count, 0u);
    EXPECT_EQ(table.flags()[0].total, values.size());

    // A second-pass value for a name never added in the first pass is refused.
    EXPECT_THROW(table.addAgain("z", 1.0), std::invalid_argument);
    // One value in each pass is complete, so a further second-pass value is one more than the
    // first pass had.
    Statistic one;
    one.add(1.0);
    one.addAgain(1.0);
    EXPECT_THROW(one.addAgain(1.0), std::logic_error) << "more values in the second pass";
}

TEST(ScanValues, RangesListsAndSingleTexts) {
    struct Case {
        const char* text;
        std::vector<std::string> values;
    };
    const std::vector<Case> cases = {
        {"0:0.1:0.02", {"0", "0.02", "0.04", "0.06", "0.08", "0.1"}},
        {"1:0:-0.25", {"1", "0.75", "0.5", "0.25", "0"}},
        {"-3:-1:0.5", {"-3", "-2.5", "-2", "-1.5", "-1"}},
        {"2.50:3:0.25", {"2.5", "2.75", "3"}},
        {"1e-3:3e-3:1E-3", {"0.001", "0.002", "0.003"}},
        {"10:50:20", {"10", "30", "50"}},
        {"-0.5:0.5:.5", {"-0.5", "0", "0.5"}},
        {"0.1:0.1:1", {"0.1"}},
        {"0:1:0.3", {"0", "0.3", "0.6", "0.9"}},  // 1.2 passes 1 by more than half a step
        {"0:1:0.4", {"0", "0.4", "0.8", "1.2"}},  // 1.2 passes 1 by half a step
        {"0:0.99:0.1", {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
        {"0:1:0.1", {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"}},
        {"1:1.04:0.1", {"1"}},
        {"1,5,10,20", {"1", "5", "10", "20"}},
        {"0.50", {"0.50"}},
        // Blanks around an item are dropped, as the form's conversions drop them.
        {"0.04,1e-2, 3", {"0.04", "1e-2", "3"}},
        {" 5 ,\t6\t", {"5", "6"}},
        {" 0 : 0.2:\t0.1 ", {"0", "0.1", "0.2"}},
    };
    // A descending range needs a negative step, and a range whose start equals its end gives its
    // single value whatever the step.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scanValues(c.text), c.values);
    }
    // A range of 10000 values, 0 to 0.9999 by 0.0001, is expected to fill MaxScanValues exactly.
    // The 100001 values of "0:1:0.00001" are refused in the next test.
    EXPECT_EQ(scanValues("0:0.9999:0.0001").size(), MaxScanValues);
}

// The refused texts cover an empty or blank text, a zero step, a step pointing away from the end,
// two or four fields, text that is not a number, an empty list item, too many values and an end
// too large.
TEST(ScanValues, RefusedTexts) {
    for (const char* text :
         {"", "0:1:0", "1:0:0.1", "0:-1:0.1", "0:1", "0:1:0.1:2", "a:1:0.1", "0:1:", ":1:0.1",
          "0:1:0.1x", "0:1:1e", "0:1:0.00001", "0:1e40:1", "1,,2", ",1", "1,", "1, ,2", " "}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(scanValues(text), ScanValueError);
    }
    // A message quotes a long text cut short, with its length.
    const std::string huge = "0:1:" + std::string(100000, '7') + "x";
    // The text is 4 + 100000 + 1 = 100005 characters, the length the message must quote.
    try {
        scanValues(huge);
        // Reached only if no error was thrown.
        ADD_FAILURE() << "a range with a step that is not a number";
    } catch (const ScanValueError& e) {
        // The message stays short though the text is long, and it still gives the whole length.
        EXPECT_LT(std::string(e.what()).size(), 200u) << e.what();
        EXPECT_NE(std::string(e.what()).find("(100005 characters)"), std::string::npos) << e.what();
    }
}

// The counts are whole and fit in an int. 2147483647, the largest int, is accepted, and the case
// after it, one step more, is refused. A non-whole count, a zero or negative step, no step at all
// and text that is not a number are refused too. Blanks around a number and exponent forms are
// accepted.
TEST(ScanValues, StepsForAFieldStep) {
    struct Case {
        const char* hInit;
        const char* hMin;
        const char* fieldStep;
        const char* steps;  // nothing where refused
    };
    const Case cases[] = {
        {"3", "-3", "0.02", "600"},
        {"3", "-3", "0.04", "300"},
        {"2.5", "-0.5", "0.1", "60"},
        {" 3", "-3 ", "1", "12"},
        {"1e1", "-1E1", "2", "20"},
        {"3", "3", "6", "2"},
        {"0", "-0.000001", "0.0000005", "4"},
        {"1073741823.5", "0", "1", "2147483647"},
        {"1073741824", "0", "1", nullptr},  // one step too many
        {"3", "-3", "0.07", nullptr},       // not a whole number of steps
        {"3", "-3", "0", nullptr},
        {"3", "-3", "-0.02", nullptr},
        {"0", "0", "0.1", nullptr},  // no step at all
        {"3", "-3", "1e-12", nullptr},
        {"x", "-3", "0.1", nullptr},
        {"3", "-3", "0.1.", nullptr},
        {"3", "-3", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hInit) + " " + c.hMin + " " + c.fieldStep);
        if (c.steps != nullptr) {
            EXPECT_EQ(stepsForFieldStep(c.hInit, c.hMin, c.fieldStep), c.steps);
        } else {
            EXPECT_THROW(stepsForFieldStep(c.hInit, c.hMin, c.fieldStep), ScanValueError);
        }
    }
}

// Each test gets its own new temporary directory, removed again afterwards with all it holds.
class Pictures : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed and then
        // holds the directory made.
        std::string pattern = (fs::temp_directory_path() / "rfim-study-test-XXXXXX").string();
        // An ASSERT in SetUp stops the test when no directory could be made.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& name, const std::string& text) const {
        // Binary mode writes the text byte for byte, with no newline translation.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // Reads the first 8 bytes and compares them with the PNG signature. The stream test rejects a
    // file shorter than 8 bytes.
    bool isPng(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        char signature[8] = {};
        in.read(signature, 8);
        return in && std::string(signature, 8) == "\x89PNG\r\n\x1a\n";
    }
    // Asks the shell whether gnuplot is on PATH; the exit status 0 means found.
    static bool haveGnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

    fs::path dir_;
};

// Each script must give a PNG and an SVG beside it with no message at all.
TEST_F(Pictures, GnuplotDrawsTheMeanLoopAndAScanPlotWithoutAWord) {
    if (!haveGnuplot()) {
        GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
    }
    // A single realisation's rows have an empty SD: they draw the mean alone.
    write("ensemble.csv",
          "branch,step,H,count,mean_M,sd_M\n"
          "down,1,1,2,1,0\ndown,2,0,2,0.25,0.125\ndown,3,-1,2,-1,\n"
          "up,1,-1,2,-1,0\nup,2,0,2,-0.25,0.125\nup,3,1,2,1,\n");
    // The points are H, mean and SD; an SD left empty matches the empty sd_M fields of the step-3
    // rows.
    write("mean-loop.gp", meanLoopScript({.data = "ensemble.csv",
                                          .picture = "mean-loop.png",
                                          .title = "Mean loop",
                                          .caption = "N = 2",
                                          .down = {{1, 1, 0}, {0, 0.25, 0.125}, {-1, -1, {}}},
                                          .up = {{-1, -1, 0}, {0, -0.25, 0.125}, {1, 1, {}}}}));
    PlotOutcome outcome = runGnuplot(dir_, "mean-loop.gp");
    EXPECT_TRUE(outcome.drawn) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    EXPECT_TRUE(isPng("mean-loop.png"));
    EXPECT_TRUE(fs::exists(dir_ / "mean-loop.svg"));

    // Two curves, one of them with a mean over fewer realisations and a point without a value.
    write("scan.csv",
          "point,dilution,enhancement,realizations,loop.centre.count,loop.centre.mean,"
          "loop.centre.se\n"
          "1,0,1,4,4,0.5,0.25\n2,0.1,1,4,1,0.25,\n3,0,it's,4,4,0.125,0.5\n4,0.1,it's,4,0,,\n");
    // Every point has 4 as its total, matching the realizations column of the file.
    const auto point = [](double x, std::optional<double> mean, std::optional<double> error,
                          std::size_t count) {
        return ScanPlotPoint{.x = x, .mean = mean, .error = error, .count = count, .total = 4};
    };
    // One curve's label holds an apostrophe, so the script's quoting must still let gnuplot read
    // it.
    ScanPanel panel{
        .x = "dilution",
        .xLabel = "dilution",
        .ticks = {"0", "0.1"},
        .curves = {{"enhancement 1", 1, 2, {point(0, 0.5, 0.25, 4), point(0.1, 0.25, {}, 1)}},
                   {"enhancement it's", 3, 4, {point(0, 0.125, 0.5, 4), point(0.1, {}, {}, 0)}}}};
    ScanPlot scan{.data = "scan.csv",
                  .picture = "loop.centre.png",
                  .title = "loop.centre",
                  .caption = "Fixed: N = 2",
                  .mean = "loop.centre.mean",
                  .error = "loop.centre.se",
                  .count = "loop.centre.count",
                  .total = "realizations",
                  .yLabel = "loop centre (units of J)",
                  .panels = {}};
    // Draws the same panel once alone and once twice, by the same script name.
    for (const std::size_t panels : {1, 2}) {
        SCOPED_TRACE(panels);
        scan.panels.assign(panels, panel);
        write("loop.centre.gp", scanPlotScript(scan));
        outcome = runGnuplot(dir_, "loop.centre.gp");
        EXPECT_TRUE(outcome.drawn) << outcome.message;
        EXPECT_EQ(outcome.message, "");
        EXPECT_TRUE(isPng("loop.centre.png"));
        EXPECT_TRUE(fs::exists(dir_ / "loop.centre.svg"));
        // Removing the PNG makes the next round's isPng check prove a new drawing.
        fs::remove(dir_ / "loop.centre.png");
    }
}

// Gnuplot failing on a missing data file must name that file. A PATH holding only the empty
// temporary directory must give a message naming the gnuplot-nox package.
TEST_F(Pictures, GnuplotMissingOrFailingIsReportedNotThrown) {
    write("broken.gp", "plot 'no-such-file.csv' using 1:2\n");
    if (haveGnuplot()) {
        const PlotOutcome failed = runGnuplot(dir_, "broken.gp");
        EXPECT_FALSE(failed.drawn);
        EXPECT_NE(failed.message.find("no-such-file.csv"), std::string::npos) << failed.message;
    }
    // getenv gives null for an unset PATH, which is kept as "".
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // The temporary directory holds no gnuplot, so gnuplot cannot be found.
    setenv("PATH", dir_.c_str(), 1);
    const PlotOutcome missing = runGnuplot(dir_, "broken.gp");
    // PATH is restored before any check, so a failed check cannot leave it changed.
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(missing.drawn);
    EXPECT_NE(missing.message.find("gnuplot-nox"), std::string::npos) << missing.message;
}

}  // namespace
