// What a Run and an ensemble's realisations leave in the batch tool's files, as typed structs:
// a Run's results (results.json), a realisation's record and the header that holds what all
// realisations of an ensemble share (realizations.jsonl). They become JSON only where those
// files are written and read. Reading is strict: known keys only, each of its type, or a
// RecordError saying which.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "form/form_outputs.h"
#include "form/form_texts.h"
#include "study/aligned_loop.h"
#include "study/loop_analysis.h"
#include "study/loop_recorder.h"

namespace rfim::cli {

using Json = nlohmann::ordered_json;

// Text of a JSON value as the tool writes it on one line.
std::string jsonLine(const Json& value);

class RecordError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StepCounts {
    int down = 0;
    int up = 0;
    bool operator==(const StepCounts&) const = default;
};

// One output field after a Run: its full text if the Run gave it a value, that value as the
// text gives it where it is a finite double, and the five characters the form shows.
struct OutputValue {
    const FormOutput* output = nullptr;
    std::optional<std::string> text;
    std::optional<double> value;
    std::string shown;
};

// One training cycle of a Run made with --cycles: its steps, the nine outputs as the form showed
// them at the cycle's end and the analysis of the cycle's loop.
struct CycleResults {
    int cycle = 1;
    StepCounts steps;
    std::vector<OutputValue> outputs;
    LoopAnalysis loopAnalysis;
};

// One segment of a field history after a Run: the segment as given (from 1), the steps it made,
// the field of its last step and M after it.
struct SegmentResults {
    int segment = 1;
    Branch branch = Branch::Descending;
    double start = 0;
    double end = 0;
    double step = 0;
    int steps = 0;
    double HLast = 0;
    double MEnd = 0;
};

// What a Run leaves in results.json, and the body of a realisation's record.
struct RunResults {
    FormTexts parameters;
    int runs = 1;
    std::optional<std::uint64_t> seed;  // none for a disorder read from a file
    int N = 0;
    StepCounts steps;
    // All nine in the order of FormOutputs; a record read from a file may hold fewer.
    std::vector<OutputValue> outputs;
    LoopAnalysis loopAnalysis;
    // Under aligned dynamics: the choice and the loop's avalanches; nothing under the Run's rule.
    std::optional<AlignedResults> aligned;
    // Per training cycle, where the Run made cycles (--cycles); empty for a plain Run, whose
    // results then hold no "cycles" key. With cycles, steps count every cycle's steps, and the
    // outputs and loop analysis are the last cycle's.
    std::vector<CycleResults> cycles;
    // Per segment, where the Run drove a field history (--history); empty otherwise. A history
    // has neither the nine outputs nor a loop analysis: its record holds neither.
    std::vector<SegmentResults> segments = {};
};

// Per step of one branch: M, the M of the enhanced and of the J = 1 sites (nothing where the
// class has no site) and the spins flipped.
struct BranchValues {
    std::vector<double> M;
    std::vector<std::optional<double>> MEnhanced;
    std::vector<std::optional<double>> MNormal;
    std::vector<int> flips;
};

// A line of realizations.jsonl after the header.
struct RealizationRecord {
    std::uint64_t index = 0;
    std::uint64_t baseSeed = 0;
    RunResults results;
    BranchValues down;
    BranchValues up;
};

// The field of every step per branch: the same in every realisation of an ensemble.
struct LoopFields {
    std::vector<double> down;
    std::vector<double> up;
    bool operator==(const LoopFields&) const = default;
};

// A segment of a field history as the option gave it.
struct GivenSegment {
    double start = 0;
    double end = 0;
    double step = 0;
    bool operator==(const GivenSegment&) const = default;
};

// The first line of realizations.jsonl: what all its realisations share.
struct EnsembleHeader {
    FormTexts parameters;
    int runs = 1;
    std::uint64_t baseSeed = 0;
    LoopFields H;
    // The field history every realisation drove; empty for Runs (and then not in the line).
    std::vector<GivenSegment> history = {};
    bool operator==(const EnsembleHeader&) const = default;
};

// The segments of a history's results as given.
std::vector<GivenSegment> givenSegments(const std::vector<SegmentResults>& segments);

// The per-step values of one branch of a recorded loop, and the fields of its steps.
BranchValues branchValues(const LoopRecorder& loop, Branch branch);
LoopFields loopFields(const LoopRecorder& loop);

// The counts of a loop's (or an ensemble's) avalanches with their size bins.
void to_json(Json& j, const AvalancheHistogram& h);
// Each value by its name (null where undefined), the crossings of each branch and the flags.
void to_json(Json& j, const LoopAnalysis& a);
void to_json(Json& j, const RunResults& r);
// A segment of a field history as its results give it: segment, branch, start, end, step, steps
// and H_last, and M_end where withM.
Json segmentJson(const SegmentResults& s, bool withM);
void to_json(Json& j, const RealizationRecord& r);
// jsonLine(Json(r)), with the loop's values written as they come instead of through a JSON value
// of their own.
std::string recordLine(const RealizationRecord& r);

// The texts of the loop values a writer met, kept from one record to the next. An ensemble's
// loops take the same values again and again (the magnetisation of an N = 100 lattice one of
// 20,001), and the search for the shortest digits of a double costs some 500 instructions; a
// kept text is the library's text of those very bits. A table of 8192 places, each holding the
// latest value whose bits hashed to it.
// The room a number's text is written into: the longest shortest text of a double and more.
inline constexpr std::size_t NumberRoom = 64;

class NumberTexts {
public:
    NumberTexts();
    // Writes the shortest text of the finite x, as the JSON library writes it, at out, which has
    // room for NumberRoom characters; returns its end.
    char* write(char* out, double x);

private:
    struct Place {
        std::uint64_t bits = 0;
        char text[23] = {};
        std::uint8_t length = 0;  // 0: the place holds nothing
    };
    static constexpr int PlaceBits = 13;
    std::vector<Place> places_;
};

// recordLine(r), the loop's numbers by the texts kept in texts.
std::string recordLine(const RealizationRecord& r, NumberTexts& texts);
void to_json(Json& j, const LoopFields& f);
void to_json(Json& j, const EnsembleHeader& h);

// Raise RecordError naming the first key or value not of the shape the tool writes. A record
// may lack loop values and outputs (they count as undefined) and the outputs' captions (they
// are the table's); everything else is required.
void from_json(const Json& j, RealizationRecord& r);
void from_json(const Json& j, LoopFields& f);
void from_json(const Json& j, EnsembleHeader& h);

}  // namespace rfim::cli
