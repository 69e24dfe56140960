#include "cli/ensemble_sink.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/ensemble.h"
#include "cli/gnuplot_plot.h"
#include "cli/line_reader.h"
#include "cli/number_format.h"
#include "cli/study_results.h"

namespace rfim::cli {

namespace {

constexpr const char* BranchNames[] = {"down", "up"};
constexpr const char* StepColumns[] = {"M", "M_enhanced", "M_normal", "flips"};
constexpr std::size_t ColumnCount = std::size(StepColumns);

[[noreturn]] void spoolFailed(int error) {
    throw OutputError("the measurements of the realisations cannot be kept in a temporary file: " +
                      systemReason(error));
}

// A file without a name in the folder of temporary files ($TMPDIR, else /tmp): it goes away
// with the process, however that ends.
std::FILE* unnamedTemporaryFile() {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        folder = "/tmp";
    }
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

// A measurement in the temporary file: whether it is defined, then its value.
struct SpooledValue {
    std::uint8_t defined;
    double value;
};

std::optional<double> numberOrNothing(const Json& x) {
    return x.is_number() ? std::optional<double>(x.get<double>()) : std::nullopt;
}

Json indexRangesJson(const EnsembleOverview& overview) {
    Json ranges = Json::array();
    for (const auto& [first, last] : overview.indexRanges) {
        ranges.push_back({first, last});
    }
    return ranges;
}

}  // namespace

EnsembleSink::EnsembleSink(const StagedFolder* folder, std::string prefix, Json header)
    : folder_(folder), prefix_(std::move(prefix)) {
    if (folder_ != nullptr) {
        lines_.emplace(*folder_, prefix_ + "realizations.jsonl");
        lines_->append(jsonLine(header) + '\n');
        for (int b = 0; b < 2; ++b) {
            steps_[b].resize(header["H"][BranchNames[b]].size() * ColumnCount);
        }
    } else {
        spool_ = unnamedTemporaryFile();
    }
    overview_.header = std::move(header);
}

EnsembleSink::~EnsembleSink() {
    if (spool_ != nullptr) {
        std::fclose(spool_);
    }
}

void EnsembleSink::add(const Json& record) {
    const auto index = record["index"].get<std::uint64_t>();
    if (overview_.realizations == 0) {
        overview_.first = record;
        overview_.first.erase("loop");
    }
    if (overview_.realizations > 0 && index == overview_.lastIndex + 1) {
        overview_.indexRanges.back().second = index;
    } else {
        overview_.indexRanges.emplace_back(index, index);
    }
    overview_.lastIndex = index;
    ++overview_.realizations;
    overview_.stepsDown = std::max(overview_.stepsDown, record["steps"]["down"].get<int>());
    overview_.stepsUp = std::max(overview_.stepsUp, record["steps"]["up"].get<int>());

    StatisticsTable& table = overview_.statistics;
    forEachMeasurement(record, [&](std::string_view name, std::optional<double> x) {
        table.add(name, x);
        if (spool_ != nullptr) {
            const SpooledValue v{x.has_value(), x.value_or(0)};
            if (std::fwrite(&v, sizeof v, 1, spool_) != 1) {
                spoolFailed(errno);
            }
        }
    });
    forEachFlag(record, [&](std::string_view name, bool raised) { table.addFlag(name, raised); });
    if (lines_) {
        addSteps(record, false);
        lines_->append(jsonLine(record) + '\n');
    }
}

void EnsembleSink::addSteps(const Json& record, bool again) {
    for (int b = 0; b < 2; ++b) {
        const Json& branch = record["loop"][BranchNames[b]];
        for (std::size_t c = 0; c < ColumnCount; ++c) {
            const Json& values = branch[StepColumns[c]];
            const std::size_t steps = std::min(values.size(), steps_[b].size() / ColumnCount);
            for (std::size_t s = 0; s < steps; ++s) {
                Statistic& statistic = steps_[b][s * ColumnCount + c];
                if (again) {
                    statistic.addAgain(numberOrNothing(values[s]));
                } else {
                    statistic.add(numberOrNothing(values[s]));
                }
            }
        }
    }
}

// The second pass, over the records as they were written.
void EnsembleSink::readBack() {
    StatisticsTable& table = overview_.statistics;
    if (lines_) {
        lines_->close();
        LineReader in((folder_->staging() / (prefix_ + "realizations.jsonl")).string(), SIZE_MAX,
                      UINT64_MAX);
        std::string line;
        in.next(line);  // the header
        while (in.next(line)) {
            const Json record = Json::parse(line);
            forEachMeasurement(record, [&](std::string_view name, std::optional<double> x) {
                table.addAgain(name, x);
            });
            addSteps(record, true);
        }
        return;
    }
    if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) {
        spoolFailed(errno);
    }
    for (std::size_t r = 0; r < overview_.realizations; ++r) {
        for (const StatisticsTable::Entry& entry : table.values()) {
            SpooledValue v{};
            if (std::fread(&v, sizeof v, 1, spool_) != 1) {
                spoolFailed(std::ferror(spool_) ? errno : EIO);
            }
            table.addAgain(entry.name, v.defined ? std::optional<double>(v.value) : std::nullopt);
        }
    }
}

// Per field step the mean and sample SD over the realisations of each per-step quantity.
std::string EnsembleSink::ensembleCsv() const {
    std::string csv = "branch,step,H,count";
    for (const char* column : StepColumns) {
        csv += std::string(",mean_") + column + ",sd_" + column;
    }
    csv += '\n';
    const auto text = [](const std::optional<double>& x) {
        return x ? shortestText(*x) : std::string();
    };
    const std::string count = std::to_string(overview_.realizations);
    for (int b = 0; b < 2; ++b) {
        const Json& H = overview_.header["H"][BranchNames[b]];
        for (std::size_t s = 0; s < H.size(); ++s) {
            csv += std::string(BranchNames[b]) + ',' + std::to_string(s + 1) + ',' +
                   shortestText(H[s].get<double>()) + ',' + count;
            for (std::size_t c = 0; c < ColumnCount; ++c) {
                const Statistic& statistic = steps_[b][s * ColumnCount + c];
                csv += ',' + text(statistic.mean()) + ',' + text(statistic.sd());
            }
            csv += '\n';
        }
    }
    return csv;
}

EnsembleOverview EnsembleSink::finish() {
    readBack();
    if (folder_ != nullptr) {
        const auto write = [&](const char* name, const std::string& text) {
            folder_->writeText(prefix_ + name, text);
        };
        write("ensemble.csv", ensembleCsv());
        write("summary.csv", summaryCsv(overview_.statistics));
        write("results.json", resultsText(ensembleSummary(overview_)));
        write("mean-loop.gp",
              meanLoopScript({"ensemble.csv", "mean-loop.png",
                              "Mean hysteresis loop of " + std::to_string(overview_.realizations) +
                                  " realisations"}));
    }
    return std::move(overview_);
}

Json ensembleSummary(const EnsembleOverview& overview) {
    const Json& first = overview.first;
    Json summary = Json::object();
    summary["parameters"] = first["parameters"];
    summary["runs"] = first["runs"];
    summary["baseSeed"] = first["baseSeed"];
    summary["realizations"] = overview.realizations;
    summary["indexRanges"] = indexRangesJson(overview);
    summary["N"] = first["N"];
    summary["steps"] = {{"down", overview.header["H"]["down"].size()},
                        {"up", overview.header["H"]["up"].size()}};
    summary["statistics"] = statisticsJson(overview.statistics);
    return summary;
}

}  // namespace rfim::cli
