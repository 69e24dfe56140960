// Any text through the number conversions: the form's (textToInt, textToFloat) and the batch
// tool's (parseWhole, parseFiniteDouble). A text converts or is refused, never crashes, and a
// number read back from the text written for it is the same number, bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/action_error.h"
#include "platform/number_text.h"
#include "study/number_format.h"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using rfim::cli::parseFiniteDouble;
    using rfim::cli::parseWhole;

    if (const auto d = parseFiniteDouble(text)) {
        const auto back = parseFiniteDouble(rfim::cli::shortestText(*d));
        check(back && std::memcmp(&*back, &*d, sizeof(double)) == 0);
    }
    if (const auto i = parseWhole<std::int64_t>(text)) {
        check(parseWhole<std::int64_t>(std::to_string(*i)) == i);
    }
    if (const auto u = parseWhole<std::uint64_t>(text)) {
        check(parseWhole<std::uint64_t>(std::to_string(*u)) == u);
    }
    try {
        const std::int32_t i = rfim::textToInt(text);
        check(rfim::textToInt(std::to_string(i)) == i);
    } catch (const rfim::ActionError&) {
    }
    try {
        const rfim::Extended x = rfim::textToFloat(text);
        rfim::floatToText(x);
        rfim::maskedText(text);
    } catch (const rfim::ActionError&) {
    }
    return 0;
}
