// gnuplot run as a separate program on a script written beside its pictures (the scripts
// themselves are the study's, study/gnuplot_script.h).
#pragma once

#include <filesystem>
#include <string>

namespace rfim::cli {

struct PlotOutcome {
    bool drawn = false;
    bool missing = false;  // gnuplot is not on the PATH
    std::string message;   // why not, when not drawn: gnuplot missing, or what it said
    std::string picture;   // the picture that could not be written, relative to its folder
    int writeError = 0;    // the system's error number where the picture could not be written
};

// Runs gnuplot on the script with folder as its working folder. gnuplot draws the pictures to
// the tool, which writes them to the script's output files only when gnuplot ended well and
// each is whole (a PNG image up to its closing chunk, an SVG picture up to its closing tag),
// every write checked; otherwise no such file is left. gnuplot starts with no signal blocked and
// every signal at its default, so Ctrl-C reaches it, and it is ended with the tool when a signal
// ends the tool.
PlotOutcome runGnuplot(const std::filesystem::path& folder, const std::string& script);

}  // namespace rfim::cli
