// The tool built without MPI: always one process.
#include "cli/process_group.h"

namespace rfim::cli {

void ProcessGroup::start(int*, char***) {}
void ProcessGroup::stop(int) {}
int ProcessGroup::rank() {
    return 0;
}
int ProcessGroup::size() {
    return 1;
}
void ProcessGroup::settle(int, std::uint64_t) {}
bool ProcessGroup::anyFailed(bool failed) {
    return failed;
}
std::uint64_t ProcessGroup::agree(std::uint64_t value) {
    return value;
}

std::vector<JobOutcome> ProcessJobs::gather(std::vector<JobOutcome> own) const {
    return own;
}

}  // namespace rfim::cli
