// Numbers and lines written without printf are the bytes printf writes, value for value.
#include "c_format.h"
#include "fixed_format.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tpdf;

namespace {

std::string printfFixed(double v, int precision) {
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", precision, v);
    return text;
}

// Edges: signed zeros, ties at every precision (exact in binary, so printf rounds them to
// even), carries into the integral part, the ends of the range, subnormals.
std::vector<double> edgeValues() {
    std::vector<double> values = {0.0, 0.5, 1.5, 2.5, 3.5, 0.25, 0.75, 0.125, 0.375, 0.625,
                                  0.0625, 0.1875, 0.03125, 0.015625, 0.0078125, 0.001953125,
                                  0.1, 0.2, 0.3, 0.05, 0.15, 0.25, 0.35, 0.45, 0.0005, 0.00015,
                                  0.99995, 0.999995, 9.99995, 99.995, 999999.99999, 0.9999999999,
                                  1e-5, 4.99999e-5, 5e-5, 5.00001e-5, 1e-10, 1e-300, 1.0,
                                  123456.789, 3.4e18, 0.1f, 0.2f, 0.3f, 0.9f, 7.5f, 612, 792,
                                  2147483647.0, 2147483648.0, 4294967296.5, 9007199254740991.0,
                                  9007199254740992.0, 9007199254740993.0, 4503599627370495.5,
                                  9223372036854775808.0, 18446744073709549568.0, DBL_MIN,
                                  DBL_TRUE_MIN, DBL_MIN / 3, DBL_EPSILON};
    // Every multiple of 1/1024 below 4: the ties of the short precisions many times over.
    for (int k = 0; k < 4096; ++k) values.push_back(k / 1024.0);
    for (int e = -80; e <= 63; ++e) {
        values.push_back(std::ldexp(1.0, e));
        values.push_back(std::nextafter(std::ldexp(1.0, e), 0.0));
        values.push_back(std::ldexp(1.0, e) + std::ldexp(1.0, e - 1));
    }
    const std::size_t count = values.size();
    for (std::size_t i = 0; i < count; ++i) values.push_back(-values[i]);
    return values;
}

// Values as drawing calls pass them: floats of every size, and doubles near the places printf
// rounds at.
std::vector<double> randomValues() {
    std::mt19937_64 random(20261212);
    std::vector<double> values;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 62);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::ldexp(unit(random), exponent(random));
        values.push_back(v);
        values.push_back(static_cast<double>(static_cast<float>(v)));
        // Near a tie of some precision: k/10^p + 5/10^(p+1), as a double rounds it.
        const int p = i % (kMaxFixedPrecision + 1);
        const double tie = (std::round(v * std::pow(10.0, p)) + 0.5) / std::pow(10.0, p);
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 0.0));
        values.push_back(std::nextafter(tie, INFINITY));
    }
    return values;
}

void expectAsPrintf(const std::vector<double>& values) {
    for (double v : values) {
        for (int precision = 0; precision <= kMaxFixedPrecision; ++precision) {
            char text[64];
            const int n = formatFixed(text, sizeof text, v, precision);
            ASSERT_GE(n, 0) << v << " %." << precision << "f";
            const std::string expected = printfFixed(v, precision);
            ASSERT_EQ(std::string(text, static_cast<std::size_t>(n)), expected)
                << "%." << precision << "f of " << std::hexfloat << v;
            ASSERT_EQ(std::strlen(text), static_cast<std::size_t>(n));
        }
    }
}

TEST(FixedFormat, EdgeValuesAsPrintf) { expectAsPrintf(edgeValues()); }

TEST(FixedFormat, RandomValuesAsPrintf) { expectAsPrintf(randomValues()); }

// What it does not write itself is left to printf, with the buffer untouched.
TEST(FixedFormat, LeavesTheRestToPrintf) {
    struct Case {
        double value;
        int precision;
        std::size_t size;
    };
    const Case cases[] = {{NAN, 4, 64},          {-NAN, 4, 64},      {INFINITY, 3, 64},
                          {-INFINITY, 0, 64},    {18446744073709551616.0, 2, 64},
                          {-3.4e38, 4, 64},      {DBL_MAX, 0, 64},   {1.5, -1, 64},
                          {1.5, kMaxFixedPrecision + 1, 64},         {123.456, 3, 7}};
    for (const Case& c : cases) {
        char text[64] = "untouched";
        EXPECT_EQ(formatFixed(text, c.size, c.value, c.precision), -1) << c.value;
        EXPECT_STREQ(text, "untouched");
    }
    char text[64];
    EXPECT_EQ(formatFixed(text, 8, 123.456, 3), 7);
    EXPECT_STREQ(text, "123.456");
    // Another rounding mode: printf follows it, so it is printf's to write.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    EXPECT_EQ(formatFixed(text, sizeof text, 0.125, 2), -1);
    std::fesetround(FE_TONEAREST);
}

int lineAsFormatted(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = formatMessageV(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string printfLine(std::size_t size, int* length, const char* format, ...) {
    std::vector<char> text(size + 1, '\x7f');
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text.data(), size, format, args);
    va_end(args);
    *length = n < 0 || static_cast<std::size_t>(n) >= size ? kTextTooLong : n;
    return std::string(text.data(), size);
}

// Lines, cut or whole, common or not, come out as vsnprintf writes them.
TEST(FixedFormat, LinesAsPrintf) {
    struct Case {
        std::size_t size;
        std::string line;
        std::string expected;
        int length;
        int expectedLength;
    };
    std::vector<Case> cases;
    auto add = [&](std::size_t size, auto... args) {
        Case c{size, std::string(size, '\x7f'), {}, 0, 0};
        c.length = lineAsFormatted(c.line.data(), size, args...);
        c.expected = printfLine(size, &c.expectedLength, args...);
        cases.push_back(c);
    };
    for (std::size_t size : {1u, 2u, 5u, 12u, 13u, 14u, 40u, 256u}) {
        add(size, "%.4f %.4f %.4f rg\n", 0.1, -0.0, 1.0);
        add(size, "%.3f %.3f %.3f %.3f re\n", 400.0, 792.5, 60.0, -6.0005);
        add(size, "/%s %.3f Tf\n", "Ftpdf12", 9.0);
        add(size, "%d %d %d%% %f\n", 0, -2147483647 - 1, 2147483647, 1.0 / 3);
        add(size, "%.2f Tz %.0f %.9f\n", 100.0, 2.5, 1e-9);
        add(size, "plain text, no conversion\n");
        // Not written here: left to printf whole.
        add(size, "%5.2f %ld %.10f %s\n", 3.14159, 42L, 0.1, "x");
        add(size, "%.4f %.4f\n", NAN, -INFINITY);
        add(size, "%.1f %e %x\n", 1e30, 2.5, 255u);
        add(size, "%s|%.3f\n", static_cast<const char*>(nullptr), 1.0);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(c.length, c.expectedLength) << c.expected;
        EXPECT_EQ(c.line, c.expected);
    }
}

} // namespace
