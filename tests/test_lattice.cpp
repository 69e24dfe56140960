#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lattice/lattice_size.h"
#include "lattice/lattice_state.h"
#include "lattice/neighbour_sum.h"
#include "platform/action_error.h"

namespace rfim {
namespace {

constexpr int Cells = MaxLatticeSize * MaxLatticeSize;

// Three planes on the heap, every element outside the square set to a value that would show
// in any sum that read it.
struct Planes {
    Planes(int n, double j, double s) {
        for (int k = 0; k < Cells; ++k) {
            J->data()[k] = 1000.0;
            S->data()[k] = 1000.0;
            out->data()[k] = -777.0;
        }
        J->fill(n, j);
        S->fill(n, s);
    }
    std::unique_ptr<LatticePlane> J = std::make_unique<LatticePlane>();
    std::unique_ptr<LatticePlane> S = std::make_unique<LatticePlane>();
    std::unique_ptr<LatticePlane> out = std::make_unique<LatticePlane>();
};

struct Cell {
    int i;
    int j;
    double value;
};

struct SumCase {
    std::string name;
    int n;
    SumForm form;
    std::function<void(LatticePlane& J, LatticePlane& S)> setup;
    std::vector<std::vector<double>> rows;  // the whole square, or empty
    std::vector<Cell> cells;                // single values checked besides
};

TEST(NeighbourSum, StoresTheStencilOfEveryClassOfSite) {
    const auto none = [](LatticePlane&, LatticePlane&) {};
    const auto bigJ22 = [](LatticePlane& J, LatticePlane&) { J(2, 2) = 10.0; };
    const auto flipS23 = [](LatticePlane&, LatticePlane& S) { S(2, 3) = -1.0; };
    const auto twoByTwo = [](LatticePlane& J, LatticePlane& S) {
        J(1, 1) = 1.0;
        J(1, 2) = 2.0;
        J(2, 1) = 3.0;
        J(2, 2) = 5.0;
        S(2, 2) = -1.0;
    };
    // j-1 and j+1 neighbours of (2, 2) with J = 1, i-1 and i+1 neighbours with J = 0.2.
    const auto pointTwo = [](LatticePlane& J, LatticePlane&) {
        J(1, 2) = 0.2;
        J(3, 2) = 0.2;
    };
    // Terms a quarter of an extended ulp apart: only the order of the table gives 0.
    const double tiny = std::ldexp(1.0, -64);
    const auto interiorOrder = [tiny](LatticePlane& J, LatticePlane&) {
        J(2, 1) = tiny;  // j-1
        J(2, 3) = 1.0;   // j+1
        J(1, 2) = tiny;  // i-1
        J(3, 2) = -1.0;  // i+1
    };
    const auto interiorOrderTwo = [tiny](LatticePlane& J, LatticePlane&) {
        J(2, 1) = -1.0;  // j-1
        J(2, 3) = 1.0;   // j+1
        J(1, 2) = tiny;  // i-1
        J(3, 2) = tiny;  // i+1
    };
    const auto firstRowOrder = [tiny](LatticePlane& J, LatticePlane&) {
        J(1, 3) = tiny;  // j+1
        J(2, 2) = 1.0;   // i+1
        J(1, 1) = -1.0;  // j-1
    };
    const std::vector<std::vector<double>> uniform = {
        {2, 3, 3, 2}, {3, 4, 4, 3}, {3, 4, 4, 3}, {2, 3, 3, 2}};
    const SumCase cases[] = {
        {"uniform field", 4, SumForm::Field, none, uniform, {}},
        {"uniform energy", 4, SumForm::Energy, none, uniform, {}},
        {"J[2,2] = 10",
         4,
         SumForm::Field,
         bigJ22,
         {{2, 12, 3, 2}, {12, 4, 13, 12}, {3, 13, 4, 3}, {2, 3, 3, 2}},
         {}},
        {"S[2,3] = -1 field",
         4,
         SumForm::Field,
         flipS23,
         {{2, 3, 1, 2}, {3, 2, 4, 3}, {3, 4, 2, 3}, {2, 3, 3, 2}},
         {}},
        {"S[2,3] = -1 energy",
         4,
         SumForm::Energy,
         flipS23,
         {{2, 3, 1, 2}, {3, 2, -4, 3}, {3, 4, 2, 3}, {2, 3, 3, 2}},
         {}},
        // Column 2 copies column 1, so (1, 2) holds its own J S and (2, 2) keeps the factor
        // S(2, 1) = +1 in the energy form, not its own -1.
        {"N = 2 field", 2, SumForm::Field, twoByTwo, {{5, 5}, {-4, -4}}, {}},
        {"N = 2 energy", 2, SumForm::Energy, twoByTwo, {{5, 5}, {-4, -4}}, {}},
        {"extended field", 3, SumForm::Field, pointTwo, {}, {{2, 2, 2.4}}},
        {"extended energy", 3, SumForm::Energy, pointTwo, {}, {{2, 2, 2.4}}},
        {"interior order", 3, SumForm::Field, interiorOrder, {}, {{2, 2, 0.0}}},
        {"interior order 2", 3, SumForm::Energy, interiorOrderTwo, {}, {{2, 2, 2 * tiny}}},
        {"first-row order", 3, SumForm::Energy, firstRowOrder, {}, {{1, 2, 0.0}}},
        {"N = 1 field", 1, SumForm::Field, none, {{0}}, {}},
        {"N = 1 energy", 1, SumForm::Energy, none, {{0}}, {}},
    };
    for (const SumCase& c : cases) {
        SCOPED_TRACE(c.name);
        Planes p(c.n, 1.0, 1.0);
        c.setup(*p.J, *p.S);
        NeighbourSum(*p.J, *p.S, c.n, *p.out, c.form);
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            for (std::size_t k = 0; k < c.rows[r].size(); ++k) {
                EXPECT_EQ((*p.out)(int(r) + 1, int(k) + 1), c.rows[r][k])
                    << "at (" << r + 1 << ", " << k + 1 << ")";
            }
        }
        for (const Cell& cell : c.cells) {
            EXPECT_EQ((*p.out)(cell.i, cell.j), cell.value);
        }
        for (int i = 1; i <= MaxLatticeSize; ++i) {
            for (int j = 1; j <= MaxLatticeSize; ++j) {
                if (i > c.n || j > c.n) {
                    ASSERT_EQ((*p.out)(i, j), -777.0) << "written outside at " << i << ", " << j;
                }
            }
        }
    }
    // Summed step by step in doubles the extended case would give the next double up.
    EXPECT_NE(2.4, ((1.0 + 1.0) + 0.2) + 0.2);
}

// The stencil follows the planes' rows: planes of the lattice's own side give the sums of the
// window's 300 x 300 planes, bit for bit, in both forms and at every size up to a few rows.
TEST(NeighbourSum, PlanesSizedToTheLatticeGiveTheSameSums) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        Planes wide(n, 1.0, 1.0);
        LatticePlane J(n);
        LatticePlane S(n);
        LatticePlane out(n);
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                J(i, j) = (*wide.J)(i, j) = value(random);
                S(i, j) = (*wide.S)(i, j) = random() % 2 == 0 ? 1.0 : -1.0;
            }
        }
        for (SumForm form : {SumForm::Field, SumForm::Energy}) {
            NeighbourSum(*wide.J, *wide.S, n, *wide.out, form);
            NeighbourSum(J, S, n, out, form);
            for (int i = 1; i <= n; ++i) {
                for (int j = 1; j <= n; ++j) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out(i, j)),
                              std::bit_cast<std::uint64_t>((*wide.out)(i, j)))
                        << "at (" << i << ", " << j << ")";
                    if (form == SumForm::Field) {
                        ASSERT_EQ(NeighbourFieldAt(J, S, n, i, j), out(i, j));
                    }
                }
            }
        }
    }
}

// Where every spin is +1 the bonds form stores what either form stores, bit for bit, and stops
// at the same site with the same error: constants whose sums depend on the order of the terms,
// signed zeros, and sums past the double range.
TEST(NeighbourSum, BondsFormIsEitherFormWhereEverySpinIsUp) {
    std::mt19937_64 random(11);
    const double someJ[] = {1.0, 10.0, 0.2, -0.0, 1e-300, 1.0000000000000002, -3.5, 9e307};
    int overflows = 0;
    for (int n = 1; n <= 7; ++n) {
        for (int trial = 0; trial < 6; ++trial) {
            SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
            Planes p(n, 1.0, 1.0);
            // The last constant, 9e307, only in the last trials: their sums may overflow.
            const std::size_t kinds = trial < 3 ? 7 : 8;
            for (int i = 1; i <= n; ++i) {
                for (int j = 1; j <= n; ++j) {
                    (*p.J)(i, j) = someJ[random() % kinds];
                }
            }
            std::vector<double> stored[3];
            std::string errors[3];
            const SumForm forms[] = {SumForm::Bonds, SumForm::Field, SumForm::Energy};
            for (int f = 0; f < 3; ++f) {
                std::fill_n(p.out->data(), Cells, -777.0);
                try {
                    NeighbourSum(*p.J, *p.S, n, *p.out, forms[f]);
                } catch (const ActionError& e) {
                    errors[f] = e.what();
                }
                stored[f].assign(p.out->data(), p.out->data() + Cells);
            }
            overflows += errors[0].empty() ? 0 : 1;
            for (int f = 1; f < 3; ++f) {
                EXPECT_EQ(errors[0], errors[f]);
                EXPECT_EQ(std::memcmp(stored[0].data(), stored[f].data(), Cells * sizeof(double)),
                          0)
                    << "form " << f;
            }
        }
    }
    EXPECT_GT(overflows, 0);
}

TEST(NeighbourSum, CopiesColumnOneBitForBit) {
    Planes p(5, 1.0, 1.0);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> value(-3.0, 3.0);
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 5; ++j) {
            (*p.J)(i, j) = value(rng);
        }
    }
    (*p.S)(3, 5) = -1.0;
    NeighbourSum(*p.J, *p.S, 5, *p.out, SumForm::Energy);
    for (int i = 1; i <= 5; ++i) {
        const double first = (*p.out)(i, 1);
        const double last = (*p.out)(i, 5);
        EXPECT_EQ(std::memcmp(&first, &last, sizeof(double)), 0) << "row " << i;
    }
}

TEST(NeighbourSum, SumBeyondTheDoubleRangeOverflows) {
    Planes p(3, 1e308, 1.0);
    try {
        NeighbourSum(*p.J, *p.S, 3, *p.out, SumForm::Field);
        FAIL() << "no error";
    } catch (const ActionError& e) {
        EXPECT_STREQ(e.what(), "Floating point overflow");
    }
    // Only the stored sum must fit: 1e308 + 1e308 - 1e308 passes through 2e308 on the way.
    Planes wide(3, 0.0, 1.0);
    (*wide.J)(2, 1) = 1e308;
    (*wide.J)(2, 3) = 1e308;
    (*wide.J)(1, 2) = 1e308;
    (*wide.S)(1, 2) = -1.0;
    NeighbourSum(*wide.J, *wide.S, 3, *wide.out, SumForm::Field);
    EXPECT_EQ((*wide.out)(2, 2), 1e308);
}

TEST(NeighbourFieldAt, AgreesWithTheFieldPass) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> real(-5.0, 5.0);
    std::uniform_int_distribution<int> pick(0, 3);
    const double someJ[] = {1.0, 10.0, 0.2, 1.0000000000000002};
    const double someS[] = {1.0, -1.0, 0.0, 1.0};
    for (int n = 1; n <= 7; ++n) {
        for (int trial = 0; trial < 4; ++trial) {
            Planes p(n, 1.0, 1.0);
            for (int i = 1; i <= n; ++i) {
                for (int j = 1; j <= n; ++j) {
                    (*p.J)(i, j) = trial % 2 == 0 ? someJ[pick(rng)] : real(rng);
                    (*p.S)(i, j) = someS[pick(rng)];
                }
            }
            NeighbourSum(*p.J, *p.S, n, *p.out, SumForm::Field);
            for (int i = 1; i <= n; ++i) {
                for (int j = 1; j <= n; ++j) {
                    const double at = NeighbourFieldAt(*p.J, *p.S, n, i, j);
                    const double stored = (*p.out)(i, j);
                    EXPECT_EQ(std::memcmp(&at, &stored, sizeof(double)), 0)
                        << "n " << n << " at (" << i << ", " << j << "): " << at << " vs "
                        << stored;
                }
            }
        }
    }
}

TEST(LatticePlane, FillAndClearTouchOnlyTheSquare) {
    struct Case {
        int n;
        double value;
        bool clear;
    };
    const Case cases[] = {
        {0, 1.0, false}, {1, 1.0, false}, {3, -1.0, false}, {17, 1.0, true}, {300, 1.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        auto plane = std::make_unique<LatticePlane>();
        for (int k = 0; k < Cells; ++k) {
            plane->data()[k] = 5.5;
        }
        if (c.clear) {
            plane->clear(c.n);
        } else {
            plane->fill(c.n, c.value);
        }
        const double inside = c.clear ? 0.0 : c.value;
        for (int i = 1; i <= MaxLatticeSize; ++i) {
            for (int j = 1; j <= MaxLatticeSize; ++j) {
                ASSERT_EQ((*plane)(i, j), i <= c.n && j <= c.n ? inside : 5.5)
                    << "at (" << i << ", " << j << ")";
            }
        }
    }
}

TEST(LatticePlane, StoresByRowsOfTheFirstIndex) {
    const LatticePlane window;
    EXPECT_EQ(window.index(1, 1), 0);
    EXPECT_EQ(window.index(1, 2), 1);
    EXPECT_EQ(window.index(2, 1), MaxLatticeSize);
    EXPECT_EQ(window.index(300, 300), Cells - 1);
    EXPECT_EQ(window.cells(), std::size_t{Cells});
    const LatticePlane small(7);
    EXPECT_EQ(small.row(), 7);
    EXPECT_EQ(small.index(2, 1), 7);
    EXPECT_EQ(small.index(7, 7), 48);
    EXPECT_EQ(small.cells(), 49u);
}

// Growing keeps every cell (i, j) where it was read, in the new rows, and the new cells are 0:
// a grown plane reads as a plane of the larger side would have from the start.
TEST(LatticePlane, GrowsKeepingEveryCell) {
    LatticePlane plane(3);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            plane(i, j) = 10 * i + j;
        }
    }
    plane.grow(2);  // never shrinks
    EXPECT_EQ(plane.side(), 3);
    plane.grow(5);
    ASSERT_EQ(plane.side(), 5);
    ASSERT_EQ(plane.cells(), 25u);
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 5; ++j) {
            EXPECT_EQ(plane(i, j), i <= 3 && j <= 3 ? 10 * i + j : 0.0)
                << "at (" << i << ", " << j << ")";
        }
    }
}

// The largest size is the front end's: the window's 300, the batch tool's 4096.
TEST(LatticeSize, AcceptsOneToTheLargestSize) {
    struct Case {
        std::int32_t largest;
        std::int32_t n;
        const char* text;
        bool valid;
    };
    const Case cases[] = {{300, 1, "1", true},
                          {300, 300, "300", true},
                          {300, 50, " 50", true},
                          {300, 0, "0", false},
                          {300, -1, "-1", false},
                          {300, 301, "301", false},
                          {300, INT_MAX, "2147483647", false},
                          {300, INT_MIN, "-2147483648", false},
                          {4096, 301, "301", true},
                          {4096, 4096, "4096", true},
                          {4096, 0, "0", false},
                          {4096, 4097, "4097", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.valid) {
            EXPECT_NO_THROW(checkLatticeSize(c.n, c.text, c.largest));
            continue;
        }
        try {
            checkLatticeSize(c.n, c.text, c.largest);
            ADD_FAILURE() << "accepted";
        } catch (const ActionError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(c.text) +
                                                 "' is not a valid lattice size: it must lie "
                                                 "between 1 and " +
                                                 std::to_string(c.largest));
        }
    }
}

// The window's planes hold 300 x 300 from the start; planes sized to the lattice grow to each
// size admitted and keep it, and a size refused leaves them as they were.
TEST(LatticeSize, AdmittedSizesGrowPlanesSizedToTheLattice) {
    auto window = std::make_unique<LatticeState>();
    EXPECT_EQ(window->largestSize(), 300);
    admitLatticeSize(*window, 20, "20");
    EXPECT_EQ(window->Spin.side(), 300);
    EXPECT_THROW(admitLatticeSize(*window, 301, "301"), ActionError);

    LatticeState batch(4096, PlaneSizing::ToLattice);
    EXPECT_EQ(batch.Spin.side(), 0);
    admitLatticeSize(batch, 20, "20");
    batch.LocalField(20, 20) = 2.5;
    admitLatticeSize(batch, 10, "10");
    EXPECT_THROW(admitLatticeSize(batch, 4097, "4097"), ActionError);
    const LatticePlane LatticeState::*planes[] = {
        &LatticeState::Spin,           &LatticeState::SpinReturn,    &LatticeState::RandomField,
        &LatticeState::ExchangeEnergy, &LatticeState::ExchangeField, &LatticeState::ExchangeConst,
        &LatticeState::LocalFieldPrev, &LatticeState::LocalField};
    for (auto plane : planes) {
        EXPECT_EQ((batch.*plane).side(), 20);
    }
    EXPECT_EQ(batch.LocalField(20, 20), 2.5);
}

}  // namespace
}  // namespace rfim
