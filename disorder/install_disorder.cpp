#include "disorder/install_disorder.h"

#include <cassert>
#include <string>

#include "disorder/disorder_steps.h"
#include "lattice/enhanced_site.h"
#include "lattice/lattice_size.h"

namespace rfim {

void InstallDisorder(LatticeState& state, const DisorderData& disorder, LeeControls& lee,
                     QrfControls& qrf) {
    const int n = disorder.n;
    admitLatticeSize(state, n, std::to_string(n));
    const std::size_t sites = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    assert(disorder.J.size() == sites && disorder.h.size() == sites);
    (void)sites;

    startLattice(state, n, lee);
    std::size_t k = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j, ++k) {
            setExchangeConst(state, lee, i, j, disorder.J[k], isEnhanced(disorder.J[k]));
        }
    }
    finishExchangeConstants(state, n, lee);

    startRandomFields(state, n, qrf);
    k = 0;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j, ++k) {
            state.RandomField(i, j) = disorder.h[k];
        }
    }
    finishRandomFields(state, n, qrf);
}

}  // namespace rfim
