#include "cli/gnuplot_plot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/interrupt_cleanup.h"
#include "platform/file_write.h"

extern char** environ;

namespace rfim::cli {

namespace {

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

constexpr std::string_view OutputCommand = "set output ";
constexpr std::string_view StandardInput = "/dev/stdin";

// The files of the script's "set output 'NAME'" lines, in the order it draws them, and the
// script with each of those lines sending its picture to standard output instead.
struct Redirected {
    std::vector<std::string> pictures;
    std::string script;
};

Redirected toStandardOutput(const std::string& script) {
    Redirected redirected;
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        end = end == std::string::npos ? script.size() : end;
        const std::string_view whole(script.data() + start, end - start);
        const std::size_t indent = std::min(whole.find_first_not_of(' '), whole.size());
        const std::string_view line = whole.substr(indent);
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
            redirected.pictures.push_back(name);
            redirected.script += std::string(whole.substr(0, indent)) + "set output";
        } else {
            redirected.script += whole;
        }
        if (end < script.size()) {
            redirected.script += '\n';
        }
        start = end + 1;
    }
    return redirected;
}

// The length of the whole picture at the start of bytes, from a PNG's signature through its
// chunks up to the closing one (IEND), or from an SVG's start up to its closing tag and line
// end; nothing where the picture is cut off.
std::optional<std::size_t> wholePicture(std::string_view bytes, const std::string& name) {
    if (name.ends_with(".svg")) {
        static constexpr std::string_view Close = "</svg>\n";
        const std::size_t at = bytes.find(Close);
        if (!bytes.starts_with("<?xml") || at == std::string_view::npos) {
            return std::nullopt;
        }
        return at + Close.size();
    }
    static constexpr std::string_view Signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.starts_with(Signature)) {
        return std::nullopt;
    }
    std::size_t at = Signature.size();
    // Each chunk: its data's length (4 bytes, big-endian), its type, the data, a CRC.
    while (bytes.size() - at >= 12) {
        std::uint64_t length = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            length = length << 8 | static_cast<unsigned char>(bytes[at + k]);
        }
        const bool last = bytes.substr(at + 4, 4) == "IEND";
        if (length > bytes.size() - at - 12) {
            return std::nullopt;
        }
        at += 12 + length;
        if (last) {
            return at;
        }
    }
    return std::nullopt;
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
    const Redirected redirected = toStandardOutput(scriptText.str());
    // The script comes on standard input, the picture on standard output through a pipe, and
    // what gnuplot says goes to a file without a name, read once it has ended.
    const int scriptIn = memoryFile("gnuplot-script", redirected.script);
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
    // Every picture whole before any is written, each in the order the script draws them.
    std::vector<std::string_view> pictures;
    std::string_view rest = bytes;
    for (const std::string& picture : redirected.pictures) {
        const std::optional<std::size_t> length = wholePicture(rest, picture);
        if (!length) {
            const std::string kind = picture.ends_with(".svg") ? "SVG picture" : "PNG image";
            return failed(script, "its picture " + picture +
                                      (rest.empty() ? " is empty"
                                                    : " is not a whole " + kind + " (" +
                                                          std::to_string(rest.size()) + " bytes)") +
                                      (message.empty() ? "" : ": " + message));
        }
        pictures.push_back(rest.substr(0, *length));
        rest.remove_prefix(*length);
    }
    PlotOutcome outcome;
    outcome.drawn = true;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        const std::filesystem::path path = folder / redirected.pictures[k];
        if (const int error = writeFileChecked(path.string(), std::string(pictures[k]));
            error != 0) {
            for (std::size_t written = 0; written <= k; ++written) {
                unlink((folder / redirected.pictures[written]).c_str());
            }
            outcome.drawn = false;
            outcome.picture = redirected.pictures[k];
            outcome.writeError = error;
            outcome.message = outcome.picture + " cannot be written: " + std::strerror(error);
            return outcome;
        }
    }
    if (!message.empty()) {
        outcome.message = "gnuplot on " + script + ": " + message;
    }
    return outcome;
}

}  // namespace rfim::cli
