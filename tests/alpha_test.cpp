// alpha held exactly: the bounds and counts that every driver and check derive from it.
#include "alpha.h"

#include "test_util.h"

// Each row gives n times alpha rounded up and rounded down, with alpha parsed from its text so
// that the decimal counts exactly as written. 3 x 0.1 is 0.3, hence 1 and 0, while 10 x 0.1 is
// whole and both roundings give 1.
TEST(Alpha, BoundsAreExactForTheDecimalWritten) {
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
    // With no rule named, the bound is the ceiling.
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
  // The quotient, 3e46, is beyond any 64-bit integer, so the result is kAlphaHuge.
  EXPECT_EQ(alphaDivFloor(3, alphaOf(std::string("1e-46"))), kAlphaHuge);
  EXPECT_EQ(alphaMinMembers(2, tenth), 11);  // 10 x 0.1 admits only 1
  EXPECT_EQ(alphaMinMembers(0, tenth), 0);
  EXPECT_TRUE(alpha_shareWithin(1, 10, tenth));
  // A tenth of 19 is 1.9, less than 2.
  EXPECT_FALSE(alpha_shareWithin(2, 19, tenth));
  EXPECT_TRUE(alpha_shareWithin(2, 20, tenth));
  bool whole = false;
  EXPECT_EQ(alphaOddsFloor(9, tenth, &whole), 1);  // 9 x 0.1 / 0.9
  EXPECT_TRUE(whole);
  // The floor goes down, not towards zero: -1 x 0.1 / 0.9 is about -0.11 and gives -1.
  EXPECT_EQ(alphaOddsFloor(-1, tenth, &whole), -1);
  EXPECT_FALSE(whole);
}
