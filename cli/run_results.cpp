#include "cli/run_results.h"

#include "cli/form_options.h"
#include "cli/number_format.h"
#include "cli/study_results.h"
#include "form/form_outputs.h"
#include "platform/number_text.h"

namespace rfim::cli {

Json parametersJson(const FormTexts& texts) {
    Json p = Json::object();
    for (const FormOption& f : FormOptions) {
        p[f.name] = texts.*f.text;
    }
    return p;
}

Json resultsJson(const Realization& realization, int runs) {
    const LoopRecorder& loop = realization.loop();
    Json r = Json::object();
    r["parameters"] = parametersJson(realization.texts());
    r["runs"] = runs;
    if (realization.seed()) {
        r["seed"] = *realization.seed();
        r["disorder"] = "drawn";
    } else {
        r["seed"] = nullptr;
        r["disorder"] = "file";
    }
    r["N"] = textToInt(realization.texts().Edit5);
    r["steps"] = {{"down", loop.steps(Branch::Descending)}, {"up", loop.steps(Branch::Ascending)}};
    Json outputs = Json::object();
    for (const FormOutput& o : FormOutputs) {
        const MemoryOutput& output = o.of(realization.form());
        Json entry = Json::object();
        entry["field"] = o.field;
        entry["caption"] = o.caption;
        if (const std::optional<std::string> value = realization.value(o)) {
            entry["text"] = *value;
        } else {
            entry["text"] = nullptr;
        }
        entry["shown"] = output.shown();
        outputs[o.name] = entry;
    }
    r["outputs"] = outputs;
    r["loopAnalysis"] = loopAnalysisJson(loop.analysis());
    return r;
}

std::string resultsText(const Json& results) {
    return results.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
}

Json loopFieldsJson(const LoopRecorder& loop) {
    Json fields = Json::object();
    for (Branch branch : {Branch::Descending, Branch::Ascending}) {
        Json H = Json::array();
        for (const LoopPoint& p : loop.points()) {
            if (p.branch == branch) {
                H.push_back(p.H);
            }
        }
        fields[branchName(branch)] = H;
    }
    return fields;
}

Json loopValuesJson(const LoopRecorder& loop) {
    const auto optional = [](const std::optional<double>& x) {
        return x ? Json(*x) : Json(nullptr);
    };
    Json values = Json::object();
    for (Branch branch : {Branch::Descending, Branch::Ascending}) {
        Json M = Json::array();
        Json MEnhanced = Json::array();
        Json MNormal = Json::array();
        Json flips = Json::array();
        for (const LoopPoint& p : loop.points()) {
            if (p.branch == branch) {
                M.push_back(p.M);
                MEnhanced.push_back(optional(p.MEnhanced));
                MNormal.push_back(optional(p.MNormal));
                flips.push_back(p.flips);
            }
        }
        values[branchName(branch)] = {
            {"M", M}, {"M_enhanced", MEnhanced}, {"M_normal", MNormal}, {"flips", flips}};
    }
    return values;
}

const char* loopCsvHeader() {
    return "branch,step,H,M,flips,M_enhanced,M_normal\n";
}

std::string loopCsvRow(const LoopPoint& p) {
    std::string row = branchName(p.branch);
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
