#include "report.h"

#include <map>
#include <random>

#include "alpha.h"
#include "test_util.h"

namespace {

TEST(Report, TimeBlockGoesToBothStreamsInItsFormats) {
  FILE* log = tmpfile();
  ResourceSnapshot start{1, 900000, 0, 0}, end{3, 150000, 0, 250000};
  testing::internal::CaptureStdout();
  report_printTimes(log, start, end);
  std::string out = testing::internal::GetCapturedStdout();
  // (3 - 1) + (150000 - 900000) * 1e-6 = 1.25 exactly.
  EXPECT_EQ(out, "User time : 1.250000 seconds\nSystem time : 0.250000 seconds\n\n");
  rewind(log);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, log);
  EXPECT_EQ(std::string(buf, n),
            "Execution Time\n--------------\nUser time : 1.250000 seconds\n"
            "System time : 0.250000 seconds\n\n");
  fclose(log);
}

EquivalenceClass classOf(std::vector<EquivalenceTuple> tuples) {
  EquivalenceClass c;
  for (auto& t : tuples) insertEqTupleIntoEqClass(c, std::move(t));
  return c;
}

TEST(Report, PublishedGroupsJoinTuplesWithIdenticalCells) {
  Config c = makeConfig(3, 0.5, 7, 3);
  // Two suppressed tuples of 2 records each publish as one group of 4: acceptable.
  EquivalenceClass ok = classOf({makeTuple({{0, 2}, {0, 1}, {0, 0}}, {0, 1}, {0, 1}),
                                 makeTuple({{0, 2}, {0, 1}, {0, 0}}, {2, 3}, {0, 0}),
                                 makeTuple({{1, 1}, {0, 0}, {0, 0}}, {4, 5, 6}, {1, 0, 0})});
  PublishedCheck r = report_checkPublished(ok, c);
  EXPECT_EQ(r.groups, 2);
  EXPECT_EQ(r.records, 7);
  EXPECT_EQ(r.breachingGroups, 0);

  // Same value, other level: a different published cell, so two groups of 2.
  EquivalenceClass bad = classOf({makeTuple({{0, 2}, {0, 1}, {0, 0}}, {0, 1}, {0, 0}),
                                  makeTuple({{0, 1}, {0, 1}, {0, 0}}, {2, 3}, {1, 1})});
  r = report_checkPublished(bad, c);
  EXPECT_EQ(r.groups, 2);
  EXPECT_EQ(r.breachingGroups, 2);
  EXPECT_EQ(r.breachingRecords, 4);
  EXPECT_FALSE(r.tableImpossible);  // 2 of 4 is within ceiling(4 * 0.5)
}

TEST(Report, PublishedGroupsOfManyTuplesAreCountedAsByTheirCells) {
  // Many tuples over few distinct cells, so that groups collect several tuples each: the counts
  // must be those of grouping by the cells themselves.
  std::mt19937 rng(31);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 20; ++round) {
    Config c = makeConfig(pick(1, 6), 0.5, 0, 4);
    std::vector<EquivalenceTuple> tuples;
    std::map<std::vector<int>, std::pair<long long, long long>> expected;
    int next = 0;
    for (int t = 0, n = pick(0, 400); t < n; ++t) {
      std::vector<AttrValue> values = {{pick(0, 3), pick(0, 1)}, {pick(0, 2), 0}, {pick(0, 1), pick(0, 2)},
                                       {pick(0, 9), 0}};
      std::vector<int> members, sens;
      for (int m = 0, size = pick(0, 4); m < size; ++m) {
        members.push_back(next++);
        sens.push_back(pick(0, 2) == 0);
      }
      if (!members.empty()) {
        std::vector<int> key;
        for (int j = 0; j < 3; ++j) key.insert(key.end(), {values[j].value, values[j].genLevel});
        auto& g = expected[key];
        g.first += static_cast<long long>(members.size());
        for (int f : sens) g.second += f;
      }
      tuples.push_back(makeTuple(values, members, sens));
    }
    PublishedCheck r = report_checkPublished(classOf(std::move(tuples)), c);
    long long breaching = 0, breachingRecords = 0;
    for (const auto& [key, g] : expected) {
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

TEST(Report, TooManySensitiveRecordsInTheWholeTableIsReported) {
  Config c = makeConfig(2, 0.5, 4, 2);
  EquivalenceClass all = classOf({makeTuple({{0, 1}, {0, 0}}, {0, 1, 2, 3}, {1, 1, 1, 0})});
  PublishedCheck r = report_checkPublished(all, c);
  EXPECT_EQ(r.breachingGroups, 1);
  EXPECT_TRUE(r.tableImpossible);
}

}  // namespace
