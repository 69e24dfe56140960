#include "cli/ensemble.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "cli/gnuplot_plot.h"
#include "cli/line_reader.h"
#include "cli/ordered_jobs.h"
#include "cli/process_group.h"
#include "cli/realization.h"
#include "cli/study_results.h"
#include "cli/sweep_hints.h"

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

// The ensembles' files, written as the records come in job order: an ensemble's sink opens
// with its first record and finishes with its last, so one is open at a time.
class EnsembleWriters {
public:
    EnsembleWriters(const std::vector<EnsembleRequest>& requests,
                    const std::vector<std::pair<std::size_t, std::uint64_t>>& jobs)
        : requests_(requests), jobs_(jobs), overviews_(requests.size()) {}

    void take(std::size_t k, RunRecord&& r) {
        const EnsembleRequest& request = requests_[jobs_[k].first];
        if (!sink_) {
            // The fields depend on the parameters only: every realisation has the first one's.
            sink_.emplace(request.folder, request.prefix,
                          Json{{"header", "ensemble"},
                               {"parameters", r.record["parameters"]},
                               {"runs", request.runs},
                               {"baseSeed", request.baseSeed},
                               {"H", std::move(r.fields)}});
        }
        sink_->add(r.record);
        if (++taken_ == static_cast<std::size_t>(request.count)) {
            overviews_[jobs_[k].first] = sink_->finish();
            sink_.reset();
            taken_ = 0;
        }
    }

    std::vector<EnsembleOverview> overviews() { return std::move(overviews_); }

private:
    const std::vector<EnsembleRequest>& requests_;
    const std::vector<std::pair<std::size_t, std::uint64_t>>& jobs_;
    std::vector<EnsembleOverview> overviews_;
    std::optional<EnsembleSink> sink_;
    std::size_t taken_ = 0;
};

// A job's record as a text that reads back to the same values, or its error.
JobOutcome outcomeOf(const std::function<RunRecord()>& run) {
    try {
        const RunRecord r = run();
        return {JobOutcome::Done, jsonLine(r.record) + '\n' + jsonLine(r.fields)};
    } catch (const RunError& e) {
        return {JobOutcome::RunFailed, e.what()};
    } catch (const std::exception& e) {
        return {JobOutcome::Failed, e.what()};
    }
}

// In an MPI run: the jobs go in rounds of window per process; each process runs its share of a
// round on its threads, and the first gathers the round and writes it in order, so that no
// process holds more than a round.
void runOverProcesses(std::size_t count, int threads, std::size_t window,
                      const std::function<RunRecord(std::size_t)>& runJob,
                      EnsembleWriters& writers) {
    const std::size_t round =
        static_cast<std::size_t>(ProcessGroup::agree(window)) * ProcessGroup::size();
    for (std::size_t start = 0; start < count; start += round) {
        const std::size_t end = std::min(count, start + round);
        std::vector<std::size_t> own;
        for (std::size_t k = start; k < end; ++k) {
            if (ownsJob(k)) {
                own.push_back(k);
            }
        }
        std::vector<JobOutcome> outcomes(end - start);
        runOrderedJobs(OrderedJobs<JobOutcome>{
            .count = own.size(),
            .threads = threads,
            .window = own.size(),
            .run = [&](std::size_t n) { return outcomeOf([&] { return runJob(own[n]); }); },
            .handOn = [&](std::size_t n,
                          JobOutcome&& outcome) { outcomes[own[n] - start] = std::move(outcome); },
        });
        outcomes = gatherOutcomes(std::move(outcomes));
        if (!ProcessGroup::leads()) {
            continue;
        }
        for (std::size_t k = start; k < end; ++k) {
            const std::string& text = outcomes[k - start].text;
            switch (outcomes[k - start].kind) {
                case JobOutcome::Done: {
                    const std::size_t line = text.find('\n');
                    writers.take(
                        k, {Json::parse(text.substr(0, line)), Json::parse(text.substr(line + 1))});
                    break;
                }
                case JobOutcome::RunFailed:
                    throw RunError(text);
                case JobOutcome::Failed:
                case JobOutcome::NotRun:
                    throw std::runtime_error(text);
            }
        }
    }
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

std::vector<EnsembleOverview> runEnsembles(const std::vector<EnsembleRequest>& requests,
                                           int threads, std::size_t window) {
    // One pool of work over every realisation of every ensemble, in order.
    std::vector<std::pair<std::size_t, std::uint64_t>> jobs;
    for (std::size_t e = 0; e < requests.size(); ++e) {
        for (int k = 0; k < requests[e].count; ++k) {
            jobs.emplace_back(e, requests[e].first + static_cast<std::uint64_t>(k));
        }
    }
    if (window == 0) {
        window = reorderWindow(threads);
    }
    const auto runJob = [&](std::size_t k) {
        return runOne(requests[jobs[k].first], jobs[k].second);
    };
    EnsembleWriters writers(requests, jobs);
    if (ProcessGroup::size() > 1) {
        runOverProcesses(jobs.size(), threads, window, runJob, writers);
        if (!ProcessGroup::leads()) {
            return {};
        }
    } else {
        runOrderedJobs(OrderedJobs<RunRecord>{
            .count = jobs.size(),
            .threads = threads,
            .window = window,
            .run = runJob,
            .handOn = [&](std::size_t k, RunRecord&& r) { writers.take(k, std::move(r)); },
        });
    }
    return writers.overviews();
}

std::optional<EnsembleOverview> runEnsemble(const EnsembleRequest& request) {
    std::vector<EnsembleOverview> overviews = runEnsembles({request}, request.threads);
    if (overviews.empty()) {
        return std::nullopt;
    }
    return std::move(overviews.front());
}

std::string jsonLine(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeEnsemble(const StagedFolder& folder, const EnsembleData& data) {
    EnsembleSink sink(&folder, "", data.header);
    for (const Json& record : data.records) {
        sink.add(record);
    }
    sink.finish();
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
