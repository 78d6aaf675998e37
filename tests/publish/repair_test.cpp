// The repair of a driver's result: merges that can be followed by hand, and a property over random
// tables run through the built tool with every driver and both bounds.
#include "repair.h"

#include <unistd.h>

#include <filesystem>
#include <random>

#include "compare.h"
#include "generalization.h"
#include "output.h"
#include "report.h"
#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// Attribute 0: codes 0..3, pairs {0,1} {2,3} at level 1, the root at level 2.
// Attribute 1: codes 0 and 1 under the root at level 1. Attribute 2 is sensitive.
const char* const kHierarchy =
    "3 2 1\n8\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n1 0 0 1 0\n"
    "1 0 1 1 0\n";

struct Group {
  AttrValue a0, a1;
  std::vector<int> members;
  std::vector<int> sens;
};

struct Case {
  Config config;
  GeneralizedAllTable table;
  EquivalenceClass result;
};

Case makeCase(int k, const char* alpha, const std::vector<Group>& groups) {
  Case c;
  int records = 0;
  for (const Group& g : groups) records += static_cast<int>(g.members.size());
  c.config = makeConfig(k, alpha, records, 3);
  c.table = makeTable(c.config, kHierarchy);
  for (const Group& g : groups)
    insertEqTupleIntoEqClass(c.result, makeTuple({g.a0, g.a1, {0, 0}}, g.members, g.sens));
  return c;
}

// The published groups after the repair: "v0:l0 v1:l1 -> members" per tuple, in class order.
std::vector<std::string> cellsOf(const EquivalenceClass& e) {
  std::vector<std::string> out;
  for (const auto& t : e.tuples) {
    std::string s = std::to_string(t->values[0].value) + ":" + std::to_string(t->values[0].genLevel) +
                    " " + std::to_string(t->values[1].value) + ":" +
                    std::to_string(t->values[1].genLevel) + " ->";
    for (int m : t->members) s += " " + std::to_string(m);
    out.push_back(s);
  }
  return out;
}

// Each record's quasi-identifier cells, by record number.
std::vector<std::vector<AttrValue>> cellsByRecord(const EquivalenceClass& e) {
  std::vector<std::vector<AttrValue>> cells;
  for (const auto& t : e.tuples)
    for (int m : t->members) {
      if (m >= static_cast<int>(cells.size())) cells.resize(m + 1);
      cells[m] = {t->values[0], t->values[1]};
    }
  return cells;
}

// Every repaired cell is the driver's cell raised zero or more levels.
void expectRaisedFrom(const std::vector<std::vector<AttrValue>>& driver,
                      const std::vector<std::vector<AttrValue>>& repaired,
                      const GeneralizedAllTable& table, const std::string& name) {
  ASSERT_EQ(driver.size(), repaired.size()) << name;
  for (size_t m = 0; m < driver.size(); ++m)
    for (size_t a = 0; a < driver[m].size(); ++a) {
      AttrValue cell = driver[m][a];
      const AttrValue want = repaired[m][a];
      while (cell.genLevel < want.genLevel)
        generalizeDimension(cell, table.attrs[a].levels[cell.genLevel]);
      EXPECT_TRUE(cell.value == want.value && cell.genLevel == want.genLevel)
          << name << ": record " << m << ", attribute " << a << ": " << want.value << ":"
          << want.genLevel << " is not " << driver[m][a].value << ":" << driver[m][a].genLevel
          << " raised";
    }
}

TEST(Repair, MergesThatCanBeFollowedByHand) {
  struct Expect {
    const char* name;
    int k;
    const char* alpha;
    AlphaRule rule;
    std::vector<Group> groups;
    long long breaching, merges;
    double distortion;
    std::vector<std::string> after;
  } cases[] = {
      {"a group below k joins its cheapest partner: raising the pair 0-1 costs 3 x 1/2",
       2, "1", AlphaRule::kCeiling,
       {{{0, 0}, {0, 0}, {0, 1}, {0, 0}}, {{1, 0}, {0, 0}, {2}, {0}}, {{2, 0}, {1, 0}, {3, 4}, {0, 0}}},
       1, 1, 1.5,
       {"0:1 0:0 -> 0 1", "0:1 0:0 -> 2", "2:0 1:0 -> 3 4"}},
      {"a group above the bound takes the partner that fixes it at the least cost",
       2, "0.5", AlphaRule::kCeiling,
       {{{0, 0}, {0, 0}, {0, 1}, {1, 1}}, {{1, 0}, {0, 0}, {2, 3}, {0, 0}},
        {{2, 0}, {0, 0}, {4, 5}, {0, 0}}},
       1, 1, 2.0,
       {"0:1 0:0 -> 0 1", "0:1 0:0 -> 2 3", "2:0 0:0 -> 4 5"}},
      {"a chain: a merge that fixes nothing, then the cheapest that fixes, then the last",
       3, "1", AlphaRule::kCeiling,
       {{{0, 0}, {0, 0}, {0}, {0}}, {{1, 0}, {0, 0}, {1}, {0}}, {{2, 0}, {0, 0}, {2}, {0}},
        {{3, 0}, {0, 0}, {3}, {0}}},
       4, 3, 4.0,
       {"0:2 0:0 -> 0", "0:2 0:0 -> 1", "0:2 0:0 -> 2", "0:2 0:0 -> 3"}},
      {"two breaching groups fix each other in one merge",
       2, "0.5", AlphaRule::kCeiling,
       {{{0, 0}, {0, 0}, {0, 1}, {1, 1}}, {{1, 0}, {0, 0}, {2}, {0}}, {{2, 0}, {1, 0}, {3, 4}, {0, 0}}},
       2, 1, 1.5,
       {"0:1 0:0 -> 0 1", "0:1 0:0 -> 2", "2:0 1:0 -> 3 4"}},
      {"a merge that lands on a third group's cells joins it",
       2, "0.5", AlphaRule::kCeiling,
       {{{0, 0}, {0, 0}, {0}, {1}}, {{1, 0}, {0, 0}, {1}, {0}}, {{0, 1}, {0, 0}, {2, 3, 4}, {1, 0, 1}},
        {{2, 0}, {1, 0}, {5, 6}, {0, 0}}},
       2, 1, 2.5,
       {"0:1 0:0 -> 0", "0:1 0:0 -> 1", "0:1 0:0 -> 2 3 4", "2:0 1:0 -> 5 6"}},
      {"ties: the earlier partner, where raising either pair member costs 2 x 1/2",
       2, "1", AlphaRule::kCeiling,
       {{{0, 1}, {0, 0}, {0}, {0}}, {{0, 0}, {0, 0}, {1, 2}, {0, 0}}, {{1, 0}, {0, 0}, {3, 4}, {0, 0}}},
       1, 1, 1.5,
       {"0:1 0:0 -> 0", "0:1 0:0 -> 1 2", "1:0 0:0 -> 3 4"}},
      {"the floor bound: 2 sensitive of 3 is above 0.5, so the cheaper pair 0-1 does not fix it",
       2, "0.5", AlphaRule::kFloor,
       {{{0, 0}, {0, 0}, {0, 1}, {1, 0}}, {{1, 0}, {0, 0}, {2}, {1}}, {{2, 0}, {0, 0}, {3, 4}, {0, 0}}},
       1, 1, 3.0,
       {"0:0 0:0 -> 0 1", "0:2 0:0 -> 2", "0:2 0:0 -> 3 4"}},
  };
  for (const Expect& e : cases) {
    Case c = makeCase(e.k, e.alpha, e.groups);
    const std::vector<std::vector<AttrValue>> before = cellsByRecord(c.result);
    RepairResult r = repair_run(c.result, c.config, c.table, e.rule);
    expectRaisedFrom(before, cellsByRecord(c.result), c.table, e.name);
    EXPECT_EQ(r.breachingGroups, e.breaching) << e.name;
    EXPECT_EQ(r.merges, e.merges) << e.name;
    EXPECT_TRUE(r.repaired) << e.name;
    EXPECT_DOUBLE_EQ(r.distortion, e.distortion) << e.name;
    EXPECT_EQ(cellsOf(c.result), e.after) << e.name;
    EXPECT_EQ(published_check(c.result, c.config, e.rule).breachingGroups, 0) << e.name;
  }
}

// The labelled case: an age hierarchy whose top bracket ">=80" stands at levels 1, 2 and 3 (as
// import codes it), and sex under "*". Records published at those levels read the same.
const char* const kLabelledHierarchy =
    "5\n2\n1\n12\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 1\n"
    "0 2 0 3 0\n0 2 1 3 1\n0 3 0 4 0\n0 3 1 4 0\n1 0 0 1 0\n1 0 1 1 0\n";
const char* const kLabelledLabels =
    "attribute,level,code,label\nage,0,0,20\nage,0,1,30\nage,0,2,80\nage,0,3,85\n"
    "age,1,0,20-39\nage,1,1,>=80\nage,2,0,20-79\nage,2,1,>=80\nage,3,0,<80\nage,3,1,>=80\n"
    "age,4,0,*\nsex,0,0,F\nsex,0,1,M\nsex,1,0,*\ndisease,0,0,flu\ndisease,0,1,hiv\n";

TEST(Repair, JudgesAndJoinsGroupsByTheirLabels) {
  const Labels labels = parseLabels("labels.csv", kLabelledLabels, 3);
  const ReleaseLabels release = published_labelClasses(labels, 2);
  struct Tuple {
    AttrValue age, sex;
    std::vector<int> members, sens;
  };
  // Returns the tuples after the repair; *r is the repair's result and `coded` the groups that
  // break (alpha, k) by their codes alone, before it.
  long long coded = -1;
  auto run = [&](int k, const std::vector<Tuple>& tuples, RepairResult* r) {
    int records = 0;
    for (const Tuple& t : tuples) records += static_cast<int>(t.members.size());
    Config c = makeConfig(k, "0.5", records, 3);
    GeneralizedAllTable table = makeTable(c, kLabelledHierarchy);
    EquivalenceClass e;
    for (const Tuple& t : tuples)
      insertEqTupleIntoEqClass(e, makeTuple({t.age, t.sex, {0, 0}}, t.members, t.sens));
    coded = published_check(e, c).breachingGroups;
    *r = repair_run(e, c, table, AlphaRule::kCeiling, release);
    EXPECT_EQ(published_check(e, c, AlphaRule::kCeiling, release).breachingGroups, 0);
    return cellsOf(e);
  };
  RepairResult r;
  // 3 of 5 at level 1 and 3 of 5 at level 2 are one released group of 10 with 6 sensitive, above
  // ceiling(10 x 0.5) = 5: it merges with the under-80 group, whose lifting is the root.
  EXPECT_EQ(run(5,
                {{{1, 1}, {0, 1}, {0, 1, 2, 3, 4}, {0, 1, 1, 1, 0}},
                 {{1, 2}, {0, 1}, {5, 6, 7, 8, 9}, {1, 1, 0, 1, 0}},
                 {{0, 3}, {0, 1}, {10, 11, 12, 13, 14}, {0, 0, 0, 0, 0}}},
                &r),
            (std::vector<std::string>{"0:4 0:1 -> 0 1 2 3 4", "0:4 0:1 -> 5 6 7 8 9",
                                      "0:4 0:1 -> 10 11 12 13 14"}));
  EXPECT_EQ(coded, 0);
  EXPECT_EQ(r.groups, 2);
  EXPECT_EQ(r.breachingGroups, 1);
  EXPECT_EQ(r.merges, 1);
  EXPECT_TRUE(r.repaired);
  // Raw 80 and 85 lift to ">=80" at level 1, which reads as the group at level 2: it joins, its
  // tuple keeping its own cells, and the three make one group of 7.
  EXPECT_EQ(run(5,
                {{{2, 0}, {0, 0}, {0, 1}, {0, 1}},
                 {{3, 0}, {0, 0}, {2, 3}, {0, 0}},
                 {{1, 2}, {0, 0}, {4, 5, 6}, {1, 0, 0}}},
                &r),
            (std::vector<std::string>{"1:1 0:0 -> 0 1", "1:1 0:0 -> 2 3", "1:2 0:0 -> 4 5 6"}));
  EXPECT_EQ(r.merges, 1);
  EXPECT_TRUE(r.repaired);
}

TEST(Repair, NothingBreaksNothingMoves) {
  Case c = makeCase(2, "0.5", {{{0, 0}, {0, 0}, {0, 1}, {0, 1}}, {{2, 1}, {1, 0}, {2, 3}, {0, 0}}});
  RepairResult r = repair_run(c.result, c.config, c.table, AlphaRule::kCeiling);
  EXPECT_EQ(r.groups, 2);
  EXPECT_EQ(r.breachingGroups, 0);
  EXPECT_EQ(r.merges, 0);
  EXPECT_TRUE(r.repaired);
  EXPECT_EQ(cellsOf(c.result), (std::vector<std::string>{"0:0 0:0 -> 0 1", "2:1 1:0 -> 2 3"}));
}

TEST(Repair, StopsWhenEvenOneGroupBreaksTheBound) {
  // 3 sensitive of 4 breaks alpha 0.5 as one group: the repair merges all and reports failure.
  Case c = makeCase(2, "0.5", {{{0, 0}, {0, 0}, {0, 1}, {1, 1}}, {{3, 0}, {1, 0}, {2, 3}, {1, 0}}});
  const std::vector<std::vector<AttrValue>> before = cellsByRecord(c.result);
  RepairResult r = repair_run(c.result, c.config, c.table, AlphaRule::kCeiling);
  expectRaisedFrom(before, cellsByRecord(c.result), c.table, "one group");
  EXPECT_FALSE(r.repaired);
  EXPECT_EQ(r.merges, 1);
  EXPECT_EQ(cellsOf(c.result), (std::vector<std::string>{"0:2 0:1 -> 0 1", "0:2 0:1 -> 2 3"}));
}

TEST(Repair, ChoosesAsALiteralRepairOnRandomResults) {
  // Random driver results over the two attributes (cells at every level, repeated cells, groups
  // whose merge lands on a third one), repaired and compared with the rules done literally: the
  // breaching group with the fewest records (then the earliest) merges with the partner whose
  // merge fixes it at the least added loss (then the earliest), else the one that adds least; a
  // merge whose cells equal a third group's takes that group in. Losses are whole multiples of
  // one level of attribute 0 (levels 0-2) and attribute 1 (levels 0-1): weights 1 and 2.
  const AttrValue cellsOf0[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {0, 2}};
  const AttrValue cellsOf1[] = {{0, 0}, {1, 0}, {0, 1}};
  struct Ref {
    std::vector<AttrValue> cells;
    long long records = 0, sensitive = 0;
    int order = 0;
    std::vector<int> members;
  };
  for (unsigned seed = 1; seed <= 300; ++seed) {
    std::mt19937 rng(seed);
    const int k = 2 + static_cast<int>(rng() % 3);
    const char* alpha = seed % 3 == 0 ? "0.5" : seed % 3 == 1 ? "0.34" : "1";
    const AlphaRule rule = seed % 2 ? AlphaRule::kCeiling : AlphaRule::kFloor;
    std::vector<Group> groups;
    int record = 0;
    const int tuples = 2 + static_cast<int>(rng() % 12);
    for (int t = 0; t < tuples; ++t) {
      Group g{cellsOf0[rng() % 7], cellsOf1[rng() % 3], {}, {}};
      const int members = 1 + static_cast<int>(rng() % 4);
      for (int m = 0; m < members; ++m) {
        g.members.push_back(record++);
        g.sens.push_back(rng() % 3 == 0);
      }
      groups.push_back(g);
    }
    std::shuffle(groups.begin(), groups.end(), rng);
    Case c = makeCase(k, alpha, groups);

    // The literal repair.
    auto loss = [](const std::vector<AttrValue>& cells) {
      return cells[0].genLevel * 1LL + cells[1].genLevel * 2LL;
    };
    auto breaks = [&](long long n, long long s) {
      return n < k || s > alphaBound(n, c.config.alpha, rule);
    };
    std::vector<Ref> ref;
    for (const Group& g : groups) {
      const std::vector<AttrValue> cells = {g.a0, g.a1};
      const int first = *std::min_element(g.members.begin(), g.members.end());
      auto same = std::find_if(ref.begin(), ref.end(), [&](const Ref& r) { return r.cells == cells; });
      if (same == ref.end()) {
        ref.push_back({cells, 0, 0, first, {}});
        same = ref.end() - 1;
      }
      same->members.insert(same->members.end(), g.members.begin(), g.members.end());
      same->records += static_cast<long long>(g.members.size());
      same->sensitive += std::count(g.sens.begin(), g.sens.end(), 1);
      same->order = std::min(same->order, first);
    }
    long long merges = 0;
    for (;;) {
      int a = -1;
      for (int g = 0; g < static_cast<int>(ref.size()); ++g)
        if (breaks(ref[g].records, ref[g].sensitive) &&
            (a < 0 || std::tie(ref[g].records, ref[g].order) < std::tie(ref[a].records, ref[a].order)))
          a = g;
      if (a < 0 || ref.size() < 2) break;
      int best = -1, cheapest = -1;
      long long bestAdded = 0, cheapestAdded = 0;
      std::vector<std::vector<AttrValue>> lifted(ref.size());
      for (int b = 0; b < static_cast<int>(ref.size()); ++b) {
        if (b == a) continue;
        lifted[b] = {generalizeTwoDimension(c.table.attrs[0], ref[a].cells[0], ref[b].cells[0]),
                     generalizeTwoDimension(c.table.attrs[1], ref[a].cells[1], ref[b].cells[1])};
        const long long added = (ref[a].records + ref[b].records) * loss(lifted[b]) -
                                ref[a].records * loss(ref[a].cells) - ref[b].records * loss(ref[b].cells);
        long long n = ref[a].records + ref[b].records, s = ref[a].sensitive + ref[b].sensitive;
        for (int t = 0; t < static_cast<int>(ref.size()); ++t)
          if (t != a && t != b && ref[t].cells == lifted[b]) {
            n += ref[t].records;
            s += ref[t].sensitive;
          }
        auto earlier = [&](int x, long long xAdded) {
          return x < 0 || added < xAdded || (added == xAdded && ref[b].order < ref[x].order);
        };
        if (earlier(cheapest, cheapestAdded)) {
          cheapest = b;
          cheapestAdded = added;
        }
        if (!breaks(n, s) && earlier(best, bestAdded)) {
          best = b;
          bestAdded = added;
        }
      }
      const int b = best >= 0 ? best : cheapest;
      Ref joined{lifted[b], 0, 0, INT_MAX, {}};
      std::vector<Ref> next;
      for (int g = 0; g < static_cast<int>(ref.size()); ++g) {
        if (g == a || g == b || ref[g].cells == lifted[b]) {
          joined.records += ref[g].records;
          joined.sensitive += ref[g].sensitive;
          joined.order = std::min(joined.order, ref[g].order);
          joined.members.insert(joined.members.end(), ref[g].members.begin(), ref[g].members.end());
        } else {
          next.push_back(ref[g]);
        }
      }
      next.push_back(joined);
      ref = next;
      ++merges;
    }

    RepairResult r = repair_run(c.result, c.config, c.table, rule);
    EXPECT_EQ(r.merges, merges) << "seed " << seed;
    // Every record has the cells of the reference group that holds it.
    std::vector<std::vector<AttrValue>> want(record);
    for (const Ref& g : ref)
      for (int m : g.members) want[m] = g.cells;
    EXPECT_EQ(cellsByRecord(c.result), want) << "seed " << seed;
  }
}

// ---------------------------------------------------------------------------------------------
// Through the built tool, on random tables

class RepairRuns : public ToolDir {};

// Every repaired table passes check wherever the table as a whole satisfies the bound and holds k
// records; a driver may still end without any result (exit 1), never with exit 3.
TEST_F(RepairRuns, EveryDriverPublishesWhereTheWholeTableCould) {
  std::mt19937 rng(1225);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* alphas[] = {"0.25", "0.3", "0.5", "1"};
  const char* drivers[] = {"top-down", "progressive", "hierarchical", "random", "full-space"};
  int published = 0;
  for (int round = 0; round < 12; ++round) {
    const int k = pick(1, 4), n = pick(k, 24);
    const char* alpha = alphas[round % 4];
    std::string records;
    int sensitive = 0;
    for (int r = 0; r < n; ++r) {
      const int s = pick(0, 9) < 3;
      sensitive += s;
      records += std::to_string(pick(0, 3)) + " " + std::to_string(pick(0, 1)) + " " +
                 std::to_string(s) + "\n";
    }
    fs::path dir = tmp / ("t" + std::to_string(round));
    fs::create_directories(dir);
    auto write = [&](const char* name, const std::string& t) { writeFile(dir / name, t); };
    write("conf.txt", std::to_string(k) + "\n" + std::to_string(n) +
                          "\n3\nrecords.txt\ndomain.txt\nhierarchy.txt\noutput.txt\n" + alpha +
                          "\n1\n2\n");
    write("records.txt", records);
    write("domain.txt", "4 2 2\n");
    write("hierarchy.txt", kHierarchy);
    const Alpha a = alphaOf(std::string(alpha));
    for (bool strict : {false, true}) {
      const AlphaRule rule = strict ? AlphaRule::kFloor : AlphaRule::kCeiling;
      if (sensitive > alphaBound(n, a, rule)) continue;
      for (const char* driver : drivers) {
        std::vector<std::string> args = {"--algorithm", driver, "--repair", "--write-output"};
        if (strict) args.push_back("--strict-alpha");
        const std::string what = std::string(driver) + (strict ? " strict" : "") + " round " +
                                 std::to_string(round);
        ChildRun r = tool(dir, args);
        ASSERT_TRUE(r.status == 0 || r.status == 1) << what << ": " << err;
        if (r.status == 1) continue;
        EXPECT_NE(out.find("Distortion after repair: "), std::string::npos) << what;
        std::vector<std::string> check = {"check"};
        if (strict) check.push_back("--strict-alpha");
        EXPECT_EQ(tool(dir, check).status, 0) << what << ": " << out;
        ++published;
      }
    }
  }
  EXPECT_GT(published, 60);
}

}  // namespace
