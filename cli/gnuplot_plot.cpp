#include "cli/gnuplot_plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace rfim::cli {

namespace {

// A gnuplot string in single quotes, where only a quote needs doubling.
std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        q += c;
        if (c == '\'') {
            q += '\'';
        }
    }
    return q + "'";
}

std::string preamble(const std::string& picture, const std::string& title) {
    return "set terminal pngcairo size 800,600 enhanced font 'Liberation Sans,12'\n"
           "set output " +
           quoted(picture) +
           "\n"
           "set datafile separator ','\n"
           "set datafile columnheaders\n"
           "set title " +
           quoted(title) + " noenhanced\n" + "set grid\n";
}

// A column's value, or 0 where its cell is empty.
std::string orZero(const std::string& column) {
    return "(e = column(" + quoted(column) + "), e == e ? e : 0)";
}

std::optional<std::string> findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

std::string meanLoopScript(const MeanLoopPlot& plot) {
    const std::string data = quoted(plot.data);
    const std::string band = " with filledcurves fillstyle transparent solid 0.4 noborder";
    return preamble(plot.picture, plot.title) +
           "set xlabel 'applied field H'\n"
           "set ylabel 'magnetisation M'\n"
           "set key bottom right\n"
           "set autoscale xfix\n"
           "set yrange [-1.1:1.1]\n"
           "down(c) = strcol('branch') eq 'down' ? column(c) : NaN\n"
           "up(c) = strcol('branch') eq 'up' ? column(c) : NaN\n"
           "plot " +
           data + " using (down('H')):(down('mean_M') - " + orZero("sd_M") +
           "):(down('mean_M') + " + orZero("sd_M") + ")" + band +
           " fillcolor rgb '#9ec3e6' title 'descending, mean +- 1 SD', \\\n"
           "     " +
           data + " using (up('H')):(up('mean_M') - " + orZero("sd_M") + "):(up('mean_M') + " +
           orZero("sd_M") + ")" + band +
           " fillcolor rgb '#f2b5a5' title 'ascending, mean +- 1 SD', \\\n"
           "     " +
           data +
           " using (down('H')):(down('mean_M')) with lines lw 2 lc rgb '#1f5fa8' "
           "title 'descending, mean', \\\n"
           "     " +
           data +
           " using (up('H')):(up('mean_M')) with lines lw 2 lc rgb '#c0392b' "
           "title 'ascending, mean'\n";
}

std::string scanPlotScript(const ScanPlot& plot) {
    std::string script = preamble(plot.picture, plot.title) + "set xlabel " + quoted(plot.xLabel) +
                         " noenhanced\nset ylabel " + quoted(plot.yLabel) +
                         " noenhanced\n"
                         "set key outside right top noenhanced\n"
                         "set offsets graph 0.05, graph 0.05, graph 0.05, graph 0.05\n"
                         "plot ";
    for (std::size_t k = 0; k < plot.curves.size(); ++k) {
        const ScanCurve& curve = plot.curves[k];
        std::string x = "column(" + quoted(plot.x) + ")";
        for (const auto& [column, text] : curve.where) {
            x = "strcol(" + quoted(column) + ") eq " + quoted(text) + " ? " + x + " : NaN";
        }
        script += (k == 0 ? "" : ", \\\n     ") + quoted(plot.data) + " using (" + x +
                  "):(column(" + quoted(plot.mean) + ")):" + orZero(plot.error) +
                  " with yerrorlines pt 7 lw 2 title " + quoted(curve.title);
    }
    return script + '\n';
}

PlotOutcome runGnuplot(const std::filesystem::path& folder, const std::string& script) {
    const std::optional<std::string> gnuplot = findOnPath("gnuplot");
    if (!gnuplot) {
        return {false, "gnuplot was not found on the PATH (Debian package gnuplot-nox)"};
    }
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return {false, std::string("gnuplot could not be started: ") + std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::string program = *gnuplot;
    std::string scriptName = script;
    char* argv[] = {program.data(), scriptName.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string said;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            said.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(pipeEnds[0]);
    if (spawned != 0) {
        return {false, "gnuplot could not be started: " + std::string(std::strerror(spawned))};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!said.empty() && said.back() == '\n') {
        said.pop_back();
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {false, "gnuplot failed on " + script + (said.empty() ? "" : ": " + said)};
    }
    if (!said.empty()) {
        return {true, "gnuplot on " + script + ": " + said};
    }
    return {true, ""};
}

}  // namespace rfim::cli
