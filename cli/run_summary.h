// What the batch tool prints on standard output: the results of a run or the statistics of an
// ensemble as aligned lines for reading, each measurement under the window's caption.
#pragma once

#include <string>
#include <vector>

#include "study/ensemble_sink.h"
#include "study/realization_record.h"

namespace rfim::cli {

// Parameters, seed, N, steps per branch, then every measurement with its full text and every
// loop-analysis value with the flags the loop raises, from the results of one run.
std::string runSummary(const RunResults& results);

// Parameters, base seed, realisations, N and steps per branch, then the mean and sample
// standard deviation of every measurement and loop-analysis value over the realisations that
// gave it a value, and how many realisations raise each flag.
std::string ensembleSummaryText(const EnsembleOverview& ensemble);

}  // namespace rfim::cli
