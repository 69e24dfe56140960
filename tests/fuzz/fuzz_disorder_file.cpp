// Any bytes as a disorder file: refused with a message naming the line, or read into a square
// lattice whose file, written back, reads as the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "study/disorder_file.h"

namespace {

// Aborts, so that the fuzzer reports the input that broke a rule.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

// The state is made once, at the largest lattice, and reused for every input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto state = std::make_unique<rfim::LatticeState>(rfim::cli::LargestLattice,
                                                                   rfim::PlaneSizing::ToLattice);
    const std::string text(reinterpret_cast<const char*>(data), size);
    rfim::DisorderData read;
    try {
        read = rfim::cli::parseDisorderText(text, "fuzz");
    } catch (const rfim::cli::DisorderFileError& e) {
        // Every refusal must start with the quoted file name it was given.
        check(std::strncmp(e.what(), "'fuzz'", 6) == 0);
        return 0;
    }
    // The product is taken in size_t, so it does not overflow int.
    const auto sites = static_cast<std::size_t>(read.n) * static_cast<std::size_t>(read.n);
    check(read.n >= 1 && read.n <= rfim::cli::LargestLattice);
    check(read.J.size() == sites && read.h.size() == sites);
    state->holdLattice(read.n);
    std::size_t k = 0;
    // Indices start at 1 and k walks the values row by row.
    for (int i = 1; i <= read.n; ++i) {
        for (int j = 1; j <= read.n; ++j, ++k) {
            state->ExchangeConst(i, j) = read.J[k];
            state->RandomField(i, j) = read.h[k];
        }
    }
    // Written back and read again, every J and h must come out bit for bit the same, as memcmp
    // compares raw bytes.
    const auto again =
        rfim::cli::parseDisorderText(rfim::cli::disorderText(*state, read.n), "back");
    check(again.n == read.n);
    check(std::memcmp(again.J.data(), read.J.data(), sites * sizeof(double)) == 0);
    check(std::memcmp(again.h.data(), read.h.data(), sites * sizeof(double)) == 0);
    return 0;
}
