// The summaries behind the report page's charts: bins, distinct points and their status against
// the bound, and the bounded number of marks on a large table.
#include "svgChart.h"

#include "test_util.h"

namespace {

// The search resumes one character past each match, so overlapping occurrences count too. The
// tests pass an opening such as "<rect", without the closing bracket, so a mark matches whatever
// attributes follow it.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(SvgChart, EscapesTextForHtml) {
  EXPECT_EQ(htmlEscape("<a & 'b'>\"c\""), "&lt;a &amp; &#39;b&#39;&gt;&quot;c&quot;");
  // Only markup characters change: asterisks and the bytes of a non-ASCII letter pass through as
  // they are.
  EXPECT_EQ(htmlEscape("20**, é"), "20**, é");
}

// The bars run over every integer from the smaller of k and the least size to the larger of k and
// the greatest, empty ones included. Sizes 5, 3, 3, 6 with k = 2 give bars 2 to 6 holding 0, 2, 0,
// 1, 1 groups.
TEST(SvgChart, SizeBinsOnePerSizeWhenTheRangeIsNarrow) {
  struct Case {
    const char* name;
    std::vector<long long> sizes;
    long long k;
    std::vector<long long> lo, groups;
  } cases[] = {
      {"k below the smallest", {5, 3, 3, 6}, 2, {2, 3, 4, 5, 6}, {0, 2, 0, 1, 1}},
      {"groups below k", {1, 2, 2, 4}, 3, {1, 2, 3, 4}, {1, 2, 0, 1}},
      {"k above the largest", {2, 2}, 4, {2, 3, 4}, {2, 0, 0}},
  };
  for (const Case& c : cases) {
    // Starts at the opposite of the expected answer, so the check passes only if the call really
    // writes the flag.
    bool log = true;
    std::vector<SizeBin> bins = chart_sizeBins(c.sizes, c.k, &log);
    EXPECT_FALSE(log) << c.name;
    // Must stop the test on a mismatch, because the loop below indexes the expected arrays by the
    // bar number.
    ASSERT_EQ(bins.size(), c.lo.size()) << c.name;
    for (size_t i = 0; i < bins.size(); ++i) {
      EXPECT_EQ(bins[i].lo, c.lo[i]) << c.name << " bar " << i;
      EXPECT_EQ(bins[i].hi, c.lo[i]) << c.name << " bar " << i;
      EXPECT_EQ(bins[i].groups, c.groups[i]) << c.name << " bar " << i;
    }
  }
  // No sizes give no bars, even with a k, and the flag pointer may be null.
  EXPECT_TRUE(chart_sizeBins({}, 5, nullptr).empty());
}

TEST(SvgChart, SizeBinsGrowOnAWideRangeAndKBeginsABar) {
  std::vector<long long> sizes;
  // Integer steps of about a quarter give 3, 4, 6, 8, 11 and so on; the + 1 keeps small values
  // growing.
  for (long long n = 3; n <= 20000; n = n * 5 / 4 + 1) sizes.push_back(n);
  // 3 is the least size, while 50 and 777 fall between generated sizes (47 and 59, 709 and 887),
  // so a bar has to begin at k even where no group has that size.
  for (long long k : {3LL, 50LL, 777LL}) {
    bool log = false;
    std::vector<SizeBin> bins = chart_sizeBins(sizes, k, &log);
    EXPECT_TRUE(log);
    EXPECT_LE(bins.size(), 32u);
    EXPECT_EQ(bins.front().lo, 3);
    EXPECT_EQ(bins.back().hi, sizes.back());
    long long total = 0;
    bool kBegins = false;
    for (size_t i = 0; i < bins.size(); ++i) {
      EXPECT_LE(bins[i].lo, bins[i].hi);
      if (i > 0) {
        // Together with the checks on the first and last bar, this makes the bars cover the range
        // without gap or overlap.
        EXPECT_EQ(bins[i].lo, bins[i - 1].hi + 1);
      }
      kBegins = kBegins || bins[i].lo == k;
      // Adds the bar's own count, then the inner loop takes one off for each size inside its
      // limits, so matching counts leave zero.
      total += bins[i].groups;
      for (long long n : sizes)
        if (n >= bins[i].lo && n <= bins[i].hi) --total;
    }
    EXPECT_TRUE(kBegins) << k;
    EXPECT_EQ(total, 0) << "every size counted in its own bar, k = " << k;
  }
}

// With alpha 0.5 the rules part at odd n: for n = 5 the bound is 2.5, so s = 3 is at the ceiling 3
// but above the floor 2.
TEST(SvgChart, SharePointsAreJudgedByTheBoundOfTheRule) {
  const std::vector<std::pair<long long, long long>> groups = {
      {2, 1}, {5, 3}, {2, 1}, {2, 0}, {4, 2}, {10, 6}};
  struct Case {
    AlphaRule rule;
    std::vector<ShareStatus> status;  // in order of n, then s
  } cases[] = {
      // (2,0) (2,1) (4,2) (5,3) (10,6) against ceiling 1 1 2 3 5 and floor 1 1 2 2 5.
      {AlphaRule::kCeiling,
       {ShareStatus::kBelow, ShareStatus::kAtBound, ShareStatus::kAtBound, ShareStatus::kAtBound,
        ShareStatus::kAbove}},
      {AlphaRule::kFloor,
       {ShareStatus::kBelow, ShareStatus::kAtBound, ShareStatus::kAtBound, ShareStatus::kAbove,
        ShareStatus::kAbove}},
  };
  for (const Case& c : cases) {
    std::vector<SharePoint> p = chart_sharePoints(groups, alphaOf("0.5"), c.rule);
    // Six groups become five points, since the pair (2, 1) occurs twice; it sorts after (2, 0) and
    // carries a count of 2.
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[1].n, 2);
    EXPECT_EQ(p[1].s, 1);
    EXPECT_EQ(p[1].groups, 2);
    for (size_t i = 0; i < p.size(); ++i)
      EXPECT_EQ(p[i].status, c.status[i]) << alpha_ruleName(c.rule) << " point " << i;
  }
}

TEST(SvgChart, LargeTablesDrawAFewThousandMarksAtMost) {
  // 40,000 groups with about 20,000 distinct (n, s) pairs.
  std::vector<std::pair<long long, long long>> groups;
  std::vector<long long> sizes;
  for (long long i = 0; i < 40000; ++i) {
    // 7919 shares no factor with 4000, so n takes each value from 5 to 4004 ten times. The
    // products for s pass the 32-bit range, hence the long long index.
    long long n = 5 + (i * 7919) % 4000;
    groups.push_back({n, (i * 104729) % (n / 2 + 1)});
    sizes.push_back(n);
  }
  std::string share = chart_sensitiveShare("s", groups, alphaOf("0.5"), AlphaRule::kCeiling);
  std::string hist = chart_groupSizes("h", sizes, 5);
  size_t marks = count(share, "<rect") + count(share, "<circle") + count(share, "<path") +
                 count(hist, "<rect") + count(hist, "<line");
  EXPECT_LE(marks, 2000u);
  EXPECT_GT(count(share, "<rect"), 100u);  // drawn as a grid of cells
  EXPECT_LT(share.size() + hist.size(), 400000u);
}

TEST(SvgChart, CompareTellsRepairedFromUnrepairedResults) {
  CompareCsvRow plain{"top-down", true, 64582.4167, false, 0, 0.09, "passed", ""};
  CompareCsvRow repaired{"random", true, 28410.4167, true, 38700.5, 9.0, "passed", ""};
  CompareCsvRow none{"full-space", false, 0, false, 0, 120, "-", "stopped at the time limit"};
  std::string without = chart_compare("c", {plain, none});
  EXPECT_EQ(without.find("before repair"), std::string::npos);
  // The row without a result adds no circle.
  EXPECT_EQ(count(without, "<circle"), 1u + 2u);  // one driver, two legend marks
  std::string with = chart_compare("c", {plain, repaired, none});
  EXPECT_NE(with.find("random before repair: distortion 28410.4167"), std::string::npos);
  EXPECT_NE(with.find("random after repair: distortion 38700.5000, check passed"),
            std::string::npos);
  EXPECT_NE(with.find("after repair (--repair), passed check"), std::string::npos);
}

TEST(SvgChart, ComparePlotsWallClockTimeWhereEveryRowHasIt) {
  // On 15 threads the hierarchical driver spends 6.9 s of processor time in 1.2 s.
  CompareCsvRow a{"hierarchical", true, 40620.5, false, 0, 6.9, "-", "", true, 1.2};
  CompareCsvRow b{"top-down", true, 64582.4167, false, 0, 0.02, "passed", "", true, 0.03};
  std::string wall = chart_compare("c", {a, b});
  EXPECT_NE(wall.find("wall-clock time, seconds"), std::string::npos);
  EXPECT_NE(wall.find("hierarchical: distortion 40620.5000, 1.20 s wall"), std::string::npos);
  // The row lacking the time now comes first, and the other still holds its 1.2 s, yet its label
  // must switch to 6.90 s so that both share one axis.
  b.hasWall = false;  // a row without it, wherever it stands: processor time for all
  std::string user = chart_compare("c", {b, a});
  EXPECT_NE(user.find("user (processor) time, seconds"), std::string::npos);
  EXPECT_NE(user.find("hierarchical: distortion 40620.5000, 6.90 s user"), std::string::npos);
}

}  // namespace
