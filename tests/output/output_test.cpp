// The output notations: "%d" and "%2f" as the C library shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "output/output.hpp"

namespace {

// The inner block destroys the Output before got is returned, so text it hands over only at its
// end is counted too. A plain function pointer is taken, so a lambda passed here can't capture.
std::string shown(void (*put)(output::Output&)) {
    std::string got;
    {
        output::Output out([&got](const char* p, std::size_t n) { got.append(p, n); });
        put(out);
    }
    return got;
}

// The 2 is a least width, not a precision, so six decimals remain. The longest finite double needs
// 317 characters, well within buf.
std::string printfFixed(double v) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%2f", v);
    return buf;
}

TEST(OutputNotation, IntegersMatchPercentD) {
    // Values on both sides of a change in digit count, such as 999 and 1000; INT32_MIN has no
    // positive counterpart in 32 bits, so negating it there would overflow.
    for (std::int32_t v :
         {0,         7,          -7,          10,         99,        100,      250,      999,
          1000,      1001,       -1000,       999999,     1000000,   1000001,  99999999, 100000000,
          999999999, 1000000000, -1000000000, 2000000007, INT32_MAX, INT32_MIN}) {
        std::string got;
        {
            output::Output out([&got](const char* p, std::size_t n) { got.append(p, n); });
            out.integer(v);
        }
        EXPECT_EQ(got, std::to_string(v));
    }
}

TEST(OutputNotation, AveragesMatchPercentTwoF) {
    // Both -0.0 and -1e-7 give "-0.000000": the sign stays though every digit shown is zero.
    // Infinities and NaN have no decimals.
    const double values[] = {83.0,
                             -1.0,
                             0.0,
                             -0.0,
                             0.5,
                             -83.25,
                             715827882.0,
                             2147483648.0,
                             1e30,
                             -1e-7,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan(""),
                             static_cast<double>(std::numeric_limits<float>::max())};
    for (double v : values) {
        std::string got;
        {
            output::Output out([&got](const char* p, std::size_t n) { got.append(p, n); });
            out.fixed6(v);
        }
        EXPECT_EQ(got, printfFixed(v)) << v;
    }
    EXPECT_EQ(printfFixed(83.0), "83.000000");
}

TEST(OutputBuffer, LongTextsPassThroughWhole) {
    std::string big(200000, 'x');
    // One odd byte shows a shifted or reordered piece that a run of equal bytes would hide.
    big[12345] = 'y';
    std::string got = shown([](output::Output& out) {
        std::string text(200000, 'x');
        text[12345] = 'y';
        // This one byte puts the long text at offset 1, so the y lands at 12346 in got.
        out.text("a");
        out.text(text);
        out.integer(-5);
    });
    EXPECT_EQ(got, "a" + big + "-5");
}

} // namespace
