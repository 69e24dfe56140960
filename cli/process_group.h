// The processes of an MPI run (mpirun -n P rfim-eb ...): each runs its share of the
// realisations and the first collects them and writes every file. A process not started by an
// MPI launcher, or a tool built without MPI, is a group of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rfim::cli {

namespace ProcessGroup {

// Joins the MPI run when an MPI launcher started the process; once, before any other call.
void start(int* argc, char*** argv);
// Leaves it: after a failure of the first process the whole run is ended with exitCode.
void stop(int exitCode);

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
