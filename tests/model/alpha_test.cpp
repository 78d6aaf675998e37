// alpha held exactly: the bounds and counts that every driver and check derive from it.
#include "alpha.h"

#include "test_util.h"

TEST(Alpha, BoundsAreExactForTheDecimalWritten) {
  // `ceiling` and `floor` are n x alpha rounded up and down; they differ by one unless the product
  // is whole. 5 x 0.5 = 2.5 gives 3 and 2, while 10 x 0.3 gives 3 for both.
  struct Case {
    long long n;
    const char* alpha;
    long long ceiling, floor;
  } cases[] = {
      {10, "0.3", 3, 3},   {10, "0.1", 1, 1},     {5, "0.2", 1, 1},     {3, "0.1", 1, 0},
      {7, "1.0", 7, 7},    {4, "0.25", 1, 1},     {1, "1e-20", 1, 0},   {10, "5e-1", 5, 5},
      {5, "0.5", 3, 2},    {0, "0.5", 0, 0},      {20, "0.1", 2, 2},    {1, "1e-46", 1, 0},
      {2147483647, "0.999999999999999999", 2147483647, 2147483646},
      {2147483647, "1e-9", 3, 2},
  };
  for (const auto& c : cases) {
    Alpha a = alphaOf(std::string(c.alpha));
    // Leaving the rule out must mean the same as kCeiling.
    EXPECT_EQ(alphaBound(c.n, a), c.ceiling) << c.n << " x " << c.alpha;
    EXPECT_EQ(alphaBound(c.n, a, AlphaRule::kCeiling), c.ceiling) << c.n << " x " << c.alpha;
    EXPECT_EQ(alphaBound(c.n, a, AlphaRule::kFloor), c.floor) << c.n << " x " << c.alpha;
  }
}

TEST(Alpha, QuotientsAndTheTableShare) {
  Alpha tenth = alphaOf(std::string("0.1")), seven = alphaOf(std::string("0.7"));
  EXPECT_EQ(alphaDivFloor(2, tenth), 20);
  EXPECT_EQ(alphaDivCeil(21, seven), 30);  // exactly 30: doubles give 30.000000000000004
  EXPECT_EQ(alphaDivFloor(20, seven), 28);
  EXPECT_EQ(alphaDivCeil(20, seven), 29);
  // 3 / 1e-46 is far beyond a long long, so the quotient saturates.
  EXPECT_EQ(alphaDivFloor(3, alphaOf(std::string("1e-46"))), kAlphaHuge);
  // The smallest group whose rounded-up bound admits 2: 11 x 0.1 = 1.1 rounds up to 2.
  EXPECT_EQ(alphaMinMembers(2, tenth), 11);  // 10 x 0.1 admits only 1
  EXPECT_EQ(alphaMinMembers(0, tenth), 0);
  EXPECT_TRUE(alpha_shareWithin(1, 10, tenth));
  // The share is compared without rounding: 2 of 19 is above 0.1, although the rounded-up bound
  // for 19 would admit 2.
  EXPECT_FALSE(alpha_shareWithin(2, 19, tenth));
  EXPECT_TRUE(alpha_shareWithin(2, 20, tenth));
  bool whole = false;
  EXPECT_EQ(alphaOddsFloor(9, tenth, &whole), 1);  // 9 x 0.1 / 0.9
  EXPECT_TRUE(whole);
  // Rounds towards minus infinity, not zero: -1 x 0.1 / 0.9 is about -0.11 and gives -1.
  EXPECT_EQ(alphaOddsFloor(-1, tenth, &whole), -1);
  EXPECT_FALSE(whole);
}

// The quotients by alpha and by 1 - alpha against 128-bit arithmetic written out here, on counts
// on both sides of 2^31 and significands on both sides of 2^32, where the 64-bit shortcut ends.
TEST(Alpha, QuotientsMatchWideArithmetic) {
  using u128 = unsigned __int128;
  // Holds up to 10^38. The largest scale below is 20, and 10^20 times the largest count still
  // fits; 1e-46 would not.
  auto pow10 = [](int e) {
    u128 p = 1;
    while (e-- > 0) p *= 10;
    return p;
  };
  auto clamp = [](u128 v) {
    return v >= static_cast<u128>(kAlphaHuge) ? kAlphaHuge : static_cast<long long>(v);
  };
  const char* alphas[] = {"0.5",  "0.3",          "0.7",         "1",       "0.999999999999999999",
                          "1e-9", "0.4294967297", "0.4294967295", "1e-19",  "0.123456789",
                          "1e-20", "0.0000000001"};
  const long long xs[] = {1,           2,           3,          7,          1000,
                          2147483646,  2147483647,  2147483648, 4294967296, 123456789012LL};
  for (const char* text : alphas) {
    const Alpha a = alphaOf(std::string(text));
    const u128 d = pow10(a.scale);
    for (const long long x : xs) {
      const u128 p = static_cast<u128>(x) * d;
      const long long floorQ = clamp(p / a.num);
      // Tests the floor first, so a saturated quotient stays at kAlphaHuge when rounded up.
      const long long ceilQ = floorQ >= kAlphaHuge ? kAlphaHuge : clamp((p + a.num - 1) / a.num);
      EXPECT_EQ(alphaDivFloor(x, a), floorQ) << x << " / " << text;
      EXPECT_EQ(alphaDivCeil(x, a), ceilQ) << x << " / " << text;
      // The divisor 1 - alpha would be zero.
      if (static_cast<u128>(a.num) >= d) continue;  // alpha 1: no odds
      // alpha is num / 10^scale, so x * alpha / (1 - alpha) becomes x * num / (d - num), all in
      // integers. For 7 and 0.3 that is 21 / 7 = 3, exactly.
      const u128 odds = static_cast<u128>(x) * a.num, e = d - a.num;
      for (const long long sign : {1LL, -1LL}) {
        bool whole = false;
        const long long got = alphaOddsFloor(sign * x, a, &whole);
        const long long m = clamp(odds / e);
        const bool exact = odds % e == 0;
        // The floor of a negative quotient lies one below the negated floor unless the division is
        // exact: with 0.3, x = -7 gives -3, but x = -1 gives -1 from -3/7.
        EXPECT_EQ(got, sign > 0 ? m : exact ? -m : -m - 1) << sign * x << " / " << text;
        EXPECT_EQ(whole, exact) << sign * x << " / " << text;
      }
    }
  }
}
