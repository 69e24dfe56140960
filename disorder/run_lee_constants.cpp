#include "disorder/run_lee_constants.h"

#include <optional>
#include <string>

#include "disorder/disorder_steps.h"
#include "lattice/lattice_size.h"
#include "platform/action_error.h"
#include "platform/float_errors.h"
#include "platform/huge_pages.h"
#include "platform/number_text.h"

namespace rfim {
namespace {

// The uniform draws of the sites by rows, (i, j) at (i - 1) n + (j - 1): on huge pages from
// 2 MiB up as the planes are, and left unset, as every draw is written before it is read.
class DrawStore {
public:
    explicit DrawStore(std::size_t cells)
        : cells_(cells), draws_(HugePageAllocator<double>().allocate(cells)) {}
    ~DrawStore() { HugePageAllocator<double>().deallocate(draws_, cells_); }
    DrawStore(const DrawStore&) = delete;
    DrawStore& operator=(const DrawStore&) = delete;

    double& operator[](std::size_t k) { return draws_[k]; }

private:
    std::size_t cells_;
    double* draws_;
};

}  // namespace

void RunLeeConstants(LatticeState& state, UniformGenerator& generator, LeeControls& form) {
    const std::string sizeText = form.Edit5.text();
    std::int32_t n = 0;
    try {
        n = textToInt(sizeText);
    } catch (const ActionError&) {
        state.LatticeSize = 0;
        state.EnhancedCount = 0;
        throw;
    }
    // A size the planes cannot hold is refused before anything changes.
    admitLatticeSize(state, n, sizeText);
    startLattice(state, n, form);

    const std::size_t side = static_cast<std::size_t>(n);
    DrawStore dilutionDraw(side * side);
    auto DilutionRow = [&](int i) { return &dilutionDraw[static_cast<std::size_t>(i - 1) * side]; };
    generator.reseed();
    // Column N repeats column 1: the lattice is open on three sides and its last column
    // mirrors the first.
    const int drawn = n > 1 ? n - 1 : n;
    for (int i = 1; i <= n; ++i) {
        double* row = DilutionRow(i);
        generator.nextInto(row, drawn);
        row[n - 1] = row[0];
    }

    const double level = toDouble(textToFloat(form.Edit1.text(), form.DecimalSeparator));

    // Each site as setExchangeConst gives it. The enhancement constant is read at the first
    // enhanced site, where a text that does not convert stops the action with the sites before
    // it set and painted; every later site would read the same value. Until then no site is
    // enhanced, so the count kept here reaches the state unchanged by such a stop.
    std::optional<double> enhancement;
    std::int32_t enhancedCount = 0;
    const bool paints = form.Image1.draws();
    for (int i = 1; i <= n; ++i) {
        const double* draws = DilutionRow(i);
        double* J = &state.ExchangeConst(i, 1);
        for (int j = 1; j <= n; ++j) {
            const bool enhanced = !(draws[j - 1] >= level);
            if (enhanced && !enhancement) [[unlikely]] {
                enhancement = toDouble(textToFloat(form.Edit3.text(), form.DecimalSeparator));
            }
            J[j - 1] = enhanced ? *enhancement : 1.0;
            enhancedCount += enhanced ? 1 : 0;
            if (paints && isShownSite(i, j)) {
                paintExchangeConstCell(form.Image1, i, j, enhanced);
            }
        }
    }
    state.EnhancedCount += enhancedCount;
    finishExchangeConstants(state, n, form);
}

}  // namespace rfim
