#include "study/forc_study.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <optional>
#include <thread>

#include "hysteresis/scheduled_sweeps.h"
#include "study/ensemble.h"
#include "study/history_texts.h"
#include "study/number_format.h"
#include "study/realization.h"
#include "study/run_results.h"
#include "study/scan_values.h"

namespace rfim::cli {

namespace {

std::string cell(const std::optional<double>& x) {
    return x ? shortestText(*x) : std::string();
}

}  // namespace

void readForcFields(ForcOptions& forc) {
    const std::optional<double> hInit = parseFiniteDouble(forc.texts.Edit4);
    if (!hInit) {
        throw ScanValueError("--h-init: '" + forc.texts.Edit4 + "' is not a finite number");
    }
    const std::optional<double> step = parseFiniteDouble(forc.fieldStepText);
    if (!step || !(*step > 0.0)) {
        throw ScanValueError("--field-step: '" + forc.fieldStepText +
                             "' is not a finite number above 0");
    }
    forc.hInit = *hInit;
    forc.step = *step;
    std::vector<std::string> texts;
    try {
        texts = scanValues(forc.reversalText);
    } catch (const ScanValueError& e) {
        throw ScanValueError(std::string("--reversal-fields: ") + e.what());
    }
    forc.reversals.clear();
    for (const std::string& text : texts) {
        const std::optional<double> Hr = parseFiniteDouble(text);
        if (!Hr) {
            throw ScanValueError("--reversal-fields: '" + text + "' is not a finite number");
        }
        if ((static_cast<long double>(forc.hInit) - *Hr) / forc.step > MaxForcPoints) {
            throw ScanValueError("--field-step: " + forc.fieldStepText + " takes more than " +
                                 "50000000 steps to reach the reversal field " + text +
                                 ", more than the tool holds: take a larger step");
        }
        const std::optional<int> k = forcGridIndex(forc.hInit, forc.step, *Hr);
        if (!k) {
            throw ScanValueError(
                "--reversal-fields: " + text + " is not on the grid H_k = h-init - k d of h-init " +
                forc.texts.Edit4 + " and field step " + forc.fieldStepText + " at or below h-init");
        }
        forc.reversals.push_back(*k);
    }
    std::sort(forc.reversals.begin(), forc.reversals.end());
    forc.reversals.erase(std::unique(forc.reversals.begin(), forc.reversals.end()),
                         forc.reversals.end());
    const long double points = static_cast<long double>(forc.reversals.size()) *
                               (static_cast<long double>(forc.reversals.back()) + 1);
    if (points > MaxForcPoints) {
        throw ScanValueError("--field-step: " + forc.fieldStepText + " gives " +
                             shortestText(static_cast<double>(points)) +
                             " points of M per realisation, more than the 50000000 the tool "
                             "holds: take a larger step or fewer reversal fields");
    }
    if (forc.smoothing < 1) {
        throw ScanValueError("--smoothing: the smoothing factor must be 1 or more");
    }
}

std::vector<ForcTable> forcTables(const ForcOptions& forc, const ForcRealizations& made) {
    if (const auto refusal = historyDynamicsRefusal(forc.dynamics, "forc")) {
        throw ScanValueError(*refusal);
    }
    const std::size_t count = made.realizations ? static_cast<std::size_t>(*made.realizations) : 1;
    std::vector<ForcTable> tables(count);
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    const int threads =
        static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(made.threads)));
    const auto work = [&] {
        // Where several threads run realisations, each keeps its Runs to itself.
        std::optional<RunsOnOneThread> oneThread;
        if (threads > 1) {
            oneThread.emplace();
        }
        for (std::size_t k = next++; k < count; k = next++) {
            if (made.stopped && made.stopped()) {
                break;
            }
            try {
                const std::uint64_t seed =
                    made.realizations ? realizationSeed(made.seed, made.first + k) : made.seed;
                Realization realization(forc.texts, forc.dynamics);
                realization.drawDisorder(seed);
                tables[k] = forcTable(
                    realization.forcs(forc.hInit, forc.step, forc.reversals, made.curveDone));
            } catch (...) {
                errors[k] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    for (const std::exception_ptr& e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
    return tables;
}

ForcSummary forcSummary(const std::vector<ForcTable>& tables, int smoothing) {
    const ForcTable& first = tables.front();
    ForcSummary summary;
    summary.realizations = tables.size();
    // Per point, the statistic of M over the realisations, in index order.
    summary.M.resize(first.M.size());
    for (const bool again : {false, true}) {
        for (const ForcTable& t : tables) {
            for (std::size_t p = 0; p < summary.M.size(); ++p) {
                const std::optional<double> x =
                    std::isnan(t.M[p]) ? std::nullopt : std::optional<double>(t.M[p]);
                if (again) {
                    summary.M[p].addAgain(x);
                } else {
                    summary.M[p].add(x);
                }
            }
        }
    }
    summary.mean = first;
    for (std::size_t p = 0; p < summary.M.size(); ++p) {
        const std::optional<double> m = summary.M[p].mean();
        summary.mean.M[p] = m ? *m : std::nan("");
    }
    summary.rho = forcDistribution(summary.mean, smoothing);
    return summary;
}

std::string forcCsv(const ForcSummary& summary, bool ensemble) {
    const ForcTable& table = summary.mean;
    std::string csv = ensemble ? "Hr,H,mean_M,se_M,count\n" : "Hr,H,M\n";
    for (std::size_t r = 0; r < table.reversal.size(); ++r) {
        for (std::size_t c = 0; c < table.field.size(); ++c) {
            const Statistic& s = summary.M[r * table.field.size() + c];
            const std::optional<double> m = s.mean();
            if (!m) {
                continue;
            }
            csv += shortestText(table.reversal[r]) + ',' + shortestText(table.field[c]) + ',' +
                   shortestText(*m);
            if (ensemble) {
                csv += ',' + cell(s.standardError()) + ',' + std::to_string(s.defined());
            }
            csv += '\n';
        }
    }
    return csv;
}

std::string forcDistributionCsv(const std::vector<ForcPoint>& rho) {
    std::string distribution = "Hr,H,Hc,Hu,rho\n";
    for (const ForcPoint& p : rho) {
        distribution += shortestText(p.Hr) + ',' + shortestText(p.H) + ',' + shortestText(p.Hc) +
                        ',' + shortestText(p.Hu) + ',' +
                        (std::isfinite(p.rho) ? shortestText(p.rho) : std::string()) + '\n';
    }
    return distribution;
}

Json forcResults(const ForcOptions& forc, const ForcSummary& summary,
                 const ForcRealizations& made) {
    Json results = Json::object();
    Json parameters = parametersJson(forc.texts);
    for (const char* sweep : {"h-min", "steps"}) {
        parameters.erase(sweep);
    }
    results["parameters"] = parameters;
    results["fieldStep"] = forc.step;
    results["reversalFields"] = summary.mean.reversal;
    results["smoothing"] = forc.smoothing;
    if (forc.dynamics.aligned) {
        const DynamicsChoice& d = forc.dynamics;
        results["dynamics"] = {{"dynamics", dynamicsName(d)},
                               {"edges", edgesName(d.edges)},
                               {"coupling", couplingName(d.coupling)},
                               {"drive", driveName(d.drive)}};
    }
    if (made.realizations) {
        results["baseSeed"] = made.seed;
        results["realizations"] = summary.realizations;
        results["firstRealization"] = made.first;
    } else {
        results["seed"] = made.seed;
    }
    results["curves"] = summary.mean.reversal.size();
    results["points"] = summary.rho.size();
    return results;
}

}  // namespace rfim::cli
