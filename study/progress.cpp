#include "study/progress.h"

#include <algorithm>

namespace rfim::cli {

void RunProgress::position(std::int64_t value) {
    value = std::clamp<std::int64_t>(value, 0, 100);
    if (value > reported_) {
        bar_.advance(value - reported_);
        reported_ = value;
    }
}

void RunProgress::runDone() {
    bar_.advance(100 - reported_);
    reported_ = 0;
}

}  // namespace rfim::cli
