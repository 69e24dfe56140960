// What a realisation leaves in the output folder: its loop as CSV and its results as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "form/form_texts.h"
#include "study/loop_recorder.h"

namespace rfim::cli {

using Json = nlohmann::ordered_json;

// The parameter texts under the batch tool's option names.
Json parametersJson(const FormTexts& texts);

// A results object as results.json holds it and --format json prints it: indented, invalid
// UTF-8 in a parameter text replaced.
std::string resultsText(const Json& results);

// The results object as --format json prints a single run: that of results.json with each
// output's value as a number beside its text (null without a finite value), and after it the
// loop per branch (H, M, M_enhanced, M_normal and flips per step, as arrays of numbers; null
// where a class has no site), each array on one line.
std::string printedRunText(const Json& results, const std::vector<LoopPoint>& loop);

// The column loop.csv puts first to name a row's place in a longer history: none for a Run,
// the training cycle with --cycles, the segment (from 1) with a field history.
enum class LoopPlace { None, Cycle, Segment };

// Header branch,step,H,M,flips,M_enhanced,M_normal (after the place's column, if any) and one row
// per field step.
std::string loopCsv(const LoopRecorder& loop);
std::string loopCsvHeader(LoopPlace place = LoopPlace::None);
std::string loopCsvRow(const LoopPoint& p, LoopPlace place = LoopPlace::None);

}  // namespace rfim::cli
