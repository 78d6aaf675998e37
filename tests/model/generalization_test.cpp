#include "generalization.h"

#include <climits>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Attribute 0: codes 0..3 paired at level 1 (0,1 -> 0; 2,3 -> 1), root 0 at level 2.
// Attribute 1 is the sensitive one.
const char* kPairHierarchy =
    "3 1\n6\n"
    "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n"
    "0 1 0 2 0\n0 1 1 2 0\n";

struct PairFixture {
  Config config = makeConfig(2, 0.5, 10, 2);
  GeneralizedAllTable table = makeTable(config, kPairHierarchy);
  const AttrHierarchy& h() const { return table.attrs[0]; }
};

// A class of tuples with the given attribute-0 cells.
EquivalenceClass classOf(const std::vector<AttrValue>& cells) {
  EquivalenceClass e;
  int id = 0;
  for (const AttrValue& c : cells) insertEqTupleIntoEqClass(e, makeTuple({c, {0, 0}}, {id}, {0}, id++));
  return e;
}

std::vector<AttrValue> column(const EquivalenceClass& e, int attr) {
  std::vector<AttrValue> v;
  for (int i = 0; i < e.noOfTuple; ++i) v.push_back(e[i].values[attr]);
  return v;
}

}  // namespace

// ---- One step ----

TEST(GeneralizationStep, FirstMatchingEntryWinsAndNoMatchLeavesTheCell) {
  GeneralizedLevelTable t;
  insertGeneralizedLevelTable(t, 4, 1, 0);
  insertGeneralizedLevelTable(t, 2, 2, 7);  // climbs two levels at once
  insertGeneralizedLevelTable(t, 4, 2, 9);  // a later duplicate is never used
  struct Case {
    AttrValue in, out;
  };
  const Case cases[] = {
      {{4, 0}, {0, 1}},
      {{2, 0}, {7, 2}},
      {{3, 0}, {3, 0}},  // no entry
      {{4, 5}, {0, 1}},  // the cell's own level plays no part in the lookup
  };
  for (const Case& cs : cases) {
    AttrValue cell = cs.in;
    generalizeDimension(cell, t);
    EXPECT_EQ(cell, cs.out) << cs.in.value << "@" << cs.in.genLevel;
  }
  AttrValue top{0, 2};
  generalizeDimension(top, GeneralizedLevelTable{});
  EXPECT_EQ(top, (AttrValue{0, 2}));
}

TEST(GeneralizationStep, TupleStepChangesOnlyTheNamedAttribute) {
  PairFixture f;
  EquivalenceTuple t = makeTuple({{2, 0}, {1, 0}}, {0}, {1});
  generalizeEquivalenceTuple(t, 0, f.h().levels[0]);
  EXPECT_EQ(t.values, (std::vector<AttrValue>{{1, 1}, {1, 0}}));
  generalizeEquivalenceTuple(t, 0, f.h().levels[1]);
  EXPECT_EQ(t.values[0], (AttrValue{0, 2}));
  generalizeEquivalenceTuple(t, 0, f.h().levels[2]);  // the top level has no entries
  EXPECT_EQ(t.values[0], (AttrValue{0, 2}));
}

TEST(GeneralizationStep, ClassStepUsesTheFirstTuplesTable) {
  PairFixture f;
  EquivalenceClass empty;
  generalizeEqClass(empty, 0, f.config, f.table);
  EXPECT_EQ(empty.noOfTuple, 0);

  EquivalenceClass whole = classOf({{0, 0}, {3, 0}, {2, 0}});
  generalizeEqClass(whole, 0, f.config, f.table);
  EXPECT_EQ(column(whole, 0), (std::vector<AttrValue>{{0, 1}, {1, 1}, {1, 1}}));
  generalizeEqClass(whole, 0, f.config, f.table);
  EXPECT_EQ(column(whole, 0), (std::vector<AttrValue>{{0, 2}, {0, 2}, {0, 2}}));

  // First tuple at level 1: level-0 cells are looked up in the level-1 table; code 1 occurs
  // there and is raised as if it stood at level 1, code 3 does not and stays.
  EquivalenceClass mixed = classOf({{1, 1}, {1, 0}, {3, 0}});
  generalizeEqClass(mixed, 0, f.config, f.table);
  EXPECT_EQ(column(mixed, 0), (std::vector<AttrValue>{{0, 2}, {0, 2}, {3, 0}}));

  // First tuple at level 0: a level-1 cell is looked up in the level-0 table.
  EquivalenceClass low = classOf({{3, 0}, {0, 1}});
  generalizeEqClass(low, 0, f.config, f.table);
  EXPECT_EQ(column(low, 0), (std::vector<AttrValue>{{1, 1}, {0, 1}}));
}

// ---- Step costs ----

TEST(GeneralizationCost, StepsCostOneAndTheNormaliserIsLevelsMinusOne) {
  EXPECT_EQ(distanceMeasure(0, 3), 1.0f);
  EXPECT_EQ(distanceMeasure(7, 2), 1.0f);
  const std::pair<int, float> totals[] = {{3, 2.0f}, {5, 4.0f}, {2, 1.0f}, {1, 0.0f}, {0, 0.0f}, {-2, 0.0f}};
  for (auto [levels, total] : totals) EXPECT_EQ(distanceMeasureTotal(levels), total) << levels;
}

// ---- Lifting two cells ----

TEST(GeneralizationLift, PairHierarchyExamples) {
  PairFixture f;
  struct Case {
    AttrValue a, b;
    float costA, costB;
    AttrValue common;
  };
  const Case cases[] = {
      {{0, 0}, {1, 0}, 0.5f, 0.5f, {0, 1}},
      {{1, 0}, {2, 0}, 1.0f, 1.0f, {0, 2}},
      {{3, 0}, {0, 1}, 1.0f, 0.5f, {0, 2}},  // A first climbs to B's level
      {{0, 1}, {3, 0}, 0.5f, 1.0f, {0, 2}},  // the same, sides swapped
      {{2, 0}, {2, 0}, 0.0f, 0.0f, {2, 0}},
      {{1, 1}, {1, 1}, 0.0f, 0.0f, {1, 1}},
      {{0, 2}, {0, 2}, 0.0f, 0.0f, {0, 2}},
      {{2, 0}, {0, 2}, 1.0f, 0.0f, {0, 2}},
      {{3, 0}, {2, 0}, 0.5f, 0.5f, {1, 1}},
      {{1, 1}, {0, 1}, 0.5f, 0.5f, {0, 2}},
  };
  for (const Case& cs : cases) {
    const AttrValue a = cs.a, b = cs.b;
    float ca = -1, cb = -1;
    calculateDistanceBetweenDimension(f.h(), a, b, ca, cb);
    EXPECT_EQ(ca, cs.costA) << a.value << "@" << a.genLevel << " " << b.value << "@" << b.genLevel;
    EXPECT_EQ(cb, cs.costB) << a.value << "@" << a.genLevel << " " << b.value << "@" << b.genLevel;
    EXPECT_EQ(generalizeTwoDimension(f.h(), a, b), cs.common);
  }
}

TEST(GeneralizationLift, MappingsThatSkipLevels) {
  // Four levels: 0,1 -> 1 at level 1 -> 0 at level 3; 2,3 -> 0 at level 3 directly. One side
  // can reach the root while the other still climbs; its lookups at the top find nothing.
  // The input reader accepts one-level mappings only, so the table is built directly.
  AttrHierarchy h;
  h.noOfLevel = 4;
  h.levels.resize(4);
  insertGeneralizedLevelTable(h.levels[0], 0, 1, 1);
  insertGeneralizedLevelTable(h.levels[0], 1, 1, 1);
  insertGeneralizedLevelTable(h.levels[0], 2, 3, 0);
  insertGeneralizedLevelTable(h.levels[0], 3, 3, 0);
  insertGeneralizedLevelTable(h.levels[1], 1, 3, 0);
  float ca, cb;
  // Both one lookup: A to (1, 1), B to (0, 3); then A to (0, 3) while B's lookup at the top
  // finds nothing. Every lookup costs one step.
  calculateDistanceBetweenDimension(h, {0, 0}, {2, 0}, ca, cb);
  EXPECT_EQ(ca, 2.0f / 3.0f);
  EXPECT_EQ(cb, 2.0f / 3.0f);
  EXPECT_EQ(generalizeTwoDimension(h, {0, 0}, {2, 0}), (AttrValue{0, 3}));
  // A climbs towards B's level and overshoots it to the root; B follows.
  calculateDistanceBetweenDimension(h, {2, 0}, {1, 1}, ca, cb);
  EXPECT_EQ(ca, 2.0f / 3.0f);
  EXPECT_EQ(cb, 1.0f / 3.0f);
  EXPECT_EQ(generalizeTwoDimension(h, {2, 0}, {1, 1}), (AttrValue{0, 3}));
}

TEST(GeneralizationLift, SingleLevelAttributeCostsNothing) {
  Config c = makeConfig(2, 0.5, 10, 2);
  GeneralizedAllTable g = makeTable(c, "1 1\n0\n");
  float ca = -1, cb = -1;
  calculateDistanceBetweenDimension(g.attrs[0], {0, 0}, {0, 0}, ca, cb);
  EXPECT_EQ(ca, 0.0f);
  EXPECT_EQ(cb, 0.0f);
  EquivalenceTuple a = makeTuple({{0, 0}, {1, 0}}, {0, 1, 2}, {1, 0, 0});
  EquivalenceTuple b = makeTuple({{0, 0}, {0, 0}}, {3}, {0});
  EXPECT_EQ(calculateDistanceBetweenEquivalenceTuple(c, g, a, b), 0.0f);
}

TEST(GeneralizationLift, LiftingThatCannotProgressThrows) {
  // Two roots at the top level, and a level-0 code without a mapping.
  Config c = makeConfig(2, 0.5, 10, 2);
  GeneralizedAllTable g = makeTable(c, "3 1\n4\n0 0 0 1 0\n0 0 1 1 1\n0 1 0 2 0\n0 1 1 2 1\n");
  const AttrHierarchy& h = g.attrs[0];
  const std::pair<AttrValue, AttrValue> stuck[] = {
      {{0, 0}, {1, 0}},  // they reach codes 0 and 1 at the top
      {{0, 2}, {1, 2}},
      {{5, 0}, {0, 1}},  // code 5 cannot climb to B's level
      {{0, 1}, {5, 0}},
      {{5, 0}, {6, 0}},
      {{0, 7}, {1, 7}},  // a level beyond the hierarchy
  };
  for (auto [a, b] : stuck) {
    float ca, cb;
    EXPECT_THROW(calculateDistanceBetweenDimension(h, a, b, ca, cb), AlphakError)
        << a.value << "@" << a.genLevel << " " << b.value << "@" << b.genLevel;
    EXPECT_THROW(generalizeTwoDimension(h, a, b), AlphakError);
  }
  try {
    generalizeTwoDimension(h, {5, 0}, {0, 1});
    ADD_FAILURE() << "no error";
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(),
                 "The hierarchy has no mapping for value 5 at level 0: two values cannot be lifted "
                 "to a common value.\n");
    EXPECT_EQ(e.exitStatus, 1);
  }
  EquivalenceTuple ta = makeTuple({{0, 0}, {0, 0}}, {0}, {0});
  EquivalenceTuple tb = makeTuple({{1, 0}, {0, 0}}, {1}, {0});
  EXPECT_THROW(calculateDistanceBetweenEquivalenceTuple(c, g, ta, tb), AlphakError);
  EXPECT_THROW(mergeTwoEquivalenceTuple(2, g, ta, tb), AlphakError);
}

// ---- (alpha, k) tests ----

TEST(AlphaK, Ceiling) {
  const std::pair<double, int> cases[] = {
      {0.0, 0}, {1.5, 2}, {2.0, 2}, {1.0000000149, 2}, {0.3, 1}, {7.0, 7}, {1e-300, 1},
  };
  for (auto [x, expected] : cases) EXPECT_EQ(ceiling(x), expected) << x;
}

TEST(AlphaK, TupleBoundsWithExactAlpha) {
  struct Case {
    double alpha;  // the decimal as written in the configuration, held exactly
    int k, members, sensitive, expected;
  };
  const Case cases[] = {
      {0.1, 1, 10, 1, 1},  // 10 x 0.1 is exactly 1
      {0.1, 1, 10, 2, 0},
      {0.1, 1, 20, 2, 1},
      {0.1, 1, 20, 3, 0},
      {0.3, 1, 10, 3, 1},
      {0.3, 1, 10, 4, 0},
      {0.5, 1, 3, 2, 1},
      {0.5, 1, 4, 2, 1},
      {0.5, 1, 4, 3, 0},
      {0.25, 1, 8, 2, 1},  // exact product: no rounding up
      {0.25, 1, 8, 3, 0},
      {0.0, 1, 5, 1, 0},
      {0.0, 1, 5, 0, 1},
      {1.0, 1, 5, 5, 1},
      // k boundaries: exactly k passes, one fewer fails whatever the sensitive count.
      {0.5, 4, 4, 2, 1},
      {0.5, 4, 4, 3, 0},
      {0.5, 4, 3, 0, 0},
      {0.5, 4, 0, 0, 0},
  };
  for (const Case& cs : cases) {
    Config c = makeConfig(cs.k, cs.alpha, 100, 2);
    std::vector<int> m(cs.members), s(cs.members, 0);
    for (int i = 0; i < cs.members; ++i) m[i] = i;
    for (int i = 0; i < cs.sensitive; ++i) s[i] = 1;
    EquivalenceTuple t = makeTuple({{0, 0}, {0, 0}}, m, s);
    EXPECT_EQ(isAlphaKAnonymity_EquivalenceClass(t, c), cs.expected)
        << "alpha " << cs.alpha << " k " << cs.k << " n " << cs.members << " s " << cs.sensitive;
  }
}

TEST(AlphaK, ClassTestFailsOnAnyTuple) {
  Config c = makeConfig(2, 0.5, 100, 2);
  auto tuple = [](int n, int s) {
    std::vector<int> m(n), f(n, 0);
    for (int i = 0; i < s; ++i) f[i] = 1;
    return makeTuple({{0, 0}, {0, 0}}, m, f);
  };
  EXPECT_EQ(isSatisfyKAnonymity(EquivalenceClass{}, c), 1);
  EquivalenceClass good;
  insertEqTupleIntoEqClass(good, tuple(2, 1));
  insertEqTupleIntoEqClass(good, tuple(5, 3));
  EXPECT_EQ(isSatisfyKAnonymity(good, c), 1);
  EquivalenceClass tooSmall = cloneEquivalenceClass(good, c);
  insertEqTupleIntoEqClass(tooSmall, tuple(1, 0));
  EXPECT_EQ(isSatisfyKAnonymity(tooSmall, c), 0);
  EquivalenceClass tooSensitive;
  insertEqTupleIntoEqClass(tooSensitive, tuple(4, 3));
  insertEqTupleIntoEqClass(tooSensitive, tuple(2, 0));
  EXPECT_EQ(isSatisfyKAnonymity(tooSensitive, c), 0);
}

namespace {

// A summary of two groups: `sensitive` records with code 1 and `others` with `otherCode`.
Summary twoGroups(int sensitive, int others, int otherCode = 0) {
  Summary s;
  if (sensitive > 0) s.groups.push_back(SummaryGroup{{{0, 0}, {1, 0}}, sensitive, {}});
  if (others > 0) s.groups.push_back(SummaryGroup{{{0, 0}, {otherCode, 0}}, others, {}});
  s.noOfGroup = static_cast<int>(s.groups.size());
  return s;
}

}  // namespace

TEST(AlphaK, DataSetShareOfSensitiveRecords) {
  struct Case {
    double alpha;
    int sensitive, others, otherCode, expected;
  };
  const Case cases[] = {
      {0.5, 5, 5, 0, 1},
      {0.5, 6, 4, 0, 0},
      {0.1, 1, 9, 0, 1},  // 1/10 is exactly alpha
      {0.1, 2, 9, 0, 0},
      {0.5, 0, 10, 0, 1},  // no sensitive record at all is accepted
      {0.5, 0, 10, 2, 1},  // code 2 is not sensitive
      {0.5, 3, 3, 2, 1},
      {0.5, 4, 3, 2, 0},
      {1.0, 7, 0, 0, 1},
      {0.5, 0, 0, 0, 0},  // no records
      // The share is compared exactly: 114085069 / 1140850683 exceeds 0.1 by less than a
      // single-precision step, so a float alpha would let it pass.
      {0.1, 114085069, 1140850683 - 114085069, 0, 0},
      {0.1, 114085068, 1140850683 - 114085068, 0, 1},
  };
  for (const Case& cs : cases) {
    Config c = makeConfig(1, cs.alpha, 10, 2);
    DataSet d;
    Summary s = twoGroups(cs.sensitive, cs.others, cs.otherCode);
    EXPECT_EQ(isAlphaKAnonymity(d, s, c), cs.expected)
        << "alpha " << cs.alpha << " s " << cs.sensitive << " others " << cs.others;
  }
}

TEST(AlphaK, DataSetTestOnARealSummaryUsesTheFirstSensitiveAttribute) {
  // Attribute 1 is named sensitive; attribute 2 is ignored.
  Config c = makeConfig(1, 0.25, 8, 3);
  c.senAttrList = {1, 2};
  c.noOfSenAttr = 2;
  DataSet d = makeData(c, "2 2 2", "0 1 0\n1 0 1\n1 0 1\n0 0 1\n1 0 1\n0 0 0\n1 1 0\n0 0 1\n");
  Summary s = createSummary(d);
  EXPECT_EQ(isAlphaKAnonymity(d, s, c), 1);  // 2 of 8
  c.alpha = alphaOf("0.24");
  EXPECT_EQ(isAlphaKAnonymity(d, s, c), 0);
}

TEST(AlphaK, SensitiveCountAndGreatestRemoval) {
  struct Case {
    double alpha;
    std::vector<std::pair<int, int>> tuples;  // (members, sensitive)
    int sen, mem, removal;
  };
  const Case cases[] = {
      {0.5, {{10, 3}}, 3, 10, 4},
      {0.5, {{10, 6}}, 6, 10, 0},
      {0.5, {{4, 1}, {6, 2}}, 3, 10, 4},
      {0.5, {{4, 2}}, 2, 4, 0},
      {0.4, {{10, 1}}, 1, 10, 7},   // 10 - 2.5: truncated, not rounded
      {0.7, {{20, 7}}, 7, 20, 10},  // 7 / 0.7 is exactly 10
      {0.7, {{31, 21}}, 21, 31, 1},  // 21 / 0.7 is exactly 30; in doubles it is just above
      {0.0, {{10, 1}}, 1, 10, 0},   // S / 0 is infinite
      {0.0, {{10, 0}}, 0, 10, 0},   // 0 / 0 is not a number
      {0.5, {{10, 0}}, 0, 10, 10},
      {0.5, {}, 0, 0, 0},
  };
  for (const Case& cs : cases) {
    Config c = makeConfig(1, cs.alpha, 100, 2);
    EquivalenceClass e;
    for (auto [n, s] : cs.tuples) {
      std::vector<int> m(n), f(n, 0);
      for (int i = 0; i < s; ++i) f[i] = 1;
      insertEqTupleIntoEqClass(e, makeTuple({{0, 0}, {0, 0}}, m, f));
    }
    int sen = -1, mem = -1;
    calculateSensitiveCount(e, c, sen, mem);
    EXPECT_EQ(sen, cs.sen);
    EXPECT_EQ(mem, cs.mem);
    EXPECT_EQ(calculateGreatestPossRemovalCount(e, c), cs.removal) << "alpha " << cs.alpha;
  }
}
