#include "cli/history_options.h"

#include <cmath>
#include <fstream>

#include "study/number_format.h"

namespace rfim::cli {

namespace {

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The segments of lines, each named by where it stands; the total of steps checked.
std::vector<FieldSegment> checkedHistory(
    const std::vector<std::pair<std::string, std::string>>& parts, const std::string& option) {
    std::vector<FieldSegment> history;
    long double steps = 0;
    for (const auto& [where, text] : parts) {
        try {
            history.push_back(historySegment(text));
        } catch (const HistoryError& e) {
            throw HistoryError(option + ": " + where + " '" + text + "': " + e.what());
        }
        steps += segmentStepBound(history.back());
        if (steps > MaxHistorySteps) {
            throw HistoryError(option + ": " + where +
                               " takes the history past 2147483647 field steps, more than the "
                               "tool can count or hold: take a larger step");
        }
    }
    if (history.empty()) {
        throw HistoryError(option + ": the history has no segment");
    }
    const std::string problem = historyProblem(history);
    if (!problem.empty()) {
        throw HistoryError(option + ": " + problem);
    }
    return history;
}

}  // namespace

long double segmentStepBound(const FieldSegment& s) {
    return std::floor(std::fabs(s.end - s.start) / static_cast<long double>(s.step)) + 2;
}

FieldSegment historySegment(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t colon = text.find(':', from);
        parts.push_back(trimmed(text.substr(from, colon - from)));
        if (colon == std::string::npos) {
            break;
        }
        from = colon + 1;
    }
    if (parts.size() != 3) {
        throw HistoryError("a segment is start:end:step, three numbers");
    }
    double values[3];
    const char* names[3] = {"start", "end", "step"};
    for (int k = 0; k < 3; ++k) {
        const std::optional<double> x = parseFiniteDouble(parts[k]);
        if (!x) {
            throw HistoryError(std::string("the ") + names[k] + " '" + parts[k] +
                               "' is not a finite number");
        }
        values[k] = *x;
    }
    const double start = values[0];
    const double end = values[1];
    double step = values[2];
    if (start == end) {
        throw HistoryError("the start and end fields are equal");
    }
    if (step == 0.0) {
        throw HistoryError("the field step is 0");
    }
    if (step < 0.0) {
        if (start < end) {
            throw HistoryError("the step " + parts[2] +
                               " points away from the segment's end (give the step as a "
                               "distance above 0)");
        }
        step = -step;
    }
    return steppedSegment(start, end, step);
}

std::vector<FieldSegment> historyFromList(const std::string& list, const std::string& option) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t from = 0;
    int k = 1;
    while (true) {
        const std::size_t comma = list.find(',', from);
        parts.emplace_back("segment " + std::to_string(k++), list.substr(from, comma - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    return checkedHistory(parts, option);
}

std::vector<FieldSegment> historyFromFile(const std::string& path, const std::string& option) {
    std::ifstream in(path);
    if (!in) {
        throw HistoryError(option + ": '" + path + "' cannot be read");
    }
    std::vector<std::pair<std::string, std::string>> parts;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        parts.emplace_back("line " + std::to_string(number), text);
    }
    if (in.bad()) {
        throw HistoryError(option + ": '" + path + "' cannot be read");
    }
    return checkedHistory(parts, option);
}

}  // namespace rfim::cli
