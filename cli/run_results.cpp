#include "cli/run_results.h"

#include "cli/form_options.h"
#include "cli/number_format.h"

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
