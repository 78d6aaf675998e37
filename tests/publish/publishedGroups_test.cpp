/*
 * Checks how tuples become published groups and how these are judged against alpha and k.
 * published_check goes from a class of tuples to a verdict; the label tests take the steps one by
 * one, from published_labelClasses through published_release to published_judge. Groups count as
 * one when a reader of the table could not tell their cells apart, by code or by label. Most
 * expected counts are worked out by hand, and one test compares with a plain grouping in a map.
 */
#include "publishedGroups.h"

#include <map>
#include <random>

#include "alpha.h"
#include "output.h"
#include "test_util.h"

namespace {

// Builds a group from bare counts with no tuples behind it, so a test can state any mix of records
// and sensitive ones directly.
PublishedGroup coded(std::vector<AttrValue> cells, long long records, long long sensitive,
                     int firstRecord) {
  PublishedGroup g;
  g.cells = std::move(cells);
  g.records = records;
  g.sensitive = sensitive;
  g.firstRecord = firstRecord;
  g.distortion = static_cast<double>(records);  // one unit per record, to see the sums
  return g;
}

// Labels of two quasi-identifiers, each row {attribute, level, code, label}.
Labels labelsOf(const std::vector<std::tuple<int, int, int, std::string>>& rows) {
  Labels l;
  l.attributes = {"age", "sex", "s"};
  l.label.resize(3);
  // The key is {level, code}, the reverse of a cell, which is {value, level}: the row {0, 1, 2,
  // ">=80"} labels the cell {2, 1} of attribute 0.
  for (const auto& [a, level, code, text] : rows) l.label[a][{level, code}] = text;
  return l;
}

TEST(PublishedGroups, CellsWithEqualLabelsReleaseAsOneGroup) {
  // Coded groups in order of their first record: age cells at levels 1 and 2, sex raw.
  const std::vector<PublishedGroup> groups = {
      coded({{2, 1}, {0, 0}}, 5, 3, 0),  // age >=80 at level 1, Male
      coded({{1, 2}, {0, 0}}, 5, 3, 1),  // age >=80 at level 2, Male
      coded({{1, 2}, {1, 0}}, 4, 1, 2),  // age >=80 at level 2, Female
      coded({{0, 1}, {1, 1}}, 6, 2, 3),  // age 20-39, sex * at level 1
      coded({{0, 2}, {1, 0}}, 2, 0, 4),  // age 20-79 at level 2, Female
  };
  // In the third case the first two groups join on ">=80, Male", giving 5 + 5 records. The last
  // two join on "20-79, Female", giving 6 + 2 records and 2 + 0 sensitive, with 3 as the lower
  // first record. The group of 4 differs from both in one label and stays. In the last case the
  // age cell 1:2 has no label, so it is not matched with 2:1.
  const struct {
    const char* name;
    std::vector<std::tuple<int, int, int, std::string>> labels;
    std::vector<std::vector<int>> expected;  // per released group: records, sensitive, first
  } cases[] = {
      {"no repeats",
       {{0, 1, 2, ">=80"}, {0, 2, 1, "60+"}, {0, 1, 0, "20-39"}, {0, 2, 0, "20-79"},
        {1, 0, 0, "Male"}, {1, 0, 1, "Female"}, {1, 1, 1, "*"}},
       {{5, 3, 0}, {5, 3, 1}, {4, 1, 2}, {6, 2, 3}, {2, 0, 4}}},
      {"repeats on one chain",
       {{0, 1, 2, ">=80"}, {0, 2, 1, ">=80"}, {0, 1, 0, "20-39"}, {0, 2, 0, "20-79"},
        {1, 0, 0, "Male"}, {1, 0, 1, "Female"}, {1, 1, 1, "*"}},
       {{10, 6, 0}, {4, 1, 2}, {6, 2, 3}, {2, 0, 4}}},
      {"repeats on two attributes at once",
       {{0, 1, 2, ">=80"}, {0, 2, 1, ">=80"}, {0, 1, 0, "20-79"}, {0, 2, 0, "20-79"},
        {1, 0, 0, "Male"}, {1, 0, 1, "Female"}, {1, 1, 1, "Female"}},
       {{10, 6, 0}, {4, 1, 2}, {8, 2, 3}}},
      {"a cell without a label stands alone",
       {{0, 1, 2, ">=80"}, {1, 0, 0, "Male"}},
       {{5, 3, 0}, {5, 3, 1}, {4, 1, 2}, {6, 2, 3}, {2, 0, 4}}},
  };
  for (const auto& c : cases) {
    // The 2 is the number of quasi-identifiers; the third column of the labels is the sensitive
    // one and takes no part in the joining.
    const ReleaseLabels labels = published_labelClasses(labelsOf(c.labels), 2);
    const std::vector<PublishedGroup> released = published_release(groups, labels);
    ASSERT_EQ(released.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < released.size(); ++i) {
      EXPECT_EQ(released[i].records, c.expected[i][0]) << c.name << ", group " << i;
      EXPECT_EQ(released[i].sensitive, c.expected[i][1]) << c.name << ", group " << i;
      EXPECT_EQ(released[i].firstRecord, c.expected[i][2]) << c.name << ", group " << i;
      // Groups come in with a distortion of one per record, so this holds for a joined group if
      // the distortions are added up, and would fail if one part's value were kept.
      EXPECT_EQ(released[i].distortion, static_cast<double>(released[i].records)) << c.name;
    }
  }
  // Without labels the coded groups are the released ones.
  EXPECT_EQ(published_release(groups, ReleaseLabels()).size(), groups.size());
}

// Rounding up helps once per group: two groups of 5 may hold 3 + 3 sensitive records, but one
// group of 10 may hold 5. So judging the coded groups is not enough when their labels read the
// same.
TEST(PublishedGroups, TheUnionOfTwoPassingGroupsCanBreakTheCeilingBound) {
  Config c = makeConfig(5, 0.5, 10, 3);
  const std::vector<PublishedGroup> groups = {coded({{2, 1}, {0, 0}}, 5, 3, 0),
                                              coded({{1, 2}, {0, 0}}, 5, 3, 5)};
  PublishedVerdict apart = published_judge(groups, c, AlphaRule::kCeiling);
  EXPECT_EQ(apart.breachingGroups, 0);
  EXPECT_EQ(apart.aboveAlphaGroups, 2);  // 3 of 5 is above 0.5, within ceiling(2.5) = 3
  const ReleaseLabels labels =
      published_labelClasses(labelsOf({{0, 1, 2, ">=80"}, {0, 2, 1, ">=80"}, {1, 0, 0, "Male"}}), 2);
  const std::vector<PublishedGroup> released = published_release(groups, labels);
  PublishedVerdict joined = published_judge(released, c, AlphaRule::kCeiling);
  EXPECT_EQ(joined.groups, 1);
  EXPECT_EQ(joined.breachingGroups, 1);  // 6 of 10, above ceiling(10 x 0.5) = 5
  EXPECT_EQ(joined.overBoundGroups, 1);
  EXPECT_EQ(joined.smallGroups, 0);
  EXPECT_EQ(joined.aboveAlphaGroups, 0);  // a breaching group is not "as the bound allows"
  // The joined group carries the cells of its first part, 2:1 and not 1:2. The same cells print as
  // labels or, without any, as codes.
  EXPECT_EQ(published_rowText(labels, released[0].cells), ">=80,Male");
  EXPECT_EQ(published_rowText(ReleaseLabels(), released[0].cells), "2:1 0:0");
}

TEST(PublishedGroups, SharesAboveAlphaAreSaidUnderTheCeilingBoundOnly) {
  // The configuration announces 0 records while the groups hold 14, so the counts expected below
  // have to come from the groups.
  Config c = makeConfig(3, 0.5, 0, 3);
  const std::vector<PublishedGroup> groups = {
      coded({{0, 0}, {0, 0}}, 5, 3, 0),  // 0.6, within ceiling(2.5) = 3
      coded({{1, 0}, {0, 0}}, 4, 2, 5),  // 0.5: not above alpha
      coded({{2, 0}, {0, 0}}, 3, 2, 9),  // 0.6667, within ceiling(1.5) = 2
      coded({{3, 0}, {0, 0}}, 2, 1, 12), // too small: breaches, not counted above alpha
  };
  PublishedVerdict v = published_judge(groups, c, AlphaRule::kCeiling);
  EXPECT_EQ(v.smallGroups, 1);
  EXPECT_EQ(v.aboveAlphaGroups, 2);
  EXPECT_EQ(v.aboveAlphaRecords, 8);
  // The share quoted is the highest one, 2 of 3, and not that of the larger group with 3 of 5. The
  // 8 records are the 5 and the 3 of these two groups.
  EXPECT_EQ(published_aboveAlphaLine(v, c.alpha, AlphaRule::kCeiling),
            "2 of 4 groups (8 records) hold a sensitive share above alpha = 0.5, up to 0.6667 "
            "(2 of 3), as the ceiling bound allows; --strict-alpha publishes none above alpha.");
  PublishedVerdict strict = published_judge(groups, c, AlphaRule::kFloor);
  EXPECT_EQ(strict.overBoundGroups, 2);  // 3 of 5 and 2 of 3 exceed floor(n / 2)
  // Under the floor bound a group that passes has at most floor(n x alpha) sensitive records, so
  // its share cannot exceed alpha and there is nothing to say.
  EXPECT_EQ(published_aboveAlphaLine(strict, c.alpha, AlphaRule::kFloor), "");
}

// Takes the tuples by value and moves them into the class, so a caller with a large list can move
// it in, as the random test does.
EquivalenceClass classOf(std::vector<EquivalenceTuple> tuples) {
  EquivalenceClass c;
  for (auto& t : tuples) insertEqTupleIntoEqClass(c, std::move(t));
  return c;
}

TEST(PublishedGroups, PublishedGroupsJoinTuplesWithIdenticalCells) {
  Config c = makeConfig(3, 0.5, 7, 3);
  // Two suppressed tuples of 2 records each publish as one group of 4: acceptable.
  EquivalenceClass ok = classOf({makeTuple({{0, 2}, {0, 1}, {0, 0}}, {0, 1}, {0, 1}),
                                 makeTuple({{0, 2}, {0, 1}, {0, 0}}, {2, 3}, {0, 0}),
                                 makeTuple({{1, 1}, {0, 0}, {0, 0}}, {4, 5, 6}, {1, 0, 0})});
  // Alone, either pair would be below k = 3. Together they have 4 records with 1 sensitive, and
  // the third tuple has 3 with 1, within the bound of 2.
  PublishedVerdict r = published_check(ok, c);
  EXPECT_EQ(r.groups, 2);
  EXPECT_EQ(r.records, 7);
  EXPECT_EQ(r.breachingGroups, 0);

  // Same value, other level: a different published cell, so two groups of 2.
  EquivalenceClass bad = classOf({makeTuple({{0, 2}, {0, 1}, {0, 0}}, {0, 1}, {0, 0}),
                                  makeTuple({{0, 1}, {0, 1}, {0, 0}}, {2, 3}, {1, 1})});
  r = published_check(bad, c);
  EXPECT_EQ(r.groups, 2);
  EXPECT_EQ(r.breachingGroups, 2);
  EXPECT_EQ(r.breachingRecords, 4);
  EXPECT_FALSE(r.tableImpossible);  // 2 of 4 is within ceiling(4 * 0.5)
}

TEST(PublishedGroups, PublishedGroupsOfManyTuplesAreCountedAsByTheirCells) {
  // Many tuples over few distinct cells, so that groups collect several tuples each: the counts
  // must be those of grouping by the cells themselves.
  std::mt19937 rng(31);
  // Both ends are included. The numbers drawn may differ between standard libraries, which does no
  // harm because the expected counts are computed from the same draws.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 20; ++round) {
    Config c = makeConfig(pick(1, 6), 0.5, 0, 4);
    std::vector<EquivalenceTuple> tuples;
    std::map<std::vector<int>, std::pair<long long, long long>> expected;
    int next = 0;
    for (int t = 0, n = pick(0, 400); t < n; ++t) {
      // The first three cells have at most 8 x 3 x 6 = 144 combinations, so up to 400 tuples often
      // share one. The fourth is the sensitive column: it varies freely and must not split a
      // group, which is why the key below leaves it out.
      std::vector<AttrValue> values = {{pick(0, 3), pick(0, 1)}, {pick(0, 2), 0}, {pick(0, 1), pick(0, 2)},
                                       {pick(0, 9), 0}};
      std::vector<int> members, sens;
      for (int m = 0, size = pick(0, 4); m < size; ++m) {
        members.push_back(next++);
        sens.push_back(pick(0, 2) == 0);
      }
      // A tuple without members still goes into the class but publishes no row, so it must not
      // appear as a group in the expected counts.
      if (!members.empty()) {
        std::vector<int> key;
        for (int j = 0; j < 3; ++j) key.insert(key.end(), {values[j].value, values[j].genLevel});
        auto& g = expected[key];
        g.first += static_cast<long long>(members.size());
        for (int f : sens) g.second += f;
      }
      tuples.push_back(makeTuple(values, members, sens));
    }
    PublishedVerdict r = published_check(classOf(std::move(tuples)), c);
    long long breaching = 0, breachingRecords = 0;
    for (const auto& [key, g] : expected) {
      // The limit is taken from alphaBound, so this comparison tests the grouping and the
      // counting, not the bound itself.
      if (g.first < c.k || g.second > alphaBound(g.first, c.alpha)) {
        ++breaching;
        breachingRecords += g.first;
      }
    }
    EXPECT_EQ(r.groups, static_cast<long long>(expected.size())) << "round " << round;
    EXPECT_EQ(r.breachingGroups, breaching) << "round " << round;
    EXPECT_EQ(r.breachingRecords, breachingRecords) << "round " << round;
    EXPECT_EQ(r.records, next) << "round " << round;
  }
}

// The group has enough records for k = 2 but 3 sensitive ones where ceiling(4 x 0.5) = 2 are
// allowed. As it is the whole table, no merging could bring the share down, which is what
// tableImpossible reports.
TEST(PublishedGroups, TooManySensitiveRecordsInTheWholeTableIsReported) {
  Config c = makeConfig(2, 0.5, 4, 2);
  EquivalenceClass all = classOf({makeTuple({{0, 1}, {0, 0}}, {0, 1, 2, 3}, {1, 1, 1, 0})});
  PublishedVerdict r = published_check(all, c);
  EXPECT_EQ(r.breachingGroups, 1);
  EXPECT_TRUE(r.tableImpossible);
}

}  // namespace
