#include "cli/ensemble.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "cli/number_format.h"
#include "cli/realization.h"
#include "platform/extended.h"

namespace rfim::cli {

namespace {

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

Json runOne(const EnsembleRequest& request, std::uint64_t index) {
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
    return record;
}

struct StepValues {
    std::optional<double> H;
    std::vector<double> M;
};

std::string statisticsRow(const char* branch, std::size_t step, const StepValues& v) {
    const auto count = static_cast<Extended>(v.M.size());
    Extended sum = 0;
    for (double m : v.M) {
        sum += m;
    }
    const Extended mean = sum / count;
    std::string row = std::string(branch) + ',' + std::to_string(step) + ',' + shortestText(*v.H) +
                      ',' + std::to_string(v.M.size()) + ',' +
                      shortestText(static_cast<double>(mean)) + ',';
    if (v.M.size() > 1) {
        Extended squares = 0;
        for (double m : v.M) {
            squares += (m - mean) * (m - mean);
        }
        row += shortestText(static_cast<double>(std::sqrt(squares / (count - 1))));
    }
    return row + '\n';
}

std::string ensembleCsv(const std::vector<Json>& records) {
    std::string csv = "branch,step,H,count,mean_M,sd_M\n";
    for (const char* branch : {"down", "up"}) {
        std::vector<StepValues> steps;
        for (const Json& record : records) {
            const Json& H = record["loop"][branch]["H"];
            const Json& M = record["loop"][branch]["M"];
            if (steps.size() < M.size()) {
                steps.resize(M.size());
            }
            for (std::size_t s = 0; s < M.size(); ++s) {
                if (!steps[s].H) {
                    steps[s].H = H[s].get<double>();
                }
                steps[s].M.push_back(M[s].get<double>());
            }
        }
        for (std::size_t s = 0; s < steps.size(); ++s) {
            csv += statisticsRow(branch, s + 1, steps[s]);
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

bool isLoopBranch(const Json& branch) {
    if (!branch.is_object() || !branch.contains("H") || !branch.contains("M")) {
        return false;
    }
    const Json& H = branch["H"];
    const Json& M = branch["M"];
    if (!H.is_array() || !M.is_array() || H.size() != M.size()) {
        return false;
    }
    const auto number = [](const Json& x) { return x.is_number(); };
    return std::all_of(H.begin(), H.end(), number) && std::all_of(M.begin(), M.end(), number);
}

bool isRecord(const Json& r) {
    return r.is_object() && r.contains("index") && r["index"].is_number_unsigned() &&
           r.contains("baseSeed") && r["baseSeed"].is_number_unsigned() &&
           r.contains("parameters") && r["parameters"].is_object() && r.contains("runs") &&
           r.contains("N") && r.contains("loop") && r["loop"].is_object() &&
           r["loop"].contains("down") && isLoopBranch(r["loop"]["down"]) &&
           r["loop"].contains("up") && isLoopBranch(r["loop"]["up"]);
}

}  // namespace

std::uint64_t realizationSeed(std::uint64_t baseSeed, std::uint64_t index) {
    return mix(baseSeed + (index + 1) * kGoldenGamma);
}

std::vector<Json> runEnsemble(const EnsembleRequest& request) {
    const auto count = static_cast<std::size_t>(request.count);
    std::vector<Json> records(count);
    std::vector<std::exception_ptr> errors(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&] {
        while (!failed.load()) {
            const std::size_t k = next.fetch_add(1);
            if (k >= count) {
                return;
            }
            try {
                records[k] = runOne(request, request.first + k);
            } catch (...) {
                errors[k] = std::current_exception();
                failed.store(true);
            }
        }
    };
    const int threads = std::clamp(request.threads, 1, request.count);
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) {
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
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    return records;
}

Json ensembleSummary(const std::vector<Json>& records) {
    const Json& first = records.front();
    std::size_t down = 0;
    std::size_t up = 0;
    for (const Json& record : records) {
        down = std::max(down, record["loop"]["down"]["M"].size());
        up = std::max(up, record["loop"]["up"]["M"].size());
    }
    Json summary = Json::object();
    summary["parameters"] = first["parameters"];
    summary["runs"] = first["runs"];
    summary["baseSeed"] = first["baseSeed"];
    summary["realizations"] = records.size();
    summary["indexRanges"] = indexRanges(records);
    summary["N"] = first["N"];
    summary["steps"] = {{"down", down}, {"up", up}};
    return summary;
}

std::string jsonLine(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void writeEnsemble(const StagedFolder& folder, const std::vector<Json>& records) {
    std::string lines;
    for (const Json& record : records) {
        lines += jsonLine(record) + '\n';
    }
    folder.writeText("realizations.jsonl", lines);
    folder.writeText("ensemble.csv", ensembleCsv(records));
    folder.writeText("results.json", resultsText(ensembleSummary(records)));
}

std::vector<Json> readEnsembleRecords(const std::vector<std::string>& folders) {
    std::map<std::uint64_t, std::pair<Json, std::string>> byIndex;
    const Json* reference = nullptr;
    std::string referenceFolder;
    for (const std::string& folder : folders) {
        const std::string path = (std::filesystem::path(folder) / "realizations.jsonl").string();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            throw MergeError("'" + folder + "' holds no realizations.jsonl");
        }
        std::string line;
        int lineNumber = 0;
        while (std::getline(in, line)) {
            ++lineNumber;
            Json record = Json::parse(line, nullptr, false);
            if (record.is_discarded() || !isRecord(record)) {
                throw MergeError("'" + path + "', line " + std::to_string(lineNumber) +
                                 ": not a realisation record");
            }
            const auto index = record["index"].get<std::uint64_t>();
            if (byIndex.count(index) != 0) {
                throw MergeError("realisation " + std::to_string(index) + " is in both '" +
                                 byIndex[index].second + "' and '" + folder + "'");
            }
            auto& entry = byIndex[index];
            entry = {std::move(record), folder};
            const Json& r = entry.first;
            if (reference == nullptr) {
                reference = &r;
                referenceFolder = folder;
            } else if (r["parameters"] != (*reference)["parameters"] ||
                       r["runs"] != (*reference)["runs"] ||
                       r["baseSeed"] != (*reference)["baseSeed"]) {
                throw MergeError("'" + folder + "' holds realisations of other parameters or " +
                                 "another base seed than '" + referenceFolder + "'");
            }
        }
        if (lineNumber == 0) {
            throw MergeError("'" + path + "' holds no realisation");
        }
    }
    std::vector<Json> records;
    records.reserve(byIndex.size());
    for (auto& [index, entry] : byIndex) {
        records.push_back(std::move(entry.first));
    }
    return records;
}

}  // namespace rfim::cli
