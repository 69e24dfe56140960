// Numbers in the batch tool's files: the shortest text that reads back to the same double,
// with '.' as the decimal separator, and the whole-text reading of such numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rfim::cli {

std::string shortestText(double x);

// The value of a finite decimal number that makes up the whole text; nothing otherwise.
std::optional<double> parseFiniteDouble(std::string_view text);
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace rfim::cli
