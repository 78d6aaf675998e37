#include "textOut.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "test_util.h"

namespace {

std::string printed(const char* fmt, long long v) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string printed(const char* fmt, double v) {
  std::vector<char> buf(512);
  int n = snprintf(buf.data(), buf.size(), fmt, v);
  return std::string(buf.data(), n);
}

// Integers print as "%d" and "%lld" do, around every change of digit count and at the ends.
TEST(TextOut, IntegersMatchPrintf) {
  std::vector<long long> cases = {0, 1, -1, 9, -9, 10, -10, 99, 100, 12345, -12345,
                                  INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1,
                                  static_cast<long long>(INT_MAX) + 1, LLONG_MAX, LLONG_MIN};
  for (long long p = 1; p <= LLONG_MAX / 10; p *= 10) {
    cases.push_back(p);
    cases.push_back(p - 1);
    cases.push_back(-p);
    cases.push_back(-(p - 1));
  }
  for (long long v : cases) {
    TextBuffer b;
    b.putInt(v);
    EXPECT_EQ(std::string(b.view()), printed("%lld", v)) << v;
    EXPECT_EQ(text_intLength(v), static_cast<int>(printed("%lld", v).size())) << v;
    if (v >= INT_MIN && v <= INT_MAX) {
      char buf[32];
      snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
      EXPECT_EQ(std::string(b.view()), buf) << v;
    }
  }
}

// Fixed-point numbers keep the C library's rounding, halfway cases and very long ones included.
TEST(TextOut, FixedPointMatchesPrintf) {
  const double cases[] = {0.0, -0.0, 0.5, 1.00005, 2.00015, -2.00015, 0.00005, 0.00004999,
                          165891.0, 1234567.891, -1e-7, 1e15 + 0.3, 1e300, -1e300, DBL_MAX,
                          DBL_MIN, static_cast<float>(0.604211), static_cast<float>(1e-6),
                          HUGE_VAL, -HUGE_VAL, NAN};
  for (double v : cases) {
    TextBuffer b;
    b.putFixed(v, 4);
    b.put(' ');
    b.putFixed(v, 6);
    EXPECT_EQ(std::string(b.view()), printed("%.4f", v) + " " + printed("%f", v)) << v;
  }
}

// Text keeps its order across growth of the buffer, and take() leaves it empty.
TEST(TextOut, GrowsAndHandsOverTheText) {
  TextBuffer b(4);
  std::string expected;
  for (int i = -500; i < 500; ++i) {
    b.putInt(i);
    b.put(i % 2 ? ' ' : '\n');
    b.put("ab");
    expected += std::to_string(i) + (i % 2 ? ' ' : '\n') + "ab";
  }
  EXPECT_EQ(b.size(), expected.size());
  EXPECT_EQ(b.take(), expected);
  EXPECT_EQ(b.size(), 0u);
  b.put("x");
  EXPECT_EQ(b.take(), "x");
}

}  // namespace
