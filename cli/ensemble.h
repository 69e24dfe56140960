// Ensembles: independent realisations of disorder and loop run on several threads, each with a
// seed derived from the base seed and its index, so that an ensemble can be split over
// machines and merged back exactly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/run_results.h"
#include "cli/staged_output.h"
#include "cli/terminal_progress.h"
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
    TerminalProgress* progress = nullptr;
};

struct EnsembleData {
    // Parameters, runs, base seed and the field of every step, which all realisations share.
    Json header;
    // One per realisation in index order: its results, index, base seed and per-step values.
    std::vector<Json> records;
};

// An action's error in any realisation raises the error of the lowest failing index.
EnsembleData runEnsemble(const EnsembleRequest& request);

// Several ensembles as one pool of work on the given threads (their own threads are not used);
// an action's error raises the error of the first failing realisation in request order.
std::vector<EnsembleData> runEnsembles(const std::vector<EnsembleRequest>& requests, int threads);

// The ensemble's results object: parameters, runs, base seed, realisations and their index
// ranges, N, the steps of each branch and the statistics of every measurement and flag.
Json ensembleSummary(const EnsembleData& data);

// realizations.jsonl (the header, then the records), ensemble.csv, summary.csv, results.json
// and mean-loop.gp; with pictures, gnuplot draws mean-loop.png and what keeps it from doing so
// goes there as a warning.
// The files go into folder under the given prefix ("" or "points/07/", say).
void writeEnsemble(const StagedFolder& folder, const std::string& prefix, const EnsembleData& data,
                   std::ostream* pictures);

// Runs gnuplot on a script in the folder; a picture not drawn is a warning, not an error.
void drawPicture(const StagedFolder& folder, const std::string& script, std::ostream& warnings);

// The ensembles of several folders in index order; raises MergeError for a folder without
// records, a malformed header or record, an index found twice or other parameters.
EnsembleData readEnsembleRecords(const std::vector<std::string>& folders);

// Text of a JSON value as the tool writes it on one line.
std::string jsonLine(const Json& value);

}  // namespace rfim::cli
