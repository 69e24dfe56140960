#include "cli/batch_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "cli/batch_options.h"
#include "cli/gnuplot_plot.h"
#include "cli/process_group.h"
#include "cli/run_summary.h"
#include "cli/staged_output.h"
#include "cli/terminal_progress.h"
#include "platform/action_error.h"
#include "platform/float_errors.h"
#include "platform/label_renderer.h"
#include "platform/number_text.h"
#include "platform/picture_frames.h"
#include "platform/picture_png.h"
#include "platform/uniform_generator.h"
#include "study/disorder_file.h"
#include "study/ensemble.h"
#include "study/form_options.h"
#include "study/history_results.h"
#include "study/history_texts.h"
#include "study/memory_need.h"
#include "study/number_format.h"
#include "study/ordered_jobs.h"
#include "study/realization.h"
#include "study/run_results.h"
#include "study/scan.h"
#include "study/scan_values.h"
#include "study/study_results.h"
#include "study/sweep_hints.h"

namespace rfim::cli {

namespace {

void writePicture(const StagedFolder& folder, const char* name, const Canvas& canvas,
                  PictureFrame frame) {
    const std::string png = picturePng(canvas, frame);
    if (png.empty()) {
        // Built step by step: GCC 12 warns wrongly of overlapping copies in one expression.
        std::string message = "'";
        message += (folder.target() / name).string();
        message += "' cannot be encoded";
        throw OutputError(message);
    }
    folder.writeFile(name, png);
}

std::uint64_t clockSeed() {
    UniformGenerator clock;
    clock.reseed();
    return clock.lastSeed();
}

// The agreement of an MPI run's processes before the work, made once: by every process when it
// is ready, or in the error path of one that failed before.
class WorkStart {
public:
    explicit WorkStart(std::uint64_t options) : options_(options) {}

    void ready() {
        if (!settled_) {
            settled_ = true;
            ProcessGroup::settle(0, options_);
        }
    }
    // After this process failed with exitCode: the others learn of it; the status to exit with.
    int failed(int exitCode) {
        if (settled_) {
            return exitCode;
        }
        settled_ = true;
        try {
            ProcessGroup::settle(exitCode, options_);
        } catch (const GroupFailure& e) {
            return std::max(exitCode, e.exitCode());
        }
        return exitCode;
    }

private:
    std::uint64_t options_;
    bool settled_ = false;
};

// A digest of the options that decide what a run computes and writes (not its threads, nor
// whether it shows progress): the processes of an MPI run must agree on it.
std::uint64_t optionsDigest(const BatchOptions& o) {
    std::string text;
    const auto add = [&](const std::string& part) {
        text += std::to_string(part.size()) + ':' + part;
    };
    for (const FormOption& f : FormOptions) {
        add(o.texts.*f.text);
    }
    add(o.seed ? std::to_string(*o.seed) : "clock");
    add(std::to_string(o.runs));
    add(o.out);
    add(o.format == PrintFormat::Json ? "json" : "text");
    add(o.disorderIn);
    add(o.disorderOut);
    add(o.realizations ? std::to_string(*o.realizations) : "single");
    add(std::to_string(o.firstRealization));
    add(std::string(o.pictures ? "p" : "") + (o.force ? "f" : "") + (o.merge ? "m" : "") +
        (o.scan ? "s" : "") + (o.independentSeeds ? "i" : ""));
    for (const std::string& folder : o.mergeFolders) {
        add(folder);
    }
    for (const ScannedParameter& p : o.scanned) {
        add(p.name);
        for (const std::string& v : p.values) {
            add(v);
        }
    }
    add(o.fieldStep.value_or("-"));
    if (o.dynamics.aligned) {
        add(std::string("aligned ") + edgesName(o.dynamics.edges) + ' ' +
            couplingName(o.dynamics.coupling) + ' ' + driveName(o.dynamics.drive));
    }
    if (!o.snapshotText.empty()) {
        add("snapshots " + o.snapshotText);
    }
    if (o.forc) {
        add("forc " + o.forcOptions.reversalText + " " + o.forcOptions.fieldStepText + " " +
            std::to_string(o.forcOptions.smoothing));
    }
    if (o.cycles > 0 || !o.history.empty()) {
        // Only where given, so that the digest of every other run stays what it was.
        add("cycles " + std::to_string(o.cycles));
        add(o.historyText);
    }
    // FNV-1a, 64 bits: the same on every machine.
    std::uint64_t digest = 14695981039346656037ULL;
    for (const char c : text) {
        digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return digest == 0 ? 1 : digest;  // 0 stands for options that did not parse
}

// loop.csv written row by row as the Run makes its steps; a new Run starts it again.
class LoopCsvFile final : public LoopSink {
public:
    LoopCsvFile(const StagedFolder& folder, LoopPlace place)
        : stream_(folder, "loop.csv"), place_(place) {
        stream_.append(loopCsvHeader(place_));
    }
    void runStarts() override {
        stream_.restart();
        stream_.append(loopCsvHeader(place_));
    }
    void point(const LoopPoint& p) override { stream_.append(loopCsvRow(p, place_)); }
    void close() { stream_.close(); }

private:
    StagedStream stream_;
    LoopPlace place_;
};

// avalanches.csv written row by row as the loop makes its avalanches; a new loop starts it again.
class AvalanchesCsvFile final : public AvalancheSink {
public:
    AvalanchesCsvFile(const StagedFolder& folder, LoopPlace place)
        : stream_(folder, "avalanches.csv"), place_(place) {
        stream_.append(avalanchesCsvHeader(place_));
    }
    void runStarts() override {
        stream_.restart();
        stream_.append(avalanchesCsvHeader(place_));
    }
    void avalancheDone(const Avalanche& a) override { stream_.append(avalanchesCsvRow(a, place_)); }
    void close() { stream_.close(); }

private:
    StagedStream stream_;
    LoopPlace place_;
};

LoopPlace loopPlace(const BatchOptions& o) {
    if (!o.history.empty()) {
        return LoopPlace::Segment;
    }
    return o.cycles > 0 ? LoopPlace::Cycle : LoopPlace::None;
}

// The E-B shift and coercivity per cycle as cycles.csv and the script of their picture.
void writeCycleFiles(const StagedFolder& folder, const std::string& csv, const FormTexts& p,
                     int cycles, const std::string& of) {
    folder.writeText("cycles.csv", csv);
    folder.writeText(
        "cycles.gp",
        cyclePlotScript({.data = "cycles.csv",
                         .picture = "cycles.png",
                         .title = "E-B shift and coercivity per training cycle" + of,
                         .caption = "N = " + p.Edit5 + ", dilution " + p.Edit1 + ", enhancement " +
                                    p.Edit3 + " J, SD " + p.Edit2 + " J; H from " + p.Edit4 +
                                    " J to " + p.Edit10 + " J and back, " + p.Edit6 + " steps",
                         .cycles = cycles,
                         .errors = !of.empty()}));
}

class DroppedLoop final : public LoopSink {
public:
    void runStarts() override {}
    void point(const LoopPoint&) override {}
};

// The latest Run's points kept for the printed JSON, and passed on.
class KeptLoop final : public LoopSink {
public:
    explicit KeptLoop(LoopSink& next) : next_(next) {}
    void runStarts() override {
        points_.clear();
        next_.runStarts();
    }
    void point(const LoopPoint& p) override {
        points_.push_back(p);
        next_.point(p);
    }
    const std::vector<LoopPoint>& points() const { return points_; }

private:
    LoopSink& next_;
    std::vector<LoopPoint> points_;
};

// Before any work: --disorder-out names a file, replaces only a regular file and that only when
// asked to, and cannot lie inside the output folder, which is moved into place as a whole.
void checkDisorderOut(const BatchOptions& o) {
    namespace fs = std::filesystem;
    const std::string option = "--disorder-out: '" + o.disorderOut + "' ";
    if (o.disorderOut.back() == '/') {
        throw OutputError(option + "ends with '/', which names a folder: give a file name");
    }
    struct stat st {};
    if (::lstat(o.disorderOut.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw OutputError(option + "is a folder: give a file name");
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            throw OutputError(option +
                              "is not a regular file (a device, FIFO or socket): only a regular "
                              "file is replaced");
        }
        if (!o.force) {
            throw OutputError(option + "already exists: --force replaces it");
        }
    }
    if (o.out.empty()) {
        return;
    }
    // Where the system finds them, after every symbolic link.
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::absolute(o.disorderOut, ec), ec);
    const fs::path folder = fs::weakly_canonical(fs::absolute(o.out, ec), ec);
    const fs::path fromFolder = file.lexically_relative(folder);
    if (!fromFolder.empty() && *fromFolder.begin() != "..") {
        throw OutputError("'" + o.disorderOut + "' lies inside the output folder '" + o.out + "'");
    }
}

// Per training cycle its E-B shift and coercivity, after a Run's summary; nothing for a plain Run.
std::string cycleSummary(const RunResults& r) {
    if (r.cycles.empty()) {
        return "";
    }
    std::string text = "\ncycle  E-B shift               coercivity\n";
    for (const CycleResults& c : r.cycles) {
        std::string shift = "-";
        std::string coercivity = "-";
        for (const OutputValue& v : c.outputs) {
            if (std::string_view(v.output->name) == "exchangeBiasShift" && v.text) {
                shift = *v.text;
            } else if (std::string_view(v.output->name) == "coercivity" && v.text) {
                coercivity = *v.text;
            }
        }
        std::string row = std::to_string(c.cycle);
        row.resize(std::max<std::size_t>(7, row.size() + 1), ' ');
        row += shift;
        row.resize(std::max<std::size_t>(31, row.size() + 1), ' ');
        text += row + coercivity + '\n';
    }
    return text;
}

// A field history's segments, one line each.
std::string historySummary(const Json& results) {
    std::string text = "segment  branch  start -> end (step)  steps  M at its end\n";
    for (const Json& s : results["segments"]) {
        text += std::to_string(s["segment"].get<int>()) + "  " + s["branch"].get<std::string>() +
                "  " + shortestText(s["start"].get<double>()) + " -> " +
                shortestText(s["end"].get<double>()) + " (" +
                shortestText(s["step"].get<double>()) + ")  " +
                (s.contains("steps") ? std::to_string(s["steps"].get<int>()) : "-") + "  " +
                (s.contains("M_end") ? shortestText(s["M_end"].get<double>()) : "-") + '\n';
    }
    return text;
}

// The gnuplot lines that draw the snapshot name.npy (header bytes before its n x n spins) as
// name.png: one pixel per spin, +1 black and -1 white, with a legend below.
std::string snapshotScript(const std::string& name, int n, std::size_t header, double H, double M) {
    constexpr int LegendHeight = 30;
    const int width = std::max(n, 150);
    const int height = n + LegendHeight;
    const auto at = [](double x) { return shortestText(x); };
    const auto rounded = [](double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4g", x);
        return std::string(text);
    };
    // Screen coordinates of a pixel place of the legend, from the picture's top left.
    const auto x = [&](int px) { return at(static_cast<double>(px) / width); };
    const auto y = [&](int px) { return at(1 - static_cast<double>(px) / height); };
    const auto box = [&](int id, int left, const char* colour) {
        return "set object " + std::to_string(id) + " rect from screen " + x(left) + ", screen " +
               y(n + 13) + " to screen " + x(left + 8) + ", screen " + y(n + 5) +
               " fillstyle solid border lc rgb '#000000' fc rgb '" + colour + "'\n";
    };
    return "reset\n"
           "set terminal pngcairo size " +
           std::to_string(width) + "," + std::to_string(height) +
           " font 'Liberation Sans,8' noenhanced\n"
           "set output '" +
           name +
           ".png'\n"
           "set lmargin at screen 0\n"
           "set rmargin at screen " +
           x(n) +
           "\n"
           "set tmargin at screen 1\n"
           "set bmargin at screen " +
           y(n) +
           "\n"
           "unset xtics\nunset ytics\nunset colorbox\nunset key\nset border 0\n"
           "set palette defined (-1 '#ffffff', 1 '#000000')\n"
           "set cbrange [-1:1]\n"
           "set xrange [-0.5:" +
           at(n - 0.5) + "]\nset yrange [" + at(n - 0.5) + ":-0.5]\n" + box(1, 2, "#000000") +
           "set label 1 '+1 (up)' at screen " + x(13) + ", screen " + y(n + 9) + "\n" +
           box(2, 62, "#ffffff") + "set label 2 '-1 (down)' at screen " + x(73) + ", screen " +
           y(n + 9) + "\nset label 3 'H = " + rounded(H) + " J, M = " + rounded(M) +
           "' at screen " + x(2) + ", screen " + y(n + 23) + "\nplot '" + name +
           ".npy' binary skip=" + std::to_string(header) + " array=(" + std::to_string(n) + "," +
           std::to_string(n) +
           ") format='%int8' with image notitle\n"
           "unset output\n";
}

// The snapshots of the latest Run as NumPy files named as loop.csv names their rows, and the
// disorder's planes; a place the Run never reached is a warning.
void writeSnapshots(const BatchOptions& o, const StagedFolder& folder,
                    const Realization& realization, std::ostream& err) {
    const int n = realization.state().LatticeSize;
    std::string script;
    for (const Snapshot& s : realization.snapshots()) {
        const std::string name = snapshotName(s, !o.history.empty(), o.cycles > 0);
        const std::string bytes = npyBytes(s.spins, s.n);
        folder.writeFile(name + ".npy", bytes);
        script += snapshotScript(name, s.n, bytes.size() - s.spins.size(), s.H, s.M);
    }
    if (!script.empty()) {
        folder.writeText("snapshots.gp",
                         "# The snapshots' pictures, one pixel per spin, drawn by rfim-eb from "
                         "their .npy files. Run 'gnuplot snapshots.gp' in this folder to draw "
                         "them again.\n" +
                             script);
        if (o.pictures) {
            folder.drawPicture("snapshots.gp", err);
        }
    }
    for (const SnapshotPlace& p : missedSnapshotPlaces(o.snapshots, realization.snapshots())) {
        err << missedSnapshotWarning(p, o.history) << '\n';
    }
    const LatticeState& state = realization.state();
    folder.writeFile("disorder-J.npy", npyBytes(planeSquare(state.ExchangeConst, n), n));
    folder.writeFile("disorder-h.npy", npyBytes(planeSquare(state.RandomField, n), n));
}

bool madeNoStep(int down, int up) {
    return down == 0 && up == 0;
}

// The results on standard output: always without --out, otherwise unless --quiet.
void printResults(const BatchOptions& o, std::ostream& out, const Json& results,
                  const std::string& summary) {
    if (!o.out.empty() && o.quiet) {
        return;
    }
    if (o.format == PrintFormat::Json) {
        out << resultsText(results);
    } else {
        out << summary;
    }
}

void runSingle(const BatchOptions& o, const RunShape& shape, std::ostream& out, std::ostream& err,
               WorkStart& start) {
    if (!ProcessGroup::leads()) {
        start.ready();
        return;  // one run is the first process's
    }
    std::optional<DisorderData> disorder;
    if (!o.disorderIn.empty()) {
        disorder = readDisorderFile(o.disorderIn);
    }
    const std::int64_t n = disorder ? disorder->n : shape.n;
    const int disorderFiles = (disorder ? 1 : 0) + (o.disorderOut.empty() ? 0 : 1);
    // The loop goes to loop.csv or nowhere as it is made: no step is held.
    checkMemory({.perRealization = realizationBytes(n, 0),
                 .concurrent = 1,
                 .held = disorderFiles * disorderFileBytes(n)},
                availableMemory());
    std::optional<StagedFolder> folder;
    if (!o.out.empty()) {
        folder.emplace(o.out);
    }
    std::optional<StagedFile> disorderFile;
    if (!o.disorderOut.empty()) {
        checkDisorderOut(o);
        disorderFile.emplace(o.disorderOut, o.force);
    }
    start.ready();

    const bool pictures = folder && o.pictures;
    // The canvases draw only where their pictures are written.
    Realization realization(o.texts, o.dynamics,
                            pictures ? Canvas::Drawing::On : Canvas::Drawing::Off);
    LabelRenderer labels;
    realization.setTextRenderer(pictures ? &labels : nullptr);
    TerminalProgress bar(err, !o.quiet && TerminalProgress::standardErrorIsTerminal(),
                         static_cast<double>(o.runs) * 100);
    RunProgress progress(bar);
    realization.setProgressHandler([&](std::int64_t p) { progress.position(p); });
    // The loop goes to its file as it is made, or nowhere: a single run never holds it whole.
    std::optional<LoopCsvFile> loopFile;
    DroppedLoop dropped;
    LoopSink& loopSink =
        folder ? static_cast<LoopSink&>(loopFile.emplace(*folder, loopPlace(o))) : dropped;
    // The printed JSON holds the loop: only then is it kept.
    const bool printsJson = o.format == PrintFormat::Json && !(folder && o.quiet);
    KeptLoop kept(loopSink);
    realization.setLoopSink(printsJson ? &kept : &loopSink);
    std::optional<AvalanchesCsvFile> avalanchesFile;
    if (folder && o.dynamics.aligned) {
        realization.setAvalancheSink(&avalanchesFile.emplace(*folder, loopPlace(o)));
    }

    realization.setCycles(o.cycles);
    realization.setHistory(o.history);
    realization.setSnapshots(o.snapshots, o.snapshotEnds);
    if (disorder) {
        realization.useDisorder(*disorder);
    } else {
        realization.drawDisorder(o.seed);
    }
    for (int r = 0; r < o.runs; ++r) {
        realization.run();
        progress.runDone();
    }
    bar.finish();
    if (madeNoStep(realization.loop().steps(Branch::Descending),
                   realization.loop().steps(Branch::Ascending))) {
        err << noStepWarning(o.texts, shape.sweep) << '\n';
    }

    const RunResults results = realization.results(o.runs);
    const bool history = !o.history.empty();
    const Json resultsJson = history ? historyResults(o.history, realization) : Json(results);
    if (folder) {
        loopFile->close();
        if (avalanchesFile) {
            avalanchesFile->close();
        }
        folder->writeText("results.json", resultsText(resultsJson));
        if (!o.snapshots.empty() || o.snapshotEnds) {
            writeSnapshots(o, *folder, realization, err);
        }
        if (o.cycles > 0) {
            writeCycleFiles(*folder, cycleCsv(results), results.parameters, o.cycles, "");
            if (o.pictures) {
                folder->drawPicture("cycles.gp", err);
            }
        }
    }
    if (pictures) {
        const MemoryForm& form = realization.form();
        writePicture(*folder, "exchange-constants.png", form.Image1, Shape1Frame);
        writePicture(*folder, "random-fields.png", form.Image2, Shape2Frame);
        writePicture(*folder, "exchange-energy.png", form.Image3, Shape3Frame);
        writePicture(*folder, "spin-distribution.png", form.Image4, Shape4Frame);
        if (o.history.empty()) {
            // A field history draws no loop picture: its fields need no loop's scale.
            writePicture(*folder, "hysteresis-loop.png", form.Image5, Shape22Frame);
        }
    }

    if (disorderFile) {
        disorderFile->write(disorderText(realization.state(), realization.state().LatticeSize));
    }
    commitTogether(folder ? &*folder : nullptr, disorderFile ? &*disorderFile : nullptr);
    if (history) {
        printResults(o, out, resultsJson, historySummary(resultsJson));
    } else if (printsJson) {
        out << printedRunText(Json(results), kept.points());
    } else {
        printResults(o, out, Json(results), runSummary(results) + cycleSummary(results));
    }
}

// The field steps a history makes at most, with room for each segment's last step past its end.
std::int64_t historySteps(const std::vector<FieldSegment>& history) {
    long double steps = 0;
    for (const FieldSegment& s : history) {
        steps += segmentStepBound(s) + 2;
    }
    return static_cast<std::int64_t>(std::min(steps, MaxHistorySteps + 2 * history.size()));
}

// An ensemble's field history: per segment M at its end, the mean and its standard error.
std::string ensembleHistorySummary(const EnsembleOverview& ensemble) {
    const RealizationRecord& first = ensemble.first;
    std::string text = "Base seed " + std::to_string(first.baseSeed) + ", " +
                       std::to_string(ensemble.realizations) + " realisations (indices " +
                       std::to_string(first.index) + " to " + std::to_string(ensemble.lastIndex) +
                       "), N = " + std::to_string(first.results.N) + '\n';
    text += "segment  branch  start -> end (step)  steps  M at its end: mean, standard error\n";
    for (const SegmentResults& s : first.results.segments) {
        const std::string name = segmentMeasurementPrefix(s.segment) + "M_end";
        Statistic M;
        for (const StatisticsTable::Entry& entry : ensemble.statistics.values()) {
            if (entry.name == name) {
                M = entry.statistic;
            }
        }
        const auto cell = [](const std::optional<double>& x) {
            return x ? shortestText(*x) : std::string("-");
        };
        text += std::to_string(s.segment) + "  " + branchName(s.branch) + "  " +
                shortestText(s.start) + " -> " + shortestText(s.end) + " (" + shortestText(s.step) +
                ")  " + std::to_string(s.steps) + "  " + cell(M.mean()) + "  " +
                cell(M.standardError()) + '\n';
    }
    return text;
}

// The realisations this process runs of count; its progress bar counts only those.
std::int64_t ownShare(std::int64_t count) {
    const int size = ProcessGroup::size();
    return (count + size - 1 - ProcessGroup::rank()) / size;
}

bool showsProgress(const BatchOptions& o) {
    return !o.quiet && ProcessGroup::leads() && TerminalProgress::standardErrorIsTerminal();
}

// The realisations of count that run at once on this process's threads.
std::int64_t atOnce(int threads, std::int64_t count) {
    return std::clamp<std::int64_t>(ownShare(count), 1, std::max(threads, 1));
}

// The finished realisations an ensemble may hold while they wait to be written: the reorder
// window of the threads, gathered from every process by the first.
std::int64_t realizationsWaiting(int threads) {
    return static_cast<std::int64_t>(reorderWindow(threads)) * ProcessGroup::size();
}

// Before any work: a FORC set holds every realisation's table of M until the statistics are
// made, and each realisation running its lattice, the copy its ascents run on and its curves.
void checkForcMemory(const ForcOptions& forc, std::int64_t n, std::int64_t concurrent,
                     std::int64_t realizations, std::int64_t waiting) {
    const auto points = static_cast<std::int64_t>(forc.reversals.size()) *
                        (static_cast<std::int64_t>(forc.reversals.back()) + 1);
    try {
        checkMemory({.perRealization = forcRealizationBytes(n, points),
                     .concurrent = concurrent,
                     .held = forcHeldBytes(realizations, waiting, points)},
                    availableMemory());
    } catch (const MemoryError& e) {
        throw MemoryError(std::string(e.what()) +
                          ": fewer --realizations or --threads, a larger --field-step or fewer "
                          "--reversal-fields take less");
    }
}

void runEnsembleMode(const BatchOptions& o, const RunShape& shape, std::ostream& out,
                     std::ostream& err, WorkStart& start) {
    // More threads than a few per hardware thread only take memory.
    const int threads = std::min(o.threads, 4 * defaultThreadCount());
    // Training cycles hold the steps of every cycle, a field history those of its segments.
    const std::int64_t steps =
        o.history.empty() ? shape.steps * std::max(o.cycles, 1) : historySteps(o.history);
    checkMemory({.perRealization = realizationBytes(shape.n, steps),
                 .concurrent = atOnce(threads, *o.realizations),
                 .held = ensembleHeldBytes(*o.realizations, realizationsWaiting(threads), steps)},
                availableMemory());
    std::optional<StagedFolder> folder;
    if (!o.out.empty() && ProcessGroup::leads()) {
        folder.emplace(o.out);
    }
    start.ready();
    EnsembleRequest request;
    request.texts = o.texts;
    request.dynamics = o.dynamics;
    request.runs = o.runs;
    request.cycles = o.cycles;
    request.history = o.history;
    request.baseSeed = o.seed ? *o.seed : ProcessGroup::agree(clockSeed());
    request.first = o.firstRealization;
    request.count = *o.realizations;
    request.threads = threads;
    TerminalProgress bar(err, showsProgress(o),
                         static_cast<double>(ownShare(request.count)) * o.runs * 100);
    request.progress = &bar;
    request.folder = folder ? &*folder : nullptr;
    const ProcessJobs jobs;
    request.jobs = &jobs;
    const std::optional<EnsembleOverview> ensemble = runEnsemble(request);
    bar.finish();
    if (!ensemble) {
        return;  // the first process writes and prints
    }
    // Under the adiabatic drive the realisations' rows lie at their own fields: no mean loop.
    const bool adiabatic = o.dynamics.aligned && o.dynamics.drive == Drive::Adiabatic;
    if (!adiabatic && madeNoStep(ensemble->steps.down, ensemble->steps.up)) {
        err << noStepWarning(o.texts, shape.sweep) << '\n';
    }
    if (folder) {
        if (o.cycles > 0) {
            writeCycleFiles(*folder, cycleCsv(ensemble->statistics, o.cycles),
                            ensemble->first.results.parameters, o.cycles,
                            ": " + std::to_string(ensemble->realizations) +
                                " realisations, error bars of one standard error");
        }
        if (o.pictures && o.cycles > 0) {
            folder->drawPicture("cycles.gp", err);
        }
        if (o.pictures && !adiabatic) {
            folder->drawPicture("mean-loop.gp", err);
        }
        if (o.pictures && o.dynamics.aligned) {
            folder->drawPicture(AvalancheSizesScript, err);
        }
        folder->commit();
    }
    printResults(
        o, out, Json(*ensemble),
        o.history.empty() ? ensembleSummaryText(*ensemble) : ensembleHistorySummary(*ensemble));
}

// Every point keeps its mean loop's sums and the records waiting to be written; the largest
// point's realisations run at once.
MemoryNeed scanNeed(const ScanRequest& request, const std::vector<ScanPoint>& points) {
    MemoryNeed need;
    for (const ScanPoint& point : points) {
        const RunShape shape = runShape(point.texts);
        need.perRealization = std::max(need.perRealization, realizationBytes(shape.n, shape.steps));
        need.held += ensembleHeldBytes(request.realizations, realizationsWaiting(request.threads),
                                       shape.steps);
    }
    need.concurrent =
        atOnce(request.threads, static_cast<std::int64_t>(points.size()) * request.realizations);
    return need;
}

void runScanMode(const BatchOptions& o, std::ostream& out, std::ostream& err, WorkStart& start) {
    ScanRequest request;
    request.texts = o.texts;
    request.scanned = o.scanned;
    request.dynamics = o.dynamics;
    request.vary = o.vary;
    request.fieldStep = o.fieldStep;
    request.runs = o.runs;
    request.realizations = *o.realizations;
    request.threads = std::min(o.threads, 4 * defaultThreadCount());
    request.independentSeeds = o.independentSeeds;
    request.pictures = o.pictures;
    const std::vector<ScanPoint> scanned = scanPoints(request);
    checkMemory(scanNeed(request, scanned), availableMemory());
    std::optional<StagedFolder> folder;
    if (ProcessGroup::leads()) {
        folder.emplace(o.out);
    }
    start.ready();
    request.baseSeed = o.seed ? *o.seed : ProcessGroup::agree(clockSeed());
    const auto points = static_cast<std::int64_t>(scanned.size());
    TerminalProgress bar(
        err, showsProgress(o),
        static_cast<double>(ownShare(points * request.realizations)) * o.runs * 100);
    request.progress = &bar;
    const ProcessJobs jobs;
    request.jobs = &jobs;
    const std::optional<ScanOutcome> outcome = runScan(request, folder ? &*folder : nullptr, err);
    bar.finish();
    if (folder) {
        folder->commit();
    }
    if (outcome && !o.quiet) {
        if (o.format == PrintFormat::Json) {
            out << resultsText(scanSummaryJson(request, *outcome, o.out));
        } else {
            out << scanSummaryText(request, *outcome, o.out);
        }
    }
}

void runMerge(const BatchOptions& o, std::ostream& err, WorkStart& start) {
    if (!ProcessGroup::leads()) {
        start.ready();
        return;
    }
    StagedFolder folder(o.out);
    start.ready();
    if (!o.mergeFolders.empty() && holdsForcSet(o.mergeFolders.front())) {
        mergeForcSets(folder, o.mergeFolders, err);
        return;
    }
    const EnsembleOverview merged = mergeEnsembles(folder, o.mergeFolders);
    // Ensembles of the adiabatic drive keep no steps and have no mean loop to draw; those of
    // aligned dynamics have their avalanche sizes.
    const bool aligned = std::filesystem::exists(folder.stagedPath(AvalancheSizesScript));
    std::ifstream steps(folder.stagedPath("ensemble.csv"));
    std::string line;
    if (!aligned || (std::getline(steps, line) && std::getline(steps, line))) {
        folder.drawPicture("mean-loop.gp", err);
    }
    if (aligned) {
        folder.drawPicture(AvalancheSizesScript, err);
    }
    // Ensembles of training cycles: their table and picture per cycle.
    int cycles = 0;
    for (const StatisticsTable::Entry& entry : merged.statistics.values()) {
        if (entry.name == cycleMeasurementPrefix(cycles + 1) + "exchangeBiasShift") {
            ++cycles;
        }
    }
    if (cycles > 0) {
        writeCycleFiles(folder, cycleCsv(merged.statistics, cycles),
                        merged.first.results.parameters, cycles,
                        ": " + std::to_string(merged.realizations) +
                            " realisations, error bars of one standard error");
        folder.drawPicture("cycles.gp", err);
    }
    folder.commit();
}

// Reports the error being handled, for a run of the given texts, after prefix; gives its exit
// status.
int reportError(const FormTexts& texts, const std::string& prefix, std::ostream& err) {
    try {
        throw;
    } catch (const ScanPointError& e) {
        // As the point's own run would report it, after the point.
        try {
            std::rethrow_exception(e.cause());
        } catch (...) {
            return reportError(e.texts(), prefix + e.what() + ": ", err);
        }
    } catch (const GroupFailure& e) {
        // Another process failed and says why.
        if (*e.what() != '\0') {
            err << prefix << e.what() << ".\n";
        }
        return e.exitCode();
    } catch (const ScanValueError& e) {
        err << prefix << e.what() << '\n';
        return 2;
    } catch (const RunError& e) {
        err << prefix << withOptionNames(texts, e.what()) << ".\n";
        const std::string message = e.what();
        if (message == DivisionByZeroMessage || message == InvalidOperationMessage) {
            if (const auto hint = runErrorHint(texts, runShape(texts).sweep)) {
                err << *hint << '\n';
            }
        }
        return 1;
    } catch (const ActionError& e) {
        // As the window's error box shows it, the message and a full stop, after the option
        // whose text did not convert.
        err << prefix << withOptionNames(texts, e.what()) << ".\n";
        return 1;
    } catch (const std::exception& e) {
        // As the window's error box shows it: the message and a full stop.
        err << prefix << e.what() << ".\n";
        return 1;
    } catch (...) {
        err << prefix << "an unknown error ended the tool.\n";
        return 1;
    }
}

}  // namespace

int runBatchTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    int exitCode = 0;
    const std::optional<BatchOptions> options = parseBatchOptions(argc, argv, out, err, exitCode);
    if (!options) {
        // Options that did not parse: in an MPI run the others stop too.
        return WorkStart(0).failed(exitCode);
    }
    // The run's shape as the texts give it, for the memory check and the hints.
    const RunShape shape = runShape(options->texts);
    WorkStart start(optionsDigest(*options));
    try {
        if (options->merge) {
            runMerge(*options, err, start);
        } else if (options->forc) {
            const int threads = std::min(options->threads, 4 * defaultThreadCount());
            checkForcMemory(options->forcOptions, shape.n,
                            atOnce(threads, options->realizations.value_or(1)),
                            options->realizations.value_or(1), realizationsWaiting(threads));
            start.ready();
            // The processes of an MPI run share the realisations; the first writes.
            const ProcessJobs jobs;
            runForcMode({.forc = options->forcOptions,
                         .seed = options->seed,
                         .realizations = options->realizations,
                         .first = options->firstRealization,
                         .threads = threads,
                         .out = options->out,
                         .quiet = options->quiet,
                         .pictures = options->pictures,
                         .jobs = &jobs},
                        out, err);
        } else if (options->scan) {
            runScanMode(*options, out, err, start);
        } else if (options->realizations) {
            runEnsembleMode(*options, shape, out, err, start);
        } else {
            runSingle(*options, shape, out, err, start);
        }
    } catch (...) {
        return start.failed(reportError(options->texts, "", err));
    }
    return 0;
}

}  // namespace rfim::cli
