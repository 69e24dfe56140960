/*
 * Turns the text given for a scanned parameter into its list of value texts, either a comma list
 * or a range a:b:s, and works out a whole step count from a field step. Decimals are parsed
 * exactly into a 128-bit coefficient and a power of ten, brought to a common exponent, and printed
 * back as plain decimal text, so range values carry no binary rounding. Every refusal is a
 * ScanValueError whose quoted text is cut to a bounded length.
 */
#include "study/scan_values.h"

#include <cstdint>
#include <optional>

namespace rfim::cli {

namespace {

using Wide = __int128;

// Magnitudes of coefficients stay below 10^36, so that sums and doublings of two of them
// cannot leave the 128-bit range.
constexpr int MaxDigits = 36;
// An exponent text above this is refused, which keeps e * 10 within int; align also uses twice
// this as a start above any parsed exponent.
constexpr int MaxExponent = 9999;

Wide tenTo(int power) {
    Wide p = 1;
    for (int k = 0; k < power; ++k) {
        p *= 10;
    }
    return p;
}

const Wide Limit = tenTo(MaxDigits);

// coefficient x 10^exponent.
struct Decimal {
    Wide coefficient = 0;
    int exponent = 0;
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// [+|-]digits[.digits][(e|E)[+|-]digits] with a digit before or after the point.
std::optional<Decimal> parseDecimal(std::string_view s) {
    std::size_t k = 0;
    bool negative = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) {
        negative = s[k++] == '-';
    }
    Decimal d;
    int digits = 0;
    int significant = 0;
    bool point = false;
    for (; k < s.size(); ++k) {
        if (s[k] == '.' && !point) {
            point = true;
            continue;
        }
        if (!isDigit(s[k])) {
            break;
        }
        ++digits;
        // Leading zeros do not count toward the digit limit: "0.00123" has 3 significant digits
        // and gives coefficient 123, exponent -5, one step down for each of its 5 digits after the
        // point.
        if (d.coefficient != 0 || s[k] != '0') {
            if (++significant > MaxDigits) {
                return std::nullopt;
            }
        }
        // At most 36 significant digits keep the coefficient below 10^36, so this cannot overflow.
        d.coefficient = d.coefficient * 10 + (s[k] - '0');
        d.exponent -= point ? 1 : 0;
    }
    // "1." and ".5" are accepted, but a lone sign or point has no digit and is refused.
    if (digits == 0) {
        return std::nullopt;
    }
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        ++k;
        bool negativeExponent = false;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) {
            negativeExponent = s[k++] == '-';
        }
        int e = 0;
        const std::size_t start = k;
        for (; k < s.size() && isDigit(s[k]); ++k) {
            e = e * 10 + (s[k] - '0');
            if (e > MaxExponent) {
                return std::nullopt;
            }
        }
        // An exponent mark with no digits after it, as in "1e" or "1e+", is refused.
        if (k == start) {
            return std::nullopt;
        }
        d.exponent += negativeExponent ? -e : e;
    }
    // Any other character left over refuses the whole text, a second point included, since the
    // digit loop stops there.
    if (k != s.size()) {
        return std::nullopt;
    }
    if (negative) {
        d.coefficient = -d.coefficient;
    }
    return d;
}

Decimal parseOrRefuse(std::string_view text, std::string_view whole) {
    const std::optional<Decimal> d = parseDecimal(withoutBlanks(text));
    if (!d) {
        throw ScanValueError("'" + boundedText(text) + "' in '" + boundedText(whole) +
                             "' is not a decimal number");
    }
    return *d;
}

// The coefficients of the decimals at their smallest exponent; nothing if one leaves the limit.
std::optional<std::vector<Wide>> align(const std::vector<Decimal>& ds, int& exponent) {
    // Zero coefficients are skipped so they do not pull the common exponent down; they stay 0 at
    // any exponent, and an all-zero list ends at exponent 0.
    exponent = MaxExponent * 2;
    for (const Decimal& d : ds) {
        if (d.coefficient != 0) {
            exponent = std::min(exponent, d.exponent);
        }
    }
    std::vector<Wide> out;
    for (const Decimal& d : ds) {
        Wide c = d.coefficient;
        if (c != 0) {
            // Example: 1.5 (15, -1) and 2 (2, 0) align at exponent -1 as 15 and 20; nothing is
            // returned once a magnitude reaches 10^36.
            for (int k = exponent; k < d.exponent; ++k) {
                c *= 10;
                if (c >= Limit || c <= -Limit) {
                    return std::nullopt;
                }
            }
        }
        out.push_back(c);
    }
    if (exponent == MaxExponent * 2) {
        exponent = 0;
    }
    return out;
}

// The do-while gives "0" for a magnitude of 0.
std::string wholeText(Wide magnitude) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return digits;
}

// The shortest plain decimal text of coefficient x 10^exponent: no exponent, no trailing zeros.
std::string decimalText(Wide coefficient, int exponent) {
    if (coefficient == 0) {
        return "0";
    }
    const bool negative = coefficient < 0;
    Wide magnitude = negative ? -coefficient : coefficient;
    // Trailing zeros are dropped only while there is a fraction: 1500 at -2 becomes 15 at -1,
    // "1.5"; 15 at 1 becomes "150".
    while (exponent < 0 && magnitude % 10 == 0) {
        magnitude /= 10;
        ++exponent;
    }
    std::string digits = wholeText(magnitude);
    if (exponent >= 0) {
        digits.append(static_cast<std::size_t>(exponent), '0');
    } else {
        const auto fraction = static_cast<std::size_t>(-exponent);
        if (digits.size() <= fraction) {
            // Pads so a digit stays before the point: 5 at -3 becomes "0005", then "0.005".
            digits.insert(0, fraction - digits.size() + 1, '0');
        }
        digits.insert(digits.size() - fraction, 1, '.');
    }
    return negative ? '-' + digits : digits;
}

std::vector<std::string> rangeValues(std::string_view text) {
    const std::size_t first = text.find(':');
    const std::size_t second = text.find(':', first + 1);
    // Exactly two colons are accepted; the caller sends only text that holds one.
    if (second == std::string_view::npos || text.find(':', second + 1) != std::string_view::npos) {
        throw ScanValueError("'" + boundedText(text) + "' is not a range a:b:s");
    }
    const Decimal a = parseOrRefuse(text.substr(0, first), text);
    const Decimal b = parseOrRefuse(text.substr(first + 1, second - first - 1), text);
    const Decimal s = parseOrRefuse(text.substr(second + 1), text);
    int exponent = 0;
    const std::optional<std::vector<Wide>> c = align({a, b, s}, exponent);
    if (!c) {
        throw ScanValueError("'" + boundedText(text) + "' needs too many digits");
    }
    Wide A = (*c)[0];
    Wide B = (*c)[1];
    Wide S = (*c)[2];
    if (S == 0) {
        throw ScanValueError("the range '" + boundedText(text) + "' has a step of 0");
    }
    // A negative step flips all three signs so the count below works with a positive step; each
    // value is flipped back when printed.
    const int direction = S > 0 ? 1 : -1;
    A *= direction;
    B *= direction;
    S *= direction;
    // The values a + k s with k s <= (b - a) + s / 2.
    const Wide twice = 2 * (B - A) + S;
    // Negative only when b lies more than half a step behind a in the step's direction.
    if (twice < 0) {
        throw ScanValueError("the step of the range '" + boundedText(text) +
                             "' leads away from its end");
    }
    const Wide last = twice / (2 * S);
    // last is the index of the final value, so the count last + 1 may not pass MaxScanValues.
    if (last >= static_cast<Wide>(MaxScanValues)) {
        throw ScanValueError("the range '" + boundedText(text) + "' has more than " +
                             std::to_string(MaxScanValues) + " values");
    }
    std::vector<std::string> values;
    for (Wide k = 0; k <= last; ++k) {
        values.push_back(decimalText(direction * (A + k * S), exponent));
    }
    return values;
}

}  // namespace

// Only spaces and tabs are trimmed.
std::string_view withoutBlanks(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) {
        t.remove_prefix(1);
    }
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) {
        t.remove_suffix(1);
    }
    return t;
}

// Longer texts are cut to maxLength characters with the full length appended.
std::string boundedText(std::string_view text, std::size_t maxLength) {
    if (text.size() <= maxLength) {
        return std::string(text);
    }
    return std::string(text.substr(0, maxLength)) + "... (" + std::to_string(text.size()) +
           " characters)";
}

// Any colon makes the text a range. List items are only trimmed here, not checked as numbers.
std::vector<std::string> scanValues(std::string_view text) {
    if (text.find(':') != std::string_view::npos) {
        return rangeValues(text);
    }
    std::vector<std::string> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // With no further comma, comma - start wraps to a huge count and substr takes the rest of
        // the text.
        const std::string_view item = withoutBlanks(text.substr(start, comma - start));
        if (item.empty()) {
            // Catches "1,,2", a trailing comma and an empty text.
            throw ScanValueError("the list '" + boundedText(text) + "' has an empty item");
        }
        values.emplace_back(item);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return values;
}

// The step count is span / step with span = 2 (|h-init| + |h-min|). Example: h-init 3, h-min -2,
// step 0.5 align at exponent -1 as 30, -20, 5; span 100; 100 / 5 = 20 steps.
std::string stepsForFieldStep(std::string_view hInit, std::string_view hMin,
                              std::string_view fieldStep) {
    const auto trim = withoutBlanks;
    const auto parse = [&](std::string_view t, const char* what) {
        const std::optional<Decimal> d = parseDecimal(trim(t));
        if (!d) {
            throw ScanValueError(std::string(what) + " '" + boundedText(t) +
                                 "' is not a decimal number");
        }
        return *d;
    };
    const Decimal hi = parse(hInit, "the initial field");
    const Decimal hm = parse(hMin, "the minimum field");
    const Decimal step = parse(fieldStep, "the field step");
    // Checked before aligning, which also keeps the division below off zero.
    if (step.coefficient <= 0) {
        throw ScanValueError("the field step '" + boundedText(fieldStep) + "' is not above 0");
    }
    int exponent = 0;
    const std::optional<std::vector<Wide>> c = align({hi, hm, step}, exponent);
    if (!c) {
        throw ScanValueError("the field step '" + boundedText(fieldStep) +
                             "' and the fields need too many digits");
    }
    const auto magnitude = [](Wide x) { return x < 0 ? -x : x; };
    const Wide span = 2 * (magnitude((*c)[0]) + magnitude((*c)[1]));
    const Wide d = (*c)[2];
    const Wide steps = span / d;
    // A span of 0, both fields being 0, gives 0 steps and is refused like a step that does not
    // divide the span.
    if (span % d != 0 || steps < 1 || steps > INT32_MAX) {
        throw ScanValueError("a field step of " + boundedText(fieldStep) +
                             " does not make a whole number of steps from 1 to 2147483647 "
                             "over 2 (|h-init| + |h-min|) = " +
                             decimalText(span, exponent));
    }
    return wholeText(steps);
}

}  // namespace rfim::cli
