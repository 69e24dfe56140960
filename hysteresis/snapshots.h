// Snapshots of the whole lattice during a history: the spins of the moving plane at chosen steps
// and at the end of every segment, as int8 (+1, -1, 0), and NumPy files for them and for the
// disorder's planes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hysteresis/run_types.h"
#include "lattice/lattice_state.h"

namespace rfim {

// A step of a history: its segment (from 0) and its step within the segment (from 1).
struct SnapshotPlace {
    int segment;
    int step;
    bool operator==(const SnapshotPlace&) const = default;
};

// The place of a step of training cycles, named as a loop's rows name it: the cycle (from 1),
// the branch and the step within the branch.
SnapshotPlace cyclePlace(int cycle, Branch branch, int step);

struct Snapshot {
    int segment;
    int cycle;
    Branch branch;
    int step;
    bool segmentEnd;  // taken at the end of its segment (step is the segment's last)
    double H;
    double M;  // the step's M, as its row reports it
    int n;
    std::vector<std::int8_t> spins;  // n x n, row i of the lattice is row i - 1
};

// The n x n square of a plane of spins as int8.
std::vector<std::int8_t> spinSquare(const LatticePlane& spins, int n);
// The n x n square of a plane, row by row.
std::vector<double> planeSquare(const LatticePlane& plane, int n);

// The mean of a snapshot's spins, summed and divided as M is.
double meanSpin(const Snapshot& s);

// Takes snapshots at its places and, if asked, at every segment's end; passes every report on to
// next (which may be null).
class SnapshotRecorder final : public RunObserver {
public:
    SnapshotRecorder(std::vector<SnapshotPlace> places, bool segmentEnds,
                     RunObserver* next = nullptr);
    void stepDone(const StepReport& report) override;
    void segmentDone(const SegmentReport& report) override;
    // Passed on to next.
    void runMeasured(const RunMeasurements& measured) override;
    const std::vector<Snapshot>& snapshots() const { return snapshots_; }

private:
    std::vector<SnapshotPlace> places_;
    bool segmentEnds_;
    RunObserver* next_;
    std::vector<Snapshot> snapshots_;
};

// Writes an n x n array as a NumPy file (format 1.0, C order): int8 for spins, little-endian
// float64 for planes. Returns false where the file cannot be written.
bool writeNpy(const std::string& path, std::span<const std::int8_t> values, int n);
bool writeNpy(const std::string& path, std::span<const double> values, int n);

// The bytes of such a file.
std::string npyBytes(std::span<const std::int8_t> values, int n);
std::string npyBytes(std::span<const double> values, int n);

}  // namespace rfim
