#include "study/job_group.h"

namespace rfim::cli {

namespace {

class OneProcess final : public JobGroup {
public:
    int rank() const override { return 0; }
    int size() const override { return 1; }
    std::uint64_t agree(std::uint64_t value) const override { return value; }
    bool anyFailed(bool failed) const override { return failed; }
    std::vector<JobOutcome> gather(std::vector<JobOutcome> own) const override { return own; }
};

}  // namespace

const JobGroup& thisProcessAlone() {
    static const OneProcess alone;
    return alone;
}

}  // namespace rfim::cli
