// Pictures of ensembles and scans, drawn by gnuplot run as a separate program on a script that
// is written beside each picture: edit the script and run gnuplot on it again to restyle one.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace rfim::cli {

// The mean loop of an ensemble with a band of +-1 SD on each branch, read from the columns
// branch, H, mean_M and sd_M of data.
struct MeanLoopPlot {
    std::string data;     // the CSV file, named relative to the script's folder
    std::string picture;  // the PNG file, likewise
    std::string title;
};
std::string meanLoopScript(const MeanLoopPlot& plot);

// One curve of a scan plot: the rows whose columns hold the given texts.
struct ScanCurve {
    std::string title;
    std::vector<std::pair<std::string, std::string>> where;  // column name, text
};

// A measurement's mean against a scanned parameter with error bars, one curve per combination
// of the other parameters; the columns are named by the CSV file's header.
struct ScanPlot {
    std::string data;
    std::string picture;
    std::string title;
    std::string x;  // the column of the scanned parameter
    std::string xLabel;
    std::string mean;   // the column of the mean
    std::string error;  // the column of the error bar's half-length; empty cells draw none
    std::string yLabel;
    std::vector<ScanCurve> curves;
};
std::string scanPlotScript(const ScanPlot& plot);

struct PlotOutcome {
    bool drawn = false;
    bool missing = false;  // gnuplot is not on the PATH
    std::string message;   // why not, when not drawn: gnuplot missing, or what it said
    std::string picture;   // the file the script draws, named relative to its folder
    int writeError = 0;    // the system's error number where the picture could not be written
};

// Runs gnuplot on the script with folder as its working folder. gnuplot draws the picture to
// the tool, which writes it to the script's output file only when gnuplot ended well and the
// picture is a whole PNG image (up to its closing chunk), every write checked; otherwise no
// such file is left. gnuplot starts with no signal blocked and every signal at its default, so
// Ctrl-C reaches it, and it is ended with the tool when a signal ends the tool.
PlotOutcome runGnuplot(const std::filesystem::path& folder, const std::string& script);

}  // namespace rfim::cli
