// Ensembles: independent realisations of disorder and loop run on several threads, each with a
// seed derived from the base seed and its index, so that an ensemble can be split over
// machines and merged back exactly.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/progress_bar.h"
#include "cli/run_results.h"
#include "cli/staged_output.h"
#include "platform/form_texts.h"

namespace rfim::cli {

class MergeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The seed of realisation index: splitmix64 of the base seed advanced index + 1 times.
std::uint64_t realizationSeed(std::uint64_t baseSeed, std::uint64_t index);

struct EnsembleRequest {
    FormTexts texts;
    int runs = 1;
    std::uint64_t baseSeed = 0;
    std::uint64_t first = 0;
    int count = 1;
    int threads = 1;
    ProgressBar* progress = nullptr;
};

// One record per realisation, in index order: its results, index, base seed and loop values.
// An action's error in any realisation raises the error of the lowest failing index.
std::vector<Json> runEnsemble(const EnsembleRequest& request);

// The ensemble's results object: parameters, runs, base seed, realisations and their index
// ranges, N and the longest branches.
Json ensembleSummary(const std::vector<Json>& records);

// ensemble.csv, realizations.jsonl and results.json of records in index order.
void writeEnsemble(const StagedFolder& folder, const std::vector<Json>& records);

// The records of several ensemble folders in index order; raises MergeError for a folder
// without records, a malformed record, an index found twice or other parameters.
std::vector<Json> readEnsembleRecords(const std::vector<std::string>& folders);

// Text of a JSON value as the tool writes it on one line.
std::string jsonLine(const Json& value);

}  // namespace rfim::cli
