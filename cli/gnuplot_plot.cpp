#include "cli/gnuplot_plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "cli/interrupt_cleanup.h"
#include "platform/file_write.h"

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

namespace {

constexpr std::string_view OutputCommand = "set output ";
constexpr std::string_view StandardInput = "/dev/stdin";

// The file of the script's "set output 'NAME'" line, and the script with that line sending the
// picture to standard output instead; nothing for a script without such a line.
std::optional<std::pair<std::string, std::string>> toStandardOutput(const std::string& script) {
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        end = end == std::string::npos ? script.size() : end;
        const std::string_view line(script.data() + start, end - start);
        if (line.starts_with(OutputCommand) && line.size() > OutputCommand.size() + 1 &&
            line[OutputCommand.size()] == '\'' && line.back() == '\'') {
            const std::string_view inner =
                line.substr(OutputCommand.size() + 1, line.size() - OutputCommand.size() - 2);
            std::string name;
            for (std::size_t k = 0; k < inner.size(); ++k) {
                name += inner[k];
                if (inner[k] == '\'' && k + 1 < inner.size() && inner[k + 1] == '\'') {
                    ++k;
                }
            }
            return std::pair{name, script.substr(0, start) + "set output" + script.substr(end)};
        }
        start = end + 1;
    }
    return std::nullopt;
}

// A PNG image from its signature up to its closing chunk (IEND), nothing cut off.
bool wholePng(const std::string& bytes) {
    static constexpr std::string_view Signature("\x89PNG\r\n\x1a\n", 8);
    static constexpr std::string_view End("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return bytes.size() >= Signature.size() + End.size() && bytes.starts_with(Signature) &&
           bytes.ends_with(End);
}

// A file without a name holding text, at its start; -1 when none can be made.
int memoryFile(const char* name, const std::string& text) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (writeAll(fd, text) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[1 << 16];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text;
}

PlotOutcome failed(const std::string& script, const std::string& why) {
    PlotOutcome outcome;
    outcome.message = "gnuplot failed on " + script + ": " + why;
    return outcome;
}

}  // namespace

PlotOutcome runGnuplot(const std::filesystem::path& folder, const std::string& script) {
    const std::optional<std::string> gnuplot = findOnPath("gnuplot");
    if (!gnuplot) {
        PlotOutcome outcome;
        outcome.missing = true;
        outcome.message = "gnuplot was not found on the PATH (Debian package gnuplot-nox)";
        return outcome;
    }
    std::ifstream scriptFile(folder / script, std::ios::binary);
    std::ostringstream scriptText;
    scriptText << scriptFile.rdbuf();
    if (!scriptFile) {
        return failed(script, "the script cannot be read");
    }
    // A script without an output file draws nothing the tool keeps; gnuplot still runs it.
    const auto redirected = toStandardOutput(scriptText.str());
    const std::string picture = redirected ? redirected->first : std::string();
    // The script comes on standard input, the picture on standard output through a pipe, and
    // what gnuplot says goes to a file without a name, read once it has ended.
    const int scriptIn =
        memoryFile("gnuplot-script", redirected ? redirected->second : scriptText.str());
    const int said = memoryFile("gnuplot-said", "");
    int pipeEnds[2] = {-1, -1};
    if (scriptIn < 0 || said < 0 || pipe2(pipeEnds, O_CLOEXEC) != 0) {
        const int error = errno;
        for (const int fd : {scriptIn, said, pipeEnds[0], pipeEnds[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return failed(script, "it cannot be started: " + std::string(std::strerror(error)));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, scriptIn, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, said, STDERR_FILENO);
    // The tool blocks the signals that end it in every thread; gnuplot gets none blocked and
    // every one as the tool got it from its parent, so that it ends as any program on Ctrl-C.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    const sigset_t defaults = signalsIgnoredSinceStart();
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Read as a file, so that gnuplot names the lines it has something to say about.
    std::string program = *gnuplot;
    std::string input = std::string(StandardInput);
    char* argv[] = {program.data(), input.data(), nullptr};
    pid_t pid = 0;
    int spawned = 0;
    {
        auto lock = lockStaging();
        spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
        if (spawned == 0) {
            addChild(pid);
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    close(scriptIn);
    const std::string bytes = readAll(pipeEnds[0]);
    close(pipeEnds[0]);
    if (spawned != 0) {
        close(said);
        return failed(script, "it cannot be started: " + std::string(std::strerror(spawned)));
    }
    // Waited for without reaping it first, so that its number stays its own until it is dropped
    // from the children a signal ends.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    int status = 0;
    {
        auto lock = lockStaging();
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        dropChild(pid);
    }
    lseek(said, 0, SEEK_SET);
    std::string message = readAll(said);
    close(said);
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    // The lines it names are the script's.
    const std::string shownInput = '"' + std::string(StandardInput) + '"';
    for (std::size_t at = message.find(shownInput); at != std::string::npos;
         at = message.find(shownInput, at + script.size() + 2)) {
        message.replace(at, shownInput.size(), '"' + script + '"');
    }
    if (WIFSIGNALED(status)) {
        return failed(script, std::string("it was ended by signal ") + strsignal(WTERMSIG(status)) +
                                  (message.empty() ? "" : ": " + message));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return failed(script, message.empty() ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : message);
    }
    if (!redirected) {
        PlotOutcome outcome;
        outcome.drawn = true;
        return outcome;
    }
    if (!wholePng(bytes)) {
        return failed(script, "its picture " + picture +
                                  (bytes.empty() ? " is empty"
                                                 : " is not a whole PNG image (" +
                                                       std::to_string(bytes.size()) + " bytes)") +
                                  (message.empty() ? "" : ": " + message));
    }
    PlotOutcome outcome;
    outcome.drawn = true;
    outcome.picture = picture;
    if (const int error = writeFileChecked((folder / picture).string(), bytes); error != 0) {
        unlink((folder / picture).c_str());
        outcome.drawn = false;
        outcome.writeError = error;
        outcome.message = picture + " cannot be written: " + std::strerror(error);
        return outcome;
    }
    if (!message.empty()) {
        outcome.message = "gnuplot on " + script + ": " + message;
    }
    return outcome;
}

}  // namespace rfim::cli
