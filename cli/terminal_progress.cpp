/*
 * Draws a 40-character bar and a percentage on one line, rewritten in place after a carriage
 * return. advance adds units under the mutex and redraws only when the whole percentage changes;
 * finish erases the line once, and the destructor calls it.
 */
#include "cli/terminal_progress.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace rfim::cli {

namespace {
constexpr int BarWidth = 40;
}

TerminalProgress::TerminalProgress(std::ostream& out, bool enabled, double total)
    : out_(out), enabled_(enabled && total > 0), total_(total) {
    if (enabled_) {
        draw(0);
    }
}

TerminalProgress::~TerminalProgress() {
    finish();
}

bool TerminalProgress::standardErrorIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

void TerminalProgress::advance(std::int64_t units) {
    if (!enabled_ || units <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Clamped to total, so the percentage never passes 100.
    done_ = std::min(total_, done_ + static_cast<double>(units));
    const int percent = static_cast<int>(done_ * 100 / total_);
    if (percent != shown_ && !finished_) {
        draw(percent);
    }
}

void TerminalProgress::finish() {
    if (!enabled_) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!finished_) {
        out_ << "\r\033[K" << std::flush;
        finished_ = true;
    }
}

void TerminalProgress::draw(int percent) {
    shown_ = percent;
    // Example: 37 percent fills 37 * 40 / 100 = 14 cells, leaving 26 dots.
    const int filled = percent * BarWidth / 100;
    out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(BarWidth - filled), '.') << "] " << percent << "%"
         << std::flush;
}

}  // namespace rfim::cli
