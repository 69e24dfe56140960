// Conversions between the texts of the form's fields and numbers, with the decimal separator
// of the user's locale. A text converts whole or not at all. The separator is UTF-8 text: one
// byte in most locales, more where it is U+066B (Arabic, Persian); digits are always ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/extended.h"

namespace rfim {

// Raises "'<text>' is not a valid integer value".
std::int32_t textToInt(std::string_view text);

// Raises "'<text>' is not a valid floating point value". An empty separator counts as '.'.
Extended textToFloat(std::string_view text, std::string_view separator = ".");

// The general format: up to 15 significant digits, trailing zeros dropped; fixed notation for
// zero and magnitudes from 0.0001 below 10^15, otherwise 4E-5 style.
std::string floatToText(Extended x, std::string_view separator = ".");

// The number floatToText(x) writes, as a double: x to fifteen significant digits, nearest;
// +0 for either zero; nothing for a NaN, an infinity or digits beyond the doubles' range.
std::optional<double> floatTextValue(Extended x);

// What an output field shows of a text: its first five characters (not bytes), padded with
// blanks.
std::string maskedText(std::string_view text);

// A field's text as an error message quotes it: control characters written as escapes (\x00,
// \r, \x1B...), so that a message is never cut short or broken over lines by them; a tab,
// a blank to the conversions, stays. The characters of UTF-8 text that act unseen are escaped as
// \u0085, \u202E...: the C1 controls, the line and paragraph separators and the bidirectional
// marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), so that none of them turns the rest of a message around.
std::string quotedText(std::string_view text);

}  // namespace rfim
