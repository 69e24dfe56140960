// The progress of a study's work, told to whatever the front end shows it on (the batch tool's
// bar on standard error): in units, 100 per Run.
#pragma once

#include <cstdint>

namespace rfim::cli {

class Progress {
public:
    virtual ~Progress() = default;
    // units more of the work are done. Called from several threads at once.
    virtual void advance(std::int64_t units) = 0;
};

// Turns the positions of one Run's progress bar (0 to 100, and beyond with coarse steps)
// into units of a Progress: 100 per Run.
class RunProgress {
public:
    explicit RunProgress(Progress& bar) : bar_(bar) {}
    void position(std::int64_t value);
    // The Run has ended: whatever it did not report counts as done.
    void runDone();

private:
    Progress& bar_;
    std::int64_t reported_ = 0;
};

}  // namespace rfim::cli
