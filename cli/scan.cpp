#include "cli/scan.h"

#include <algorithm>

#include "cli/form_options.h"
#include "cli/gnuplot_plot.h"
#include "cli/process_group.h"
#include "cli/scan_values.h"
#include "cli/staged_output.h"
#include "cli/study_results.h"
#include "cli/sweep_hints.h"

namespace rfim::cli {

namespace {

// The scanned parameters in the order their values change from row to row: the axis first.
std::vector<std::size_t> rowOrder(const ScanRequest& request) {
    std::vector<std::size_t> order;
    std::size_t axis = 0;
    for (std::size_t k = 0; k < request.scanned.size(); ++k) {
        if (request.scanned[k].values.size() > request.scanned[axis].values.size()) {
            axis = k;
        }
    }
    if (!request.scanned.empty()) {
        order.push_back(axis);
    }
    for (std::size_t k = 0; k < request.scanned.size(); ++k) {
        if (k != axis) {
            order.push_back(k);
        }
    }
    return order;
}

std::string pointName(std::size_t row, std::size_t count) {
    std::string name = std::to_string(row + 1);
    name.insert(0, std::to_string(count).size() - name.size(), '0');
    return name;
}

std::string csvRow(const std::vector<std::string>& cells) {
    std::string row;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        row += (k == 0 ? "" : ",") + cells[k];
    }
    return row + '\n';
}

}  // namespace

std::vector<ScanPoint> scanPoints(const ScanRequest& request) {
    const std::vector<std::size_t> order = rowOrder(request);
    std::size_t count = 1;
    for (const ScannedParameter& p : request.scanned) {
        count *= p.values.size();
        if (count > MaxScanValues) {
            throw ScanValueError("the scan has more than " + std::to_string(MaxScanValues) +
                                 " points");
        }
    }
    std::vector<ScanPoint> points;
    for (std::size_t row = 0; row < count; ++row) {
        ScanPoint point;
        point.texts = request.texts;
        point.values.resize(request.scanned.size());
        std::size_t rest = row;
        for (std::size_t k : order) {
            const ScannedParameter& p = request.scanned[k];
            point.values[k] = p.values[rest % p.values.size()];
            rest /= p.values.size();
            point.texts.*p.text = point.values[k];
        }
        if (request.fieldStep) {
            point.texts.Edit6 =
                stepsForFieldStep(point.texts.Edit4, point.texts.Edit10, *request.fieldStep);
        }
        point.baseSeed =
            request.independentSeeds ? realizationSeed(request.baseSeed, row) : request.baseSeed;
        points.push_back(std::move(point));
    }
    return points;
}

std::string scanPointLabel(const ScanRequest& request, const std::vector<ScanPoint>& points,
                           std::size_t row) {
    std::string options;
    for (std::size_t k = 0; k < request.scanned.size(); ++k) {
        options += std::string(options.empty() ? "" : ", ") + "--" + request.scanned[k].name + ' ' +
                   boundedText(points[row].values[k]);
    }
    if (request.fieldStep) {
        options += ", " + formOptionOf(&FormTexts::Edit6).option() + ' ' + points[row].texts.Edit6;
    }
    return "scan point " + pointName(row, points.size()) + " (" + options + ")";
}

void runScan(const ScanRequest& request, const StagedFolder* folder, std::ostream& warnings) {
    const std::vector<ScanPoint> points = scanPoints(request);
    const auto pointName = [&](std::size_t row) {
        return rfim::cli::pointName(row, points.size());
    };
    std::vector<EnsembleRequest> requests;
    for (std::size_t row = 0; row < points.size(); ++row) {
        const ScanPoint& point = points[row];
        EnsembleRequest e;
        e.texts = point.texts;
        e.runs = request.runs;
        e.baseSeed = point.baseSeed;
        e.count = request.realizations;
        e.progress = request.progress;
        if (folder != nullptr) {
            e.folder = folder;
            e.prefix = "points/" + pointName(row) + "/";
            folder->makeFolder(e.prefix);
        }
        requests.push_back(e);
    }
    std::vector<EnsembleOverview> ensembles;
    std::size_t failed = 0;
    try {
        ensembles = runEnsembles(requests, request.threads, 0, &failed);
    } catch (const OutputError&) {
        throw;  // the folder's, not the point's
    } catch (const std::exception&) {
        throw ScanPointError(scanPointLabel(request, points, failed), points[failed].texts,
                             std::current_exception());
    }
    if (!ProcessGroup::leads() || folder == nullptr) {
        return;
    }
    for (std::size_t row = 0; row < points.size(); ++row) {
        if (ensembles[row].steps.down == 0 && ensembles[row].steps.up == 0) {
            std::string warning = noStepWarning(points[row].texts);
            const std::string mark = "warning: ";
            warnings << mark << scanPointLabel(request, points, row) << ": "
                     << warning.substr(mark.size()) << '\n';
        }
    }

    std::string csv;
    for (std::size_t row = 0; row < points.size(); ++row) {
        const StatisticsTable& statistics = ensembles[row].statistics;
        if (row == 0) {
            std::vector<std::string> header{"point"};
            for (const FormOption& f : FormOptions) {
                header.push_back(f.name);
            }
            header.insert(header.end(), {"baseSeed", "realizations"});
            const std::vector<std::string> columns = statisticsColumns(statistics);
            header.insert(header.end(), columns.begin(), columns.end());
            csv += csvRow(header);
        }
        std::vector<std::string> cells{pointName(row)};
        for (const FormOption& f : FormOptions) {
            cells.push_back(points[row].texts.*f.text);
        }
        cells.push_back(std::to_string(points[row].baseSeed));
        cells.push_back(std::to_string(ensembles[row].realizations));
        const std::vector<std::string> values = statisticsCells(statistics);
        cells.insert(cells.end(), values.begin(), values.end());
        csv += csvRow(cells);
    }
    folder->writeText("scan.csv", csv);

    if (request.scanned.empty()) {
        return;
    }
    // One curve per combination of the other parameters that take several values.
    const std::vector<std::size_t> order = rowOrder(request);
    const ScannedParameter& axis = request.scanned[order.front()];
    std::vector<ScanCurve> curves;
    for (std::size_t row = 0; row < points.size(); row += axis.values.size()) {
        ScanCurve curve;
        for (std::size_t k : order) {
            const ScannedParameter& p = request.scanned[k];
            if (&p != &axis && p.values.size() > 1) {
                curve.title +=
                    (curve.title.empty() ? "" : ", ") + p.name + " " + points[row].values[k];
                curve.where.emplace_back(p.name, points[row].values[k]);
            }
        }
        if (curve.title.empty()) {
            curve.title = "mean +- standard error of " + std::to_string(request.realizations) +
                          " realisations";
        }
        curves.push_back(curve);
    }
    for (const Headline& h : Headlines) {
        const std::string name = h.name;
        ScanPlot plot{.data = "scan.csv",
                      .picture = name + ".png",
                      .title = std::string(h.label) + " against " + axis.name,
                      .x = axis.name,
                      .xLabel = axis.name,
                      .mean = name + ".mean",
                      .error = name + ".se",
                      .yLabel = std::string(h.label) + " (mean +- standard error)",
                      .curves = curves};
        folder->writeText(name + ".gp", scanPlotScript(plot));
        if (request.pictures) {
            drawPicture(*folder, name + ".gp", warnings);
        }
    }
}

}  // namespace rfim::cli
