// Parameter scans: an ensemble at every combination of the values of the scanned form
// parameters, run as one pool of work, with one row of statistics per point and a picture of
// each headline measurement against the scanned parameter.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/ensemble.h"
#include "form/form_texts.h"

namespace rfim::cli {

struct ScannedParameter {
    std::string name;  // the option's name, and the column of scan.csv
    std::string FormTexts::*text;
    std::vector<std::string> values;
};

struct ScanRequest {
    FormTexts texts;  // the texts of the parameters not scanned
    // The parameters with their values. The one with the most values (the first of those
    // with as many) is the axis of the pictures and varies fastest from row to row.
    std::vector<ScannedParameter> scanned;
    std::optional<std::string> fieldStep;  // the steps text is worked out at each point
    int runs = 1;
    int realizations = 1;
    int threads = 1;
    std::uint64_t baseSeed = 0;
    // Each point's base seed is its own (that of realisation point of the base seed) instead
    // of the base seed itself.
    bool independentSeeds = false;
    bool pictures = true;  // gnuplot draws the PNG of each headline's script
    TerminalProgress* progress = nullptr;
};

struct ScanPoint {
    FormTexts texts;
    std::vector<std::string> values;  // of the scanned parameters, in their order
    std::uint64_t baseSeed = 0;
};

// A point whose ensemble failed: its name, the options that make it the point it is, the texts
// its Run read and the error, which the tool reports as for a run of those texts.
class ScanPointError : public std::runtime_error {
public:
    ScanPointError(const std::string& label, FormTexts texts, std::exception_ptr cause)
        : std::runtime_error(label), texts_(std::move(texts)), cause_(std::move(cause)) {}
    const FormTexts& texts() const { return texts_; }
    const std::exception_ptr& cause() const { return cause_; }

private:
    FormTexts texts_;
    std::exception_ptr cause_;
};

// "scan point 07 (--sd 1.5, --steps 300)": the point's name and the texts of its scanned
// options (and its step count where a field step gives it).
std::string scanPointLabel(const ScanRequest& request, const std::vector<ScanPoint>& points,
                           std::size_t row);

// The points in row order; raises ScanValueError where the field step gives no step count.
std::vector<ScanPoint> scanPoints(const ScanRequest& request);

// Runs the scan into folder: scan.csv, a folder points/<row> holding each point's ensemble
// files, and per headline measurement a gnuplot script and, drawn, its PNG (what keeps a
// picture from being drawn is a warning on warnings).
// Only the first process of an MPI run writes: the others pass no folder. A point whose
// ensemble fails ends the scan with a ScanPointError; a point whose sweep made no step is a
// warning.
void runScan(const ScanRequest& request, const StagedFolder* folder, std::ostream& warnings);

}  // namespace rfim::cli
