// rfim-eb: the batch tool.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/batch_tool.h"
#include "cli/interrupt_cleanup.h"
#include "cli/process_group.h"
#include "cli/staged_output.h"
#include "cli/staging_guard.h"
#include "hysteresis/scheduled_sweeps.h"
#include "platform/file_write.h"

namespace {

// A standard stream the tool was started without gets a file that cannot be written, so that
// no file the tool opens takes its number and receives what was meant for the stream; a write
// to it then fails as a write to a closed stream does.
void holdClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = ::open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd) {
                ::dup2(held, fd);
                ::close(held);
            }
        }
    }
}

// Everything for standard output is collected and written at the end with every write checked:
// a full disk or a closed stream ends the tool with status 1 and the system's reason.
int writeStandardOutput(const std::string& text, int code) {
    if (const int error = rfim::writeAll(STDOUT_FILENO, text); error != 0) {
        std::cerr << "standard output cannot be written: " << rfim::cli::systemReason(error)
                  << ".\n";
        return code == 0 ? 1 : code;
    }
    return code;
}

int runTool(int argc, char** argv) {
    // First, before an ensemble starts a thread.
    rfim::cli::guardStagingUnderLauncher();
    rfim::cli::removeStagingOnSignals(std::cerr);
    // A reader that goes away makes a write fail (EPIPE) instead of ending the tool mid-work with
    // its hidden outputs left behind: standard output's failure is then reported as any other.
    std::signal(SIGPIPE, SIG_IGN);
    rfim::cli::ProcessGroup::start(&argc, &argv);
    // Under an MPI launcher the processes share the machine's cores: each keeps the band runs of
    // its Runs to one thread.
    if (rfim::cli::ProcessGroup::size() > 1) {
        rfim::BandSetting oneThread = rfim::bandSetting();
        oneThread.threads = 1;
        rfim::setBandSetting(oneThread);
    }
    std::ostringstream out;
    int code = rfim::cli::runBatchTool(argc, argv, out, std::cerr);
    code = writeStandardOutput(out.str(), code);
    rfim::cli::ProcessGroup::stop(code);
    rfim::cli::stopStagingGuard();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    holdClosedStandardStreams();
    try {
        return runTool(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << e.what() << ".\n";
    } catch (...) {
        std::cerr << "rfim-eb ended on an unknown error.\n";
    }
    return 1;
}
