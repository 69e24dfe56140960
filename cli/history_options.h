// The field histories the batch tool takes: --history "a:b:s,..." and --history-file (one
// segment a:b:s per line), read into the engine's segments and checked before any work.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "hysteresis/field_history.h"

namespace rfim::cli {

class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most field steps a history may make in all: the step counts are whole numbers of the
// engine's int.
inline constexpr long double MaxHistorySteps = 2147483647.0L;

// One segment start:end:step. The step is the distance between steps (above 0) or, negative,
// the signed step of a descending segment; a step that would move the field away from the end
// is refused. Raises HistoryError with the reason, without the option's name.
FieldSegment historySegment(const std::string& text);

// The segments of a list "a:b:s,c:d:t" (option names the option in the messages) or of a file's
// lines (blank lines and lines starting with '#' skipped). Every segment is checked, and so is
// the whole history's step count; HistoryError names the option and the segment.
std::vector<FieldSegment> historyFromList(const std::string& list, const std::string& option);
std::vector<FieldSegment> historyFromFile(const std::string& path, const std::string& option);

// The steps a stepped segment makes, counted from its length and step (an upper bound within
// one step of the steps the engine makes).
long double segmentStepBound(const FieldSegment& segment);

}  // namespace rfim::cli
