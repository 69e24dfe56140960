/*
 * Tests the platform layer the simulation stands on: parsing and printing numbers with an optional
 * locale separator, floating point helpers that throw with fixed messages, a pixel canvas with
 * clipping and recorded text, a seeded uniform generator with the Gaussian draws built on it, and
 * huge-page vectors. Most tests run a table of cases in a loop. Refusals are checked as message
 * strings through errorOf, with an empty string where no error is expected. The generator tests
 * seed two generators alike and compare values and draw counts, so the number and order of draws
 * is itself part of what is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "platform/action_error.h"
#include "platform/canvas.h"
#include "platform/float_errors.h"
#include "platform/huge_pages.h"
#include "platform/number_text.h"
#include "platform/uniform_generator.h"
#include "tests/support/error_of.h"

namespace rfim {
namespace {

// Extended NaN and infinity, used as inputs to the formatting, division, narrowing and rounding
// cases.
constexpr Extended NaN = std::numeric_limits<Extended>::quiet_NaN();
constexpr Extended Inf = std::numeric_limits<Extended>::infinity();

// Builds the plain quoted form a refused text takes in its message. It escapes nothing, so it only
// fits texts with no control characters; a tab counts as a blank and is shown as it is.
std::string quoted(const char* text) {
    std::string out = "'";
    out += text;
    out += '\'';
    return out;
}

// Blanks and tabs may surround the number, one sign may lead, leading zeros are dropped, and both
// ends of the 32-bit range are reachable.
TEST(NumberText, TextToIntAcceptsBlanksSignsAndTheFullRange) {
    struct Case {
        const char* text;
        std::int32_t value;
    };
    const Case cases[] = {
        {"0", 0},
        {"50", 50},
        {"  42\t", 42},
        {"-17", -17},
        {"+5", 5},
        {"007", 7},
        {" -0 ", 0},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textToInt(c.text), c.value) << c.text;
    }
}

// Refused are empty or blank-only text, fractions, hex, exponents, trailing junk, a lone sign,
// blanks inside the number, and the first values past either end of the 32-bit range; the message
// quotes the text exactly as given.
TEST(NumberText, TextToIntRefusesAnythingElseWithTheOriginalText) {
    const char* refused[] = {
        "",     "  ", "1.5", "0x10", "$10",        "1e3",         "12abc",
        "+",    "-",  "1 2", "- 1",  "2147483648", "-2147483649", "99999999999999999999",
        "\t3 x"};
    for (const char* text : refused) {
        EXPECT_EQ(errorOf([&] { textToInt(text); }), quoted(text) + " is not a valid integer value")
            << text;
    }
}

// The text goes straight to the nearest Extended, never through a double. Exponents may use either
// case and carry a sign, a point may lead or trail, the largest Extended is reached exactly, and
// 1e-6000 underflows to 0 instead of being refused.
TEST(NumberText, TextToFloatParsesToTheNearestExtended) {
    struct Case {
        const char* text;
        Extended value;
    };
    const Case cases[] = {
        {"0.04", 0.04L},
        {" -3 ", -3.0L},
        {"\t10\t", 10.0L},
        {"1e3", 1000.0L},
        {"1E-3", 0.001L},
        {"+2.5e+2", 250.0L},
        {".5", 0.5L},
        {"5.", 5.0L},
        {"-0", -0.0L},
        {"0.1", 0.1L},
        {"1.18973149535723176502e+4932", std::numeric_limits<Extended>::max()},
        {"1e-6000", 0.0L},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(textToFloat(c.text), c.value) << c.text;
    }
    // 0.1 is not a double here: the text converts to extended precision.
    EXPECT_NE(textToFloat("0.1"), static_cast<Extended>(0.1));
    // 1e-4940 lands among the subnormals: above zero but below the smallest normal, so gradual
    // underflow is kept rather than flushed to zero.
    const Extended denormal = textToFloat("1e-4940");
    EXPECT_GT(denormal, 0.0L);
    EXPECT_LT(denormal, std::numeric_limits<Extended>::min());
}

// Besides words and junk, refused are separators other than the point, incomplete exponents, a
// lone point or sign, inner blanks, and 1e5000 of either sign, which is past the Extended range;
// compare 1e-6000, accepted as 0.
TEST(NumberText, TextToFloatRefusesSpecialWordsGarbageAndOverflow) {
    const char* refused[] = {"",         "  ",     "nan",     "NaN",   "inf",   "-inf",
                             "infinity", "0x10",   "1,5",     "1.2.3", "1e",    "1e+",
                             "e5",       ".",      "-",       "+.",    "12abc", "1 5",
                             "1.5 e3",   "1e5000", "-1e5000", "$1.5",  "1.5f"};
    for (const char* text : refused) {
        EXPECT_EQ(errorOf([&] { textToFloat(text); }),
                  quoted(text) + " is not a valid floating point value")
            << text;
    }
}

// The locale's separator in both directions: a comma, and the two bytes of U+066B.
TEST(NumberText, LocaleSeparatorAppliesToBothDirections) {
    // For the one-byte comma and the two-byte UTF-8 encoding of U+066B alike, the separator takes
    // the point's place: parsing accepts it, refuses the point itself, a doubled separator and a
    // second one at the end, and printing writes it where the point would go, also before an
    // exponent, and not at all for integers.
    for (const std::string& sep : {std::string(","), std::string("\u066B")}) {
        SCOPED_TRACE(sep);
        EXPECT_EQ(textToFloat("1" + sep + "5", sep), 1.5L);
        EXPECT_EQ(textToFloat(" -0" + sep + "04", sep), -0.04L);
        EXPECT_EQ(textToFloat(sep + "5e1", sep), 5.0L);
        for (const std::string& refused :
             {std::string("1.5"), "1" + sep + sep + "5", "1" + sep + "5" + sep}) {
            EXPECT_EQ(errorOf([&] { textToFloat(refused, sep); }),
                      quoted(refused.c_str()) + " is not a valid floating point value");
        }
        EXPECT_EQ(floatToText(1.5L, sep), "1" + sep + "5");
        EXPECT_EQ(floatToText(0.0416L, sep), "0" + sep + "0416");
        EXPECT_EQ(floatToText(1.5e-5L, sep), "1" + sep + "5E-5");
        EXPECT_EQ(floatToText(3, sep), "3");
    }
    // The first byte of a two-byte separator alone is no separator.
    EXPECT_EQ(errorOf([] {
                  // The text is split after \xD9 so the hex escape does not also swallow the hex
                  // digit 5; \xD9 is the first byte of the separator's encoding.
                  textToFloat(
                      "1\xD9"
                      "5",
                      "\u066B");
              }),
              "'1\xD9"
              "5' is not a valid floating point value");
}

// A refused text with control characters in it is quoted whole, the characters escaped.
TEST(NumberText, RefusedTextsQuoteControlCharactersEscaped) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string quoted;
    };
    // The s suffix makes std::string literals, so an embedded NUL is kept instead of ending the
    // text. "3.\0" and "04" are split because the octal escape would otherwise take the zeros and
    // four as its digits.
    const Case cases[] = {
        {"3.\0"
         "04"s,
         "'3.\\x0004'"},
        {"1\r\n2"s, "'1\\r\\n2'"},
        {"\x1B[2J\x7F"s, "'\\x1B[2J\\x7F'"},
        {"7\t8"s, "'7\t8'"},                  // a tab is a blank
        {"0\u066B5 \\0"s, "'0\u066B5 \\0'"},  // other characters, the backslash too, as they are
        // Characters that act unseen: the bidirectional controls, which would turn the rest of
        // the message around, the C1 controls and the line and paragraph separators.
        {"1\u202E2"s, "'1\\u202E2'"},
        {"\u061C\u200E\u200F"s, "'\\u061C\\u200E\\u200F'"},
        {"\u202A\u202B\u202C\u202D"s, "'\\u202A\\u202B\\u202C\\u202D'"},
        {"\u2066\u2067\u2068\u2069"s, "'\\u2066\\u2067\\u2068\\u2069'"},
        {"\u0080\u0085\u009F\u2028\u2029"s, "'\\u0080\\u0085\\u009F\\u2028\\u2029'"},
        {"\u202E\r\u202E"s, "'\\u202E\\r\\u202E'"},
        // Their neighbours show as they are, and so do cut sequences.
        {"\u00A0\u200D\u2027\u202F\u2065\u206A"s, "'\u00A0\u200D\u2027\u202F\u2065\u206A'"},
        {"2\xE2\x80"s, "'2\xE2\x80'"},
        {"\xE2\x80"
         "5"s,
         "'\xE2\x80"
         "5'"},
    };
    // Each text is refused by both parsers, and each message embeds exactly what quotedText gives,
    // so the escaping is shared by all three.
    for (const Case& c : cases) {
        EXPECT_EQ(quotedText(c.text), c.quoted);
        EXPECT_EQ(errorOf([&] { textToFloat(c.text); }),
                  c.quoted + " is not a valid floating point value");
        EXPECT_EQ(errorOf([&] { textToInt(c.text); }), c.quoted + " is not a valid integer value");
    }
}

// General format with 15 significant digits: fixed notation from 1E-4 up to below 1E15, scientific
// otherwise, trailing zeros dropped, exponents after E with no plus sign or leading zeros,
// negative zero as 0. For example 1234567890123456 has 16 digits, rounds to 1.23456789012346 and
// has exponent 15, so it goes scientific.
TEST(NumberText, FloatToTextGeneralFormat) {
    struct Case {
        Extended value;
        const char* text;
    };
    const Case cases[] = {
        {0.0L, "0"},
        {-0.0L, "0"},
        {3.0L, "3"},
        {-3.0L, "-3"},
        {100.0L, "100"},
        {1234.5L, "1234.5"},
        {0.04L, "0.04"},
        {0.0416L, "0.0416"},
        {-0.0416L, "-0.0416"},
        {0.0001L, "0.0001"},
        {0.00004L, "4E-5"},
        {1.5e-5L, "1.5E-5"},
        {123456789012345.0L, "123456789012345"},
        {1e15L, "1E15"},
        {-1e15L, "-1E15"},
        {1234567890123456.0L, "1.23456789012346E15"},
        {-2.123301534595612e-15L, "-2.12330153459561E-15"},
        {1.0L / 3.0L, "0.333333333333333"},
        {2.0L / 3.0L, "0.666666666666667"},
        // Rounding to 15 digits carries into the next decade.
        {999999999999999.5L, "1E15"},
        {9.999999999999999e-5L, "0.0001"},
        {9.99999999999999e-5L, "9.99999999999999E-5"},
        {1e-300L, "1E-300"},
        {1e4000L, "1E4000"},
        {-1.25e-4000L, "-1.25E-4000"},
        {NaN, "NAN"},
        {Inf, "INF"},
        {-Inf, "-INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToText(c.value), c.text) << static_cast<double>(c.value);
    }
}

// The finite ones of `count` doubles drawn on a seed: half from random bit patterns (mostly
// scientific notation), half spread evenly in magnitude over the fixed-notation range and its
// edges, of either sign.
std::vector<double> randomFiniteDoubles(std::uint64_t seed, int count) {
    // Even indices reinterpret 64 random bits as a double, reaching every exponent; odd indices
    // give 10 to a power uniform in [-6, 17), positive at n % 4 == 1 and negative at 3. NaNs and
    // infinities are dropped, so fewer than count values may come back.
    std::mt19937_64 bits(seed);
    std::uniform_real_distribution<double> decade(-6, 17);
    std::vector<double> values;
    for (int n = 0; n < count; ++n) {
        double d;
        if (n % 2 == 0) {
            const std::uint64_t b = bits();
            std::memcpy(&d, &b, sizeof d);
        } else {
            d = std::pow(10.0, decade(bits)) * (n % 4 == 1 ? 1 : -1);
        }
        if (std::isfinite(d)) {
            values.push_back(d);
        }
    }
    return values;
}

// Printing a double and parsing the text back must give the value rounded to 15 significant digits
// in Extended, so the text loses nothing beyond that rounding.
TEST(NumberText, FloatToTextRoundTripsFifteenDigits) {
    for (double d : randomFiniteDoubles(20240601, 40000)) {
        char rounded[64];
        // %.14Le writes one digit before the point and 14 after, 15 significant digits in all;
        // strtold reads it back at full Extended precision.
        std::snprintf(rounded, sizeof rounded, "%.14Le", static_cast<Extended>(d));
        const Extended expected = std::strtold(rounded, nullptr);
        const std::string text = floatToText(d);
        EXPECT_EQ(textToFloat(text), expected) << rounded << " -> " << text;
    }
}

// Doubles take a conversion of their own: their texts are printf's general format with 15
// digits, the exponent written without its sign when positive and without leading zeros.
TEST(NumberText, FloatToTextOfDoublesIsPrintfsGeneralFormat) {
    // Turns printf's exponent into the expected form: %.15LG writes E+15 or E-05, always with a
    // sign, so the sign is kept only when negative and the digits go through stoi to lose leading
    // zeros, giving 1E15 and 4E-5.
    auto printfText = [](double d) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.15LG", static_cast<Extended>(d));
        std::string text = buffer;
        if (const auto e = text.find('E'); e != std::string::npos) {
            std::string exponent = text.substr(e + 1);
            const bool negative = exponent[0] == '-';
            exponent = std::to_string(std::stoi(exponent.substr(1)));
            text = text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
        }
        return text;
    };
    // Hand-picked values: ties at the sixteenth digit, the edge of the fixed range, the smallest
    // subnormal and the largest double, values whose shortest decimal is longer than 15 digits,
    // and 1e22 and 1e23, of which only the first is exact as a double.
    std::vector<double> values = {
        // Exact ties at the sixteenth digit round to even, as printf rounds them.
        123456789012345.5,
        123456789012344.5,
        1000000000000005.0,
        1000000000000015.0,
        999999999999999.5,
        0.5,
        2.5,
        1e-5,
        9.99999999999995e14,
        5e-324,
        1.7976931348623157e308,
        -0.04,
        3.0000000000000004,
        0.30000000000000004,
        1e22,
        1e23};
    // Zeros are left out because printf writes -0 for negative zero where floatToText writes 0;
    // the last loop skips zero again for the magnetisation of 0.
    for (double d : randomFiniteDoubles(20241215, 40000)) {
        if (d != 0) {
            values.push_back(d);
        }
    }
    // The fields of a sweep, stepped in extended precision and stored, and the magnetisations
    // of a 50 x 50 lattice.
    double H = 3;
    // Each step subtracts 0.04 in Extended and stores the result as a double, so rounding errors
    // carry into the next step; 400 steps run from 3 down to about -12.96.
    for (int step = 0; step < 400; ++step) {
        values.push_back(H);
        H = static_cast<double>(static_cast<Extended>(H) - 0.04);
    }
    // Sums of 2500 spins of plus or minus 1 change by 2, so the magnetisations run from -1 to 1 in
    // steps of 0.0008.
    for (int sum = -2500; sum <= 2500; sum += 2) {
        values.push_back(static_cast<double>(static_cast<Extended>(sum) / 2500));
    }
    for (double d : values) {
        if (d != 0) {
            EXPECT_EQ(floatToText(d), printfText(d)) << d;
        }
    }
}

TEST(NumberText, MaskedTextShowsFiveCharacters) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"0.0416", "0.041"},
        {"-0.0416", "-0.04"},
        {"1.5E-5", "1.5E-"},
        {"3", "3    "},
        {"", "     "},
        {"12345", "12345"},
        // Characters, not bytes: U+066B is two bytes and one character.
        {"0\u066B0396", "0\u066B039"},
        {"1234\u066B5", "1234\u066B"},
        {"-1\u066B5", "-1\u066B5 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maskedText(c.text), c.shown) << c.text;
    }
}

// divide returns the Extended quotient or throws one of three messages: invalid operation for 0/0,
// any NaN operand or Inf/Inf; division by zero for any other numerator, infinite too, over zero of
// either sign; overflow when finite operands give a quotient past the range. Other infinite
// operands pass, so Inf/2 is Inf and 1/Inf is 0.
TEST(FloatErrors, Divide) {
    struct Case {
        Extended a;
        Extended b;
        const char* error;  // "" when the quotient is returned
    };
    const Case cases[] = {
        {1, 2, ""},
        {-3, 4, ""},
        {Inf, 2, ""},
        {1, Inf, ""},
        {0, 0, InvalidOperationMessage},
        {-0.0L, 0, InvalidOperationMessage},
        {NaN, 0, InvalidOperationMessage},
        {NaN, 1, InvalidOperationMessage},
        {1, NaN, InvalidOperationMessage},
        {Inf, Inf, InvalidOperationMessage},
        {1, 0, DivisionByZeroMessage},
        {-1, -0.0L, DivisionByZeroMessage},
        {Inf, 0, DivisionByZeroMessage},
        {1e4000L, 1e-4000L, OverflowMessage},
        {-1e4000L, 1e-4000L, OverflowMessage},
    };
    for (const auto& c : cases) {
        Extended q = 0;
        EXPECT_EQ(errorOf([&] { q = divide(c.a, c.b); }), c.error)
            << static_cast<double>(c.a) << " / " << static_cast<double>(c.b);
        // The quotient is compared only where no error is expected; otherwise q keeps its initial
        // 0.
        if (c.error[0] == '\0') {
            EXPECT_EQ(q, c.a / c.b);
        }
    }
    // Extended precision, not double.
    EXPECT_EQ(divide(1, 3), 1.0L / 3.0L);
    EXPECT_NE(divide(1, 3), static_cast<Extended>(1.0 / 3.0));
}

// Narrowing to double lets underflow become 0 and infinities keep their sign, refuses NaN of
// either sign as invalid, and raises overflow for finite values that round past the double range.
TEST(FloatErrors, ToDouble) {
    EXPECT_EQ(toDouble(0.1L), 0.1);
    EXPECT_EQ(toDouble(1e-400L), 0.0);  // underflow passes
    EXPECT_EQ(toDouble(Inf), std::numeric_limits<double>::infinity());
    EXPECT_EQ(toDouble(static_cast<Extended>(std::numeric_limits<double>::max())),
              std::numeric_limits<double>::max());
    EXPECT_EQ(toDouble(-Inf), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(errorOf([] { toDouble(NaN); }), InvalidOperationMessage);
    EXPECT_EQ(errorOf([] { toDouble(-NaN); }), InvalidOperationMessage);
    EXPECT_EQ(errorOf([] { toDouble(1e309L); }), OverflowMessage);
    EXPECT_EQ(errorOf([] { toDouble(-1e309L); }), OverflowMessage);
    // Around the largest double: up to just under half its last place rounds down to it, half a
    // place rounds (to even) past the range.
    const Extended largest = std::numeric_limits<double>::max();
    // The largest double has an odd significand and a last place of 2^971, so 2^970 is half a
    // place. Adding 0.75 of it stays below the midpoint and rounds down to the largest double;
    // adding all of it is an exact tie, and rounding to even then goes to 2^1024, past the range.
    const Extended halfPlace = std::ldexp(1.0L, 1023 - 53);
    EXPECT_EQ(toDouble(largest + halfPlace * 0.75L), std::numeric_limits<double>::max());
    EXPECT_EQ(toDouble(-largest - halfPlace * 0.75L), -std::numeric_limits<double>::max());
    EXPECT_EQ(errorOf([&] { toDouble(largest + halfPlace); }), OverflowMessage);
    EXPECT_EQ(errorOf([&] { toDouble(-largest - halfPlace); }), OverflowMessage);
}

TEST(FloatErrors, TruncAndRound) {
    constexpr Extended two63 = 9223372036854775808.0L;
    constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        Extended x;
        std::int64_t trunc;
        std::int64_t round;
    };
    const Case cases[] = {
        {2.7L, 2, 3},
        {-2.7L, -2, -3},
        {2.5L, 2, 2},
        {3.5L, 3, 4},
        {-2.5L, -2, -2},
        {0.5L, 0, 0},
        {1.5L, 1, 2},
        {-0.5L, 0, 0},
        {-3.5L, -3, -4},
        // Just below an integer, and a tie far above the double range of integers.
        {std::nextafter(3.0L, 0.0L), 2, 3},
        {-std::nextafter(3.0L, 0.0L), -2, -3},
        {1152921504606846975.5L, 1152921504606846975, 1152921504606846976},
        {4611686018427387904.5L, 4611686018427387904, 4611686018427387904},
        {9223372036854775807.0L, int64Max, int64Max},
        {-two63, int64Min, int64Min},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncToInt(c.x), c.trunc) << static_cast<double>(c.x);
        EXPECT_EQ(roundToInt(c.x), c.round) << static_cast<double>(c.x);
    }
    // Neither conversion accepts NaN, the infinities, 2^63, -2^63 - 2 or 1e30; all are refused as
    // invalid operations.
    const Extended invalid[] = {NaN, Inf, -Inf, two63, -two63 - 2, 1e30L};
    for (Extended x : invalid) {
        EXPECT_EQ(errorOf([&] { truncToInt(x); }), InvalidOperationMessage)
            << static_cast<double>(x);
        EXPECT_EQ(errorOf([&] { roundToInt(x); }), InvalidOperationMessage)
            << static_cast<double>(x);
    }
    // Rounds up past the range although the value itself is inside it.
    EXPECT_EQ(errorOf([] { roundToInt(9223372036854775807.5L); }), InvalidOperationMessage);
}

// The painted pixels of a canvas, as (x, y) pairs in row order.
std::vector<std::pair<int, int>> paintedPixels(const Canvas& canvas) {
    // pixel returns an empty optional where nothing is painted. The scan goes row by row, so front
    // and back are the first and last painted pixels in reading order.
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < Canvas::Height; ++y) {
        for (int x = 0; x < Canvas::Width; ++x) {
            if (canvas.pixel(x, y))
                out.emplace_back(x, y);
        }
    }
    return out;
}

// A new canvas has no painted pixel, its raw buffer holds the Unpainted value and its brush is
// white.
TEST(CanvasTest, StartsUnpainted) {
    Canvas canvas;
    EXPECT_TRUE(paintedPixels(canvas).empty());
    EXPECT_EQ(canvas.bits()[0], Canvas::Unpainted);
    EXPECT_EQ(canvas.brushColor(), clWhite);
}

// fillRect paints left to right - 1 and top to bottom - 1: x 4..8 by y 8..12, 25 pixels. The raw
// buffer runs by rows of Width and holds opaque ARGB, so red is 0xFFFF0000.
TEST(CanvasTest, FillRectExcludesRightAndBottomEdges) {
    Canvas canvas;
    canvas.setBrushColor(clRed);
    canvas.fillRect(4, 8, 9, 13);  // a cell of the map: 5 x 5 pixels
    const auto painted = paintedPixels(canvas);
    ASSERT_EQ(painted.size(), 25u);
    EXPECT_EQ(painted.front(), std::make_pair(4, 8));
    EXPECT_EQ(painted.back(), std::make_pair(8, 12));
    EXPECT_EQ(canvas.pixel(4, 8), clRed);
    EXPECT_EQ(canvas.bits()[8 * Canvas::Width + 4], 0xFFFF0000u);

    // A later cell overlapping by one pixel shows over the earlier one.
    canvas.setBrushColor(clBlue);
    canvas.fillRect(8, 8, 13, 13);
    EXPECT_EQ(canvas.pixel(7, 10), clRed);
    EXPECT_EQ(canvas.pixel(8, 10), clBlue);
}

// The first rectangle clips to x 0..2 by y 0..1, 6 pixels; the second to x 286..288 by y 287..288,
// 6 more, so 288 is the last pixel in each direction.
TEST(CanvasTest, FillRectClipsAndIgnoresEmptyRectangles) {
    Canvas canvas;
    canvas.setBrushColor(clLime);
    canvas.fillRect(-10, -10, 3, 2);
    EXPECT_EQ(paintedPixels(canvas).size(), 6u);
    canvas.fillRect(286, 287, 400, 400);
    EXPECT_EQ(paintedPixels(canvas).size(), 12u);
    EXPECT_EQ(canvas.pixel(288, 288), clLime);

    // Empty, reversed and wholly outside rectangles change nothing; the whole buffer is compared
    // with a copy taken before.
    const Canvas before = canvas;
    canvas.fillRect(50, 50, 50, 60);
    canvas.fillRect(60, 60, 50, 50);
    canvas.fillRect(300, 0, 400, 10);
    canvas.fillRect(0, -20, 10, -5);
    EXPECT_TRUE(
        std::equal(canvas.bits(), canvas.bits() + Canvas::Width * Canvas::Height, before.bits()));
}

// lineTo paints in the pen's black whatever the brush is, from the pen position up to but not
// including the end point, one pixel per step of the longer span.
TEST(CanvasTest, LinePaintsTheStartAndStopsBeforeTheEnd) {
    struct Case {
        int x0, y0, x1, y1;
    };
    const Case cases[] = {
        {10, 10, 20, 10},  // right
        {20, 10, 10, 10},  // left
        {10, 10, 10, 20},  // down
        {10, 20, 10, 10},  // up
        {10, 10, 15, 15},  // diagonal
        {15, 10, 10, 15},  // anti-diagonal
    };
    for (const auto& c : cases) {
        Canvas canvas;
        canvas.setBrushColor(clRed);  // lines use the pen, never the brush
        canvas.moveTo(c.x0, c.y0);
        canvas.lineTo(c.x1, c.y1);
        // length is the longer of the two spans, and sx, sy are the signs of the steps, -1, 0 or
        // 1. In these straight and 45-degree cases every painted pixel lies on start + k * step.
        const int length = std::max(std::abs(c.x1 - c.x0), std::abs(c.y1 - c.y0));
        const int sx = (c.x1 > c.x0) - (c.x1 < c.x0);
        const int sy = (c.y1 > c.y0) - (c.y1 < c.y0);
        EXPECT_EQ(paintedPixels(canvas).size(), static_cast<std::size_t>(length));
        for (int k = 0; k < length; ++k) {
            EXPECT_EQ(canvas.pixel(c.x0 + k * sx, c.y0 + k * sy), clBlack)
                << c.x0 << "," << c.y0 << " step " << k;
        }
        EXPECT_FALSE(canvas.pixel(c.x1, c.y1)) << c.x1 << "," << c.y1;
    }
}

// A line of zero length paints nothing. lineTo leaves the pen at its end point, so the second line
// starts there: 10 pixels along y 30 then 5 down x 40, 15 in all, with (40, 30) painted by the
// second line and (40, 35) left out.
TEST(CanvasTest, LineMovesThePenAndClips) {
    Canvas canvas;
    canvas.moveTo(7, 7);
    canvas.lineTo(7, 7);
    EXPECT_TRUE(paintedPixels(canvas).empty());

    canvas.moveTo(30, 30);
    canvas.lineTo(40, 30);
    canvas.lineTo(40, 35);  // continues from the end of the previous line
    EXPECT_EQ(paintedPixels(canvas).size(), 15u);
    EXPECT_EQ(canvas.pixel(40, 30), clBlack);
    EXPECT_FALSE(canvas.pixel(40, 35));

    // Only x 0..4 of the first line are on the canvas. The second runs through (280 + k, 300 - k)
    // and is inside the rows only from k = 12, where x is already 292, so it paints nothing; the
    // third is wholly above the canvas.
    Canvas clipped;
    clipped.moveTo(-5, 5);
    clipped.lineTo(5, 5);
    clipped.moveTo(280, 300);
    clipped.lineTo(300, 280);
    clipped.moveTo(-100, -100);
    clipped.lineTo(400, -100);
    EXPECT_EQ(paintedPixels(clipped).size(), 5u);
    EXPECT_EQ(clipped.pixel(0, 5), clBlack);
    EXPECT_EQ(clipped.pixel(4, 5), clBlack);

    // A gentle slope steps one row at a time and covers every column.
    Canvas slope;
    slope.moveTo(0, 0);
    slope.lineTo(10, 3);
    const auto painted = paintedPixels(slope);
    EXPECT_EQ(painted.size(), 10u);
    for (int x = 0; x < 10; ++x) {
        int count = 0;
        for (int y = 0; y <= 3; ++y)
            count += slope.pixel(x, y).has_value();
        EXPECT_EQ(count, 1) << x;
    }
}

// Writes outside the canvas are dropped, and reads there give no colour. A raw value with alpha 0
// reads as unpainted; an opaque raw value reads as its RGB part, 0xFF123456 as 0x123456.
TEST(CanvasTest, PixelsOutsideAreIgnored) {
    Canvas canvas;
    canvas.setPixel(-1, 0, clRed);
    canvas.setPixel(0, 289, clRed);
    canvas.setRaw(289, 0, 0xFFFF0000);
    EXPECT_TRUE(paintedPixels(canvas).empty());
    EXPECT_FALSE(canvas.pixel(-1, 0));
    EXPECT_FALSE(canvas.pixel(289, 288));

    canvas.setPixel(288, 288, clFuchsia);
    EXPECT_EQ(canvas.pixel(288, 288), clFuchsia);
    canvas.setRaw(0, 0, 0x00123456);  // transparent stays unpainted
    EXPECT_FALSE(canvas.pixel(0, 0));
    canvas.setRaw(1, 0, 0xFF123456);
    EXPECT_EQ(canvas.pixel(1, 0), 0x123456u);
}

// Records each text it is asked to draw and marks one black pixel at the given position, so the
// test sees that the call reached the canvas it was given.
class RecordingRenderer : public TextRenderer {
public:
    void drawText(Canvas& canvas, int x, int y, std::string_view text) override {
        calls.emplace_back(text);
        canvas.setRaw(x, y, 0xFF000000);
    }
    std::vector<std::string> calls;
};

// textOut records every call with its position, text and the current brush as background, even
// with no renderer set. A renderer set later draws only the calls made after it; the first call is
// not replayed to it.
TEST(CanvasTest, TextOutRecordsTheCallAndDrawsThroughTheRenderer) {
    Canvas canvas;
    canvas.setBrushColor(clYellow);
    canvas.textOut(3, 152, "-3");
    EXPECT_TRUE(paintedPixels(canvas).empty());  // recorded; nothing draws it

    RecordingRenderer renderer;
    canvas.setTextRenderer(&renderer);
    canvas.setBrushColor(clWhite);
    canvas.textOut(140, 10, "M");
    ASSERT_EQ(canvas.textCalls().size(), 2u);
    const auto& first = canvas.textCalls()[0];
    EXPECT_EQ(first.x, 3);
    EXPECT_EQ(first.y, 152);
    EXPECT_EQ(first.text, "-3");
    EXPECT_EQ(first.background, clYellow);
    EXPECT_EQ(canvas.textCalls()[1].background, clWhite);
    EXPECT_EQ(renderer.calls, std::vector<std::string>{"M"});
    EXPECT_EQ(canvas.pixel(140, 10), clBlack);
}

// Painted pixels come out with their own colour and full alpha, also on the edge at (288, 5).
// Unpainted pixels in the outermost rows and columns come out 0xFFFFFF00, and unpainted pixels
// inside come out 0xFF000000.
TEST(CanvasTest, ComposeOverShapeShowsBorderAndBrushBeneathUnpaintedPixels) {
    Canvas canvas;
    canvas.setPixel(0, 0, clRed);
    canvas.setPixel(100, 100, clBlue);
    canvas.setPixel(288, 5, clWhite);
    const auto out = composeOverShape(canvas, clCaptionText, clYellow);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(Canvas::Width * Canvas::Height));
    auto at = [&](int x, int y) { return out[static_cast<std::size_t>(y * Canvas::Width + x)]; };
    EXPECT_EQ(at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(at(100, 100), 0xFF0000FFu);
    EXPECT_EQ(at(288, 5), 0xFFFFFFFFu);
    struct Case {
        int x, y;
        std::uint32_t argb;
    };
    const Case cases[] = {
        {1, 0, 0xFFFFFF00},     {0, 1, 0xFFFFFF00}, {288, 288, 0xFFFFFF00}, {288, 100, 0xFFFFFF00},
        {100, 288, 0xFFFFFF00}, {1, 1, 0xFF000000}, {287, 287, 0xFF000000}, {144, 144, 0xFF000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.x, c.y), c.argb) << c.x << "," << c.y;
    }
}

// Draws n values in turn; used both to compare sequences and just to advance a generator.
std::vector<double> drawsOf(UniformGenerator& g, int n) {
    std::vector<double> out;
    for (int k = 0; k < n; ++k)
        out.push_back(g.next());
    return out;
}

// Equal seeds give equal sequences, lastSeed reports the seed given, and seeds one apart differ
// within ten draws.
TEST(UniformGeneratorTest, SeedDeterminesTheSequence) {
    UniformGenerator a;
    UniformGenerator b;
    a.seed(12345);
    b.seed(12345);
    EXPECT_EQ(drawsOf(a, 100), drawsOf(b, 100));
    EXPECT_EQ(a.lastSeed(), 12345u);
    b.seed(12346);
    a.seed(12345);
    EXPECT_NE(drawsOf(a, 10), drawsOf(b, 10));
}

// Every draw lies in [0, 1) and times 2^32 is an integer, so each one comes from 32 random bits.
// The smallest and largest of 100000 draws near the ends and a mean near 0.5 check the spread.
TEST(UniformGeneratorTest, DrawsLieInUnitIntervalWith32BitResolution) {
    UniformGenerator g;
    g.seed(1);
    double low = 1;
    double high = 0;
    double sum = 0;
    constexpr int n = 100000;
    for (int k = 0; k < n; ++k) {
        const double r = g.next();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        const double scaled = r * 4294967296.0;
        ASSERT_EQ(scaled, std::floor(scaled)) << r;
        low = std::min(low, r);
        high = std::max(high, r);
        sum += r;
    }
    EXPECT_LT(low, 1e-3);
    EXPECT_GT(high, 1 - 1e-3);
    EXPECT_NEAR(sum / n, 0.5, 0.01);
}

// While a fixed seed is set, reseed seeds with it, so the sequence repeats and matches seed(7).
TEST(UniformGeneratorTest, ReseedUsesTheFixedSeedOrTheClock) {
    UniformGenerator g;
    g.setFixedSeed(7);
    g.reseed();
    const auto first = drawsOf(g, 20);
    EXPECT_EQ(g.lastSeed(), 7u);
    g.reseed();
    EXPECT_EQ(drawsOf(g, 20), first);
    UniformGenerator seeded;
    seeded.seed(7);
    EXPECT_EQ(drawsOf(seeded, 20), first);

    // With the fixed seed cleared, reseed takes its seed from the clock, which must change within
    // 100 reseeds.
    g.setFixedSeed(std::nullopt);
    g.reseed();
    const auto clockSeed = g.lastSeed();
    bool differs = false;
    for (int attempt = 0; attempt < 100 && !differs; ++attempt) {
        g.reseed();
        differs = g.lastSeed() != clockSeed;
    }
    EXPECT_TRUE(differs);
}

// drawCount counts every draw since construction, unseeded ones too; seeding does not reset it, so
// 5 then 2 give 7.
TEST(UniformGeneratorTest, CountsDraws) {
    UniformGenerator g;
    EXPECT_EQ(g.drawCount(), 0u);
    drawsOf(g, 5);
    EXPECT_EQ(g.drawCount(), 5u);
    g.seed(3);
    drawsOf(g, 2);
    EXPECT_EQ(g.drawCount(), 7u);
}

// Draws into an array, and draws in extended precision, are the draws next() gives in turn,
// counted alike; none for a count of 0.
TEST(UniformGeneratorTest, DrawsIntoAnArrayOrInExtendedAreSingleDraws) {
    // The array has one slot more than count, holding -1, which must survive, so nextInto writes
    // exactly count values, none for 0. After it both generators stay in step, in values and in
    // counts.
    for (const int count : {0, 1, 99}) {
        SCOPED_TRACE(count);
        UniformGenerator single;
        UniformGenerator array;
        single.seed(41);
        array.seed(41);
        drawsOf(single, 3);
        drawsOf(array, 3);
        std::vector<double> drawn(static_cast<std::size_t>(count) + 1, -1.0);
        array.nextInto(drawn.data(), count);
        std::vector<double> expected = drawsOf(single, count);
        expected.push_back(-1.0);
        EXPECT_EQ(drawn, expected);
        EXPECT_EQ(array.drawCount(), single.drawCount());
        EXPECT_EQ(drawsOf(array, 5), drawsOf(single, 5));
    }
    UniformGenerator single;
    UniformGenerator extended;
    single.seed(43);
    extended.seed(43);
    // nextExtended gives the value next would give, widened, and uses one draw.
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(extended.nextExtended(), static_cast<Extended>(single.next())) << k;
    }
    EXPECT_EQ(extended.drawCount(), single.drawCount());
}

// Each attempt takes two draws mapped to u, v in [-1, 1) and repeats while u*u + v*v is not below
// 1. The copy replays the draws from before the call to rebuild the accepted pair.
TEST(GaussDrawTest, ConsumesAnEvenNumberOfDrawsAndUsesOnlyU) {
    UniformGenerator g;
    g.seed(99);
    int rejected = 0;
    for (int n = 0; n < 2000; ++n) {
        UniformGenerator copy = g;
        const auto before = g.drawCount();
        const Extended value = GaussDraw(g, 0.5L, 2.0L);
        const auto used = g.drawCount() - before;
        ASSERT_GE(used, 2u);
        ASSERT_EQ(used % 2, 0u);
        // Every pair before the accepted one was rejected: used / 2 pairs, less the last.
        rejected += static_cast<int>(used / 2 - 1);

        // The accepted pair is the last one drawn; its first member gives the deviate.
        for (std::uint64_t k = 0; k + 2 < used; ++k)
            copy.next();
        const Extended u = 2 * static_cast<Extended>(copy.next()) - 1;
        const Extended v = 2 * static_cast<Extended>(copy.next()) - 1;
        const Extended q = u * u + v * v;
        ASSERT_LT(q, 1);
        // The deviate must match this exact expression bit for bit, so the factor u, then sd, then
        // the added mean come in this order; v only takes part in q.
        EXPECT_EQ(value, sqrtl(-2 * logl(q) / q) * u * 2.0L + 0.5L);
    }
    // About 1 - pi/4 of the pairs fall outside the unit circle.
    EXPECT_NEAR(rejected / 2000.0 / (1 + rejected / 2000.0), 1 - M_PI / 4, 0.03);
}

// With 200000 draws of mean 3 and sd 2, the sample mean and the sd, from the mean of squares less
// the squared mean, must each lie within 0.02.
TEST(GaussDrawTest, MomentsMatchTheRequestedDistribution) {
    UniformGenerator g;
    g.seed(2024);
    constexpr int n = 200000;
    Extended sum = 0;
    Extended squares = 0;
    for (int k = 0; k < n; ++k) {
        const Extended x = GaussDraw(g, 3, 2);
        sum += x;
        squares += x * x;
    }
    const Extended mean = sum / n;
    const Extended sd = sqrtl(squares / n - mean * mean);
    EXPECT_NEAR(static_cast<double>(mean), 3.0, 0.02);
    EXPECT_NEAR(static_cast<double>(sd), 2.0, 0.02);
}

// With the same draws, a negative sd gives the exact negation and a mean of 10 adds exactly 10.
// With sd 0 the mean comes back as it is.
TEST(GaussDrawTest, SignOfSdMirrorsTheDeviateAndMeanIsAddedLast) {
    UniformGenerator a;
    UniformGenerator b;
    UniformGenerator c;
    a.seed(5);
    b.seed(5);
    c.seed(5);
    for (int k = 0; k < 100; ++k) {
        const Extended x = GaussDraw(a, 0, 2);
        EXPECT_EQ(GaussDraw(b, 0, -2), -x);
        EXPECT_EQ(GaussDraw(c, 10, 2), x + 10);
    }
    EXPECT_EQ(a.drawCount(), b.drawCount());
    UniformGenerator zero;
    EXPECT_EQ(GaussDraw(zero, 1.25L, 0), 1.25L);
}

// The product by sd, or the mean added last, can leave the extended range: that is an overflow,
// never an infinite deviate.
TEST(GaussDrawTest, DeviatePastTheExtendedRangeOverflows) {
    // big is the largest Extended. z is the unit deviate from the same seed, and z * big overflows
    // exactly when |z| > 1.
    constexpr Extended big = std::numeric_limits<Extended>::max();
    int overflows = 0;
    int fits = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        UniformGenerator unit;
        unit.seed(seed);
        const Extended z = GaussDraw(unit, 0, 1);
        UniformGenerator g;
        g.seed(seed);
        Extended x = 0;
        const std::string error = errorOf([&] { x = GaussDraw(g, 0, big); });
        // Where the product fits, a mean of big with z's sign pushes the sum past the range and
        // must overflow as well.
        if (std::fabs(z) > 1) {
            EXPECT_EQ(error, OverflowMessage);
            ++overflows;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(x, z * big);
            ++fits;
            UniformGenerator shifted;
            shifted.seed(seed);
            EXPECT_EQ(errorOf([&] { GaussDraw(shifted, z > 0 ? big : -big, big); }),
                      OverflowMessage);
        }
        // Draw counts agree even when the call throws, so the overflow is raised only after all
        // its draws are taken.
        EXPECT_EQ(g.drawCount(), unit.drawCount());
    }
    EXPECT_GT(overflows, 0);
    EXPECT_GT(fits, 0);
}

// A pass of draws gives what as many single draws rounded to doubles give: the same values from
// the same generator draws, and at an error (past the double range, or the extended range) the
// same message with the values before it stored and nothing after.
TEST(GaussDrawTest, DrawsOfAPassAreSingleDrawsRoundedInTurn) {
    constexpr Extended big = std::numeric_limits<Extended>::max();
    struct Case {
        Extended mean;
        Extended sd;
    };
    // Cases: ordinary, negative sd, sd 1e308 whose deviates pass the double range once rounded, sd
    // of the largest Extended which overflows Extended itself, a mean of 1e4932 which fits
    // Extended but not a double, and sd 0.
    const Case cases[] = {{0, 2}, {3, -0.5L}, {0, 1e308L}, {0, big}, {1e4932L, 1}, {0, 0}};
    for (const Case& c : cases) {
        for (const int count : {1, 7, 400}) {
            SCOPED_TRACE(testing::Message() << c.mean << " " << c.sd << " " << count);
            UniformGenerator single;
            UniformGenerator pass;
            single.seed(17);
            pass.seed(17);
            // Both arrays start as -7, so after an error the slots not reached must still hold -7
            // on both sides; memcmp also tells signed zeros apart.
            std::vector<double> expected(static_cast<std::size_t>(count), -7.0);
            const std::string singleError = errorOf([&] {
                for (double& x : expected)
                    x = toDouble(GaussDraw(single, c.mean, c.sd));
            });
            std::vector<double> drawn(static_cast<std::size_t>(count), -7.0);
            const std::string passError =
                errorOf([&] { GaussDraws(pass, c.mean, c.sd, drawn.data(), count); });
            EXPECT_EQ(passError, singleError);
            EXPECT_EQ(std::memcmp(drawn.data(), expected.data(), drawn.size() * sizeof(double)), 0);
            EXPECT_EQ(pass.drawCount(), single.drawCount());
            EXPECT_EQ(pass.next(), single.next());
        }
    }
}

// Arrays from 2 MiB up start on a huge page; across that size, copies and growth keep every
// value, whichever heap each side came from.
TEST(HugePages, LargeArraysStartOnAHugePageAndKeepTheirValues) {
    // Large is the number of doubles in one huge page. The sizes straddle it, 1000 and Large - 1
    // below and Large and 3 * Large + 5 at or above, and only the latter are checked to start on a
    // huge-page boundary.
    constexpr std::size_t Large = HugePageBytes / sizeof(double);
    for (const std::size_t size : {std::size_t{1000}, Large - 1, Large, 3 * Large + 5}) {
        SCOPED_TRACE(size);
        HugePageVector<double> v(size);
        std::iota(v.begin(), v.end(), 0.5);
        const auto address = reinterpret_cast<std::uintptr_t>(v.data());
        if (size >= Large) {
            EXPECT_EQ(address % HugePageBytes, 0u);
        }
        // The copy grows past the threshold by a full huge page of -1 values, then shrinks back to
        // 10 values; each step must keep the values from v.
        HugePageVector<double> copy = v;
        EXPECT_TRUE(copy == v);
        copy.resize(size + Large, -1.0);
        EXPECT_TRUE(std::equal(v.begin(), v.end(), copy.begin()));
        EXPECT_EQ(copy.back(), -1.0);
        copy.resize(10);
        copy.shrink_to_fit();
        EXPECT_TRUE(std::equal(copy.begin(), copy.end(), v.begin()));
    }
}

}  // namespace
}  // namespace rfim
