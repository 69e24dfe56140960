/*
 * Converts between the fields' text and numbers, and prepares text for the fields and for
 * messages. The parsers accept only blanks, a sign and ASCII digits (textToFloat also one decimal
 * separator and an exponent), and on any other input throw ActionError quoting the input through
 * quotedText. floatToText and floatTextValue both start from significantDigits, so the written
 * text and the double returned for it come from the same fifteen digits. maskedText cuts a field's
 * text to five UTF-8 characters.
 */
#include "platform/number_text.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/action_error.h"

namespace rfim {

namespace {

// Only space and tab count as blanks, so a newline around a number makes it invalid.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

[[noreturn]] void refuseInt(std::string_view text) {
    throw ActionError(quotedText(text) + " is not a valid integer value");
}

[[noreturn]] void refuseFloat(std::string_view text) {
    throw ActionError(quotedText(text) + " is not a valid floating point value");
}

// The "C" locale, so that parsing never depends on the process locale.
locale_t cLocale() {
    // Created on first use and kept for the life of the process.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

std::string_view separatorOrPoint(std::string_view separator) {
    // An empty separator means the point.
    return separator.empty() ? std::string_view(".") : separator;
}

// A UTF-8 continuation byte: the second or a later byte of a character.
bool continuesCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::int32_t textToInt(std::string_view text) {
    std::string_view s = trimBlanks(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty())
        refuseInt(text);
    // 2147483648 for a negative number and 2147483647 for a positive one, so "-2147483648" is
    // accepted while "2147483648" is refused.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (char c : s) {
        if (!isDigit(c))
            refuseInt(text);
        magnitude = magnitude * 10 + (c - '0');
        // Checked after every digit, so magnitude stays below ten times the limit and never
        // overflows; leading zeros cost nothing.
        if (magnitude > limit)
            refuseInt(text);
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

Extended textToFloat(std::string_view text, std::string_view separator) {
    const std::string_view s = trimBlanks(text);
    const std::string_view sep = separatorOrPoint(separator);
    // The text is rebuilt for strtold_l: sign, digits, '.' for the separator, exponent. With
    // separator "," the text " -1,5e3 " becomes "-1.5e3", which is -1500.
    std::string plain;
    plain.reserve(s.size());
    std::size_t k = 0;
    if (k < s.size() && (s[k] == '+' || s[k] == '-'))
        plain += s[k++];
    int digits = 0;
    bool seenSeparator = false;
    for (; k < s.size(); ++k) {
        if (isDigit(s[k])) {
            ++digits;
            plain += s[k];
        } else if (!seenSeparator && s.substr(k, sep.size()) == sep) {
            seenSeparator = true;
            plain += '.';
            // The separator may be several bytes; the loop's own increment adds the last one.
            k += sep.size() - 1;
        } else {
            // A second separator also ends up here and is refused below, as in "1,2,3".
            break;
        }
    }
    // Digits on either side of the separator count, so ",5" and "5," pass but "," alone does not.
    if (digits == 0)
        refuseFloat(text);
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E')) {
        plain += 'e';
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            plain += s[k++];
        int exponentDigits = 0;
        for (; k < s.size() && isDigit(s[k]); ++k, ++exponentDigits)
            plain += s[k];
        // "1e" and "1e+" are refused.
        if (exponentDigits == 0)
            refuseFloat(text);
    }
    // Trailing characters, including blanks inside the number, make it invalid.
    if (k != s.size())
        refuseFloat(text);

    char* end = nullptr;
    const Extended value = strtold_l(plain.c_str(), &end, cLocale());
    // A magnitude beyond the extended range comes back infinite and is refused; an underflowing
    // one passes as zero or subnormal.
    if (end != plain.c_str() + plain.size() || std::isinf(value))
        refuseFloat(text);
    return value;
}

namespace {

// A finite, non-zero x to fifteen significant digits: its sign, the digits with trailing zeros
// dropped and the decimal exponent of the rounded value.
struct SignificantDigits {
    bool negative = false;
    std::string digits;
    // The power of ten of the first digit: 1234.5 gives digits "12345" and exponent 3. A carry
    // moves it, so 9.9999999999999999 gives "1" and exponent 1.
    int exponent = 0;
};

SignificantDigits significantDigits(Extended x) {
    // The point printf writes depends on the process locale, so only digits are taken from it.
    // A value that is a double (every output but the averages) takes the library's own exact
    // and far quicker conversion of doubles, which rounds to the same digits.
    char buffer[64];
    const double d = static_cast<double>(x);
    if (static_cast<Extended>(d) == x) {
        const auto written =
            std::to_chars(buffer, buffer + sizeof buffer - 1, d, std::chars_format::scientific, 14);
        *written.ptr = '\0';
    } else {
        std::snprintf(buffer, sizeof buffer, "%.14Le", x);
    }
    SignificantDigits s;
    const char* p = buffer;
    if (*p == '-') {
        s.negative = true;
        ++p;
    }
    // Whatever character the locale writes as the point is skipped; only the digits are kept.
    for (; *p != '\0' && *p != 'e'; ++p) {
        if (isDigit(*p))
            s.digits += *p;
    }
    if (*p == 'e')
        s.exponent = std::atoi(p + 1);
    // At least one digit always remains.
    while (s.digits.size() > 1 && s.digits.back() == '0')
        s.digits.pop_back();
    return s;
}

}  // namespace

std::string floatToText(Extended x, std::string_view separator) {
    if (std::isnan(x))
        return "NAN";
    if (std::isinf(x))
        return x > 0 ? "INF" : "-INF";
    // Negative zero compares equal to zero and is written as "0" too.
    if (x == 0)
        return "0";

    const SignificantDigits significant = significantDigits(x);
    const std::string& digits = significant.digits;
    const bool negative = significant.negative;
    const int exponent = significant.exponent;
    const std::string_view sep = separatorOrPoint(separator);
    std::string out = negative ? "-" : "";
    // Fixed notation for rounded magnitudes from 0.0001 up to below 1e15.
    if (exponent >= -4 && exponent <= 14) {
        if (exponent < 0) {
            out += '0';
            out += sep;
            // 0.00123 has digits "123" and exponent -3: "0", the separator, two zeros, "123".
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            // 1500 has digits "15" and exponent 3, so whole is 4 and two zeros are appended:
            // "1500". 12.5 has "125" and exponent 1 and is split after two digits: "12.5".
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
            } else {
                out.append(digits, 0, whole);
                out += sep;
                out.append(digits, whole);
            }
        }
    } else {
        // 0.000015 is written "1.5E-5" and 1e20 "1E20", with no plus sign.
        out += digits[0];
        if (digits.size() > 1) {
            out += sep;
            out.append(digits, 1);
        }
        out += 'E';
        if (exponent < 0)
            out += '-';
        out += std::to_string(std::abs(exponent));
    }
    return out;
}

std::optional<double> floatTextValue(Extended x) {
    if (!std::isfinite(x))
        return std::nullopt;
    if (x == 0)
        return 0.0;
    const SignificantDigits significant = significantDigits(x);
    std::string text = significant.negative ? "-" : "";
    // Always with a point and a lowercase e, whatever the separator: digits "15" with exponent -5
    // read as "1.5e-5".
    text += significant.digits.front();
    text += '.';
    text.append(significant.digits, 1);
    text += 'e' + std::to_string(significant.exponent);
    double value = 0.0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    // A finite extended beyond the double range gives an out-of-range result here, hence nothing.
    if (read.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string maskedText(std::string_view text) {
    constexpr int Shown = 5;
    std::size_t end = 0;
    int characters = 0;
    while (end < text.size() && characters < Shown) {
        ++end;
        // Continuation bytes join their lead byte, so a multi-byte character is never cut.
        while (end < text.size() && continuesCharacter(text[end]))
            ++end;
        ++characters;
    }
    std::string shown(text.substr(0, end));
    // Short text is padded with spaces: "-1" becomes "-1" and three spaces, "12.345" becomes
    // "12.34".
    shown.append(static_cast<std::size_t>(Shown - characters), ' ');
    return shown;
}

namespace {

// The UTF-8 sequence at text[at] when it writes a character that changes how the text around it
// reads without showing itself: a C1 control, the line and paragraph separators, or a
// bidirectional mark, embedding, override or isolate, which would turn the rest of a message
// around. Its code point and length; 0 for anything else.
std::pair<char32_t, std::size_t> invisibleControlAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        // Past the end it gives 0, which fails the continuation test, so a sequence cut off at the
        // end matches nothing.
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    const auto continues = [&](std::size_t k) { return (byte(k) & 0xC0u) == 0x80u; };
    char32_t code = 0;
    std::size_t length = 0;
    // Two-byte sequences carry the C1 controls and U+061C; three-byte ones the marks and
    // separators from U+200E on. Four-byte sequences never match.
    if ((byte(0) & 0xE0u) == 0xC0u && continues(1)) {
        code = (char32_t(byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
        length = 2;
    } else if ((byte(0) & 0xF0u) == 0xE0u && continues(1) && continues(2)) {
        code = (char32_t(byte(0) & 0x0Fu) << 12) | (char32_t(byte(1) & 0x3Fu) << 6) |
               (byte(2) & 0x3Fu);
        length = 3;
    }
    const bool invisible = (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E ||
                           code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
                           (code >= 0x2066 && code <= 0x2069);
    return invisible ? std::pair{code, length} : std::pair{char32_t(0), std::size_t(0)};
}

}  // namespace

std::string quotedText(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out = "'";
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (const auto [code, length] = invisibleControlAt(text, at); length != 0) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += Hex[(code >> shift) & 0xF];
            }
            at += length - 1;
            continue;
        }
        // Printable ASCII, tab and every other byte of 0x80 or above pass as they are.
        if ((byte >= 0x20 && byte != 0x7F) || c == '\t') {
            out += c;
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // Remaining control bytes and DEL: the byte 0x1B becomes \x1B.
                out += "\\x";
                out += Hex[byte >> 4];
                out += Hex[byte & 0xF];
        }
    }
    out += '\'';
    return out;
}

}  // namespace rfim
