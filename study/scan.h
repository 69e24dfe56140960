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
#include <string_view>
#include <utility>
#include <vector>

#include "form/form_texts.h"
#include "study/aligned_loop.h"
#include "study/ensemble.h"

namespace rfim::cli {

struct ScannedParameter {
    std::string name;  // the option's name, and the column of scan.csv
    std::string FormTexts::*text;
    std::vector<std::string> values;
};

// How the points are made of the scanned parameters' values: every combination, or each
// parameter given several values varied alone while the others keep their single value or,
// given several, their default.
enum class ScanVary { Product, OneAtATime };

struct ScanRequest {
    FormTexts texts;  // the texts of the parameters not scanned
    // The parameters with their values. In a product the one with the most values (the first
    // of those with as many) is the axis of the pictures and varies fastest from row to row;
    // one at a time, each parameter given several values is varied in turn, in this order.
    std::vector<ScannedParameter> scanned;
    ScanVary vary = ScanVary::Product;
    std::optional<std::string> fieldStep;  // the steps text is worked out at each point
    int runs = 1;
    int realizations = 1;
    int threads = 1;
    std::uint64_t baseSeed = 0;
    // Each point's base seed is its own (that of realisation point of the base seed) instead
    // of the base seed itself.
    bool independentSeeds = false;
    bool pictures = true;  // gnuplot draws the PNG of each headline's script
    Progress* progress = nullptr;
    // The processes that share the points' realisations; none: this process alone.
    const JobGroup* jobs = nullptr;
    DynamicsChoice dynamics;  // of every point
};

struct ScanPoint {
    FormTexts texts;
    std::vector<std::string> values;  // of the scanned parameters, in their order
    std::uint64_t baseSeed = 0;
    // One at a time: the scanned parameter varied at this point.
    std::optional<std::size_t> varied;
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

// What a finished scan did: its points, their names (the folders under points/) and their
// ensembles, in row order.
struct ScanOutcome {
    std::vector<ScanPoint> points;
    std::vector<std::string> names;
    std::vector<EnsembleOverview> ensembles;
};

// Runs the scan into folder: scan.csv, a folder points/<row> holding each point's ensemble
// files, and per headline measurement a gnuplot script and, drawn, its PNG and SVG (what keeps a
// picture from being drawn is a warning on warnings, as is a plotted mean that rests on fewer
// than all realisations of its point). Only the first process of the job group writes: the others
// pass no folder and get nothing back. A point whose ensemble fails ends the scan with a
// ScanPointError; a point whose sweep made no step is a warning.
std::optional<ScanOutcome> runScan(const ScanRequest& request, const OutputFolder* folder,
                                   std::ostream& warnings);

// The statistic of a measurement in an ensemble's table; an empty one for a name not there.
Statistic statisticNamed(const StatisticsTable& table, std::string_view name);

// The printed end of a scan: its points with the headline means and counts, and its folder;
// as aligned lines, or as a JSON object.
std::string scanSummaryText(const ScanRequest& request, const ScanOutcome& outcome,
                            const std::string& folder);
Json scanSummaryJson(const ScanRequest& request, const ScanOutcome& outcome,
                     const std::string& folder);

}  // namespace rfim::cli
