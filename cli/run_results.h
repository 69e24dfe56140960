// What a realisation leaves in the output folder: its loop as CSV and its results as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "cli/realization.h"

namespace rfim::cli {

using Json = nlohmann::ordered_json;

// The parameter texts under the batch tool's option names.
Json parametersJson(const FormTexts& texts);

// A results object as results.json holds it and --format json prints it: indented, invalid
// UTF-8 in a parameter text replaced.
std::string resultsText(const Json& results);

// Header branch,step,H,M,flips,M_enhanced,M_normal and one row per field step.
std::string loopCsv(const LoopRecorder& loop);
const char* loopCsvHeader();
std::string loopCsvRow(const LoopPoint& p);

}  // namespace rfim::cli
