// The processes of an MPI run (mpirun -n P rfim-eb ...): each runs its share of the
// realisations and the first collects them and writes every file. A process not started by an
// MPI launcher, or a tool built without MPI, is a group of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rfim::cli {

// This process ends because another process of the run failed, which reports its own error; the
// message (empty where the first process reports it) says which, and the exit status is that
// of the failure.
class GroupFailure : public std::runtime_error {
public:
    GroupFailure(const std::string& message, int exitCode)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

namespace ProcessGroup {

// Joins the MPI run when an MPI launcher started the process; once, before any other call.
void start(int* argc, char*** argv);
// Leaves it. A failure that the processes have not agreed on (through settle or anyFailed)
// ends the whole run with exitCode, so that no process waits for one that has gone.
void stop(int exitCode);

// Before the work, every process with its exit status so far (0: ready to work) and a digest
// of its options: all go on together, or all stop. Raises GroupFailure on every process when
// one has failed (the exit status of the highest failure) or when their options differ (2).
void settle(int exitCode, std::uint64_t options);
// After each exchange of the work: whether any process failed in it, which all then stop.
bool anyFailed(bool failed);

int rank();
int size();
inline bool leads() {
    return rank() == 0;
}

// The first process's value, for every process.
std::uint64_t agree(std::uint64_t value);

}  // namespace ProcessGroup

// What a job left: its text, or the message of its error.
struct JobOutcome {
    enum Kind : std::uint8_t { Done, RunFailed, Failed, NotRun };
    Kind kind = NotRun;
    std::string text;
};

// Job k runs in the process k % size.
inline bool ownsJob(std::size_t k) {
    return static_cast<int>(k % static_cast<std::size_t>(ProcessGroup::size())) ==
           ProcessGroup::rank();
}

// The outcomes of all jobs at the first process, from each process's own (the others' entries
// NotRun); the other processes get their own back.
std::vector<JobOutcome> gatherOutcomes(std::vector<JobOutcome> own);

}  // namespace rfim::cli
