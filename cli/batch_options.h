// The batch tool's command line: the form's parameters as texts under option names, and the
// choices of seed, runs, outputs, disorder files, ensembles and merging.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/forc_mode.h"
#include "form/form_texts.h"
#include "hysteresis/field_history.h"
#include "hysteresis/snapshots.h"
#include "study/aligned_loop.h"
#include "study/scan.h"

namespace rfim::cli {

// How the results go to standard output: aligned lines for reading, or the results object.
enum class PrintFormat { Text, Json };

struct BatchOptions {
    FormTexts texts;
    std::optional<std::uint64_t> seed;
    int runs = 1;
    std::string out;  // empty: the results are printed and no folder is written
    PrintFormat format = PrintFormat::Text;
    std::string disorderIn;
    std::string disorderOut;
    std::optional<int> realizations;
    std::uint64_t firstRealization = 0;
    int threads = 1;
    bool quiet = false;
    bool pictures = true;  // --no-pictures: no PNG file is drawn
    bool force = false;    // an existing --disorder-out file is replaced
    bool merge = false;
    std::vector<std::string> mergeFolders;
    // rfim-eb scan: the form options given, with their values; the steps text follows the
    // field step at each point when one is given.
    bool scan = false;
    std::vector<ScannedParameter> scanned;
    std::optional<std::string> fieldStep;
    bool independentSeeds = false;
    ScanVary vary = ScanVary::Product;
    DynamicsChoice dynamics;  // the Run's rule unless --dynamics aligned
    // --cycles: each Run makes this many training cycles without a reset (0: a plain Run).
    int cycles = 0;
    // --history or --history-file: each Run drives these segments instead (empty: a Run), as
    // the option gave them (historyText, for the processes of an MPI run to agree on).
    std::vector<FieldSegment> history;
    std::string historyText;
    // --snapshots: the places of a single run's snapshots, and whether every segment's end.
    std::vector<SnapshotPlace> snapshots;
    bool snapshotEnds = false;
    std::string snapshotText;
    // rfim-eb forc: its reversal fields, field step and smoothing (the model's options and
    // --h-init in texts).
    bool forc = false;
    ForcOptions forcOptions;
};

// The options, or nothing with exitCode set: 0 after --help, 2 for a bad option, whose
// message has gone to out or err.
std::optional<BatchOptions> parseBatchOptions(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err, int& exitCode);

int defaultThreadCount();

}  // namespace rfim::cli
