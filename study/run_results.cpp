#include "study/run_results.h"

#include "study/form_options.h"
#include "study/number_format.h"

namespace rfim::cli {

Json parametersJson(const FormTexts& texts) {
    Json p = Json::object();
    for (const FormOption& f : FormOptions) {
        p[f.name] = texts.*f.text;
    }
    return p;
}

std::string resultsText(const Json& results) {
    return results.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

std::string printedRunText(const Json& results, const std::vector<LoopPoint>& loop) {
    Json printed = results;
    for (auto& [name, entry] : printed["outputs"].items()) {
        Json withValue = Json::object();
        for (auto& [key, value] : entry.items()) {
            withValue[key] = value;
            if (key == "text") {
                const std::optional<double> x =
                    value.is_string() ? parseFiniteDouble(value.get<std::string>()) : std::nullopt;
                withValue["value"] = x ? Json(*x) : Json(nullptr);
            }
        }
        entry = std::move(withValue);
    }
    std::string text = resultsText(printed);
    // The loop is written out here rather than built as JSON values: one line per array.
    const auto array = [&](Branch branch, auto&& cell) {
        std::string line = "[";
        bool first = true;
        for (const LoopPoint& p : loop) {
            if (p.branch == branch) {
                line += (first ? "" : ", ") + cell(p);
                first = false;
            }
        }
        return line + "]";
    };
    const auto optional = [](const std::optional<double>& x) {
        return x ? shortestText(*x) : std::string("null");
    };
    std::string loopText = ",\n  \"loop\": {";
    for (const Branch branch : {Branch::Descending, Branch::Ascending}) {
        loopText += std::string(branch == Branch::Descending ? "" : ",") + "\n    \"" +
                    branchName(branch) + "\": {\n      \"H\": " +
                    array(branch, [](const LoopPoint& p) { return shortestText(p.H); }) +
                    ",\n      \"M\": " +
                    array(branch, [](const LoopPoint& p) { return shortestText(p.M); }) +
                    ",\n      \"M_enhanced\": " +
                    array(branch, [&](const LoopPoint& p) { return optional(p.MEnhanced); }) +
                    ",\n      \"M_normal\": " +
                    array(branch, [&](const LoopPoint& p) { return optional(p.MNormal); }) +
                    ",\n      \"flips\": " +
                    array(branch, [](const LoopPoint& p) { return std::to_string(p.flips); }) +
                    "\n    }";
    }
    loopText += "\n  }";
    // Before the closing brace of the object and its line end.
    text.insert(text.size() - 3, loopText);
    return text;
}

std::string loopCsvHeader(LoopPlace place) {
    const char* first = place == LoopPlace::Cycle     ? "cycle,"
                        : place == LoopPlace::Segment ? "segment,"
                                                      : "";
    return std::string(first) + "branch,step,H,M,flips,M_enhanced,M_normal\n";
}

std::string loopCsvRow(const LoopPoint& p, LoopPlace place) {
    std::string row;
    if (place == LoopPlace::Cycle) {
        row = std::to_string(p.cycle) + ',';
    } else if (place == LoopPlace::Segment) {
        row = std::to_string(p.segment + 1) + ',';
    }
    row += branchName(p.branch);
    row += ',' + std::to_string(p.step) + ',' + shortestText(p.H) + ',' + shortestText(p.M) + ',' +
           std::to_string(p.flips) + ',';
    if (p.MEnhanced) {
        row += shortestText(*p.MEnhanced);
    }
    row += ',';
    if (p.MNormal) {
        row += shortestText(*p.MNormal);
    }
    row += '\n';
    return row;
}

std::string loopCsv(const LoopRecorder& loop) {
    std::string csv = loopCsvHeader();
    for (const LoopPoint& p : loop.points()) {
        csv += loopCsvRow(p);
    }
    return csv;
}

}  // namespace rfim::cli
