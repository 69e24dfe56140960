/*
 * Tests the actions that build a disordered lattice: one draws the exchange constants J and paints
 * the enhancement and energy maps, one draws Gaussian random fields and paints the field map, and
 * one installs given J and h values. The fixture wraps a MemoryForm whose edits feed the actions,
 * and its generator is seeded with Seed so every press can be predicted. replayDraws rebuilds a
 * press's uniform draws from the same seed. expectCellMap and fieldColor give the expected picture
 * pixel by pixel. The field action needs a lattice from an earlier press to act on, so most tests
 * press lee before qrf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disorder/install_disorder.h"
#include "disorder/run_lee_constants.h"
#include "disorder/run_qrf_fields.h"
#include "form/memory_controls.h"
#include "form/memory_form.h"
#include "lattice/cell_map.h"
#include "lattice/lattice_state.h"
#include "platform/action_error.h"
#include "platform/canvas.h"
#include "platform/colors.h"
#include "platform/number_text.h"
#include "platform/uniform_generator.h"
#include "tests/support/error_of.h"
#include "tests/support/state_comparison.h"

namespace rfim {
namespace {

// Fixed seed shared by the fixture's generator and replayDraws, so a replay reproduces a press's
// uniform draws exactly.
constexpr std::uint64_t Seed = 20240611;
// Element count of one plane, so scribble also reaches sites outside any lattice.
constexpr int Cells = MaxLatticeSize * MaxLatticeSize;

// Exact comparison of every raw pixel of the two canvases.
bool sameCanvas(const Canvas& a, const Canvas& b) {
    return std::equal(a.bits(), a.bits() + Canvas::Width * Canvas::Height, b.bits());
}

// True only when no pixel holds anything but the unpainted value.
bool blank(const Canvas& c) {
    return std::all_of(c.bits(), c.bits() + Canvas::Width * Canvas::Height,
                       [](std::uint32_t p) { return p == Canvas::Unpainted; });
}

// Every pixel of a cell map drawn on a fresh canvas. Cell (i, j) covers the pixels 4i .. 4i + 4
// by 4j .. 4j + 4 of the shown square and cells are painted with i outer and j inner, so a pixel
// shows the last painted cell over it; colorOf gives nothing for a site left unpainted.
void expectCellMap(const Canvas& c, int n,
                   const std::function<std::optional<Color>(int, int)>& colorOf) {
    // Cells past shownRows(n) are never expected on the map, so the candidate cells are capped at
    // m.
    const int m = shownRows(n);
    for (int x = 0; x < Canvas::Width; ++x) {
        for (int y = 0; y < Canvas::Height; ++y) {
            std::optional<Color> want;
            // Walks down from the highest-numbered cell that could cover the pixel, in reverse
            // painting order, and stops at the first painted one. A pixel left of cell 1 (x <
            // CellPitch) starts at i = 0, so the loop never runs and the pixel is expected
            // unpainted.
            for (int i = std::min(x / CellPitch, m); i >= 1 && cellEnd(i) > x && !want; --i) {
                for (int j = std::min(y / CellPitch, m); j >= 1 && cellEnd(j) > y && !want; --j) {
                    want = colorOf(i, j);
                }
            }
            // ASSERT stops at the first wrong pixel instead of reporting every pixel on the
            // canvas.
            ASSERT_EQ(c.pixel(x, y), want) << "pixel (" << x << ", " << y << ")";
        }
    }
}

// The class of a field for s > 0 counts the seven bounds -3s .. 3s below it; a field on a bound
// has none.
std::optional<Color> fieldColor(double x, double s) {
    // Index 0 (no bound below) is red and index 7 (all seven below) is purple. For example, with s
    // = 1 and x = 0.5 the bounds -3, -2, -1 and 0 lie below, so the result is colors[4], clAqua.
    // With x = 1 the result is nothing.
    const Color colors[] = {clRed, clYellow, clLime, clGreen, clAqua, clBlue, clFuchsia, clPurple};
    int below = 0;
    for (int k = -3; k <= 3; ++k) {
        if (x == k * s) {
            return std::nullopt;
        }
        // The comparison adds 1 for each bound strictly below x.
        below += k * s < x;
    }
    return colors[below];
}

// The uniform draws of a press, replayed: the generator reseeded with the same seed, one draw
// per site of columns 1 .. N - 1 (only (1, 1) for N = 1), column N a copy of column 1.
std::vector<std::vector<double>> replayDraws(int n, UniformGenerator& replay) {
    // Reseeding after setting the fixed seed restarts the sequence where a press starts it. For n
    // = 5 this gives 5 × 4 = 20 draws, in row-major order over columns 1 .. 4.
    replay.setFixedSeed(Seed);
    replay.reseed();
    std::vector<std::vector<double>> d(n + 1, std::vector<double>(n + 1, 0.0));
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            // Column n takes no draw, because it copies column 1. The n > 1 guard keeps the single
            // site of a 1 x 1 lattice drawn.
            d[i][j] = (j == n && n > 1) ? d[i][1] : replay.next();
        }
    }
    return d;
}

std::string exactText(double x) {
    char buffer[40];
    // Seventeen significant digits keep every digit a double needs, so a level typed as this text
    // stands for the same double.
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    return buffer;
}

class Disorder : public ::testing::Test {
protected:
    // Seeding here makes the first press in each test follow the same sequence as replayDraws.
    Disorder() { generator.setFixedSeed(Seed); }

    // Fills the size, level and constant edits the action reads, then runs it on the fixture's
    // state and generator.
    void lee(const std::string& size, const std::string& level = "0.04",
             const std::string& constant = "10") {
        Edit5.setText(size);
        Edit1.setText(level);
        Edit3.setText(constant);
        RunLeeConstants(state, generator, leeForm);
    }
    // Fills only the SD edit; the lattice size comes from the state the last lee press left.
    void qrf(const std::string& sd) {
        Edit2.setText(sd);
        RunQrfFields(state, generator, qrfForm);
    }
    // Every element of every plane set to a value no action writes.
    void scribble() {
        // The values run through 0.5 .. 6.5 over all Cells elements, including the border and the
        // area beyond the lattice, so a comparison against a later snapshot exposes any write an
        // action makes.
        for (LatticePlane* p :
             {&s.Spin, &s.SpinReturn, &s.RandomField, &s.ExchangeEnergy, &s.ExchangeField,
              &s.ExchangeConst, &s.LocalFieldPrev, &s.LocalField}) {
            for (int k = 0; k < Cells; ++k) {
                p->data()[k] = 0.5 + k % 7;
            }
        }
    }
    // A heap copy of the whole state, for comparing it after a later press.
    std::unique_ptr<LatticeState> snapshot() const { return std::make_unique<LatticeState>(state); }

    // The references below bind into this form. They are declared after it, so they are
    // initialized after it; moving them above would bind them to an unconstructed form.
    std::unique_ptr<MemoryForm> form = std::make_unique<MemoryForm>();
    LatticeState& state = form->state;
    LatticeState& s = state;
    UniformGenerator& generator = form->generator;
    MemoryEdit &Edit1 = form->Edit1, &Edit2 = form->Edit2, &Edit3 = form->Edit3,
               &Edit5 = form->Edit5;
    MemoryShape &Shape1 = form->Shape1, &Shape2 = form->Shape2, &Shape3 = form->Shape3;
    MemoryOutput& MaskEdit10 = form->MaskEdit10;
    Canvas& Image1 = form->Image1;
    Canvas& Image2 = form->Image2;
    Canvas& Image3 = form->Image3;
    LeeControls& leeForm = form->lee;
    QrfControls& qrfForm = form->qrf;
};

// With level 0.3 and constant 10, each site whose replayed draw is below 0.3 must get J = 10 and
// every other site J = 1.
TEST_F(Disorder, LeeLeavesTheInvariantsOfANewLattice) {
    const int n = 9;
    scribble();
    const auto before = snapshot();
    lee("9", "0.3", "10");

    UniformGenerator replay;
    const auto draw = replayDraws(n, replay);
    int enhanced = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            SCOPED_TRACE(testing::Message() << "site (" << i << ", " << j << ")");
            EXPECT_EQ(s.Spin(i, j), 1.0);
            EXPECT_EQ(s.SpinReturn(i, j), 0.0);
            EXPECT_EQ(s.ExchangeField(i, j), 0.0);
            EXPECT_EQ(s.LocalFieldPrev(i, j), 0.0);
            EXPECT_EQ(s.LocalField(i, j), 0.0);
            // The comparison is strict; EnergyMapComparesTheStoredDouble shows that a draw equal
            // to the level is not enhanced.
            const bool below = draw[i][j] < 0.3;
            EXPECT_EQ(s.ExchangeConst(i, j), below ? 10.0 : 1.0);
            enhanced += below;
        }
        // Column n repeats column 1 bit for bit in both J and energy.
        EXPECT_TRUE(sameBits(s.ExchangeConst(i, n), s.ExchangeConst(i, 1)));
        EXPECT_TRUE(sameBits(s.ExchangeEnergy(i, n), s.ExchangeEnergy(i, 1)));
    }
    // The energy of an interior site is the plain sum of its neighbours' J.
    for (int i = 2; i < n; ++i) {
        for (int j = 2; j < n; ++j) {
            EXPECT_EQ(s.ExchangeEnergy(i, j),
                      s.ExchangeConst(i - 1, j) + s.ExchangeConst(i + 1, j) +
                          s.ExchangeConst(i, j - 1) + s.ExchangeConst(i, j + 1));
        }
    }
    // Guards that the seed yields at least one enhanced site, so the count check below is not
    // trivially met.
    ASSERT_GT(enhanced, 0);
    EXPECT_EQ(s.EnhancedCount, enhanced);
    EXPECT_EQ(s.LatticeSize, n);
    // The press leaves the random fields and the elements just outside the 9 x 9 square as
    // scribble set them.
    EXPECT_TRUE(sameBits(s.RandomField, before->RandomField));
    EXPECT_EQ(s.Spin(1, n + 1), before->Spin(1, n + 1));
    EXPECT_EQ(s.ExchangeConst(n + 1, 1), before->ExchangeConst(n + 1, 1));

    // The surface ratio is the enhanced count over n² = 81, taken in Extended precision and
    // formatted with floatToText.
    EXPECT_EQ(MaskEdit10.text(), floatToText(static_cast<Extended>(enhanced) / 81));
    EXPECT_EQ(MaskEdit10.assignments(), 1);
    EXPECT_TRUE(MaskEdit10.refreshedBeforeEveryText());
    EXPECT_EQ(Shape1.refreshes(), 1);
    EXPECT_EQ(Shape3.refreshes(), 1);
}

TEST_F(Disorder, DrawCountsFollowTheLatticeSize) {
    struct Case {
        int n;
        std::uint64_t uniformDraws;
    };
    // A press draws n(n - 1) uniforms, except n = 1, which draws one: for example 5 × 4 = 20 and
    // 50 × 49 = 2450.
    const Case cases[] = {{1, 1}, {2, 2}, {5, 20}, {50, 2450}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // The draw count is cumulative across cases, so each case measures its own difference from
        // start.
        const std::uint64_t start = generator.drawCount();
        lee(std::to_string(c.n));
        EXPECT_EQ(generator.drawCount() - start, c.uniformDraws);

        // The fields continue the sequence of the press, one Gaussian deviate per drawn site,
        // with the SD as parsed: 0.1 in extended precision, not the double 0.1.
        UniformGenerator replay;
        // Replays the lee draws so the replay generator stands where the field press begins.
        replayDraws(c.n, replay);
        const std::uint64_t afterLee = generator.drawCount();
        qrf("0.1");
        const std::uint64_t used = generator.drawCount() - afterLee;
        // Gaussian deviates take uniform draws in pairs, at least one pair per drawn site. The
        // exact number is read from the generator, and the replay must end at the same count.
        EXPECT_EQ(used % 2, 0u);
        EXPECT_GE(used, 2 * c.uniformDraws);
        for (int i = 1; i <= c.n; ++i) {
            for (int j = 1; j <= c.n; ++j) {
                // Column n copies column 1; every other site takes the next deviate with mean 0
                // and an SD of 0.1L.
                const double want = (j == c.n && c.n > 1)
                                        ? s.RandomField(i, 1)
                                        : static_cast<double>(GaussDraw(replay, 0, 0.1L));
                ASSERT_TRUE(sameBits(s.RandomField(i, j), want)) << i << ", " << j;
            }
        }
        EXPECT_EQ(replay.drawCount(), c.uniformDraws + used);
        if (c.n > 1) {
            // Only columns are copied: row n differs from row 1.
            EXPECT_NE(s.RandomField(c.n, 1), s.RandomField(1, 1));
        }
        // The stored SD is the double 0.1.
        EXPECT_EQ(s.FieldSD, 0.1);
    }
}

TEST_F(Disorder, MapsPaintFiveByFiveCellsOnAFourPixelPitch) {
    // 75 x 75 gives 5625 sites. An interior site whose four neighbours all have J = 1 sums to 4.0
    // and shows white; any enhanced neighbour pushes it above 4 and it shows black.
    const int n = 75;
    lee("75", "0.5", "10");
    EXPECT_EQ(MaskEdit10.text(), floatToText(static_cast<Extended>(s.EnhancedCount) / 5625));
    int counted = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            counted += s.ExchangeConst(i, j) == 10.0;
        }
    }
    EXPECT_EQ(s.EnhancedCount, counted);
    expectCellMap(Image1, n,
                  [&](int i, int j) { return s.ExchangeConst(i, j) == 10.0 ? clBlack : clWhite; });
    expectCellMap(Image3, n,
                  [&](int i, int j) { return s.ExchangeEnergy(i, j) > 4.0 ? clBlack : clWhite; });
}

// With the smallest denormal as SD nearly every field lands on one of the bounds.
TEST_F(Disorder, FieldMapColorsEachClass) {
    struct Case {
        const char* sd;
        int n;
        bool onBounds;
    };
    const Case cases[] = {{"1", 75, false}, {"5e-324", 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sd);
        // The canvas is reset between cases so that the pixels of the 75-site case do not show
        // under the 20-site map.
        Image2 = Canvas();
        lee(std::to_string(c.n));
        qrf(c.sd);
        const double sd = s.FieldSD;
        int onBound = 0;
        for (int i = 1; i <= c.n; ++i) {
            for (int j = 1; j <= c.n; ++j) {
                const double x = s.RandomField(i, j);
                // Zero always lies on the bound 0·s, so only nonzero fields are counted as sitting
                // on a bound.
                onBound += x != 0.0 && !fieldColor(x, sd);
            }
        }
        EXPECT_EQ(onBound > 0, c.onBounds);
        expectCellMap(Image2, c.n,
                      [&](int i, int j) { return fieldColor(s.RandomField(i, j), sd); });
    }
}

TEST_F(Disorder, DilutionAndEnhancementExtremes) {
    struct Case {
        const char* level;
        const char* constant;
        int count;
        const char* ratio;
        double J;
        Color image1;
        Color image3;
    };
    // Level 0 enhances nothing, so the constant text is never parsed. Levels 1 and 1.5 exceed
    // every draw, so all 36 sites of the 6 x 6 lattice are enhanced. With a constant of 1,
    // enhanced sites still show black on Image1, but each energy is 4 and shows white on Image3.
    const Case cases[] = {
        {"0", "not read", 0, "0", 1.0, clWhite, clWhite},
        {"1", "10", 36, "1", 10.0, clBlack, clBlack},
        {"1.5", "10", 36, "1", 10.0, clBlack, clBlack},
        {"1", "1", 36, "1", 1.0, clBlack, clWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.constant);
        // Fresh canvases per case, so each case's maps are checked alone.
        Image1 = Canvas();
        Image3 = Canvas();
        lee("6", c.level, c.constant);
        EXPECT_EQ(s.EnhancedCount, c.count);
        EXPECT_EQ(MaskEdit10.text(), c.ratio);
        for (int i = 1; i <= 6; ++i) {
            for (int j = 1; j <= 6; ++j) {
                EXPECT_EQ(s.ExchangeConst(i, j), c.J);
            }
        }
        expectCellMap(Image1, 6, [&](int, int) { return c.image1; });
        expectCellMap(Image3, 6, [&](int, int) { return c.image3; });
    }
}

// One enhanced site whose J is just above 1 next to an interior site with three J = 1
// neighbours: the sum 4 + 2^-52 is stored as 4.0 (white), while 4 + 2^-49 stays above 4.
TEST_F(Disorder, EnergyMapComparesTheStoredDouble) {
    const int n = 8;
    UniformGenerator replay;
    const auto draw = replayDraws(n, replay);
    // Searches for the smallest draw over columns 1 .. n - 1; column n only copies column 1.
    int mi = 1;
    int mj = 1;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j < n; ++j) {
            if (draw[i][j] < draw[mi][mj]) {
                mi = i;
                mj = j;
            }
        }
    }
    const std::string level = exactText(draw[mi][mj] + std::ldexp(1.0, -33));
    int ti = 0;
    int tj = 0;
    // Keeps the last interior neighbour in step order, so all four of its neighbours are lattice
    // sites.
    const int steps[][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& d : steps) {
        const int i = mi + d[0];
        const int j = mj + d[1];
        if (i >= 2 && i < n && j >= 2 && j < n) {
            ti = i;
            tj = j;
        }
    }
    ASSERT_NE(ti, 0);

    // A draw equal to the level is not below it.
    lee(std::to_string(n), exactText(draw[mi][mj]), "10");
    EXPECT_EQ(s.EnhancedCount, 0);

    struct Case {
        const char* constant;
        double energy;
        Color color;
    };
    // 1 + 2^-52 plus three 1s would be 4 + 2^-52, below half the spacing of doubles at 4 (2^-50),
    // so it is stored as 4.0. 1 + 2^-49 gives 4 + 2^-49, which is representable and stays above 4.
    const Case cases[] = {{"1.0000000000000002", 4.0, clWhite},
                          {"1.0000000000000018", 4.0 + std::ldexp(1.0, -49), clBlack}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constant);
        lee(std::to_string(n), level, c.constant);
        // When the minimum lies in column 1, its copy in column n is enhanced too.
        ASSERT_EQ(s.EnhancedCount, mj == 1 ? 2 : 1);
        EXPECT_GT(s.ExchangeConst(mi, mj), 1.0);
        EXPECT_EQ(s.ExchangeEnergy(ti, tj), c.energy);
        EXPECT_EQ(Image3.pixel(cellCentre(ti), cellCentre(tj)), c.color);
        // Pixel 4mi + 2 lies inside cell mi at the four-pixel pitch.
        EXPECT_EQ(Image1.pixel(4 * mi + 2, 4 * mj + 2), clBlack);
    }
}

TEST_F(Disorder, FieldsOnABoundStayUnpainted) {
    lee("5");
    // A gray fill makes any pixel the press paints visible as a change.
    Image2.setBrushColor(clGray);
    Image2.fillRect(0, 0, Canvas::Width, Canvas::Height);
    const auto picture = std::make_unique<Canvas>(Image2);
    const std::uint64_t start = generator.drawCount();
    qrf("0");
    // For n = 5 the 20 drawn sites need at least 40 uniforms: the deviates are still drawn and
    // then scaled by an SD of 0.
    EXPECT_GE(generator.drawCount() - start, 40u);
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 5; ++j) {
            EXPECT_EQ(s.RandomField(i, j), 0.0);
        }
    }
    EXPECT_EQ(s.FieldSD, 0.0);
    // Every zero field lies on a bound, so nothing is painted.
    EXPECT_TRUE(sameCanvas(Image2, *picture));
}

// A negative SD mirrors every deviate; the classes then give red below -3s and purple above.
TEST_F(Disorder, NegativeDeviationMirrorsTheFields) {
    lee("12");
    qrf("1");
    const auto positive = snapshot();
    Image2 = Canvas();
    // The second lee press restarts the sequence from the fixed seed, so the -1 press scales the
    // same deviates.
    lee("12");
    qrf("-1");
    for (int i = 1; i <= 12; ++i) {
        for (int j = 1; j <= 12; ++j) {
            EXPECT_EQ(s.RandomField(i, j), -positive->RandomField(i, j));
        }
    }
    EXPECT_EQ(s.FieldSD, -1.0);
    expectCellMap(Image2, 12,
                  [&](int i, int j) { return s.RandomField(i, j) < 3.0 ? clRed : clPurple; });
}

TEST_F(Disorder, QrfTwiceDrawsNewFields) {
    lee("6");
    qrf("2");
    const auto first = snapshot();
    // Without a lee press in between, the sequence continues, so the second press scales new
    // deviates.
    qrf("2");
    EXPECT_FALSE(sameBits(s.RandomField, first->RandomField));
    for (int i = 1; i <= 6; ++i) {
        EXPECT_TRUE(sameBits(s.RandomField(i, 6), s.RandomField(i, 1)));
    }
}

TEST_F(Disorder, QrfBeforeAnyLeeOnlyRepaintsItsShape) {
    scribble();
    const auto before = snapshot();
    // A fresh form has lattice size 0, so the press draws nothing, writes no plane and paints
    // nothing.
    qrf("2");
    EXPECT_EQ(Shape2.refreshes(), 1);
    EXPECT_EQ(generator.drawCount(), 0u);
    expectSameState(state, *before);
    EXPECT_TRUE(blank(Image2));
}

TEST_F(Disorder, UnconvertibleLatticeSizeLeavesNoLattice) {
    lee("7", "0.5");
    scribble();
    const auto before = snapshot();
    const auto image1 = std::make_unique<Canvas>(Image1);
    const std::uint64_t draws = generator.drawCount();
    // The size text fails integer conversion before any draw.
    Edit5.setText("7a");
    EXPECT_EQ(errorOf([&] { RunLeeConstants(state, generator, leeForm); }),
              "'7a' is not a valid integer value");
    EXPECT_EQ(s.LatticeSize, 0);
    EXPECT_EQ(s.EnhancedCount, 0);
    // Only the size and the enhanced count are expected to change, so the snapshot is adjusted and
    // then the whole state is compared.
    before->LatticeSize = 0;
    before->EnhancedCount = 0;
    expectSameState(state, *before);
    EXPECT_TRUE(sameCanvas(Image1, *image1));
    EXPECT_EQ(generator.drawCount(), draws);
    // The one refresh is the earlier successful press's; the failing press adds no refresh and no
    // ratio text.
    EXPECT_EQ(Shape1.refreshes(), 1);
    EXPECT_EQ(MaskEdit10.assignments(), 1);

    // Nothing to draw on afterwards.
    qrf("2");
    EXPECT_TRUE(blank(Image2));
}

TEST_F(Disorder, RefusedLatticeSizesChangeNothing) {
    lee("5", "0.5");
    qrf("2");
    scribble();
    const auto before = snapshot();
    const auto image1 = std::make_unique<Canvas>(Image1);
    const auto image3 = std::make_unique<Canvas>(Image3);
    const std::uint64_t draws = generator.drawCount();
    // 0, -1 and 301 lie outside 1 .. 300 and are rejected before anything is written, so even the
    // size stays 5.
    for (const char* size : {"0", "-1", "301"}) {
        SCOPED_TRACE(size);
        Edit5.setText(size);
        EXPECT_EQ(errorOf([&] { RunLeeConstants(state, generator, leeForm); }),
                  std::string("'") + size +
                      "' is not a valid lattice size: it must lie between 1 and 300");
        expectSameState(state, *before);
        EXPECT_EQ(s.LatticeSize, 5);
        EXPECT_TRUE(sameCanvas(Image1, *image1));
        EXPECT_TRUE(sameCanvas(Image3, *image3));
        EXPECT_EQ(generator.drawCount(), draws);
        EXPECT_EQ(Shape1.refreshes(), 1);
        EXPECT_EQ(Shape3.refreshes(), 1);
        EXPECT_EQ(MaskEdit10.refreshes(), 1);
        EXPECT_EQ(MaskEdit10.assignments(), 1);
    }
}

TEST_F(Disorder, UnconvertibleDilutionLevelStopsAfterTheDraws) {
    scribble();
    const auto before = snapshot();
    Edit5.setText("6");
    Edit1.setText("");
    Edit3.setText("10");
    EXPECT_EQ(errorOf([&] { RunLeeConstants(state, generator, leeForm); }),
              "'' is not a valid floating point value");
    // Size 6 is accepted and its 6 × 5 = 30 draws happen before the empty level text fails to
    // parse.
    EXPECT_EQ(generator.drawCount(), 30u);
    EXPECT_EQ(s.LatticeSize, 6);
    EXPECT_EQ(s.EnhancedCount, 0);
    for (int i = 1; i <= 6; ++i) {
        for (int j = 1; j <= 6; ++j) {
            EXPECT_EQ(s.Spin(i, j), 1.0);
            // The lattice is already reset: spins are 1 and the J, energy and local field planes
            // are 0, while (7, 7) outside the lattice and the random fields keep their scribbled
            // values.
            EXPECT_EQ(s.ExchangeConst(i, j), 0.0);
            EXPECT_EQ(s.ExchangeEnergy(i, j), 0.0);
            EXPECT_EQ(s.LocalField(i, j), 0.0);
        }
    }
    EXPECT_EQ(s.ExchangeConst(7, 7), before->ExchangeConst(7, 7));
    EXPECT_TRUE(sameBits(s.RandomField, before->RandomField));
    EXPECT_TRUE(blank(Image1));
    EXPECT_TRUE(blank(Image3));
    EXPECT_EQ(MaskEdit10.assignments(), 0);
}

TEST_F(Disorder, UnconvertibleConstantStopsAtTheFirstEnhancedSite) {
    const int n = 6;
    UniformGenerator replay;
    const auto draw = replayDraws(n, replay);
    int fi = 0;
    int fj = 0;
    // The first site in row-major order whose draw falls below the level of 0.5.
    for (int i = 1; i <= n && fi == 0; ++i) {
        for (int j = 1; j <= n && fi == 0; ++j) {
            if (draw[i][j] < 0.5) {
                fi = i;
                fj = j;
            }
        }
    }
    // Needs at least one J = 1 site before it, or the split below would be empty.
    ASSERT_TRUE(fi > 1 || fj > 1) << "the first site is enhanced: pick another seed";
    EXPECT_EQ(errorOf([&] { lee("6", "0.5", "ten"); }),
              "'ten' is not a valid floating point value");
    EXPECT_EQ(s.EnhancedCount, 0);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            // The constant is parsed only when the first enhanced site needs it. Sites before that
            // site got J = 1 and were painted white; the rest stay 0 and unpainted.
            const bool before = i < fi || (i == fi && j < fj);
            EXPECT_EQ(s.ExchangeConst(i, j), before ? 1.0 : 0.0) << i << ", " << j;
            EXPECT_EQ(Image1.pixel(cellCentre(i), cellCentre(j)),
                      before ? std::optional<Color>(clWhite) : std::nullopt);
        }
    }
    EXPECT_TRUE(blank(Image3));
    EXPECT_EQ(MaskEdit10.assignments(), 0);
}

// Corners of 6e307 still fit a double, the three-term sums of the first row do not.
TEST_F(Disorder, EnergyOverflowStopsTheEnergyMapAtItsSite) {
    // Level 1 enhances all 25 sites, so the constant 6e307 becomes every J.
    EXPECT_EQ(errorOf([&] { lee("5", "1", "6e307"); }), "Floating point overflow");
    // The ratio text is written before the energy map fails.
    EXPECT_EQ(MaskEdit10.text(), "1");
    // Corner (1, 1) sums two neighbours: 2 × 6e307 = 1.2e308. Site (1, 2) sums three, 1.8e308,
    // past the largest double, so it stays 0 and is never painted.
    EXPECT_EQ(s.ExchangeEnergy(1, 1), 1.2e308);
    EXPECT_EQ(s.ExchangeEnergy(1, 2), 0.0);
    expectCellMap(Image3, 5, [](int i, int j) {
        return i == 1 && j == 1 ? std::optional<Color>(clBlack) : std::nullopt;
    });
}

TEST_F(Disorder, UnconvertibleDeviationLeavesZeroFields) {
    lee("5");
    qrf("2");
    const auto picture = std::make_unique<Canvas>(Image2);
    EXPECT_EQ(errorOf([&] { qrf("two"); }), "'two' is not a valid floating point value");
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 5; ++j) {
            EXPECT_EQ(s.RandomField(i, j), 0.0);
        }
    }
    // The failed conversion zeroes the fields yet keeps the previous SD of 2, and leaves the field
    // map as the previous press painted it.
    EXPECT_EQ(s.FieldSD, 2.0);
    EXPECT_TRUE(sameCanvas(Image2, *picture));
    // One refresh per press, including the failing one.
    EXPECT_EQ(Shape2.refreshes(), 2);
}

// An SD near the top of the extended range: the first deviate already leaves it (a seed is
// picked so that it lies beyond 1.1 in magnitude), so the press stops there and stores nothing.
TEST_F(Disorder, DeviationPastTheExtendedRangeOverflowsAtTheFirstField) {
    std::uint64_t seed = 0;
    for (std::uint64_t k = 1; k < 100 && seed == 0; ++k) {
        UniformGenerator probe;
        probe.seed(k);
        // Skips the 3 × 2 = 6 uniforms that lee("3") draws, so the probe stands where the field
        // press begins.
        for (int draw = 0; draw < 6; ++draw) {
            probe.next();
        }
        // A first deviate above 1.1 in magnitude, times 1.1e4932, leaves the extended range.
        if (std::fabs(GaussDraw(probe, 0, 1)) > 1.1L) {
            seed = k;
        }
    }
    ASSERT_NE(seed, 0u);
    generator.setFixedSeed(seed);
    lee("3");
    EXPECT_EQ(errorOf([&] { qrf("1.1e4932"); }), "Floating point overflow");
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(s.RandomField(i, j), 0.0) << i << ", " << j;
        }
    }
    EXPECT_EQ(s.FieldSD, 0.0);
}

TEST_F(Disorder, SmallerLatticeKeepsWhatLiesOutside) {
    // Size 20 with seed-driven draws fills a larger square whose outside parts the size-8 presses
    // must leave alone.
    lee("20", "0.3");
    qrf("2");
    const auto large = snapshot();
    // Copies of the three maps as the size-20 presses left them.
    const auto images = std::unique_ptr<Canvas[]>(new Canvas[3]{Image1, Image2, Image3});
    lee("8", "0.3");
    qrf("2");
    // Pointers to members let one loop compare all eight planes.
    const LatticePlane LatticeState::*planes[] = {
        &LatticeState::Spin,           &LatticeState::SpinReturn,    &LatticeState::RandomField,
        &LatticeState::ExchangeEnergy, &LatticeState::ExchangeField, &LatticeState::ExchangeConst,
        &LatticeState::LocalFieldPrev, &LatticeState::LocalField};
    for (auto plane : planes) {
        for (int i = 1; i <= 20; ++i) {
            for (int j = 1; j <= 20; ++j) {
                if (i > 8 || j > 8) {
                    ASSERT_TRUE(sameBits((state.*plane)(i, j), ((*large).*plane)(i, j)));
                }
            }
        }
    }
    const Canvas* now[] = {&Image1, &Image2, &Image3};
    for (int k = 0; k < 3; ++k) {
        for (int x = 0; x < Canvas::Width; ++x) {
            for (int y = 0; y < Canvas::Height; ++y) {
                // Cell 8 ends at pixel 4 × 8 + 4 = 36, so pixels beyond 36 in either direction
                // belong only to the larger lattice.
                if (x > 36 || y > 36) {
                    ASSERT_EQ(now[k]->pixel(x, y), images[k].pixel(x, y))
                        << "image " << k << " at " << x << ", " << y;
                }
            }
        }
    }
    // Inside the 8 x 8 square the enhancement map did change.
    EXPECT_FALSE(sameCanvas(Image1, images[0]));
}

// The disorder of the first n x n sites of a state, as a file or another tool would give it.
DisorderData disorderOf(const LatticeState& state, int n) {
    // J and h are both stored row by row, i outer and j inner, n² values each.
    DisorderData d{.n = n, .J = {}, .h = {}};
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            d.J.push_back(state.ExchangeConst(i, j));
            d.h.push_back(state.RandomField(i, j));
        }
    }
    return d;
}

// Installed on a second form, the disorder the two actions drew leaves what they left: the
// whole state, outside the square too, the three maps, the surface ratio and the shapes.
TEST(InstallDisorder, LeavesWhatRunLeeConstantsAndRunQrfFieldsLeave) {
    struct Case {
        const char* name;
        FormTexts texts;
        // Before 629, each case names an optional earlier lattice size that both forms draw from
        // the same seed, Seed + 1, so the sites beyond the smaller square hold the same leftovers
        // on both.
        const char* before;  // a lattice drawn on both forms first, or none
    };
    const Case cases[] = {
        {"default", {}, nullptr},
        {"one site", {.Edit1 = "0.5", .Edit2 = "1", .Edit3 = "3", .Edit5 = "1"}, nullptr},
        {"beyond the maps",
         {.Edit1 = "0.3", .Edit2 = "1.5", .Edit3 = "0.5", .Edit5 = "75"},
         nullptr},
        {"over a larger lattice", {.Edit1 = "0.2", .Edit3 = "4", .Edit5 = "8"}, "20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto drawn = std::make_unique<MemoryForm>(c.texts);
        auto given = std::make_unique<MemoryForm>(c.texts);
        if (c.before != nullptr) {
            for (MemoryForm* f : {drawn.get(), given.get()}) {
                f->Edit5.setText(c.before);
                f->generator.setFixedSeed(Seed + 1);
                f->pressButton1();
                f->pressButton2();
                // The case's own size text is restored after the earlier presses.
                f->Edit5.setText(c.texts.Edit5);
            }
        }
        drawn->generator.setFixedSeed(Seed);
        drawn->pressButton1();
        drawn->pressButton2();
        const int n = drawn->state.LatticeSize;
        // The given form receives only the J and h of the first n x n sites and must rebuild
        // everything else.
        InstallDisorder(given->state, disorderOf(drawn->state, n), given->lee, given->qrf);

        expectSameState(given->state, drawn->state);
        EXPECT_TRUE(sameCanvas(given->Image1, drawn->Image1));
        EXPECT_TRUE(sameCanvas(given->Image2, drawn->Image2));
        EXPECT_TRUE(sameCanvas(given->Image3, drawn->Image3));
        EXPECT_EQ(given->MaskEdit10.text(), drawn->MaskEdit10.text());
        EXPECT_TRUE(given->MaskEdit10.refreshedBeforeEveryText());
        for (auto shape : {&MemoryForm::Shape1, &MemoryForm::Shape2, &MemoryForm::Shape3}) {
            // Each shape must have been refreshed as often on both forms.
            EXPECT_EQ((given.get()->*shape).refreshes(), (drawn.get()->*shape).refreshes());
        }
    }
}

// A given J of 1 is a J = 1 site whatever drew it: with an enhancement constant of 1 the drawn
// enhanced sites are no longer told apart.
TEST(InstallDisorder, SitesWithJOfOneAreNotEnhanced) {
    auto drawn =
        std::make_unique<MemoryForm>(FormTexts{.Edit1 = "0.5", .Edit3 = "1", .Edit5 = "6"});
    drawn->generator.setFixedSeed(Seed);
    drawn->pressButton1();
    drawn->pressButton2();
    ASSERT_GT(drawn->state.EnhancedCount, 0);
    auto given = std::make_unique<MemoryForm>();
    InstallDisorder(given->state, disorderOf(drawn->state, 6), given->lee, given->qrf);
    EXPECT_EQ(given->state.EnhancedCount, 0);
    EXPECT_EQ(given->MaskEdit10.text(), "0");
    // With no site enhanced, every cell is painted white.
    expectCellMap(given->Image1, 6, [](int, int) { return clWhite; });
}

// An exchange energy past the double range stops the installation where it stops Run LEE
// Constants, with the same error, map and state, and no random field set.
TEST(InstallDisorder, EnergyOverflowStopsWhereRunLeeConstantsStops) {
    auto drawn =
        std::make_unique<MemoryForm>(FormTexts{.Edit1 = "1", .Edit3 = "6e307", .Edit5 = "5"});
    drawn->generator.setFixedSeed(Seed);
    EXPECT_EQ(errorOf([&] { drawn->pressButton1(); }), "Floating point overflow");
    DisorderData disorder = disorderOf(drawn->state, 5);
    // The fields are set to a nonzero value so that any field the installation stored would show
    // in the state comparison.
    std::fill(disorder.h.begin(), disorder.h.end(), 0.25);
    auto given = std::make_unique<MemoryForm>();
    EXPECT_EQ(errorOf([&] { InstallDisorder(given->state, disorder, given->lee, given->qrf); }),
              "Floating point overflow");
    expectSameState(given->state, drawn->state);
    EXPECT_TRUE(sameCanvas(given->Image1, drawn->Image1));
    EXPECT_TRUE(sameCanvas(given->Image3, drawn->Image3));
    // The installation stops at the overflow, before any field is painted.
    EXPECT_TRUE(blank(given->Image2));
}

}  // namespace
}  // namespace rfim
