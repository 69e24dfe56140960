#include "cli/ensemble.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/gnuplot_plot.h"
#include "cli/line_reader.h"
#include "cli/number_format.h"
#include "cli/process_group.h"
#include "cli/realization.h"
#include "cli/statistics.h"
#include "cli/study_results.h"
#include "cli/sweep_hints.h"
#include "platform/extended.h"

namespace rfim::cli {

namespace {

constexpr std::uint64_t GoldenGamma = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

struct RunRecord {
    Json record;
    Json fields;
};

RunRecord runOne(const EnsembleRequest& request, std::uint64_t index) {
    Realization realization(request.texts);
    std::optional<RunProgress> progress;
    if (request.progress != nullptr) {
        progress.emplace(*request.progress);
        realization.setProgressHandler([&](std::int64_t p) { progress->position(p); });
    }
    const std::uint64_t seed = realizationSeed(request.baseSeed, index);
    realization.drawDisorder(seed);
    for (int r = 0; r < request.runs; ++r) {
        realization.run();
        if (progress) {
            progress->runDone();
        }
    }
    Json record = Json::object();
    record["index"] = index;
    record["baseSeed"] = request.baseSeed;
    Json results = resultsJson(realization, request.runs);
    for (auto& [key, value] : results.items()) {
        record[key] = std::move(value);
    }
    record["loop"] = loopValuesJson(realization.loop());
    return {std::move(record), loopFieldsJson(realization.loop())};
}

// Per field step the mean and sample SD over the realisations of each per-step quantity.
std::string ensembleCsv(const EnsembleData& data) {
    static const char* const Columns[] = {"M", "M_enhanced", "M_normal", "flips"};
    std::string csv = "branch,step,H,count";
    for (const char* column : Columns) {
        csv += std::string(",mean_") + column + ",sd_" + column;
    }
    csv += '\n';
    for (const char* branch : {"down", "up"}) {
        const Json& H = data.header["H"][branch];
        for (std::size_t s = 0; s < H.size(); ++s) {
            csv += std::string(branch) + ',' + std::to_string(s + 1) + ',' +
                   shortestText(H[s].get<double>()) + ',' + std::to_string(data.records.size());
            for (const char* column : Columns) {
                Statistic statistic;
                for (const Json& record : data.records) {
                    const Json& x = record["loop"][branch][column][s];
                    statistic.add(x.is_number() ? std::optional<double>(x.get<double>())
                                                : std::nullopt);
                }
                const auto text = [](const std::optional<double>& x) {
                    return x ? shortestText(*x) : std::string();
                };
                csv += ',' + text(statistic.mean()) + ',' + text(statistic.sd());
            }
            csv += '\n';
        }
    }
    return csv;
}

// Runs of consecutive indices as [first, last] pairs.
Json indexRanges(const std::vector<Json>& records) {
    Json ranges = Json::array();
    std::uint64_t start = 0;
    std::uint64_t last = 0;
    bool open = false;
    for (const Json& record : records) {
        const auto index = record["index"].get<std::uint64_t>();
        if (open && index == last + 1) {
            last = index;
            continue;
        }
        if (open) {
            ranges.push_back({start, last});
        }
        start = last = index;
        open = true;
    }
    if (open) {
        ranges.push_back({start, last});
    }
    return ranges;
}

Json summaryOf(const EnsembleData& data, const StatisticsTable& statistics) {
    const Json& first = data.records.front();
    Json summary = Json::object();
    summary["parameters"] = first["parameters"];
    summary["runs"] = first["runs"];
    summary["baseSeed"] = first["baseSeed"];
    summary["realizations"] = data.records.size();
    summary["indexRanges"] = indexRanges(data.records);
    summary["N"] = first["N"];
    summary["steps"] = {{"down", data.header["H"]["down"].size()},
                        {"up", data.header["H"]["up"].size()}};
    summary["statistics"] = statisticsJson(statistics);
    return summary;
}

bool isNumberArray(const Json& x, std::size_t size, bool nullAllowed) {
    return x.is_array() && x.size() == size && std::all_of(x.begin(), x.end(), [&](const Json& v) {
               return v.is_number() || (nullAllowed && v.is_null());
           });
}

bool isStepCounts(const Json& steps) {
    return steps.is_object() && steps.contains("down") && steps["down"].is_number_unsigned() &&
           steps.contains("up") && steps["up"].is_number_unsigned();
}

bool isHeader(const Json& h) {
    return h.is_object() && h.contains("header") && h["header"] == "ensemble" &&
           h.contains("parameters") && h["parameters"].is_object() && h.contains("runs") &&
           h.contains("baseSeed") && h["baseSeed"].is_number_unsigned() && h.contains("H") &&
           h["H"].is_object() && h["H"].contains("down") &&
           isNumberArray(h["H"]["down"], h["H"]["down"].size(), false) && h["H"].contains("up") &&
           isNumberArray(h["H"]["up"], h["H"]["up"].size(), false);
}

// A record whose per-step values have the header's steps.
bool isRecord(const Json& r, const Json& header) {
    if (!(r.is_object() && r.contains("index") && r["index"].is_number_unsigned() &&
          r.contains("baseSeed") && r["baseSeed"].is_number_unsigned() &&
          r.contains("parameters") && r["parameters"].is_object() && r.contains("runs") &&
          r.contains("N") && r["N"].is_number_unsigned() && r.contains("outputs") &&
          r["outputs"].is_object() && r.contains("loopAnalysis") && r["loopAnalysis"].is_object() &&
          r["loopAnalysis"].contains("flags") && r.contains("loop") && r["loop"].is_object())) {
        return false;
    }
    for (const LoopFlagName& f : LoopFlagNames) {
        const Json& flags = r["loopAnalysis"]["flags"];
        if (!flags.contains(std::string(f.name)) || !flags[std::string(f.name)].is_boolean()) {
            return false;
        }
    }
    for (const char* branch : {"down", "up"}) {
        const std::size_t steps = header["H"][branch].size();
        if (!r["loop"].contains(branch)) {
            return false;
        }
        const Json& b = r["loop"][branch];
        if (!b.is_object() || !b.contains("M") || !isNumberArray(b["M"], steps, false) ||
            !b.contains("M_enhanced") || !isNumberArray(b["M_enhanced"], steps, true) ||
            !b.contains("M_normal") || !isNumberArray(b["M_normal"], steps, true) ||
            !b.contains("flips") || !isNumberArray(b["flips"], steps, false)) {
            return false;
        }
    }
    return true;
}

// Brings the records and errors of every process's jobs to the first process, as texts that
// read back to the same values; false in the other processes, which have nothing to write.
bool collectAtFirstProcess(const std::vector<std::size_t>& own, std::vector<RunRecord>& records,
                           std::vector<std::exception_ptr>& errors) {
    std::vector<JobOutcome> outcomes(records.size());
    for (std::size_t k : own) {
        if (errors[k]) {
            try {
                std::rethrow_exception(errors[k]);
            } catch (const RunError& e) {
                outcomes[k] = {JobOutcome::RunFailed, e.what()};
            } catch (const std::exception& e) {
                outcomes[k] = {JobOutcome::Failed, e.what()};
            }
        } else if (!records[k].record.is_null()) {
            outcomes[k] = {JobOutcome::Done,
                           jsonLine(records[k].record) + '\n' + jsonLine(records[k].fields)};
        }
    }
    outcomes = gatherOutcomes(std::move(outcomes));
    if (!ProcessGroup::leads()) {
        return false;
    }
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
        const std::string& text = outcomes[k].text;
        switch (outcomes[k].kind) {
            case JobOutcome::Done: {
                const std::size_t line = text.find('\n');
                records[k] = {Json::parse(text.substr(0, line)),
                              Json::parse(text.substr(line + 1))};
                break;
            }
            case JobOutcome::RunFailed:
                errors[k] = std::make_exception_ptr(RunError(text));
                break;
            case JobOutcome::Failed:
                errors[k] = std::make_exception_ptr(std::runtime_error(text));
                break;
            case JobOutcome::NotRun:
                break;
        }
    }
    return true;
}

// A record nests four levels deep (record, loop, branch, values); the bound leaves room and
// is checked on the text, before the parser builds anything that deep.
constexpr int MaxRecordDepth = 8;
// The header holds the field of every step: its line may take as much as a header of about a
// million steps per branch. A record then holds the parameters as the header does, four values
// per step, and a margin for its outputs and loop analysis.
constexpr std::size_t MaxHeaderLine = std::size_t{64} << 20;
constexpr std::size_t RecordTextBesideLoop = std::size_t{16} << 10;
constexpr std::size_t MaxValueText = 26;  // a double's shortest text and its comma
constexpr std::size_t ValuesPerStep = 4;  // M, M_enhanced, M_normal, flips

std::size_t recordLineBound(std::size_t headerLine, std::size_t steps) {
    return headerLine + RecordTextBesideLoop + steps * ValuesPerStep * MaxValueText;
}

// Whether the brackets of the JSON text nest deeper than depth, outside its strings.
bool nestsDeeper(std::string_view text, int depth) {
    int level = 0;
    bool inString = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (inString) {
            if (c == '\\') {
                ++k;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++level > depth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return false;
}

}  // namespace

std::uint64_t realizationSeed(std::uint64_t baseSeed, std::uint64_t index) {
    return mix(baseSeed + (index + 1) * GoldenGamma);
}

std::vector<EnsembleData> runEnsembles(const std::vector<EnsembleRequest>& requests, int threads) {
    // One pool of work over every realisation of every ensemble, in order.
    std::vector<std::pair<std::size_t, std::uint64_t>> jobs;
    for (std::size_t e = 0; e < requests.size(); ++e) {
        for (int k = 0; k < requests[e].count; ++k) {
            jobs.emplace_back(e, requests[e].first + static_cast<std::uint64_t>(k));
        }
    }
    const std::size_t count = jobs.size();
    // The jobs of this process: all, or its share of an MPI run.
    std::vector<std::size_t> own;
    for (std::size_t k = 0; k < count; ++k) {
        if (ownsJob(k)) {
            own.push_back(k);
        }
    }
    std::vector<RunRecord> records(count);
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        while (!failed.load()) {
            const std::size_t n = next.fetch_add(1);
            if (n >= own.size()) {
                return;
            }
            const std::size_t k = own[n];
            try {
                records[k] = runOne(requests[jobs[k].first], jobs[k].second);
            } catch (...) {
                errors[k] = std::current_exception();
                failed.store(true);
            }
        }
    };
    const int used =
        static_cast<int>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(own.size(), 1)));
    std::vector<std::thread> pool;
    for (int t = 1; t < used; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: the ones started share the work
        }
    }
    worker();
    for (std::thread& t : pool) {
        t.join();
    }
    if (ProcessGroup::size() > 1 && !collectAtFirstProcess(own, records, errors)) {
        return {};
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    std::vector<EnsembleData> ensembles(requests.size());
    for (std::size_t k = 0; k < count; ++k) {
        const EnsembleRequest& request = requests[jobs[k].first];
        EnsembleData& data = ensembles[jobs[k].first];
        if (data.records.empty()) {
            // The fields depend on the parameters only: every realisation has the first one's.
            data.header = {{"header", "ensemble"},
                           {"parameters", records[k].record["parameters"]},
                           {"runs", request.runs},
                           {"baseSeed", request.baseSeed},
                           {"H", std::move(records[k].fields)}};
            data.records.reserve(static_cast<std::size_t>(request.count));
        }
        data.records.push_back(std::move(records[k].record));
    }
    return ensembles;
}

EnsembleData runEnsemble(const EnsembleRequest& request) {
    std::vector<EnsembleData> ensembles = runEnsembles({request}, request.threads);
    return ensembles.empty() ? EnsembleData{} : std::move(ensembles.front());
}

Json ensembleSummary(const EnsembleData& data) {
    return summaryOf(data, ensembleStatistics(data.records));
}

std::string jsonLine(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeEnsemble(const StagedFolder& folder, const std::string& prefix, const EnsembleData& data,
                   std::ostream* pictures) {
    const auto write = [&](const char* name, const std::string& text) {
        folder.writeText(prefix + name, text);
    };
    std::string lines = jsonLine(data.header) + '\n';
    for (const Json& record : data.records) {
        lines += jsonLine(record) + '\n';
    }
    write("realizations.jsonl", lines);
    write("ensemble.csv", ensembleCsv(data));
    const StatisticsTable statistics = ensembleStatistics(data.records);
    write("summary.csv", summaryCsv(statistics));
    write("results.json", resultsText(summaryOf(data, statistics)));
    write("mean-loop.gp",
          meanLoopScript({"ensemble.csv", "mean-loop.png",
                          "Mean hysteresis loop of " + std::to_string(data.records.size()) +
                              " realisations"}));
    if (pictures != nullptr) {
        drawPicture(folder, prefix + "mean-loop.gp", *pictures);
    }
}

void drawPicture(const StagedFolder& folder, const std::string& script, std::ostream& warnings) {
    // In the script's own folder, which its file names are relative to.
    const std::filesystem::path path(script);
    const PlotOutcome outcome =
        runGnuplot(folder.staging() / path.parent_path(), path.filename().string());
    if (!outcome.message.empty()) {
        warnings << "warning: " << outcome.message
                 << (outcome.drawn ? ""
                                   : "; the picture is not drawn, run 'gnuplot " + script +
                                         "' in the output folder to draw it")
                 << '\n';
    }
}

EnsembleData readEnsembleRecords(const std::vector<std::string>& folders) {
    std::map<std::uint64_t, std::pair<Json, std::string>> byIndex;
    EnsembleData data;
    std::string referenceFolder;
    // The first record read: every other must have its N.
    const Json* reference = nullptr;
    std::string referencePath;
    const auto add = [&](Json record, const std::string& folder, const Json& header,
                         const auto& refuse) {
        const auto index = record["index"].get<std::uint64_t>();
        if (byIndex.count(index) != 0) {
            throw MergeError("realisation " + std::to_string(index) + " is in both '" +
                             byIndex[index].second + "' and '" + folder + "'");
        }
        const Json& steps = record["steps"];
        if (!isStepCounts(steps) || steps["down"] != header["H"]["down"].size() ||
            steps["up"] != header["H"]["up"].size()) {
            refuse("realisation " + std::to_string(index) +
                   " has other step counts than the fields of its header");
        }
        if (reference != nullptr && record["N"] != (*reference)["N"]) {
            refuse("realisation " + std::to_string(index) + " has another N than realisation " +
                   std::to_string((*reference)["index"].get<std::uint64_t>()) + " in " +
                   referencePath);
        }
        auto& entry = byIndex[index];
        entry = {std::move(record), folder};
        if (reference == nullptr) {
            reference = &entry.first;
        }
    };
    for (const std::string& folder : folders) {
        const std::string path = (std::filesystem::path(folder) / "realizations.jsonl").string();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            throw MergeError("'" + folder + "' holds no realizations.jsonl");
        }
        try {
            LineReader in(path, MaxHeaderLine, UINT64_MAX);
            std::string line;
            Json header;
            while (in.next(line)) {
                const auto refuse = [&](const std::string& why) {
                    throw MergeError(quotedPath(path) + ", line " +
                                     std::to_string(in.lineNumber()) + ": " + why);
                };
                if (nestsDeeper(line, MaxRecordDepth)) {
                    refuse("nested deeper than the records of an ensemble");
                }
                Json record = Json::parse(line, nullptr, false);
                if (in.lineNumber() == 1) {
                    if (record.is_discarded() || !isHeader(record)) {
                        refuse("not the header of an ensemble");
                    }
                    header = std::move(record);
                    if (data.header.is_null()) {
                        data.header = header;
                        referenceFolder = folder;
                    } else if (header != data.header) {
                        throw MergeError("'" + folder +
                                         "' holds realisations of other parameters or " +
                                         "another base seed than '" + referenceFolder + "'");
                    }
                    in.setMaxLine(recordLineBound(
                        line.size(), header["H"]["down"].size() + header["H"]["up"].size()));
                    continue;
                }
                if (record.is_discarded() || !isRecord(record, header) ||
                    record["parameters"] != header["parameters"] ||
                    record["runs"] != header["runs"] || record["baseSeed"] != header["baseSeed"]) {
                    refuse("not a realisation record of its ensemble");
                }
                if (reference == nullptr) {
                    referencePath = quotedPath(path);
                }
                add(std::move(record), folder, header, refuse);
            }
            if (in.lineNumber() < 2) {
                throw MergeError("'" + path + "' holds no realisation");
            }
        } catch (const ReadError& e) {
            throw MergeError(e.what());
        }
    }
    data.records.reserve(byIndex.size());
    for (auto& [index, entry] : byIndex) {
        data.records.push_back(std::move(entry.first));
    }
    return data;
}

}  // namespace rfim::cli
