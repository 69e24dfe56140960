#include "hysteresis/snapshots.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <utility>

#include "hysteresis/field_history.h"

namespace rfim {
namespace {

// The header of a format 1.0 file: magic, version, length, and the dictionary padded with spaces
// and ended by a newline so that the data starts at a multiple of 64 bytes.
std::string npyHeader(const char* descr, int n) {
    std::string dict = std::string("{'descr': '") + descr +
                       "', 'fortran_order': False, 'shape': (" + std::to_string(n) + ", " +
                       std::to_string(n) + "), }";
    const std::size_t prefix = 10;  // magic (6), version (2), header length (2)
    std::size_t total = prefix + dict.size() + 1;
    total = (total + 63) / 64 * 64;
    dict.append(total - prefix - dict.size() - 1, ' ');
    dict += '\n';
    std::string out = "\x93NUMPY";
    out += '\x01';
    out += '\x00';
    const auto length = static_cast<std::uint16_t>(dict.size());
    out += static_cast<char>(length & 0xff);
    out += static_cast<char>(length >> 8);
    return out + dict;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

SnapshotPlace cyclePlace(int cycle, Branch branch, int step) {
    return {.segment = 2 * (cycle - 1) + (branch == Branch::Ascending ? 1 : 0), .step = step};
}

std::vector<std::int8_t> spinSquare(const LatticePlane& spins, int n) {
    std::vector<std::int8_t> out;
    out.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            out.push_back(static_cast<std::int8_t>(spins(i, j)));
        }
    }
    return out;
}

std::vector<double> planeSquare(const LatticePlane& plane, int n) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            out.push_back(plane(i, j));
        }
    }
    return out;
}

double meanSpin(const Snapshot& s) {
    double sum = 0.0;
    for (const std::int8_t v : s.spins) {
        sum += v;
    }
    return magnetization(sum, s.n);
}

SnapshotRecorder::SnapshotRecorder(std::vector<SnapshotPlace> places, bool segmentEnds,
                                   RunObserver* next)
    : places_(std::move(places)), segmentEnds_(segmentEnds), next_(next) {}

void SnapshotRecorder::stepDone(const StepReport& r) {
    const SnapshotPlace here{.segment = r.segment, .step = r.step};
    for (const SnapshotPlace& p : places_) {
        if (p == here) {
            snapshots_.push_back({.segment = r.segment,
                                  .cycle = r.cycle,
                                  .branch = r.branch,
                                  .step = r.step,
                                  .segmentEnd = false,
                                  .H = r.H,
                                  .M = r.M,
                                  .n = r.n,
                                  .spins = spinSquare(r.spins, r.n)});
            break;
        }
    }
    if (next_ != nullptr) {
        next_->stepDone(r);
    }
}

void SnapshotRecorder::segmentDone(const SegmentReport& r) {
    if (segmentEnds_) {
        snapshots_.push_back({.segment = r.segment,
                              .cycle = r.cycle,
                              .branch = r.branch,
                              .step = r.steps,
                              .segmentEnd = true,
                              .H = r.H,
                              .M = r.M,
                              .n = r.n,
                              .spins = spinSquare(r.spins, r.n)});
    }
    if (next_ != nullptr) {
        next_->segmentDone(r);
    }
}

void SnapshotRecorder::runMeasured(const RunMeasurements& measured) {
    if (next_ != nullptr) {
        next_->runMeasured(measured);
    }
}

std::string npyBytes(std::span<const std::int8_t> values, int n) {
    std::string out = npyHeader("|i1", n);
    out.append(reinterpret_cast<const char*>(values.data()), values.size());
    return out;
}

std::string npyBytes(std::span<const double> values, int n) {
    static_assert(std::endian::native == std::endian::little, "the files are little-endian");
    std::string out = npyHeader("<f8", n);
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
    return out;
}

bool writeNpy(const std::string& path, std::span<const std::int8_t> values, int n) {
    return writeBytes(path, npyBytes(values, n));
}

bool writeNpy(const std::string& path, std::span<const double> values, int n) {
    return writeBytes(path, npyBytes(values, n));
}

}  // namespace rfim
