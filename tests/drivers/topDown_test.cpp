/*
 * Checks the top-down specialization at each of its layers: moving members between tuples,
 * splitting one tuple along an attribute, the counting formulas, the repair of a parent copy, the
 * choice of an attribute and the whole run. A group passes when it has at least k members and at
 * most ceiling(alpha x members) sensitive ones. Small cases are compared with values worked out by
 * hand; larger random ones run a fast path and a slower reference side by side and compare the
 * results. Member order is part of what is compared, so a change that merely reorders members
 * fails here too.
 */
#include "topDown.h"

#include <unistd.h>

#include <climits>
#include <initializer_list>
#include <filesystem>
#include <random>
#include <string>

#include "generalization.h"
#include "test_util.h"
#include "threads.h"

namespace {

using Ints = std::vector<int>;

// One quasi-identifier with 8 raw values and four levels: level 1 pairs them (v / 2), level 2
// crosses the pairs (0 and 2 to 1, 1 and 3 to 0), level 3 is the root. A second one has 3 raw
// values under one root; the sensitive attribute has a single level.
const char* kHierarchy =
    "4 2 1\n"
    "17\n"
    "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 0 4 1 2\n0 0 5 1 2\n0 0 6 1 3\n0 0 7 1 3\n"
    "0 1 0 2 1\n0 1 1 2 0\n0 1 2 2 1\n0 1 3 2 0\n"
    "0 2 0 3 0\n0 2 1 3 0\n"
    "1 0 0 1 0\n1 0 1 1 0\n1 0 2 1 0\n";

// The three parts belong together: data and table are both built from this config, and the split
// calls take all three.
struct Fixture {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
};

// Records as rows of "a0 a1 sensitive" over the hierarchy above.
Fixture fixture(int k, double alpha, const std::vector<Ints>& rows) {
  Fixture f;
  // The attribute count 3 includes the sensitive column, so code that loops over quasi-identifiers
  // uses noOfAttr - 1, here 2.
  f.config = makeConfig(k, alpha, static_cast<int>(rows.size()), 3);
  std::string text;
  for (const Ints& r : rows)
    text += std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + "\n";
  // The domain sizes "8 3 2" must cover the codes in the rows: attribute 0 takes 0 to 7, attribute
  // 1 takes 0 to 2 and the sensitive column 0 or 1.
  f.data = makeData(f.config, "8 3 2", text);
  f.table = makeTable(f.config, kHierarchy);
  return f;
}

// A tuple with attribute 0 at (v0, l0), attribute 1 at (v1, l1) and the given members; the
// sensitive flags are read from the data.
EquivalenceTuple tupleAt(const Fixture& f, AttrValue a0, AttrValue a1, const Ints& members) {
  // The flags run parallel to the members, and just the code 1 in column 2 counts as sensitive.
  // The members' raw values are not checked against a0 and a1, so a test may put records into a
  // tuple that would not generalize to it.
  Ints sens;
  for (int r : members) sens.push_back(f.data.at(r, 2).value == 1 ? 1 : 0);
  return makeTuple({a0, a1, {0, 0}}, members, sens);
}

// Without attribute values such a tuple serves the bookkeeping and repair tests, which look at
// members and flags alone; compare two of them with q = 0, since there is no values entry to read.
EquivalenceTuple branchOf(Ints members, Ints sens) { return makeTuple({}, members, sens); }

// The stepping count that top_findMinNoOfMemberSatisfyK gives directly: up from the estimate
// until the alpha bound admits s, then one by one up to k.
int minMembersByStepping(int s, int k, const Alpha& alpha) {
  // With alpha 0.5 and s = 3 the bounds for 0 to 5 members are 0, 1, 1, 2, 2, 3, so the first loop
  // stops at 5; a k of 2 adds nothing and the result is 5. The loop ends because a positive alpha
  // lets the bound grow without limit, but it takes about s / alpha steps, so very small alphas
  // are unsuitable here.
  int i = 0;
  while (alphaBound(i, alpha) < s) ++i;
  while (i < k) ++i;
  return i;
}

// Members and flags are compared as sequences, so the same set in another order is a failure. Just
// the first q values are looked at, and the id is left out; expectSameFinal adds the id where it
// matters.
void expectSameTuple(const EquivalenceTuple& a, const EquivalenceTuple& b, int q,
                     const std::string& where) {
  for (int j = 0; j < q; ++j) {
    EXPECT_EQ(a.values[j].value, b.values[j].value) << where << " attribute " << j;
    EXPECT_EQ(a.values[j].genLevel, b.values[j].genLevel) << where << " attribute " << j;
  }
  EXPECT_EQ(a.members, b.members) << where;
  EXPECT_EQ(a.sens, b.sens) << where;
  EXPECT_EQ(a.noOfMember, b.noOfMember) << where;
  EXPECT_EQ(a.noOfSen, b.noOfSen) << where;
}

void expectSameClass(const EquivalenceClass& a, const EquivalenceClass& b, int q,
                     const std::string& where) {
  // A differing count would make the loop below index past the shorter class, hence ASSERT. It
  // leaves this helper alone, not the calling test, so callers that loop look at HasFailure()
  // themselves.
  ASSERT_EQ(a.noOfTuple, b.noOfTuple) << where;
  for (int t = 0; t < a.noOfTuple; ++t)
    expectSameTuple(a[t], b[t], q, where + " tuple " + std::to_string(t));
}

// One iteration exactly as written: every parent copy made first, all of them expanded with the
// literal split and sort, then the hand-over.
void literalIteration(EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass,
                      const Config& config, const DataSet& data,
                      const GeneralizedAllTable& table) {
  // Both counts are taken first because the class is emptied further down, while n is still needed
  // for the expansion and as the expected return value.
  const int n = proEqClass.noOfTuple;
  const int q = config.noOfAttr - 1;
  // Copies lie tuple by tuple, q to each: the copy of tuple t for attribute j is at t * q + j.
  // With q = 2, tuple 3 owns entries 6 and 7. An expansion moves members out of its copy, so each
  // attribute needs one of its own.
  std::vector<EquivalenceTuple> copies;
  for (int t = 0; t < n; ++t)
    for (int j = 0; j < q; ++j) copies.push_back(cloneEquivalenceTuple(proEqClass[t], config));
  // The copies hold what is needed of the old open tuples by now. The class has to be empty before
  // the hand-over, which puts the next iteration's open tuples into the same object.
  freeEquivalenceClass(proEqClass);
  std::vector<int> counts;
  std::vector<SatisfyFlags> flags;
  std::vector<BranchList> lists =
      top_generateAllExpandValidEqTuple(copies, n, config, data, table, counts, flags);
  EXPECT_EQ(top_processBestAttribute(finalEqClass, proEqClass, n, copies, lists, counts, flags,
                                     config),
            n);
}

// A random table over 1 to 3 quasi-identifiers with hierarchies of 1 to 4 levels, numbered the
// way the split needs; now and then an attribute with over 300 raw values.
struct RandomCase {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
};

// The hierarchy is drawn as text and read through the same helpers as the hand-written one. Values
// at each level are numbered 0, 1, 2, ... with one mapping each, which is the form
// top_checkValueNumbering demands. The generator is taken by reference, so successive calls
// continue one random sequence and give different cases.
RandomCase randomCase(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const float alphas[] = {0.1f, 0.25f, 0.3f, 1.0f / 3, 0.5f, 0.7f, 1.0f};
  const int q = pick(1, 3);
  // Zero records is a wanted case: the run has to cope with an empty table as well.
  const int records = pick(0, 45);
  RandomCase c;
  c.config = makeConfig(pick(1, 4), alphas[pick(0, 6)], records, q + 1);
  std::string levelsText, lines, domain;
  int lineCount = 0;
  std::vector<int> raw(q);
  for (int j = 0; j < q; ++j) {
    const int levels = pick(1, 4);
    std::vector<int> sizes(levels, 1);
    // Sizes grow from the root downwards by 0 to 3 a level, so a level never has fewer values than
    // the one above. Four levels give at most 1, 4, 7 and 10 values before the widening below.
    for (int l = levels - 2; l >= 0; --l) sizes[l] = sizes[l + 1] + pick(0, 3);
    if (levels > 1 && pick(0, 9) == 0) sizes[0] += 300;  // codes wider than a byte
    raw[j] = levels > 1 ? sizes[0] : 1;
    // The top level is the target of mappings and has none itself, so the loop stops one level
    // short. Parents are drawn freely, so some parent values may get no child, and a split then
    // has branches that stay empty.
    for (int l = 0; l + 1 < levels; ++l)
      for (int v = 0; v < sizes[l]; ++v) {
        lines += std::to_string(j) + " " + std::to_string(l) + " " + std::to_string(v) + " " +
                 std::to_string(l + 1) + " " + std::to_string(pick(0, sizes[l + 1] - 1)) + "\n";
        ++lineCount;
      }
    levelsText += std::to_string(levels) + " ";
    domain += std::to_string(sizes[0]) + " ";
  }
  c.table = makeTable(c.config, levelsText + "1\n" + std::to_string(lineCount) + "\n" + lines);
  // The share of sensitive records is drawn once per table, from none up to 60 percent, so that
  // some tables pass alpha with ease and others break it often.
  const int senPercent = pick(0, 60);
  std::string text;
  for (int r = 0; r < records; ++r) {
    for (int j = 0; j < q; ++j) text += std::to_string(pick(0, raw[j] - 1)) + " ";
    // About one in ten of the other records gets the code 2, which is a valid third value of the
    // sensitive column but must not be counted as sensitive.
    text += pick(0, 99) < senPercent ? "1\n" : (pick(0, 9) == 0 ? "2\n" : "0\n");
  }
  c.data = makeData(c.config, domain + "3", text);
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Member and sensitive bookkeeping

TEST(TopDownBookkeeping, MoveOneKeepsBothOrdersAndCounts) {
  // Three moves in a row from one source: each position refers to the arrays as the previous move
  // left them. After 10 has gone, position 1 of {11, 12} is member 12.
  EquivalenceTuple source = branchOf({10, 11, 12}, {1, 0, 0});
  EquivalenceTuple target = branchOf({5}, {0});
  top_moveMemberSen_One(source, target, 0);  // sensitive: both counts move
  EXPECT_EQ(source.members, (Ints{11, 12}));
  EXPECT_EQ(source.sens, (Ints{0, 0}));
  EXPECT_EQ(target.members, (Ints{5, 10}));
  EXPECT_EQ(target.sens, (Ints{0, 1}));
  EXPECT_EQ(source.noOfSen, 0);
  EXPECT_EQ(target.noOfSen, 1);
  top_moveMemberSen_One(source, target, 1);  // not sensitive: neither count moves
  EXPECT_EQ(target.members, (Ints{5, 10, 12}));
  EXPECT_EQ(source.noOfSen, 0);
  EXPECT_EQ(target.noOfSen, 1);
  top_moveMemberSen_One(source, target, 0);  // the only member: no arrays are left
  EXPECT_EQ(source.noOfMember, 0);
  // A capacity of 0 is stricter than being empty: the storage itself has to be given back, not
  // merely the size reset.
  EXPECT_EQ(source.members.capacity(), 0u);
  EXPECT_EQ(source.sens.capacity(), 0u);
  expectTupleConsistent(source);
  expectTupleConsistent(target);
}

// Covers three kinds of move: from a source without members, into a default-constructed tuple, and
// onto a target that already has members, where the new ones follow the old.
TEST(TopDownBookkeeping, MoveAllAppendsInOrderAndEmptiesTheSource) {
  EquivalenceTuple empty = makeTuple({{3, 1}}, {}, {});
  EquivalenceTuple target = branchOf({7}, {1});
  top_moveMemberSen_All(empty, target);
  EXPECT_EQ(target.members, (Ints{7}));
  // A source with nothing to move keeps its attribute values, just as one that has been emptied
  // does.
  EXPECT_EQ(empty.values.size(), 1u);

  EquivalenceTuple source = makeTuple({{3, 1}}, {4, 2, 9}, {0, 1, 1});
  EquivalenceTuple fresh;
  top_moveMemberSen_All(source, fresh);
  EXPECT_EQ(fresh.members, (Ints{4, 2, 9}));
  EXPECT_EQ(fresh.sens, (Ints{0, 1, 1}));
  EXPECT_EQ(fresh.noOfSen, 2);
  EXPECT_EQ(source.noOfMember, 0);
  EXPECT_EQ(source.noOfSen, 0);
  EXPECT_TRUE(source.members.empty());
  EXPECT_EQ(source.values[0].value, 3);  // values untouched

  top_moveMemberSen_All(fresh, target);
  EXPECT_EQ(target.members, (Ints{7, 4, 2, 9}));
  EXPECT_EQ(target.sens, (Ints{1, 0, 1, 1}));
  EXPECT_EQ(target.noOfSen, 3);
  expectTupleConsistent(target);
  expectTupleConsistent(fresh);
}

TEST(TopDownBookkeeping, BulkInsertTakesTheSensitiveCountAsGiven) {
  EquivalenceTuple t = branchOf({1}, {0});
  // A count of 0 makes the call do nothing at all: neither the two offered members nor the
  // sensitive count of 2 reaches the tuple.
  top_insertMemberSen_All(t, {8, 9}, {1, 1}, 0, 2);
  EXPECT_EQ(t.noOfMember, 1);
  EXPECT_EQ(t.noOfSen, 0);
  // The count 2 takes the first two of three offered members, so 10 stays out. The sensitive count
  // is added as passed, 0 + 5, although two of the flags are set; a caller has to supply the right
  // number.
  top_insertMemberSen_All(t, {8, 9, 10}, {1, 1, 0}, 2, 5);
  EXPECT_EQ(t.members, (Ints{1, 8, 9}));
  EXPECT_EQ(t.noOfSen, 5);  // not recounted
}

// The batch move must leave both tuples exactly as single moves would, order included. The seed is
// fixed, so a failing round comes up again when the test is run again.
TEST(TopDownBookkeeping, BatchMoveEqualsSingleMovesFromTheHighestPosition) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const int n = std::uniform_int_distribution<int>(1, 12)(rng);
    Ints members, sens, positions;
    for (int i = 0; i < n; ++i) {
      members.push_back(100 + i);
      sens.push_back(static_cast<int>(rng() % 2));
      // Positions are gathered in ascending order, each with a chance of one in three, so the list
      // may also be empty and the batch move then has nothing to do.
      if (rng() % 3 == 0) positions.push_back(i);
    }
    EquivalenceTuple a = branchOf(members, sens), b = branchOf(members, sens);
    EquivalenceTuple toA = branchOf({1}, {1}), toB = branchOf({1}, {1});
    top_moveMemberSen_Positions(a, toA, positions);
    // Going from the highest position down keeps the remaining positions valid: with {1, 3},
    // removing 3 first leaves position 1 where it was, while removing 1 first would shift the
    // other member to 2. It also means that moved members arrive in descending order of position.
    for (size_t p = positions.size(); p-- > 0;) top_moveMemberSen_One(b, toB, positions[p]);
    expectSameTuple(a, b, 0, "source, round " + std::to_string(round));
    expectSameTuple(toA, toB, 0, "target, round " + std::to_string(round));
    expectTupleConsistent(a);
  }
}

// ---------------------------------------------------------------------------------------------
// Specialising one tuple

TEST(TopDownSplit, CopyAtLevelZeroIsLeftAlone) {
  // A value at level 0 has no level below it, so there is nothing to split into. The count starts
  // at -1 to show that the call itself writes the 0.
  Fixture f = fixture(2, 0.5, {{0, 0, 0}, {1, 1, 1}});
  EquivalenceTuple copy = tupleAt(f, {0, 0}, {0, 1}, {1, 0});
  int count = -1;
  BranchList branches = specializeEqTupleSkip(copy, 0, f.config, f.table, f.data, count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(branches.empty());
  EXPECT_EQ(copy.members, (Ints{1, 0}));
  // Sorting the branches has to accept that empty result as well: no branches, no flags.
  EXPECT_TRUE(top_createSatisfyAndMoveBack(copy, branches, count, f.config).empty());
}

TEST(TopDownSplit, LevelOneToZeroDealsByRecordValueFromTheLastPosition) {
  Fixture f = fixture(2, 0.5, {{0, 2, 0}, {1, 0, 1}, {0, 2, 1}, {1, 2, 0}, {0, 0, 0}});
  EquivalenceTuple copy = tupleAt(f, {0, 1}, {0, 1}, {4, 0, 3, 2, 1});
  // The sensitive slot gets a value other than the {0, 0} set by tupleAt, so that the check
  // further down can tell a real copy of it from a default.
  copy.values[2] = {1, 0};
  int count = -1;
  BranchList branches = specializeEqTupleSkip(copy, 1, f.config, f.table, f.data, count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(copy.noOfMember, 0);
  EXPECT_TRUE(copy.members.empty());
  // The copy holds {4, 0, 3, 2, 1} and is read from the back. Record 1 has raw value 0, records 2,
  // 3 and 0 have 2, and record 4 has 0, which gives {1, 4} and {2, 3, 0}. No record has value 1,
  // yet its branch exists and stays empty.
  const Ints want[] = {{1, 4}, {}, {2, 3, 0}};  // descending positions of the copy
  for (int b = 0; b < 3; ++b) {
    EXPECT_EQ(branches[b].members, want[b]) << "branch " << b;
    expectTupleConsistent(branches[b]);
    // Every branch, the empty one too, carries the copy's other values.
    ASSERT_EQ(branches[b].values.size(), 3u);
    EXPECT_EQ(branches[b].values[0], (AttrValue{0, 1}));
    EXPECT_EQ(branches[b].values[1], (AttrValue{b, 0}));
    EXPECT_EQ(branches[b].values[2], (AttrValue{1, 0}));
    EXPECT_EQ(branches[b].id, 0);
  }
  // Flags travel with their members: of records 2, 3 and 0 just the first is sensitive.
  EXPECT_EQ(branches[2].sens, (Ints{1, 0, 0}));
}

// A split from level 3 makes branches of level 2 while records hold level 0 values, so each value
// has to be raised through two mappings. Raw 5 goes to pair 2 and on to value 1.
TEST(TopDownSplit, LevelThreeToTwoRaisesTwice) {
  Fixture f = fixture(1, 1.0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0},
                               {6, 0, 0}, {7, 0, 0}});
  EquivalenceTuple copy = tupleAt(f, {0, 3}, {0, 1}, {0, 1, 2, 3, 4, 5, 6, 7});
  int count = -1;
  BranchList branches = specializeEqTupleSkip(copy, 0, f.config, f.table, f.data, count);
  ASSERT_EQ(count, 2);
  // Pairs 0 and 2 (raw 0, 1, 4, 5) cross to level-2 value 1, pairs 1 and 3 to value 0.
  EXPECT_EQ(branches[0].members, (Ints{7, 6, 3, 2}));
  EXPECT_EQ(branches[1].members, (Ints{5, 4, 1, 0}));
  EXPECT_EQ(branches[1].values[0], (AttrValue{1, 2}));

  // The descent table folds both steps into one entry per raw value, so finding a record's branch
  // takes a single lookup. Record 6 has raw value 6, pair 3, and lands in group 0.
  const GeneralizedLevelTable descent = top_createDescentTable(f.table, 0, 2);
  ASSERT_EQ(descent.noOfEntry, 8);
  EXPECT_EQ(descent.entries[5].value, 5);
  EXPECT_EQ(descent.entries[5].genValue, 1);
  EXPECT_EQ(descent.entries[5].genLevel, 2);
  EXPECT_EQ(top_findGroupNo(f.data, 6, 0, descent), 0);
  EXPECT_EQ(top_findGroupNo(f.data, 6, 0, GeneralizedLevelTable{}), 6);  // no entry: unchanged
}

TEST(TopDownSplit, SortingSendsUnsatisfyingBranchesBackInBranchOrder) {
  // k 3, alpha 0.5: 3 members allow ceiling(1.5) = 2 sensitive ones.
  Fixture f = fixture(3, 0.5, {{0, 0, 1}, {0, 0, 1}, {0, 0, 0}, {0, 1, 1}, {0, 1, 1}, {0, 1, 1},
                               {0, 2, 0}, {0, 2, 1}});
  EquivalenceTuple copy = tupleAt(f, {0, 0}, {0, 1}, {0, 1, 2, 3, 4, 5, 6, 7});
  int count = -1;
  BranchList branches = specializeEqTupleSkip(copy, 1, f.config, f.table, f.data, count);
  // Branch 0 has 3 members with 2 sensitive and passes. Branch 1 has 3 of 3 sensitive and breaks
  // alpha; branch 2 has 2 members and misses k. Both are emptied into the copy, whose sensitive
  // count becomes 3 + 1 = 4.
  SatisfyFlags flags = top_createSatisfyAndMoveBack(copy, branches, count, f.config);
  EXPECT_EQ(flags, (SatisfyFlags{1, 0, 0}));
  EXPECT_EQ(branches[0].members, (Ints{2, 1, 0}));
  EXPECT_EQ(branches[1].noOfMember, 0);
  EXPECT_EQ(copy.members, (Ints{5, 4, 3, 7, 6}));  // branch 1, then branch 2
  EXPECT_EQ(copy.noOfSen, 4);
  expectTupleConsistent(copy);
}

// ---------------------------------------------------------------------------------------------
// Counting formulas

TEST(TopDownFormulas, MinMembersMatchesTheSteppingCount) {
  const char* alphas[] = {"0.01", "0.05", "0.1", "0.2",  "0.25", "0.3",  "0.3333333", "0.4",
                          "0.5",  "0.6",  "0.7", "0.75", "0.9",  "0.99", "1.0"};
  for (const char* alpha : alphas)
    for (int k = 1; k <= 12; ++k) {
      Config config = makeConfig(k, alpha, 100, 3);
      for (int m = 0; m <= 60; ++m)
        for (int s = 0; s <= m; ++s) {
          // Just the two counts are set, as the formula reads no member list. The expected number
          // depends on s, k and alpha alone, so running through m also shows that the member count
          // has no influence on the result.
          EquivalenceTuple t;
          t.noOfMember = m;
          t.noOfSen = s;
          ASSERT_EQ(top_findMinNoOfMemberSatisfyK(t, config),
                    minMembersByStepping(s, k, config.alpha))
              << "alpha " << alpha << " k " << k << " m " << m << " s " << s;
        }
    }
}

TEST(TopDownFormulas, AlphaBoundsAreExactOnBothSidesOfTheTable) {
  // Looked up below the table's end, computed beyond it: ceiling(m * alpha) either way, also when
  // alpha changes between calls.
  const char* alphas[] = {"0.5", "0.3333333", "0.07", "1.0", "0.999999999"};
  // The counts sit on the last table entries, on the first one past them and far beyond. With
  // 2000000000 members the value is close to the limit of an int, so the product needs a wider
  // type.
  const int counts[] = {0, 1, 7, kAlphaTableSize - 2, kAlphaTableSize - 1, kAlphaTableSize,
                        kAlphaTableSize + 1, 3 * kAlphaTableSize + 5, 2000000000};
  // The second round returns to the first alpha after the last one has been used, so a table still
  // filled for another alpha would give a wrong bound.
  for (int round = 0; round < 2; ++round)
    for (const char* text : alphas) {
      const Alpha alpha = alphaOf(std::string(text));
      for (const int m : counts)
        EXPECT_EQ(top_alphaBound(m, alpha), alphaBound(static_cast<long long>(m), alpha))
            << text << " m " << m;
    }
}

TEST(TopDownFormulas, HandValues) {
  // The formulas as written, also where the driver never asks for them (negative counts).
  struct Case {
    const char* name;
    int k;
    double alpha;
    int m, s;
    int nonSenRequire, senRequire, minMembers, minNonSenForK;
  } cases[] = {
      {"3 sensitive of 3", 2, 0.5, 3, 3, 2, -2, 5, 2},
      {"2 sensitive of 2", 3, 0.5, 2, 2, 1, -1, 3, 1},
      {"2 plain members", 3, 0.5, 2, 0, -3, 3, 3, 1},
      {"1 sensitive member", 3, 0.5, 1, 1, 0, 0, 3, 1},
      {"alpha 0.1: 10 members allow 1", 2, 0.1, 10, 2, 1, -1, 11, 9},
      // Exact where doubles are not: (2 - 0.1) / 0.1 is 19, in doubles 18.999...
      {"alpha 0.1, 2 sensitive and nothing else", 2, 0.1, 0, 2, 11, -1, 11, 19},
      {"alpha 1e-20: counts no table reaches saturate", 2, 1e-20, 4, 2, INT_MAX, -1, INT_MAX,
       INT_MAX},
      {"alpha 1e-20, one sensitive member", 2, 1e-20, 4, 1, -3, 0, 2, INT_MAX},
  };
  for (const Case& c : cases) {
    // The record count of 50 plays no part in these rows, since none of them has alpha 1; see the
    // last check of this test.
    Config config = makeConfig(c.k, c.alpha, 50, 3);
    EquivalenceTuple t;
    t.noOfMember = c.m;
    t.noOfSen = c.s;
    // Row 1 has 3 members, all sensitive, at alpha 0.5. With n plain ones added, ceiling(0.5 x (3
    // + n)) must reach 3, which happens first at n = 2.
    EXPECT_EQ(top_findNoOfNonSenRequire(t, config.alpha), c.nonSenRequire) << c.name;
    // The same row gives -2: taking away two sensitive members leaves 1 of 1, within ceiling(0.5)
    // = 1, while taking away one leaves 2 of 2 against a bound of 1. A negative result therefore
    // tells how many sensitive members are too many.
    EXPECT_EQ(top_findNoOfSenRequire(t, config), c.senRequire) << c.name;
    EXPECT_EQ(top_findMinNoOfMemberSatisfyK(t, config), c.minMembers) << c.name;
    EXPECT_EQ(top_findMinNoOfNonSen_forK(t, config), c.minNonSenForK) << c.name;
  }
  EquivalenceTuple t;
  t.noOfMember = 4;
  t.noOfSen = 1;
  // With alpha 1 the bound equals the member count, so a group can absorb sensitive members
  // without end; the number of records serves as the limit instead.
  EXPECT_EQ(top_findNoOfSenRequire(t, makeConfig(2, 1.0, 50, 3)), 50);  // alpha 1: noOfRecord
}

TEST(TopDownFormulas, RequirementsAreTheLeastAndTheLargest) {
  const char* alphas[] = {"0.1", "0.25", "0.3", "0.3333333", "0.5", "0.7", "0.9", "1e-20"};
  for (const char* a : alphas) {
    Config config = makeConfig(2, a, 1000, 3);
    const Alpha& alpha = config.alpha;
    auto bound = [&](int n) { return alphaBound(n, alpha); };
    for (int m = 1; m <= 50; ++m)
      for (int s = 0; s <= m; ++s) {
        EquivalenceTuple t;
        t.noOfMember = m;
        t.noOfSen = s;
        if (bound(m) < s) {  // breaks alpha: the least number of plain members
          const int n = top_findNoOfNonSenRequire(t, alpha);
          EXPECT_GE(n, 1);
          // INT_MAX stands for a count that no table reaches; adding m to it would overflow the
          // int in the checks that follow.
          if (n == INT_MAX) continue;  // no table reaches it
          EXPECT_GE(bound(m + n), s) << a << " " << m << " " << s;
          EXPECT_LT(bound(m + n - 1), s) << a << " " << m << " " << s;
        } else {  // satisfies alpha: the largest number of sensitive members it can absorb
          const int b = top_findNoOfSenRequire(t, config);
          EXPECT_GE(b, 0);
          EXPECT_LE(s + b, bound(m + b)) << a << " " << m << " " << s;
          EXPECT_GT(s + b + 1, bound(m + b + 1)) << a << " " << m << " " << s;
        }
      }
  }
}

// ---------------------------------------------------------------------------------------------
// Repair of the parent copy

TEST(TopDownRepair, ShortParentTakesASensitiveMemberUp) {
  // k 3, alpha 0.5: 2 plain members left, one flagged branch of 5 with 1 sensitive.
  Config config = makeConfig(3, 0.5, 7, 3);
  EquivalenceTuple parent = branchOf({1, 4}, {0, 0});
  BranchList branches;
  branches.push_back(branchOf({6, 5, 3, 2, 0}, {0, 0, 0, 1, 0}));
  SatisfyFlags flags = {1};
  // One more member is needed to reach k = 3, and a sensitive one fits, because 1 of 3 is within
  // the bound of 2. The branch has 2 members above k to spare, so it gives record 2, the single
  // sensitive one, and still passes with 4.
  top_processInsuffK(parent, branches, flags, 1, config);
  EXPECT_EQ(parent.members, (Ints{1, 4, 2}));
  EXPECT_EQ(parent.noOfSen, 1);
  EXPECT_EQ(branches[0].members, (Ints{6, 5, 3, 0}));
  EXPECT_EQ(branches[0].noOfSen, 0);
  EXPECT_EQ(flags, (SatisfyFlags{1}));
}

// When no single member can be taken, a whole flagged branch is merged into the parent and loses
// its flag.
TEST(TopDownRepair, ShortParentThatCannotTakeASensitiveMemberDissolves) {
  // k 3, alpha 0.5: 1 sensitive member left, one flagged branch of 3 plain ones (surplus 0).
  Config config = makeConfig(3, 0.5, 4, 3);
  EquivalenceTuple parent = branchOf({1}, {1});
  BranchList branches;
  branches.push_back(branchOf({3, 2, 0}, {0, 0, 0}));
  SatisfyFlags flags = {1};
  // A second sensitive member would make 2 of 2 against a bound of 1, so plain ones are needed.
  // The branch has exactly k members and cannot spare any, so all three go up, in their own order.
  top_processInsuffK(parent, branches, flags, 1, config);
  EXPECT_EQ(parent.members, (Ints{1, 3, 2, 0}));
  EXPECT_EQ(branches[0].noOfMember, 0);
  EXPECT_EQ(flags, (SatisfyFlags{0}));
}

TEST(TopDownRepair, TooSensitiveParentTakesTheFirstPlainMembersByPosition) {
  // k 2, alpha 0.5: 3 sensitive members need 2 plain ones (ceiling(0.5 x 5) = 3).
  Config config = makeConfig(2, 0.5, 7, 3);
  EquivalenceTuple parent = branchOf({5, 2, 0}, {1, 1, 1});
  BranchList branches;
  branches.push_back(branchOf({6, 4, 3, 1}, {0, 0, 0, 0}));
  SatisfyFlags flags = {1};
  const int need = top_findNoOfNonSenRequire(parent, config.alpha);
  EXPECT_EQ(need, 2);
  // The branch has 4 members and can spare 2 before it falls to k. Positions 0 and 1 are picked
  // and moved from the higher one down, hence 4 before 6 in the parent.
  top_moveNonSenUp(parent, branches, flags, 1, need, config);
  EXPECT_EQ(parent.members, (Ints{5, 2, 0, 4, 6}));
  EXPECT_EQ(parent.noOfSen, 3);
  EXPECT_EQ(branches[0].members, (Ints{3, 1}));
}

// Each flagged branch gives at most its members above k, in branch order, until the need is met.
// The first gives 2 and falls to k; the next would have 3 to give but only 2 are still needed.
TEST(TopDownRepair, GiversInBranchOrderAndTheLastGivesTheRest) {
  // Surpluses 2 and 3 (k 2, no sensitive members), need 4: a third flagged branch is not visited.
  Config config = makeConfig(2, 0.5, 20, 3);
  EquivalenceTuple parent = branchOf({99}, {1});
  BranchList branches;
  branches.push_back(branchOf({10, 11, 12, 13}, {0, 0, 0, 0}));
  branches.push_back(branchOf({}, {}));
  branches.push_back(branchOf({20, 21, 22, 23, 24}, {0, 0, 0, 0, 0}));
  branches.push_back(branchOf({30, 31, 32, 33}, {0, 0, 0, 0}));
  SatisfyFlags flags = {1, 0, 1, 1};
  top_moveNonSenUp(parent, branches, flags, 4, 4, config);
  // Within each giver the higher position goes first: 11 and 10, then 21 and 20.
  EXPECT_EQ(parent.members, (Ints{99, 11, 10, 21, 20}));
  EXPECT_EQ(branches[0].members, (Ints{12, 13}));
  EXPECT_EQ(branches[2].members, (Ints{22, 23, 24}));
  EXPECT_EQ(branches[3].members, (Ints{30, 31, 32, 33}));
  // Giving surplus members never costs a branch its flag, since it keeps at least k of them.
  EXPECT_EQ(flags, (SatisfyFlags{1, 0, 1, 1}));

  // The sensitive variant skips plain members: the first sensitive ones by position go up.
  EquivalenceTuple short1 = branchOf({7, 8}, {0, 0});
  BranchList sensitive;
  sensitive.push_back(branchOf({40, 41, 42, 43, 44}, {0, 1, 0, 1, 1}));
  SatisfyFlags one = {1};
  // Sensitive members sit at positions 1, 3 and 4. The first two positions, 1 and 3, are chosen
  // and moved from the back, so 43 comes before 41 and 44 stays. The branch ends at 3 members,
  // which is just k.
  top_moveSenUp(short1, sensitive, one, 1, 2, makeConfig(3, 0.5, 20, 3));
  EXPECT_EQ(short1.members, (Ints{7, 8, 43, 41}));
  EXPECT_EQ(sensitive[0].members, (Ints{40, 42, 44}));
}

TEST(TopDownRepair, DissolvingOneBranchTakesTheLastFlaggedOneWithMembers) {
  EquivalenceTuple parent = branchOf({1}, {0});
  BranchList branches;
  branches.push_back(branchOf({2, 3}, {0, 1}));
  branches.push_back(branchOf({}, {}));
  branches.push_back(branchOf({4, 5}, {1, 0}));
  branches.push_back(branchOf({}, {}));
  SatisfyFlags flags = {1, 0, 1, 1};
  // The search runs from the end: branch 3 is flagged but empty and is passed over with its flag
  // kept, so branch 2 is the one dissolved. Branch 0 is not touched, as one call takes one branch.
  top_moveOneSatifiedUp(parent, branches, flags, 4);
  EXPECT_EQ(parent.members, (Ints{1, 4, 5}));
  EXPECT_EQ(parent.noOfSen, 1);
  EXPECT_EQ(flags, (SatisfyFlags{1, 0, 0, 1}));
  EXPECT_EQ(branches[0].members, (Ints{2, 3}));
}

// The repair steps call on one another when they cannot help, so with no branch to draw from they
// have to stop by themselves. A parent that stays below k is then left as it was.
TEST(TopDownRepair, EndsWhenNothingIsLeftToDrawFrom) {
  // Fewer than k members and no flagged branch: each nested step would move nothing.
  struct Case {
    const char* name;
    Ints members, sens;
  } cases[] = {
      {"plain members: sensitive step, then plain step", {0, 1}, {0, 0}},
      {"one sensitive member: plain step", {0}, {1}},
      {"too sensitive: plain step", {0, 1}, {1, 1}},
  };
  for (const Case& c : cases) {
    Config config = makeConfig(3, 0.5, 2, 3);
    EquivalenceTuple parent = branchOf(c.members, c.sens);
    // Three default-constructed branches, none flagged: there are entries to look at but no
    // members to take.
    BranchList branches(3);
    SatisfyFlags flags = {0, 0, 0};
    top_processInsuffK(parent, branches, flags, 3, config);
    EXPECT_EQ(parent.members, c.members) << c.name;
  }
}

TEST(TopDownRepair, ExpansionLeavesAnEmptyOrSatisfyingParentAlone) {
  Fixture f = fixture(2, 0.5, {{0, 0, 0}, {0, 0, 1}, {1, 1, 0}, {1, 1, 0}, {3, 1, 0}, {5, 2, 0},
                               {7, 2, 1}});
  // Along attribute 1 every branch with members satisfies: the copy ends empty.
  EquivalenceTuple copy = tupleAt(f, {0, 1}, {0, 1}, {0, 1, 2, 3});
  int count = -1;
  SatisfyFlags flags;
  // Records 0 and 1 form one branch and 2 and 3 another, each with k = 2 members and at most one
  // sensitive. The third branch is empty and gets the flag 0, and no member is left over for the
  // copy.
  BranchList branches = expandValidEqTuple(copy, 1, f.config, f.table, f.data, count, flags);
  EXPECT_EQ(flags, (SatisfyFlags{1, 1, 0}));
  EXPECT_EQ(copy.noOfMember, 0);
  EXPECT_EQ(branches[0].members, (Ints{1, 0}));
  EXPECT_EQ(branches[1].members, (Ints{3, 2}));

  // Along attribute 0 three lone records go back and satisfy (alpha, k) together.
  EquivalenceTuple copy0 = tupleAt(f, {0, 1}, {0, 1}, {0, 1, 2, 3, 4, 5, 6});
  branches = expandValidEqTuple(copy0, 0, f.config, f.table, f.data, count, flags);
  // There is a branch for each of the 8 raw values at level 0, not just for the two that lie under
  // the copy's own value. Count and flags are reused from the first expansion and are overwritten.
  ASSERT_EQ(count, 8);
  EXPECT_EQ(flags, (SatisfyFlags{1, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(branches[0].members, (Ints{1, 0}));
  EXPECT_EQ(branches[1].members, (Ints{3, 2}));
  // Records 4, 5 and 6 have the raw values 3, 5 and 7, so each is alone in its branch and misses
  // k. Together they are 3 members with 1 sensitive, which passes, so no repair takes anything
  // from the other branches.
  EXPECT_EQ(copy0.members, (Ints{4, 5, 6}));
}

// ---------------------------------------------------------------------------------------------
// Choice of the attribute

TEST(TopDownBest, MembersThenBranchesThenTheLowestIndex) {
  struct Case {
    const char* name;
    Ints tuples, branches;
    int want;
  } cases[] = {
      {"more members win over more branches", {4, 5}, {3, 1}, 1},
      {"tied members: more branches win", {5, 5}, {1, 2}, 1},
      {"tied on both: the lower index wins", {5, 5}, {2, 2}, 0},
      {"a later tie does not displace", {0, 3, 3}, {0, 2, 2}, 1},
      {"nothing satisfied", {0, 0, 0}, {0, 0, 0}, -1},
  };
  // Both arrays are passed as bare pointers, so the third argument is what tells how many
  // attributes to look at.
  for (const Case& c : cases)
    EXPECT_EQ(top_chooseBestAttribute(c.tuples.data(), c.branches.data(),
                                      static_cast<int>(c.tuples.size())),
              c.want)
        << c.name;
}

// Scoring trusts the flags and does not test the branches again: the branch with one member has
// fewer than k = 2 but is flagged, and counts.
TEST(TopDownBest, OnlyFlaggedBranchesWithMembersScore) {
  Config config = makeConfig(2, 0.5, 20, 3);
  EquivalenceTuple copies[2];
  BranchList lists[2];
  lists[0].push_back(branchOf({1, 2, 3}, {0, 0, 0}));  // flagged: scores 3
  lists[0].push_back(branchOf({4, 5}, {0, 0}));        // not flagged: does not score
  lists[1].push_back(branchOf({6, 7}, {0, 0}));
  lists[1].push_back(branchOf({}, {}));  // flagged but empty: does not score
  lists[1].push_back(branchOf({8}, {0}));
  int counts[2] = {2, 3};
  SatisfyFlags flags[2] = {{1, 0}, {1, 1, 1}};
  int members = -1, branches = -1;
  top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch(copies[1], lists[1], 3, flags[1], members,
                                                    branches);
  // Attribute 1 scores 2 + 1 members in two branches; its flagged empty branch adds to neither
  // number.
  EXPECT_EQ(members, 3);
  EXPECT_EQ(branches, 2);
  // Both score 3 members; attribute 1 has two satisfying branches.
  EXPECT_EQ(top_findBestAttrbuteForSpecialization(copies, lists, counts, flags, config), 1);
}

// ---------------------------------------------------------------------------------------------
// Driver

TEST(TopDownDriver, TopLevelTupleHoldsEveryRecord) {
  Fixture f = fixture(2, 0.5, {{0, 0, 1}, {1, 2, 2}, {2, 1, 0}, {3, 0, 1}});
  EquivalenceClass c = top_generalize2TopLevel(f.data, f.table);
  ASSERT_EQ(c.noOfTuple, 1);
  EXPECT_EQ(c[0].values, (std::vector<AttrValue>{{0, 3}, {0, 1}, {0, 0}}));
  EXPECT_EQ(c[0].members, (Ints{0, 1, 2, 3}));
  EXPECT_EQ(c[0].sens, (Ints{1, 0, 0, 1}));  // the code 2 is not sensitive
  EXPECT_EQ(c[0].noOfSen, 2);
  EXPECT_EQ(c[0].id, 0);
}

TEST(TopDownDriver, FastIterationMatchesTheLiteralOne) {
  // Scoring by counts, the one-pass split and the per-tuple hand-over against every parent copy
  // expanded literally, over random tables, iteration by iteration.
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    RandomCase c = randomCase(rng);
    const int q = c.config.noOfAttr - 1;
    const std::string name = "round " + std::to_string(round);
    // The split tables depend on the config, data and hierarchy but not on the tuples, so one set
    // serves all iterations of a round.
    const TopSplitTables tables = top_buildSplitTables(c.config, c.data, c.table);
    // Two separate classes are advanced in step, one by each method. Comparing them after each
    // iteration shows the first point at which they part instead of just a wrong end result.
    EquivalenceClass fastPro = top_generalize2TopLevel(c.data, c.table);
    EquivalenceClass slowPro = top_generalize2TopLevel(c.data, c.table);
    EquivalenceClass fastFinal = new_equivalenceClass(), slowFinal = new_equivalenceClass();
    for (int iteration = 0; slowPro.noOfTuple > 0; ++iteration) {
      // A split takes one attribute down one level, and a case has at most 3 attributes with 3
      // levels to descend, so 20 leaves ample room while a loop that never ends still fails.
      ASSERT_LT(iteration, 20) << name;
      // The counted scores equal the scores of the literal expansions.
      for (int t = 0; t < slowPro.noOfTuple; ++t) {
        Ints tuples(q), branches(q);
        // The scores must come out without changing the tuple, because it is cloned for the
        // expansions and specialized afterwards.
        top_scoreAttributes(slowPro[t], c.config, c.table, c.data, tables, tuples.data(),
                            branches.data());
        for (int j = 0; j < q; ++j) {
          // Fresh clones for each attribute, since an expansion moves members out of the tuple it
          // is given. The open tuple itself has to stay whole for the next attribute and for the
          // iteration below.
          EquivalenceTuple copy = cloneEquivalenceTuple(slowPro[t], c.config);
          EquivalenceTuple fused = cloneEquivalenceTuple(slowPro[t], c.config);
          int count = 0, fusedCount = 0, members = 0, satisfied = 0;
          SatisfyFlags flags, fusedFlags;
          BranchList list = expandValidEqTuple(copy, j, c.config, c.table, c.data, count, flags);
          // Passing the tables selects the one-pass split; the call above without them takes the
          // literal way. Both must leave the same parent copy, flags and branches.
          BranchList fusedList = expandValidEqTuple(fused, j, c.config, c.table, c.data,
                                                    fusedCount, fusedFlags, &tables);
          top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch(copy, list, count, flags, members,
                                                            satisfied);
          const std::string where = name + " tuple " + std::to_string(t) + " attribute " +
                                    std::to_string(j);
          EXPECT_EQ(tuples[j], members) << where;
          EXPECT_EQ(branches[j], satisfied) << where;
          expectSameTuple(fused, copy, q, where + " parent copy");
          ASSERT_EQ(fusedCount, count) << where;
          EXPECT_EQ(fusedFlags, flags) << where;
          for (int b = 0; b < count; ++b) {
            EXPECT_EQ(fusedList[b].members, list[b].members) << where << " branch " << b;
            EXPECT_EQ(fusedList[b].noOfSen, list[b].noOfSen) << where << " branch " << b;
            // For an empty branch just the members and the sensitive count are compared. Where
            // there are members, the attribute values are compared too, the sensitive slot
            // included.
            if (list[b].noOfMember > 0)
              expectSameTuple(fusedList[b], list[b], c.config.noOfAttr, where);
          }
        }
      }
      top_specializeOpenTuples(fastPro, fastFinal, c.config, c.data, c.table, tables);
      literalIteration(slowPro, slowFinal, c.config, c.data, c.table);
      expectSameClass(fastPro, slowPro, q, name + " open");
      expectSameClass(fastFinal, slowFinal, q, name + " final");
      // Every tuple handed on satisfies (alpha, k).
      for (int t = 0; t < slowPro.noOfTuple; ++t)
        EXPECT_EQ(isAlphaKAnonymity_EquivalenceClass(slowPro[t], c.config), 1) << name;
      // Once the two classes differ, later iterations would only repeat the failure in ever new
      // forms, so the test stops here.
      if (HasFailure()) return;
    }
    // Every record is in exactly one final tuple.
    Ints seen(c.data.noOfRecord, 0);
    for (int t = 0; t < slowFinal.noOfTuple; ++t) {
      expectTupleConsistent(slowFinal[t]);
      for (int r : slowFinal[t].members) seen[r]++;
    }
    EXPECT_EQ(seen, Ints(c.data.noOfRecord, 1)) << name;
  }
}

TEST(TopDownDriver, LargeTuplesWithWideCodesMatchTheLiteralIteration) {
  // Tuples with more members than raw values are counted by value and folded into branches;
  // with over 256 raw values the codes take two bytes. Every score and both classes must come
  // out as the literal expansion leaves them, iteration by iteration.
  std::mt19937 rng(77);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const double alphas[] = {0.25, 0.5, 1.0};
  for (int round = 0; round < 6; ++round) {
    // At least 700 records over 310 raw values, so the top tuple has more members than values and
    // takes the way that counts by value.
    const int records = 700 + pick(0, 200);
    // The remainder picks the alpha, so the six rounds use each of the three values twice.
    Config config = makeConfig(pick(1, 6), alphas[round % 3], records, 3);
    // Attribute 0: 310 raw values under 7 groups under the root; attribute 1: 6 under 2.
    std::string lines;
    int lineCount = 0;
    for (int v = 0; v < 310; ++v, ++lineCount)
      lines += "0 0 " + std::to_string(v) + " 1 " + std::to_string(pick(0, 6)) + "\n";
    for (int v = 0; v < 7; ++v, ++lineCount) lines += "0 1 " + std::to_string(v) + " 2 0\n";
    // Neighbouring raw values of attribute 1 fall into different groups: 0, 2 and 4 into group 0,
    // and 1, 3 and 5 into group 1.
    for (int v = 0; v < 6; ++v, ++lineCount)
      lines += "1 0 " + std::to_string(v) + " 1 " + std::to_string(v % 2) + "\n";
    for (int v = 0; v < 2; ++v, ++lineCount) lines += "1 1 " + std::to_string(v) + " 2 0\n";
    GeneralizedAllTable table =
        makeTable(config, "3 3 1\n" + std::to_string(lineCount) + "\n" + lines);
    std::string text;
    for (int r = 0; r < records; ++r)
      text += std::to_string(pick(0, 309)) + " " + std::to_string(pick(0, 5)) + " " +
              (pick(0, 99) < 20 ? "1\n" : "0\n");
    DataSet data = makeData(config, "310 6 2", text);
    const std::string name = "round " + std::to_string(round);
    const TopSplitTables tables = top_buildSplitTables(config, data, table);
    // Guards the purpose of the test: if the codes were stored in one byte, the rest could pass
    // without touching the wide reading.
    ASSERT_EQ(data.cellBytes, 2) << name;
    EquivalenceClass fastPro = top_generalize2TopLevel(data, table);
    EquivalenceClass slowPro = top_generalize2TopLevel(data, table);
    EquivalenceClass fastFinal = new_equivalenceClass(), slowFinal = new_equivalenceClass();
    for (int iteration = 0; slowPro.noOfTuple > 0; ++iteration) {
      // Two attributes with two levels to descend each, so 10 iterations are more than enough.
      ASSERT_LT(iteration, 10) << name;
      for (int t = 0; t < slowPro.noOfTuple; ++t) {
        Ints tuples(2), branches(2);
        top_scoreAttributes(slowPro[t], config, table, data, tables, tuples.data(),
                            branches.data());
        for (int j = 0; j < 2; ++j) {
          EquivalenceTuple copy = cloneEquivalenceTuple(slowPro[t], config);
          int count = 0, members = 0, satisfied = 0;
          SatisfyFlags flags;
          BranchList list = expandValidEqTuple(copy, j, config, table, data, count, flags);
          top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch(copy, list, count, flags, members,
                                                            satisfied);
          const std::string where = name + " tuple " + std::to_string(t) + " attribute " +
                                    std::to_string(j);
          EXPECT_EQ(tuples[j], members) << where;
          EXPECT_EQ(branches[j], satisfied) << where;
        }
      }
      top_specializeOpenTuples(fastPro, fastFinal, config, data, table, tables);
      literalIteration(slowPro, slowFinal, config, data, table);
      expectSameClass(fastPro, slowPro, 2, name + " open");
      expectSameClass(fastFinal, slowFinal, 2, name + " final");
      if (HasFailure()) return;
    }
    // A single final tuple would mean that nothing was ever split and the comparisons above showed
    // little.
    EXPECT_GT(slowFinal.noOfTuple, 1) << name;
  }
}

// A table with enough open members that every iteration specializes its tuples on threads.
RandomCase threadedCase() {
  std::mt19937 rng(5);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // All records are open at the start, so the total decides whether the work is spread over
  // threads; making it much smaller could turn the thread tests into tests of one thread.
  const int records = 70000;
  Config config = makeConfig(3, 0.5, records, 3);
  std::string lines;
  int lineCount = 0;
  // Values are spread over their groups by remainder: 40 values in 5 groups of 8.
  for (int v = 0; v < 40; ++v, ++lineCount)
    lines += "0 0 " + std::to_string(v) + " 1 " + std::to_string(v % 5) + "\n";
  for (int v = 0; v < 5; ++v, ++lineCount) lines += "0 1 " + std::to_string(v) + " 2 0\n";
  for (int v = 0; v < 6; ++v, ++lineCount)
    lines += "1 0 " + std::to_string(v) + " 1 " + std::to_string(v % 2) + "\n";
  for (int v = 0; v < 2; ++v, ++lineCount) lines += "1 1 " + std::to_string(v) + " 2 0\n";
  GeneralizedAllTable table = makeTable(config, "3 3 1\n" + std::to_string(lineCount) + "\n" + lines);
  // 40 x 6 value pairs share 70000 records, about 290 each, and some 30 percent are sensitive
  // against an alpha of 0.5. Most groups can therefore be split far down, which gives many tuples
  // to share out.
  std::string text;
  for (int r = 0; r < records; ++r)
    text += std::to_string(pick(0, 39)) + " " + std::to_string(pick(0, 5)) + " " +
            (pick(0, 99) < 30 ? "1\n" : "0\n");
  DataSet data = makeData(config, "40 6 2", text);
  return {config, data, table};
}

TEST(TopDownDriver, IterationsOnThreadsMatchOneThread) {
  // The classes, their order and every member order must be those of one thread, whatever the
  // count.
  const RandomCase c = threadedCase();
  // The loops below call their index c, which hides the case, so they reach its parts through
  // these references.
  const Config& config = c.config;
  const DataSet& data = c.data;
  const GeneralizedAllTable& table = c.table;
  const TopSplitTables tables = top_buildSplitTables(config, data, table);
  // The thread count outlives the test, so it is remembered here and put back at the end;
  // otherwise the tests that follow would run with the last one set.
  const int defaultThreads = threads_count();
  EquivalenceClass onePro = top_generalize2TopLevel(data, table);
  EquivalenceClass oneFinal = new_equivalenceClass();
  // Entry 0 is always advanced with 2 threads and entry 1 with 4, so each pair of classes goes
  // through the whole run with one thread count.
  std::vector<EquivalenceClass> pro, final;
  for (int c = 0; c < 2; ++c) {
    pro.push_back(top_generalize2TopLevel(data, table));
    final.push_back(new_equivalenceClass());
  }
  for (int iteration = 0; onePro.noOfTuple > 0; ++iteration) {
    ASSERT_LT(iteration, 10);
    // Needed in each iteration, because the inner loop leaves the count at 4 and the reference has
    // to be made on one thread.
    threads_set(1);
    top_specializeOpenTuples(onePro, oneFinal, config, data, table, tables);
    for (size_t c = 0; c < pro.size(); ++c) {
      threads_set(c == 0 ? 2 : 4);
      top_specializeOpenTuples(pro[c], final[c], config, data, table, tables);
      const std::string name = "iteration " + std::to_string(iteration) + ", " +
                               std::to_string(c == 0 ? 2 : 4) + " threads";
      expectSameClass(pro[c], onePro, 2, name + " open");
      expectSameClass(final[c], oneFinal, 2, name + " final");
    }
    // A break and not a return, so that the thread count is still restored below.
    if (HasFailure()) break;
  }
  threads_set(defaultThreads);
  EXPECT_GT(oneFinal.noOfTuple, 10);
}

// The final class of iterating top_specializeOpenTuples until nothing is open.
EquivalenceClass finalByIterations(const RandomCase& c, const TopSplitTables& tables) {
  EquivalenceClass pro = top_generalize2TopLevel(c.data, c.table);
  EquivalenceClass final = new_equivalenceClass();
  while (pro.noOfTuple > 0)
    top_specializeOpenTuples(pro, final, c.config, c.data, c.table, tables);
  return final;
}

void expectSameFinal(const EquivalenceClass& a, const EquivalenceClass& b, int noOfAttr,
                     const std::string& where) {
  // Given noOfAttr instead of the number of quasi-identifiers, the comparison covers the value of
  // the sensitive slot as well.
  expectSameClass(a, b, noOfAttr, where);
  // Bounded by both counts, because a differing count ends just the helper above and control still
  // comes here.
  for (int t = 0; t < a.noOfTuple && t < b.noOfTuple; ++t)
    EXPECT_EQ(a[t].id, b[t].id) << where << " tuple " << t;
}

TEST(TopDownDriver, RunOnTheRunsArraysMatchesTheIterationsOfTuples) {
  // The whole run with the open members in two arrays against the iterations on tuple objects:
  // the same final tuples in the same order, every value and member order included.
  std::mt19937 rng(909);
  for (int round = 0; round < 300; ++round) {
    const RandomCase c = randomCase(rng);
    // The run and the reference share one set of tables, so a difference between them comes from
    // the way the members are kept and moved.
    const TopSplitTables tables = top_buildSplitTables(c.config, c.data, c.table);
    EquivalenceClass flat = new_equivalenceClass();
    top_runSpecialization(c.config, c.data, c.table, tables, flat, false);
    expectSameFinal(flat, finalByIterations(c, tables), c.config.noOfAttr,
                    "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

// Checks the whole run at each thread count against the iterations on one thread; returns how
// many final tuples they make.
int expectRunOnThreadsIsTheIterations(const RandomCase& c, std::initializer_list<int> counts) {
  const TopSplitTables tables = top_buildSplitTables(c.config, c.data, c.table);
  const int defaultThreads = threads_count();
  // Set before the reference is made, so that it does not depend on the count the process started
  // with.
  threads_set(1);
  const EquivalenceClass expected = finalByIterations(c, tables);
  // The caller may list 1 as well: that compares the run with the iterations without any threads
  // taking part.
  for (int threads : counts) {
    threads_set(threads);
    EquivalenceClass flat = new_equivalenceClass();
    top_runSpecialization(c.config, c.data, c.table, tables, flat, false);
    expectSameFinal(flat, expected, c.config.noOfAttr, std::to_string(threads) + " threads");
  }
  // The loop above reports failures without leaving the function, so the old thread count is
  // restored in that case too.
  threads_set(defaultThreads);
  // Handed back so that the caller can require a minimum number of tuples and notice a case that
  // hardly splits.
  return expected.noOfTuple;
}

TEST(TopDownDriver, RunOnThreadsMatchesTheIterationsOnOneThread) {
  EXPECT_GT(expectRunOnThreadsIsTheIterations(threadedCase(), {1, 2, 4}), 10);
}

TEST(TopDownDriver, ADeepHierarchyIsSpecializedLikeTheIterationsOnAnyThreadCount) {
  // Attribute 0 climbs 150 levels of a single value above its four raw values, so the run goes
  // far deeper than the depth down to which subtrees are handed to threads; attribute 1 splits
  // eight values in two groups. Enough records that the top tuples are specialized on threads.
  std::mt19937 rng(77);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int levels = 150, records = 9000;
  RandomCase c;
  c.config = makeConfig(3, 0.5, records, 3);
  std::string lines;
  int lineCount = 0;
  for (int v = 0; v < 4; ++v, ++lineCount) lines += "0 0 " + std::to_string(v) + " 1 0\n";
  // Each level from 1 to 148 has the single value 0, which maps to 0 one level up. A split along
  // them yields one branch with the same members, so the depth grows while the tuple does not
  // shrink.
  for (int level = 1; level + 1 < levels; ++level, ++lineCount)
    lines += "0 " + std::to_string(level) + " 0 " + std::to_string(level + 1) + " 0\n";
  // Here the groups are contiguous: 0 to 3 go to group 0 and 4 to 7 to group 1.
  for (int v = 0; v < 8; ++v, ++lineCount)
    lines += "1 0 " + std::to_string(v) + " 1 " + std::to_string(v / 4) + "\n";
  for (int v = 0; v < 2; ++v, ++lineCount) lines += "1 1 " + std::to_string(v) + " 2 0\n";
  c.table = makeTable(c.config, std::to_string(levels) + " 3 1\n" + std::to_string(lineCount) +
                                    "\n" + lines);
  std::string text;
  for (int r = 0; r < records; ++r)
    text += std::to_string(pick(0, 3)) + " " + std::to_string(pick(0, 7)) + " " +
            (pick(0, 99) < 30 ? "1\n" : "0\n");
  c.data = makeData(c.config, "4 8 2", text);
  EXPECT_GT(expectRunOnThreadsIsTheIterations(c, {1, 4}), 8);
}

// The numbering has to be checked before the run leaves any trace on disk, so a refused input must
// not create or overwrite a log.
TEST(TopDownDriver, RejectsABadNumberingBeforeOpeningTheLog) {
  namespace fs = std::filesystem;
  const fs::path here = fs::current_path();
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("alphak-topdown-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The log is looked for by its bare name, so the working directory decides where it would
  // appear. An empty one makes sure that a debug.txt found later comes from this call.
  fs::current_path(dir);
  Config config = makeConfig(1, 0.5, 2, 2);
  DataSet data = makeData(config, "3 2", "0 0\n2 1\n");
  // The hierarchy maps the values 0 and 2 and leaves out 1, which is the gap the check has to
  // refuse.
  GeneralizedAllTable table = makeTable(config, "2 1\n2\n0 0 0 1 0\n0 0 2 1 0\n");
  EquivalenceClass finalEqClass;
  EXPECT_THROW(topDownAlphaMain(data, config, table, &finalEqClass), AlphakError);
  EXPECT_FALSE(fs::exists("debug.txt"));
  // The old working directory is restored first, so that the process is not standing in the
  // directory it deletes.
  fs::current_path(here);
  fs::remove_all(dir);
}

TEST(TopDownCheck, NumberingFaultsNameTheFileAttributeLevelAndValue) {
  // The ending shared by the messages about numbering. The message about the top level lacks it,
  // because there the numbering is not what is wrong.
  const std::string need =
      "the top-down run needs the values of every level below the top numbered 0, 1, 2, ... "
      "with one mapping each\n";
  // Each row breaks a single rule, and the whole message is compared, so a change of wording has
  // to be made here as well. In the first row two mappings allow the values 0 and 1, which puts 2
  // outside.
  struct Case {
    const char* name;
    const char* hierarchy;
    const char* records;
    std::string message;
  } cases[] = {
      {"a gap in the numbering", "2 1\n2\n0 0 0 1 0\n0 0 2 1 0\n", "0 0\n",
       "hierarchy.txt: attribute 0, level 0: value 2 is outside 0 .. 1; " + need},
      {"a value mapped twice", "2 1\n2\n0 0 0 1 0\n0 0 0 1 0\n", "0 0\n",
       "hierarchy.txt: attribute 0, level 0: value 0 has more than one mapping; " + need},
      {"a parent the next level does not number", "3 1\n2\n0 0 0 1 1\n0 1 0 2 0\n", "0 0\n",
       "hierarchy.txt: attribute 0, level 0: value 0 maps to 1, which is not among the 1 values "
       "of level 1; " + need},
      {"a top other than 0", "2 1\n1\n0 0 0 1 1\n", "0 0\n",
       "hierarchy.txt: attribute 0, level 0: value 0 maps to 1, but the top level 1 holds the "
       "single value 0\n"},
      {"a record value level 0 does not number", "2 1\n1\n0 0 0 1 0\n", "0 0\n1 1\n",
       "hierarchy.txt: attribute 0, level 0: value 1 (record 1 of records.txt) is not among the "
       "1 values numbered there; " + need},
  };
  for (const Case& c : cases) {
    int records = 0;
    // Each record ends with a newline, so counting them gives the record count that the config
    // needs before the data is read.
    for (const char* p = c.records; *p; ++p) records += *p == '\n';
    Config config = makeConfig(1, 0.5, records, 2);
    DataSet data = makeData(config, "3 2", c.records);
    GeneralizedAllTable table = makeTable(config, c.hierarchy);
    try {
      // Reaching the next line means the fault went unnoticed; without the explicit failure such a
      // row would pass in silence.
      top_checkValueNumbering(config, data, table);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const AlphakError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  // A mapping over two levels (the reader already refuses one; a table built otherwise).
  {
    Config config = makeConfig(1, 0.5, 1, 2);
    GeneralizedAllTable table = makeTable(config, "3 1\n2\n0 0 0 1 0\n0 1 0 2 0\n");
    // The text is valid, and the entry is changed once the table has been built, because text with
    // such a mapping would not get past the reader.
    table.attrs[0].levels[0].entries[0].genLevel = 2;
    try {
      top_checkValueNumbering(config, makeData(config, "3 2", "0 0\n"), table);
      ADD_FAILURE() << "two levels: accepted";
    } catch (const AlphakError& e) {
      EXPECT_EQ(std::string(e.what()),
                "hierarchy.txt: attribute 0, level 0: value 0 maps to level 2; the top-down run "
                "needs every mapping to climb exactly one level\n");
    }
  }
  // Single-level attributes are never split and need no numbering.
  Config config = makeConfig(1, 0.5, 1, 2);
  // The record value 2 has no mapping at all, and that is accepted here: with one level there is
  // nothing to descend to, so no value is ever looked up.
  EXPECT_NO_THROW(top_checkValueNumbering(config, makeData(config, "3 2", "2 0\n"),
                                          makeTable(config, "1 1\n0\n")));
}
