// What a realisation leaves in the output folder: its loop as CSV and its results as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/realization.h"

namespace rfim::cli {

using Json = nlohmann::ordered_json;

// The parameter texts under the batch tool's option names.
Json parametersJson(const FormTexts& texts);

// Parameters, runs, seed, N, steps per branch, the nine output fields, each as its full text
// (null unless the latest Run gave it a value) and as the five characters the form shows, and
// the loop analysis.
Json resultsJson(const Realization& realization, int runs);

// A results object as results.json holds it and --format json prints it: indented, invalid
// UTF-8 in a parameter text replaced.
std::string resultsText(const Json& results);

// The fields of the loop's steps, per branch: the same in every realisation of an ensemble.
Json loopFieldsJson(const LoopRecorder& loop);

// Per branch and step: M, M_enhanced and M_normal (null where a class has no site) and flips.
Json loopValuesJson(const LoopRecorder& loop);

// Header branch,step,H,M,flips,M_enhanced,M_normal and one row per field step.
std::string loopCsv(const LoopRecorder& loop);
const char* loopCsvHeader();
std::string loopCsvRow(const LoopPoint& p);

}  // namespace rfim::cli
