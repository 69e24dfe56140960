#include "cli/batch_options.h"

#include <CLI/CLI.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/form_options.h"
#include "cli/number_format.h"

namespace rfim::cli {

namespace {

constexpr const char* kFooter = R"(
Each model and sweep option takes the text of the window's field and converts it as the
window does. One run is Run LEE Constants, Run QRF Fields, then Run (--runs times on the
same disorder). Without --out the results are printed and nothing is written.

Examples:
  rfim-eb                                         the default run, its results printed
  rfim-eb --sd 1.5 --seed 7 --out results/sd1.5   the loop, pictures and results.json
  rfim-eb --size 100 --realizations 64 --seed 1   statistics over 64 realisations
)";

constexpr const char* kReproducibilityGroup = "Reproducibility";
constexpr const char* kEnsembleGroup = "Ensembles";
constexpr const char* kOutputGroup = "Output";

}  // namespace

int defaultThreadCount() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

std::optional<BatchOptions> parseBatchOptions(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err, int& exitCode) {
    BatchOptions o;
    o.threads = defaultThreadCount();
    std::string seedText;
    int realizations = 1;

    CLI::App app(
        "rfim-eb: the exchange-bias simulation of the two-dimensional Random-Field "
        "Ising Model, without a window.",
        "rfim-eb");
    app.footer(kFooter);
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
            ->group(kReproducibilityGroup);
    app.add_option("--runs", o.runs, "number of Runs on the same disorder; the last is recorded")
        ->capture_default_str()
        ->check(CLI::PositiveNumber)
        ->group(kReproducibilityGroup);
    auto* disorderIn =
        app.add_option("--disorder-in", o.disorderIn,
                       "take the exchange constants and random fields from this CSV file")
            ->type_name("FILE")
            ->group(kReproducibilityGroup);
    auto* disorderOut = app.add_option("--disorder-out", o.disorderOut,
                                       "write the exchange constants and random fields as CSV")
                            ->type_name("FILE")
                            ->group(kReproducibilityGroup);
    auto* realizationsOption =
        app.add_option("--realizations", realizations,
                       "run an ensemble of this many independent realisations (default: "
                       "a single run, no ensemble)")
            ->check(CLI::PositiveNumber)
            ->group(kEnsembleGroup);
    app.add_option("--first-realization", o.firstRealization,
                   "index of the ensemble's first realisation")
        ->capture_default_str()
        ->needs(realizationsOption)
        ->group(kEnsembleGroup);
    app.add_option("--threads", o.threads, "threads of an ensemble (default: the hardware threads)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber)
        ->needs(realizationsOption)
        ->group(kEnsembleGroup);
    app.add_option("--out", o.out,
                   "output folder (must not exist, or be empty); without it the results are "
                   "printed and nothing is written")
        ->type_name("DIR")
        ->group(kOutputGroup);
    std::string format = "text";
    app.add_option("--format", format,
                   "what goes to standard output: text, aligned lines; json, the results object")
        ->capture_default_str()
        ->check(CLI::IsMember({"text", "json"}))
        ->group(kOutputGroup);
    app.add_flag("--quiet", o.quiet,
                 "no progress bar on standard error, and with --out no results printed")
        ->group(kOutputGroup);
    app.set_help_flag("-h,--help", "print this help and exit")->group(kOutputGroup);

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
    app.require_subcommand(0, 1);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, out, err);
        exitCode = code == 0 ? 0 : 2;
        return std::nullopt;
    }
    o.merge = merge->parsed();
    o.format = format == "json" ? PrintFormat::Json : PrintFormat::Text;
    if (seedOption->count() > 0) {
        o.seed = parseWhole<std::uint64_t>(seedText);
    }
    if (realizationsOption->count() > 0) {
        o.realizations = realizations;
    }
    exitCode = 0;
    return o;
}

}  // namespace rfim::cli
