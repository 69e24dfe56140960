// The values of a scanned parameter and the step count of a field step, worked out in decimal
// on the texts, so that every value is the text a user would type for that run.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rfim::cli {

class ScanValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The texts of one scanned parameter: a range "a:b:s" (a, a + s, a + 2s, ... up to the last
// value that passes b by at most half a step, each as its shortest decimal text, "0.06"), a
// list "1,5,10,20" (each text as given, without the blanks around it) or one text. Raises
// ScanValueError for a range whose parts are not decimal numbers, whose step is 0 or leads away
// from b, or that has more than MaxScanValues values, and for a list with an empty item.
std::vector<std::string> scanValues(std::string_view text);

inline constexpr std::size_t MaxScanValues = 10000;

// Blanks (spaces and tabs) around a text removed, as the form's conversions ignore them.
std::string_view withoutBlanks(std::string_view text);

// A text for a message: as it is up to maxLength characters, else its start, "..." and its
// length, so that a message stays readable whatever text it quotes.
std::string boundedText(std::string_view text, std::size_t maxLength = 40);

// The text of the steps field that gives the field step D between the initial and minimum
// fields: 2 (|Hi| + |Hm|) / D. Raises ScanValueError unless the three texts are decimal numbers,
// D is above 0 and the quotient is a whole number from 1 to 2147483647.
std::string stepsForFieldStep(std::string_view hInit, std::string_view hMin,
                              std::string_view fieldStep);

}  // namespace rfim::cli
