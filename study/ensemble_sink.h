// An ensemble's realisations taken one by one in index order: each record goes to
// realizations.jsonl as it comes and leaves behind only the sums of the statistics, so that an
// ensemble of any size is held in memory one record at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "study/aligned_loop.h"
#include "study/gnuplot_script.h"
#include "study/output_folder.h"
#include "study/realization_record.h"
#include "study/statistics.h"

namespace rfim::cli {

// What an ensemble's summaries need of its realisations.
struct EnsembleOverview {
    // Parameters, runs, base seed and the field of every step, which all realisations share.
    EnsembleHeader header;
    // The first record without its per-step values.
    RealizationRecord first;
    std::uint64_t lastIndex = 0;
    std::size_t realizations = 0;
    // Runs of consecutive indices, first and last.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> indexRanges;
    // The most steps any realisation made on each branch.
    StepCounts steps;
    StatisticsTable statistics;
    // Under aligned dynamics: every realisation's avalanches together.
    std::optional<AvalancheEnsemble> avalanches;
};

class EnsembleSink {
public:
    // With a folder the files go into it under prefix ("" or "points/07/", say); without one
    // nothing is written there. The values of the statistics wait for their second pass in a
    // file without a name among the temporary files.
    EnsembleSink(const OutputFolder* folder, std::string prefix, EnsembleHeader header);
    ~EnsembleSink();
    EnsembleSink(const EnsembleSink&) = delete;
    EnsembleSink& operator=(const EnsembleSink&) = delete;

    // The next realisation's record, in index order.
    void add(const RealizationRecord& record);
    // Closes realizations.jsonl, takes every value again for the spread of every statistic and
    // writes ensemble.csv, summary.csv, results.json and mean-loop.gp beside it.
    EnsembleOverview finish();

private:
    void addSteps(const RealizationRecord& record);
    void readBack();
    std::string ensembleCsv() const;
    MeanLoopPlot meanLoopPlot() const;

    const OutputFolder* folder_;
    std::string prefix_;
    std::unique_ptr<OutputStream> lines_;
    // Per record the values of its statistics, as add took them, for the second pass.
    std::FILE* spool_ = nullptr;
    std::string spooled_;      // the latest record's part
    NumberTexts numberTexts_;  // of the records' loops
    static constexpr std::uint64_t EndOfMeasurements = ~std::uint64_t{0};
    EnsembleOverview overview_;
    // Per branch (down, up), per step the four columns of ensemble.csv.
    std::vector<Statistic> steps_[2];
};

// The ensemble's results object: parameters, runs, base seed, realisations and their index
// ranges, N, the steps of each branch and the statistics of every measurement and flag.
void to_json(Json& j, const EnsembleOverview& overview);

}  // namespace rfim::cli
