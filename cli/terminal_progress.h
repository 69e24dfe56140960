// A progress bar on standard error for long work, drawn only when it is a terminal.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>

namespace rfim::cli {

class TerminalProgress {
public:
    // total is the number of units the whole work takes, as a double: the product of the
    // realisations, Runs and units per Run may pass any integer type.
    TerminalProgress(std::ostream& out, bool enabled, double total);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Safe to call from several threads.
    void advance(std::int64_t units);
    void finish();

    static bool standardErrorIsTerminal();

private:
    void draw(int percent);

    std::ostream& out_;
    bool enabled_;
    double total_;
    double done_ = 0;
    int shown_ = -1;
    bool finished_ = false;
    std::mutex mutex_;
};

// Turns the positions of one Run's progress bar (0 to 100, and beyond with coarse steps)
// into units of a TerminalProgress: 100 per Run.
class RunProgress {
public:
    explicit RunProgress(TerminalProgress& bar) : bar_(bar) {}
    void position(std::int64_t value);
    // The Run has ended: whatever it did not report counts as done.
    void runDone();

private:
    TerminalProgress& bar_;
    std::int64_t reported_ = 0;
};

}  // namespace rfim::cli
