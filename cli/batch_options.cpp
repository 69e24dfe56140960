#include "cli/batch_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/form_options.h"
#include "cli/loop_analysis.h"
#include "cli/number_format.h"
#include "cli/scan_values.h"

namespace rfim::cli {

namespace {

// The help after the options; the lines of the loop's measurements and flags come from their
// table.
constexpr const char* FooterStart = R"(
Each model and sweep option takes the text of the window's field and converts it as the
window does. One run is Run LEE Constants, Run QRF Fields, then Run (--runs times on the
same disorder). Without --out the results are printed and nothing is written.

Examples:
  rfim-eb                                         the default run, its results printed
  rfim-eb --sd 1.5 --seed 7 --out results/sd1.5   the loop, pictures and results.json
  rfim-eb --size 100 --realizations 64 --seed 1   statistics over 64 realisations

Measurements (results.json; per ensemble their count, mean, sd and se in summary.csv):
  the form's nine outputs     their texts as the window shows them, by the results' names
)";
constexpr const char* FooterStatistics =
    R"(  count, mean, sd, se         realisations where defined, their mean, sample standard
                              deviation and standard error sd / sqrt(count)
Flags (per ensemble the count of realisations that raise each):
)";
constexpr const char* FooterScans =
    R"(Scans, as in: rfim-eb scan --dilution 0:0.3:0.02 --enhancement 1,5,10,20
    --realizations 64 --seed 1 --out results/scan
each form option takes a list (1,5,10,20) or a range a:b:s, worked out in decimal from a
in steps of s up to the value within half a step of b. Every point uses the same
seeds (common random numbers), so curves are smooth and their points' errors correlated;
--independent-seeds gives each point its own.
)";

// A described row of the help after the options: its label, then its text in a column of its
// own, continued lines indented to it.
std::string describedRow(std::string_view label, std::string_view text) {
    constexpr std::size_t TextColumn = 30;
    std::string row = "  " + std::string(label);
    row.resize(std::max(TextColumn, row.size() + 1), ' ');
    for (const char c : text) {
        row += c;
        if (c == '\n') {
            row += std::string(TextColumn, ' ');
        }
    }
    return row + '\n';
}

std::string footer() {
    std::string text = FooterStart;
    for (const LoopValueName& v : LoopValueNames) {
        if (!v.helpLabel.empty()) {
            text += describedRow(v.helpLabel, v.help);
        }
    }
    text += FooterStatistics;
    for (const LoopFlagName& f : LoopFlagNames) {
        if (!f.helpLabel.empty()) {
            text += describedRow(f.helpLabel, f.help);
        }
    }
    return text + FooterScans;
}

constexpr const char* ReproducibilityGroup = "Reproducibility";
constexpr const char* EnsembleGroup = "Ensembles";
constexpr const char* OutputGroup = "Output";

// A whole decimal number from min to max that makes up the whole text, as --seed is read: no
// sign on an unsigned number, no blanks, no other base.
template <typename T>
CLI::Validator wholeNumberIn(T min, T max) {
    return CLI::Validator(
        [min, max](std::string& text) {
            const auto value = parseWhole<T>(text);
            if (value && *value >= min && *value <= max) {
                return std::string();
            }
            return "'" + text + "' is not a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max);
        },
        "");
}

// A path option given an empty text names nothing: refused rather than ignored.
CLI::Validator notEmpty() {
    return CLI::Validator(
        [](std::string& text) { return text.empty() ? "an empty path names no file" : ""; }, "");
}

}  // namespace

int defaultThreadCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

std::optional<BatchOptions> parseBatchOptions(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err, int& exitCode) {
    BatchOptions o;
    std::string seedText;
    std::string runsText = "1";
    std::string realizationsText;
    std::string firstText = "0";
    std::string threadsText = std::to_string(defaultThreadCount());
    constexpr int MaxCount = std::numeric_limits<int>::max();

    CLI::App app(
        "rfim-eb: the exchange-bias simulation of the two-dimensional Random-Field "
        "Ising Model, without a window.",
        "rfim-eb");
    app.footer(footer());
    app.get_formatter()->column_width(34);

    std::vector<CLI::Option*> drawnDisorderOptions;
    // The texts stay texts, converted later exactly as the window converts them; the type
    // label says what number they must give.
    for (const FormOption& f : FormOptions) {
        CLI::Option* option = app.add_option(f.option(), o.texts.*f.text, f.helpText())
                                  ->default_str(f.defaultText())
                                  ->type_name(f.typeName())
                                  ->group(f.group);
        if (f.shapesDrawnDisorder) {
            drawnDisorderOptions.push_back(option);
        }
    }
    auto* steps = app.get_option("--steps");
    std::string fieldStepText;
    auto* fieldStep =
        app.add_option("--field-step", fieldStepText,
                       "field step D instead of --steps, which becomes 2 (|h-init| + |h-min|) / D "
                       "and must be a whole number")
            ->type_name("REAL")
            ->group(steps->get_group())
            ->excludes(steps);
    auto* seedOption =
        app.add_option("--seed", seedText,
                       "seed of the random generator, unsigned 64-bit (default: from the clock)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    return parseWhole<std::uint64_t>(text)
                               ? std::string()
                               : "'" + text + "' is not an unsigned 64-bit integer";
                },
                ""))
            ->type_name("UINT64")
            ->group(ReproducibilityGroup);
    app.add_option("--runs", runsText, "number of Runs on the same disorder; the last is recorded")
        ->capture_default_str()
        ->check(wholeNumberIn(1, MaxCount))
        ->type_name("INT")
        ->group(ReproducibilityGroup);
    auto* disorderIn =
        app.add_option("--disorder-in", o.disorderIn,
                       "take the exchange constants and random fields from this CSV file")
            ->check(notEmpty())
            ->type_name("FILE")
            ->group(ReproducibilityGroup);
    auto* disorderOut = app.add_option("--disorder-out", o.disorderOut,
                                       "write the exchange constants and random fields as CSV "
                                       "(an existing file only with --force)")
                            ->check(notEmpty())
                            ->type_name("FILE")
                            ->group(ReproducibilityGroup);
    app.add_flag("--force", o.force, "replace an existing --disorder-out file")
        ->group(ReproducibilityGroup);
    auto* realizationsOption =
        app.add_option("--realizations", realizationsText,
                       "run an ensemble of this many independent realisations (default: "
                       "a single run, no ensemble)")
            ->check(wholeNumberIn(1, MaxCount))
            ->type_name("INT")
            ->group(EnsembleGroup);
    auto* firstOption =
        app.add_option("--first-realization", firstText,
                       "index of the ensemble's first realisation")
            ->capture_default_str()
            ->check(wholeNumberIn<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()))
            ->type_name("UINT64")
            ->needs(realizationsOption)
            ->group(EnsembleGroup);
    app.add_option("--threads", threadsText,
                   "threads of an ensemble (default: the hardware threads; at most four times "
                   "as many are started)")
        ->capture_default_str()
        ->check(wholeNumberIn(1, MaxCount))
        ->type_name("INT")
        ->needs(realizationsOption)
        ->group(EnsembleGroup);
    app.add_option("--out", o.out,
                   "output folder (must not exist, or be empty); without it the results are "
                   "printed and nothing is written")
        ->type_name("DIR")
        ->group(OutputGroup);
    std::string format = "text";
    app.add_option("--format", format,
                   "what goes to standard output: text, aligned lines; json, the results object")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "json"}))
        ->group(OutputGroup);
    app.add_flag("--quiet", o.quiet,
                 "no progress bar on standard error, and with --out no results printed")
        ->group(OutputGroup);
    bool noPictures = false;
    app.add_flag("--no-pictures", noPictures,
                 "draw no picture: with --out neither the form's five PNG files nor gnuplot's "
                 "(its scripts stay); the tool starts faster")
        ->group(OutputGroup);
    app.set_help_flag("-h,--help", "print this help and exit")->group(OutputGroup);

    for (CLI::Option* option : drawnDisorderOptions) {
        disorderIn->excludes(option);
    }
    disorderIn->excludes(seedOption)->excludes(realizationsOption);
    disorderOut->excludes(realizationsOption);

    auto* merge = app.add_subcommand(
        "merge", "combine the folders of ensembles split by --first-realization into one");
    merge->add_option("folders", o.mergeFolders, "ensemble output folders")->required();
    merge->add_option("--out", o.out, "output folder (must not exist, or be empty)")->required();
    merge->add_flag("--quiet", o.quiet, "accepted for symmetry; merging shows no progress");
    auto* scan = app.add_subcommand(
        "scan",
        "an ensemble of --realizations at every combination of the values of the form options "
        "given, each a list (1,5,10) or a range a:b:s; scan.csv, the points' ensembles and "
        "pictures");
    scan->fallthrough();
    scan->add_flag("--independent-seeds", o.independentSeeds,
                   "give each point its own seeds (default: the same seeds at every point)");
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
        if (merge->parsed()) {
            for (const CLI::Option* option : app.get_options()) {
                if (option->count() > 0) {
                    throw CLI::ValidationError(option->get_name() + " is not an option of merge");
                }
            }
        }
        if (realizationsOption->count() > 0) {
            const auto count = *parseWhole<std::uint64_t>(realizationsText);
            const auto first = *parseWhole<std::uint64_t>(firstText);
            if (first > std::numeric_limits<std::uint64_t>::max() - (count - 1)) {
                throw CLI::ValidationError(
                    firstOption->get_name(),
                    "'" + firstText + "' leaves no room for " + realizationsText +
                        " realisations: the last index must not pass " +
                        std::to_string(std::numeric_limits<std::uint64_t>::max()));
            }
        }
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        exitCode = code == 0 ? 0 : 2;
        return std::nullopt;
    }
    o.merge = merge->parsed();
    o.pictures = !noPictures;
    o.format = format == "json" ? PrintFormat::Json : PrintFormat::Text;
    o.scan = scan->parsed();
    try {
        if (o.scan) {
            if (realizationsOption->count() == 0) {
                throw ScanValueError("scan needs --realizations");
            }
            if (o.out.empty()) {
                throw ScanValueError("scan needs --out, the folder it fills");
            }
            if (disorderIn->count() + disorderOut->count() > 0 ||
                app.get_option("--first-realization")->count() > 0) {
                throw ScanValueError(
                    "scan draws every disorder itself and runs whole ensembles: "
                    "--disorder-in, --disorder-out and --first-realization do not apply");
            }
            for (const FormOption& f : FormOptions) {
                if (app.get_option(f.option())->count() > 0) {
                    try {
                        o.scanned.push_back({f.name, f.text, scanValues(o.texts.*f.text)});
                    } catch (const ScanValueError& e) {
                        throw ScanValueError(f.option() + ": " + e.what());
                    }
                }
            }
            if (o.scanned.empty()) {
                throw ScanValueError("scan needs at least one form option to scan");
            }
            if (fieldStep->count() > 0) {
                o.fieldStep = fieldStepText;
            }
        } else if (fieldStep->count() > 0) {
            o.texts.Edit6 = stepsForFieldStep(o.texts.Edit4, o.texts.Edit10, fieldStepText);
        }
    } catch (const ScanValueError& e) {
        err << e.what() << '\n';
        exitCode = 2;
        return std::nullopt;
    }
    if (seedOption->count() > 0) {
        o.seed = parseWhole<std::uint64_t>(seedText);
    }
    o.runs = *parseWhole<int>(runsText);
    o.firstRealization = *parseWhole<std::uint64_t>(firstText);
    o.threads = *parseWhole<int>(threadsText);
    if (realizationsOption->count() > 0) {
        o.realizations = parseWhole<int>(realizationsText);
    }
    exitCode = 0;
    return o;
}

}  // namespace rfim::cli
