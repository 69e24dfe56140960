#include "study/ensemble_sink.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "study/gnuplot_script.h"
#include "study/number_format.h"
#include "study/run_results.h"
#include "study/study_results.h"
#include "study/unwinding_reserve.h"

namespace rfim::cli {

namespace {

// The per-step quantities of ensemble.csv in its column order, each at step s of a branch.
struct StepColumn {
    const char* name;
    std::optional<double> (*at)(const BranchValues& b, std::size_t s);
};
constexpr StepColumn StepColumns[] = {
    {"M", [](const BranchValues& b, std::size_t s) { return std::optional(b.M[s]); }},
    {"M_enhanced", [](const BranchValues& b, std::size_t s) { return b.MEnhanced[s]; }},
    {"M_normal", [](const BranchValues& b, std::size_t s) { return b.MNormal[s]; }},
    {"flips",
     [](const BranchValues& b, std::size_t s) { return std::optional<double>(b.flips[s]); }},
};
constexpr std::size_t ColumnCount = std::size(StepColumns);

constexpr Branch Branches[] = {Branch::Descending, Branch::Ascending};

const std::vector<double>& fieldsOf(const LoopFields& H, Branch branch) {
    return branch == Branch::Descending ? H.down : H.up;
}

const BranchValues& valuesOf(const RealizationRecord& record, Branch branch) {
    return branch == Branch::Descending ? record.down : record.up;
}

[[noreturn]] void spoolFailed(int error) {
    throw OutputError("the measurements of the realisations cannot be kept in a temporary file: " +
                      systemReason(error));
}

// A file without a name in folder: it goes away with the process, however that ends.
std::FILE* unnamedFileIn(const std::filesystem::path& folder) {
    std::string path = (folder / "rfim-eb-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        spoolFailed(errno);
    }
    ::unlink(path.c_str());
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        spoolFailed(error);
    }
    return file;
}

// The folder of temporary files ($TMPDIR, else /tmp).
std::filesystem::path temporaryFolder() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : folder;
}

// The values of the second pass as the record's text holds them: a value without a finite
// number is null there.
std::optional<double> asWritten(std::optional<double> x) {
    return x && std::isfinite(*x) ? x : std::nullopt;
}

// A value in the spool: whether it is defined, then its bits.
void spoolValue(std::string& spooled, std::optional<double> x) {
    const double value = x.value_or(0);
    spooled += static_cast<char>(x ? 1 : 0);
    spooled.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void spoolCount(std::string& spooled, std::uint64_t count) {
    spooled.append(reinterpret_cast<const char*>(&count), sizeof count);
}

// Reads the spool's values back, a record at a time, in the order they were written.
class SpoolReader {
public:
    explicit SpoolReader(std::FILE* spool) : spool_(spool) {}
    // The next record's part.
    void next() {
        std::uint64_t size = 0;
        read(&size, sizeof size);
        part_.resize(size);
        read(part_.data(), size);
        at_ = 0;
    }
    std::optional<double> value() {
        const bool defined = part_.at(at_) != 0;
        double x = 0;
        take(&x, sizeof x, 1);
        return defined ? std::optional(x) : std::nullopt;
    }
    std::uint64_t count() {
        std::uint64_t n = 0;
        take(&n, sizeof n, 0);
        return n;
    }

private:
    void read(void* to, std::size_t bytes) {
        if (bytes > 0 && std::fread(to, bytes, 1, spool_) != 1) {
            spoolFailed(std::ferror(spool_) ? errno : EIO);
        }
    }
    void take(void* to, std::size_t bytes, std::size_t skip) {
        if (at_ + skip + bytes > part_.size()) {
            spoolFailed(EIO);
        }
        std::memcpy(to, part_.data() + at_ + skip, bytes);
        at_ += skip + bytes;
    }
    std::FILE* spool_;
    std::string part_;
    std::size_t at_ = 0;
};

Json indexRangesJson(const EnsembleOverview& overview) {
    Json ranges = Json::array();
    for (const auto& [first, last] : overview.indexRanges) {
        ranges.push_back({first, last});
    }
    return ranges;
}

}  // namespace

EnsembleSink::EnsembleSink(const OutputFolder* folder, std::string prefix, EnsembleHeader header)
    : folder_(folder), prefix_(std::move(prefix)) {
    keepForUnwinding(unwindingBytesForSteps(header.H.down.size() + header.H.up.size()));
    if (folder_ != nullptr) {
        lines_ = folder_->openStream(prefix_ + "realizations.jsonl");
        lines_->append(jsonLine(Json(header)) + '\n');
        for (int b = 0; b < 2; ++b) {
            steps_[b].resize(fieldsOf(header.H, Branches[b]).size() * ColumnCount);
        }
    }
    spool_ = unnamedFileIn(temporaryFolder());
    overview_.header = std::move(header);
}

EnsembleSink::~EnsembleSink() {
    if (spool_ != nullptr) {
        std::fclose(spool_);
    }
}

void EnsembleSink::add(const RealizationRecord& record) {
    failIfReserveSpent();
    const std::uint64_t index = record.index;
    if (overview_.realizations == 0) {
        overview_.first = {.index = index,
                           .baseSeed = record.baseSeed,
                           .results = record.results,
                           .down = {},
                           .up = {}};
    }
    if (overview_.realizations > 0 && index == overview_.lastIndex + 1) {
        overview_.indexRanges.back().second = index;
    } else {
        overview_.indexRanges.emplace_back(index, index);
    }
    overview_.lastIndex = index;
    ++overview_.realizations;
    const StepCounts& steps = record.results.steps;
    overview_.steps.down = std::max(overview_.steps.down, steps.down);
    overview_.steps.up = std::max(overview_.steps.up, steps.up);

    // The second pass takes the values from the spool: per measurement its statistic's place
    // in the table and its value, then with a folder the steps of each branch.
    spooled_.clear();
    StatisticsTable& table = overview_.statistics;
    forEachMeasurement(record.results, [&](std::string_view name, std::optional<double> x) {
        spoolCount(spooled_, table.add(name, x));
        spoolValue(spooled_, asWritten(x));
    });
    spoolCount(spooled_, EndOfMeasurements);
    forEachFlag(record.results,
                [&](std::string_view name, bool raised) { table.addFlag(name, raised); });
    if (record.results.aligned) {
        if (!overview_.avalanches) {
            overview_.avalanches.emplace();
        }
        overview_.avalanches->add(record.results.aligned->avalanches, record.results.N);
    }
    if (lines_) {
        addSteps(record);
        std::string line = recordLine(record, numberTexts_);
        line += '\n';
        lines_->append(line);
    }
    const std::uint64_t size = spooled_.size();
    if (std::fwrite(&size, sizeof size, 1, spool_) != 1 ||
        std::fwrite(spooled_.data(), 1, spooled_.size(), spool_) != spooled_.size()) {
        spoolFailed(errno);
    }
}

void EnsembleSink::addSteps(const RealizationRecord& record) {
    for (int b = 0; b < 2; ++b) {
        const BranchValues& branch = valuesOf(record, Branches[b]);
        const std::size_t steps =
            std::min({branch.M.size(), branch.MEnhanced.size(), branch.MNormal.size(),
                      branch.flips.size(), steps_[b].size() / ColumnCount});
        spoolCount(spooled_, steps);
        for (std::size_t c = 0; c < ColumnCount; ++c) {
            const StepColumn& column = StepColumns[c];
            for (std::size_t s = 0; s < steps; ++s) {
                const std::optional<double> x = column.at(branch, s);
                steps_[b][s * ColumnCount + c].add(x);
                spoolValue(spooled_, asWritten(x));
            }
        }
    }
}

// The second pass, over the values of every record in the order they came.
void EnsembleSink::readBack() {
    if (lines_) {
        lines_->close();
    }
    if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
        spoolFailed(errno);
    }
    SpoolReader in(spool_);
    StatisticsTable& table = overview_.statistics;
    for (std::size_t r = 0; r < overview_.realizations; ++r) {
        in.next();
        for (std::uint64_t at = in.count(); at != EndOfMeasurements; at = in.count()) {
            table.addAgainAt(at, in.value());
        }
        if (!lines_) {
            continue;
        }
        for (int b = 0; b < 2; ++b) {
            const std::uint64_t steps = in.count();
            for (std::size_t c = 0; c < ColumnCount; ++c) {
                for (std::size_t s = 0; s < steps; ++s) {
                    steps_[b][s * ColumnCount + c].addAgain(in.value());
                }
            }
        }
    }
}

// Per field step the mean and sample SD over the realisations of each per-step quantity.
std::string EnsembleSink::ensembleCsv() const {
    std::string csv = "branch,step,H,count";
    for (const StepColumn& column : StepColumns) {
        csv += std::string(",mean_") + column.name + ",sd_" + column.name;
    }
    csv += '\n';
    const auto text = [](const std::optional<double>& x) {
        return x ? shortestText(*x) : std::string();
    };
    const std::string count = std::to_string(overview_.realizations);
    for (int b = 0; b < 2; ++b) {
        const std::vector<double>& H = fieldsOf(overview_.header.H, Branches[b]);
        for (std::size_t s = 0; s < H.size(); ++s) {
            csv += std::string(branchName(Branches[b])) + ',' + std::to_string(s + 1) + ',' +
                   shortestText(H[s]) + ',' + count;
            for (std::size_t c = 0; c < ColumnCount; ++c) {
                const Statistic& statistic = steps_[b][s * ColumnCount + c];
                csv += ',' + text(statistic.mean()) + ',' + text(statistic.sd());
            }
            csv += '\n';
        }
    }
    return csv;
}

MeanLoopPlot EnsembleSink::meanLoopPlot() const {
    const FormTexts& p = overview_.first.results.parameters;
    MeanLoopPlot plot{.data = "ensemble.csv",
                      .picture = "mean-loop.png",
                      .title = "Mean hysteresis loop of " + std::to_string(overview_.realizations) +
                               " realisations",
                      .caption = "N = " + p.Edit5 + ", dilution " + p.Edit1 + ", enhancement " +
                                 p.Edit3 + " J, SD " + p.Edit2 + " J; H from " + p.Edit4 +
                                 " J to " + p.Edit10 + " J and back, " + p.Edit6 +
                                 " steps; base seed " + std::to_string(overview_.first.baseSeed),
                      .down = {},
                      .up = {}};
    const std::size_t segments = overview_.header.history.size();
    if (segments > 0) {
        // The descending and the ascending segments' steps, each in the history's order.
        plot.caption = "N = " + p.Edit5 + ", dilution " + p.Edit1 + ", enhancement " + p.Edit3 +
                       " J, SD " + p.Edit2 + " J; a field history of " + std::to_string(segments) +
                       (segments == 1 ? " segment" : " segments") + "; base seed " +
                       std::to_string(overview_.first.baseSeed);
    }
    for (int b = 0; b < 2; ++b) {
        const std::vector<double>& H = fieldsOf(overview_.header.H, Branches[b]);
        std::vector<LoopBandPoint>& points = b == 0 ? plot.down : plot.up;
        for (std::size_t s = 0; s < H.size() && s * ColumnCount < steps_[b].size(); ++s) {
            const Statistic& M = steps_[b][s * ColumnCount];  // the column of M
            if (M.mean()) {
                points.push_back({H[s], *M.mean(), M.sd()});
            }
        }
    }
    return plot;
}

EnsembleOverview EnsembleSink::finish() {
    readBack();
    if (folder_ != nullptr) {
        const auto write = [&](const char* name, const std::string& text) {
            folder_->writeText(prefix_ + name, text);
        };
        write("ensemble.csv", ensembleCsv());
        write("summary.csv", summaryCsv(overview_.statistics));
        write("results.json", resultsText(Json(overview_)));
        write("mean-loop.gp", meanLoopScript(meanLoopPlot()));
        if (!overview_.first.results.segments.empty()) {
            write("segments.csv",
                  segmentCsv(overview_.statistics, overview_.first.results.segments));
        }
        if (overview_.avalanches) {
            const FormTexts& p = overview_.first.results.parameters;
            write("avalanche-sizes.csv", avalancheSizesCsv(overview_.avalanches->total));
            write(
                AvalancheSizesScript,
                avalancheSizesScript(
                    {.data = "avalanche-sizes.csv",
                     .picture = "avalanche-sizes.png",
                     .title = "Avalanche size distribution of " +
                              std::to_string(overview_.avalanches->total.avalanches) +
                              " avalanches in " + std::to_string(overview_.realizations) + " loops",
                     .caption = "N = " + p.Edit5 + ", dilution " + p.Edit1 + ", enhancement " +
                                p.Edit3 + " J, SD " + p.Edit2 + " J; " +
                                dynamicsCaption(overview_.first.results.aligned->dynamics) +
                                "; base seed " + std::to_string(overview_.first.baseSeed)}));
        }
    }
    return std::move(overview_);
}

void to_json(Json& j, const EnsembleOverview& overview) {
    const RealizationRecord& first = overview.first;
    j = Json::object();
    j["parameters"] = parametersJson(first.results.parameters);
    if (!first.results.segments.empty()) {
        // A field history gives every field itself.
        for (const char* sweep : {"h-init", "h-min", "steps"}) {
            j["parameters"].erase(sweep);
        }
    }
    j["runs"] = first.results.runs;
    j["baseSeed"] = first.baseSeed;
    j["realizations"] = overview.realizations;
    j["indexRanges"] = indexRangesJson(overview);
    j["N"] = first.results.N;
    j["steps"] = {{"down", overview.header.H.down.size()}, {"up", overview.header.H.up.size()}};
    if (!first.results.segments.empty()) {
        Json segments = Json::array();
        for (const SegmentResults& s : first.results.segments) {
            segments.push_back(segmentJson(s, false));
        }
        j["segments"] = segments;
    }
    j["statistics"] = statisticsJson(overview.statistics);
    if (overview.avalanches) {
        const AvalancheEnsemble& a = *overview.avalanches;
        const AvalancheHistogram& h = a.total;
        const auto perLoop = [&](std::int64_t count) {
            return a.loops > 0 ? Json(static_cast<double>(count) / static_cast<double>(a.loops))
                               : Json(nullptr);
        };
        const auto orNull = [](std::optional<double> x) { return x ? Json(*x) : Json(nullptr); };
        const DynamicsChoice& d = first.results.aligned->dynamics;
        j["dynamics"] = {{"dynamics", dynamicsName(d)},
                         {"edges", edgesName(d.edges)},
                         {"coupling", couplingName(d.coupling)},
                         {"drive", driveName(d.drive)}};
        j["avalanches"] = {
            {"loops", a.loops},
            {"count", h.avalanches},
            {"flips", h.flips},
            {"largest", h.largest},
            {"largestFraction",
             {{"mean", orNull(a.meanLargestFraction())}, {"se", orNull(a.largestFractionError())}}},
            {"spanning", {{"x", h.spanningX}, {"y", h.spanningY}, {"both", h.spanningBoth}}},
            {"spanningPerLoop",
             {{"x", perLoop(h.spanningX)},
              {"y", perLoop(h.spanningY)},
              {"both", perLoop(h.spanningBoth)}}},
            {"loopsSpanning", {{"x", a.loopsSpanningX}, {"y", a.loopsSpanningY}}},
            {"bins", h.bins}};
    }
}

}  // namespace rfim::cli
