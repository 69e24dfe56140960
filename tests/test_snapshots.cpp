// Lattice snapshots: their mean spin against their rows, the spin map against the last step, and
// NumPy files read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hysteresis/fast_sweep_kernel.h"
#include "hysteresis/field_history.h"
#include "hysteresis/snapshots.h"
#include "lattice/cell_map.h"
#include "platform/colors.h"
#include "tests/support/history_recording.h"
#include "tests/support/state_comparison.h"

namespace rfim {
namespace {

TEST(Snapshots, MeanSpinIsTheRowsMAndTheMapAgrees) {
    constexpr int n = 30;
    auto state = disorder(n, "0.04", "10", "2", 51);
    const std::vector<FieldSegment> history = trainingCycles(3, -3, 0.04, 2);
    const std::vector<SnapshotPlace> places = {
        cyclePlace(1, Branch::Descending, 76), cyclePlace(1, Branch::Ascending, 60),
        cyclePlace(2, Branch::Descending, 1), cyclePlace(2, Branch::Ascending, 151)};
    HistoryRecorder rows;
    SnapshotRecorder snaps(places, true, &rows);
    auto canvas = std::make_unique<Canvas>();
    runHistoryFromSaturation(FastSweepKernel, *state, n, history, *canvas, &snaps);

    // The count expects one snapshot for each requested place plus one more for each segment of
    // the history.
    ASSERT_EQ(snaps.snapshots().size(), places.size() + history.size());
    int fromRows = 0;
    for (const Snapshot& s : snaps.snapshots()) {
        ASSERT_EQ(s.spins.size(), static_cast<std::size_t>(n * n));
        // Recomputing the mean from the stored spins must reproduce the recorded M bit for bit, so
        // even a different summation order that changes rounding would fail here.
        EXPECT_TRUE(sameBits(meanSpin(s), s.M)) << "segment " << s.segment << " step " << s.step;
        // Each snapshot is looked up among the recorded step rows by segment and step, and its M
        // and H must match that row.
        for (const StepRecord& r : rows.steps) {
            if (r.segment == s.segment && r.step == s.step) {
                EXPECT_TRUE(sameBits(r.M, s.M));
                EXPECT_EQ(r.H, s.H);
                ++fromRows;
            }
        }
    }
    // The total of matches must equal the number of snapshots, so a snapshot with no matching row
    // lowers the count and fails.
    EXPECT_EQ(fromRows, static_cast<int>(places.size() + history.size()));
    // The place in cycle 1 descending step 76 is segment 0; the last snapshot is the end of
    // cycle 2's ascent, the last step, where the map shows SpinReturn's black and white cells.
    EXPECT_EQ(snaps.snapshots()[0].segment, 0);
    EXPECT_EQ(snaps.snapshots()[0].step, 76);
    const Snapshot& last = snaps.snapshots().back();
    EXPECT_TRUE(last.segmentEnd);
    EXPECT_EQ(last.cycle, 2);
    EXPECT_EQ(last.branch, Branch::Ascending);
    int compared = 0;
    // Canvas pixels are indexed as row times Width plus column, so j picks the pixel row and i the
    // column, while the spin index is (i - 1) * n + (j - 1).
    for (int i = 1; i <= shownRows(n); ++i) {
        for (int j = 1; j <= shownRows(n); ++j) {
            const std::uint32_t colour =
                canvas->bits()[cellCentre(j) * Canvas::Width + cellCentre(i)] & 0xFFFFFFu;
            const int spin = last.spins[static_cast<std::size_t>((i - 1) * n + (j - 1))];
            if (colour == clBlack) {
                EXPECT_EQ(spin, 1) << i << ", " << j;
                ++compared;
            } else if (colour == clWhite) {
                EXPECT_EQ(spin, -1) << i << ", " << j;
                ++compared;
            }
        }
    }
    // Cells drawn in any colour other than black or white are skipped, so this guards against a
    // map where nothing was checked.
    EXPECT_GT(compared, 0);
}

// The array of a NumPy file read back: its header's dictionary and its data.
struct NpyRead {
    // Header text that follows the ten fixed bytes, padding included.
    std::string dict;
    // All bytes after the header: the raw array contents.
    std::string data;
    // True when the data starts on a 64-byte boundary and the header ends in a newline.
    bool aligned = false;
};

// Reads the whole file and returns an empty result unless it is at least ten bytes, starts with
// the NumPy magic and is format version 1.0.
NpyRead readNpy(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string bytes = all.str();
    NpyRead r;
    if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0 || bytes[6] != 1 ||
        bytes[7] != 0) {
        return r;
    }
    // The header length is little-endian in bytes 8 and 9; for example 118 and 0 give 118, so the
    // data starts at byte 128, which is a multiple of 64.
    const std::size_t length =
        static_cast<unsigned char>(bytes[8]) + 256u * static_cast<unsigned char>(bytes[9]);
    r.dict = bytes.substr(10, length);
    r.data = bytes.substr(10 + length);
    r.aligned = (10 + length) % 64 == 0 && !r.dict.empty() && r.dict.back() == '\n';
    return r;
}

TEST(Snapshots, NpyFilesReadBack) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "rfim_npy_read_back";
    std::filesystem::create_directories(dir);
    constexpr int n = 3;
    const std::vector<std::int8_t> spins = {1, -1, 1, -1, -1, 0, 1, 1, 1};
    // The values include a tiny 1e-300 and non-integers, and the vector comparison below is exact,
    // so any conversion on write would show.
    const std::vector<double> J = {1, 10, -0.5, 1e-300, 2, 3, 4, 5, 6.25};
    ASSERT_TRUE(writeNpy((dir / "spins.npy").string(), spins, n));
    ASSERT_TRUE(writeNpy((dir / "J.npy").string(), J, n));

    const NpyRead s = readNpy((dir / "spins.npy").string());
    EXPECT_TRUE(s.aligned);
    // Only the text up to the first closing brace is compared, so the padding spaces and newline
    // after it do not matter.
    EXPECT_EQ(s.dict.substr(0, s.dict.find('}') + 1),
              "{'descr': '|i1', 'fortran_order': False, 'shape': (3, 3), }");
    ASSERT_EQ(s.data.size(), spins.size());
    EXPECT_EQ(std::memcmp(s.data.data(), spins.data(), spins.size()), 0);

    const NpyRead j = readNpy((dir / "J.npy").string());
    EXPECT_TRUE(j.aligned);
    EXPECT_EQ(j.dict.substr(0, j.dict.find('}') + 1),
              "{'descr': '<f8', 'fortran_order': False, 'shape': (3, 3), }");
    ASSERT_EQ(j.data.size(), J.size() * sizeof(double));
    std::vector<double> back(J.size());
    // The data size was asserted above, so this copy fills back exactly.
    std::memcpy(back.data(), j.data.data(), j.data.size());
    EXPECT_EQ(back, J);
    // A row of the lattice is a row of the array: plane (i, j) at [i - 1][j - 1].
    LatticePlane plane(4);
    plane(2, 3) = -1;
    // Cell (2, 3) maps to [1][2], which in a row of width 3 is flat index 1 * 3 + 2 = 5.
    EXPECT_EQ(spinSquare(plane, 3)[1 * 3 + 2], -1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rfim
