// Conversions between the texts of the form's fields and numbers, with the decimal separator
// of the user's locale. A text converts whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/extended.h"

namespace rfim {

// The decimal separator used by every conversion; '.' unless the window sets the locale's.
char decimalSeparator();
void setDecimalSeparator(char separator);

// Raises "'<text>' is not a valid integer value".
std::int32_t textToInt(std::string_view text);

// Raises "'<text>' is not a valid floating point value".
Extended textToFloat(std::string_view text);

// The general format: up to 15 significant digits, trailing zeros dropped; fixed notation for
// zero and magnitudes from 0.0001 below 10^15, otherwise 4E-5 style.
std::string floatToText(Extended x);

// What an output field shows of a text: its first five characters, padded with blanks.
std::string maskedText(std::string_view text);

}  // namespace rfim
