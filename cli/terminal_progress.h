// A progress bar on standard error for long work, drawn only when it is a terminal.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>

#include "study/progress.h"

namespace rfim::cli {

class TerminalProgress final : public Progress {
public:
    // total is the number of units the whole work takes, as a double: the product of the
    // realisations, Runs and units per Run may pass any integer type.
    TerminalProgress(std::ostream& out, bool enabled, double total);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    // Safe to call from several threads.
    void advance(std::int64_t units) override;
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

}  // namespace rfim::cli
