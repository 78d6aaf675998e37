/*
 * Checks how tuples travel from a working class to a final one: picking those fit for a trunk,
 * splitting each into trunk and stub, moving a lone tuple whole, and spending a removal budget on
 * what is left. The calls form a chain: removePreciseAlphaTrunk yields positions in the working
 * class, calculateGreatestPossRemovalCount yields R, and removeGreatestPossTuples takes both, with
 * the index of the first new trunk in the final class. Positions must therefore stay valid between
 * these calls. Tuples are built by hand with known member numbers, so order is checked as well as
 * counts. A last test covers choosing an attribute that can still be generalized.
 */
#include "progressive.h"

#include "entropy.h"
#include "generalization.h"
#include "test_util.h"

namespace {

// Quasi-identifier cells do not matter to splitting and removal; every tuple gets the same two.
std::vector<AttrValue> cells() { return {{1, 0}, {2, 0}, {0, 0}}; }

// `members` and `sens` run in parallel: sens[i] is 1 when members[i] is sensitive, so both lists
// need the same length.
EquivalenceTuple tuple(std::vector<int> members, std::vector<int> sens, int id = 0) {
  return makeTuple(cells(), std::move(members), std::move(sens), id);
}

// A tuple of n members of which the first s are sensitive.
EquivalenceTuple counted(int n, int s) {
  // Numbering restarts at 0 on each call, so tuples made here share member numbers. Use it where
  // only counts or positions matter, not where members must be told apart.
  std::vector<int> members, sens;
  for (int i = 0; i < n; ++i) {
    members.push_back(i);
    sens.push_back(i < s ? 1 : 0);
  }
  return tuple(members, sens);
}

// Insertion order becomes position in the class. The tests rely on this when they compare position
// lists or index into the class.
EquivalenceClass classOf(std::vector<EquivalenceTuple> tuples) {
  EquivalenceClass c = new_equivalenceClass();
  for (auto& t : tuples) insertEqTupleIntoEqClass(c, std::move(t));
  return c;
}

}  // namespace

// A tuple qualifies when it has at least k members, enough sensitive ones and not too many. For k
// = 4 and alpha 0.5 the lower limit is ceiling(2) = 2, so 8 of 1 fails although it is large and
// far from the alpha bound.
TEST(ProgressiveTrunk, PotentialTrunkTest) {
  struct Case {
    const char* name;
    int k;
    double alpha;
    int n, s, want;
  } cases[] = {
      {"6 of 2 at 0.5/4", 4, 0.5, 6, 2, 1},
      {"exactly k, bound reached", 4, 0.5, 4, 2, 1},
      {"8 of 1: fewer than ceiling(alpha k) sensitive", 4, 0.5, 8, 1, 0},
      {"below k whatever the sensitive count", 4, 0.5, 3, 2, 0},
      {"too many sensitive for alpha", 4, 0.5, 6, 4, 0},
      {"5 of 1 at 0.25/4", 4, 0.25, 5, 1, 1},
      {"alpha 0.3 exactly: 10 may hold 3", 4, 0.3, 10, 3, 1},
      {"alpha 0.3 exactly: 10 may not hold 4", 4, 0.3, 10, 4, 0},
  };
  for (const Case& c : cases) {
    Config config = makeConfig(c.k, c.alpha, 10, 3);
    EXPECT_EQ(eqClass_isPotentialTrunk(counted(c.n, c.s), config), c.want) << c.name;
  }
}

TEST(ProgressiveTrunk, ListHoldsPositionsInOrder) {
  Config config = makeConfig(4, 0.5, 30, 3);
  EquivalenceClass c = classOf({counted(6, 2), counted(8, 1), counted(3, 2), counted(4, 2)});
  // Starting at -1, a value no count can have, shows that the callee really writes its output
  // argument.
  int count = -1;
  std::vector<int> list = getListEqClass_PotentialTrunk(c, config, count);
  EXPECT_EQ(count, 2);
  // Position 1 fails with 1 sensitive member where 2 are needed, position 2 with 3 members where k
  // is 4. The result holds positions in the class, not tuple ids.
  EXPECT_EQ(list, (std::vector<int>{0, 3}));
}

// The expected sizes agree with the smallest m for which ceiling(alpha m) reaches the sensitive
// count s. With s = 2 and alpha 0.25, m = 4 gives ceiling(1) = 1, too few, and m = 5 gives
// ceiling(1.25) = 2. Sensitive members come first in source order, then the earliest non-sensitive
// ones fill the trunk up to m.
TEST(ProgressiveTrunk, SplitTakesSensitiveFirstThenFewestNonSensitive) {
  struct Case {
    const char* name;
    int k;
    double alpha;
    std::vector<int> members, sens;
    std::vector<int> trunk, trunkSens, stub;
  } cases[] = {
      {"0.5/4: trunk of 3, not raised to k", 4, 0.5, {10, 11, 12, 13, 14, 15}, {0, 1, 0, 1, 0, 0},
       {11, 13, 10}, {1, 1, 0}, {12, 14, 15}},
      {"0.25/4: m0 = 4 too small, m = 5", 4, 0.25, {20, 21, 22, 23, 24, 25, 26, 27, 28},
       {0, 0, 1, 0, 0, 0, 1, 0, 0}, {22, 26, 20, 21, 23}, {1, 1, 0, 0, 0}, {24, 25, 27, 28}},
      {"0.25/4: one sensitive hosts itself", 4, 0.25, {30, 31, 32, 33, 34}, {0, 0, 0, 0, 1}, {34},
       {1}, {30, 31, 32, 33}},
      {"m equals n: the trunk takes every member", 2, 0.5, {40, 41, 42}, {1, 0, 1}, {40, 42, 41},
       {1, 1, 0}, {}},
  };
  for (const Case& c : cases) {
    Config config = makeConfig(c.k, c.alpha, 10, 3);
    EquivalenceTuple source = tuple(c.members, c.sens, 7);
    // Splitting is only tried on tuples that qualify, so a bad table row stops here rather than
    // showing up as a wrong split.
    ASSERT_EQ(eqClass_isPotentialTrunk(source, config), 1) << c.name;
    // Read before the split, because the split changes the source in place and leaves its
    // sensitive count at 0.
    const int sensitive = source.noOfSen;
    EquivalenceTuple trunk = splitEqClass_Trunk(source, config);

    EXPECT_EQ(trunk.members, c.trunk) << c.name;
    EXPECT_EQ(trunk.sens, c.trunkSens) << c.name;
    EXPECT_EQ(trunk.noOfSen, sensitive) << c.name;
    EXPECT_EQ(trunk.id, 7) << c.name;
    EXPECT_EQ(trunk.values, cells()) << c.name;
    expectTupleConsistent(trunk);

    // The source is now the stub: it keeps its id, its cells and the remaining non-sensitive
    // members in their old order, and may be empty.
    EXPECT_EQ(source.members, c.stub) << c.name;
    EXPECT_EQ(source.sens, std::vector<int>(c.stub.size(), 0)) << c.name;
    EXPECT_EQ(source.noOfSen, 0) << c.name;
    EXPECT_EQ(source.id, 7) << c.name;
    EXPECT_EQ(source.values, cells()) << c.name;
    expectTupleConsistent(source);
  }
}

TEST(ProgressiveTrunk, TrunksAppendAfterExistingFinalTuples) {
  Config config = makeConfig(4, 0.5, 30, 3);
  EquivalenceClass pro = classOf({tuple({1, 2, 3}, {1, 0, 0}, 0),
                                  tuple({4, 5, 6, 7, 8, 9}, {0, 0, 1, 0, 1, 0}, 1),
                                  tuple({10, 11, 12, 13}, {0, 1, 0, 0}, 2),
                                  tuple({14, 15, 16, 17}, {1, 0, 0, 1}, 3)});
  // One older tuple is already in the final class, so the trunks land at indexes 1 and 2, in the
  // order of their sources at positions 1 and 3.
  EquivalenceClass final = classOf({tuple({99}, {0}, 9)});
  int count = -1;
  std::vector<int> list = removePreciseAlphaTrunk(pro, config, final, count);

  EXPECT_EQ(count, 2);
  EXPECT_EQ(list, (std::vector<int>{1, 3}));
  ASSERT_EQ(final.noOfTuple, 3);
  EXPECT_EQ(final[1].id, 1);
  EXPECT_EQ(final[1].members, (std::vector<int>{6, 8, 4}));
  EXPECT_EQ(final[2].id, 3);
  EXPECT_EQ(final[2].members, (std::vector<int>{14, 17, 15}));
  // Sources stay in place with their stubs until the removal step.
  ASSERT_EQ(pro.noOfTuple, 4);
  EXPECT_EQ(pro[1].members, (std::vector<int>{5, 7, 9}));
  EXPECT_EQ(pro[3].members, (std::vector<int>{16}));
  EXPECT_EQ(pro[0].noOfMember, 3);
  EXPECT_EQ(pro[2].noOfMember, 4);
}

TEST(ProgressiveTrunk, LastOneMovesWholeAndLeavesSensitiveCount) {
  Config config = makeConfig(2, 0.5, 10, 3);
  EquivalenceClass pro = classOf({tuple({3, 1, 2}, {0, 1, 0}, 5)});
  EquivalenceClass final = new_equivalenceClass();
  // A non-zero start shows that the count is reset to 0, both when the lone tuple moves and when,
  // further down, two tuples are left alone.
  int count = 7;
  removeLastOne(pro, config, final, count);

  EXPECT_EQ(count, 0);
  ASSERT_EQ(final.noOfTuple, 1);
  EXPECT_EQ(final[0].members, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(final[0].sens, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(final[0].noOfSen, 1);
  EXPECT_EQ(final[0].id, 5);
  ASSERT_EQ(pro.noOfTuple, 1);
  EXPECT_EQ(pro[0].noOfMember, 0);
  EXPECT_EQ(pro[0].noOfSen, 1);
  EXPECT_TRUE(pro[0].members.empty());

  // The emptied tuple keeps its sensitive count, so no budget is left and it is simply dropped.
  const int R = calculateGreatestPossRemovalCount(pro, config);
  EXPECT_EQ(R, 0);
  removeGreatestPossTuples(pro, config, final, {}, 0, 0, R);
  EXPECT_EQ(pro.noOfTuple, 0);
  EXPECT_EQ(final.noOfTuple, 1);

  // With two tuples there is no last one: neither class changes, and only the count is written.
  EquivalenceClass two = classOf({counted(2, 0), counted(3, 1)});
  count = 7;
  removeLastOne(two, config, final, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(two.noOfTuple, 2);
  EXPECT_EQ(two[0].noOfMember, 2);
  EXPECT_EQ(final.noOfTuple, 1);
}

// proEqClass holds two stubs (3 and 4 members) and a qualifying tuple of 6; finalEqClass holds
// one older tuple and the two trunks, so firstIdx is 1.
TEST(ProgressiveRemoval, BudgetGoesToStubsThenFurtherRemoval) {
  using V = std::vector<int>;
  struct Case {
    const char* name;
    int k, R;
    V trunk0, trunk1;
    std::vector<V> pro;    // member lists left in proEqClass
    std::vector<V> extra;  // member lists of new final tuples
  } cases[] = {
      {"R = 0: nothing moves", 4, 0, {10}, {20, 21}, {{100, 101, 102}, {200, 201, 202, 203}, {300, 301, 302, 303, 304, 305}}, {}},
      {"R = 2: part of the first stub", 4, 2, {10, 100, 101}, {20, 21}, {{102}, {200, 201, 202, 203}, {300, 301, 302, 303, 304, 305}}, {}},
      {"R = 3: first stub fits, second does not", 4, 3, {10, 100, 101, 102}, {20, 21}, {{200, 201, 202, 203}, {300, 301, 302, 303, 304, 305}}, {}},
      {"R = 5: first stub and 2 of the second", 4, 5, {10, 100, 101, 102}, {20, 21, 200, 201}, {{202, 203}, {300, 301, 302, 303, 304, 305}}, {}},
      {"R = 7: stubs use it all, no further removal", 4, 7, {10, 100, 101, 102}, {20, 21, 200, 201, 202, 203}, {{300, 301, 302, 303, 304, 305}}, {}},
      {"R = 12, k = 4: 5 of the 6 move", 4, 12, {10, 100, 101, 102}, {20, 21, 200, 201, 202, 203}, {{305}}, {{300, 301, 302, 303, 304}}},
      {"R = 12, k = 6: rest of 5 is below k", 6, 12, {10, 100, 101, 102}, {20, 21, 200, 201, 202, 203}, {{300, 301, 302, 303, 304, 305}}, {}},
  };
  for (const Case& c : cases) {
    Config config = makeConfig(c.k, 0.5, 30, 3);
    EquivalenceClass pro = classOf({tuple({100, 101, 102}, {0, 0, 0}, 1),
                                    tuple({200, 201, 202, 203}, {0, 0, 0, 0}, 2),
                                    tuple({300, 301, 302, 303, 304, 305}, {0, 1, 0, 0, 0, 0}, 3)});
    EquivalenceClass final = classOf(
        {tuple({90}, {0}, 9), tuple({10}, {1}, 1), tuple({20, 21}, {1, 0}, 2)});
    // Positions 0 and 1 of the working class are the stubs, and stub i goes to the trunk at
    // final[firstIdx + i], here final[1] and final[2]. The stubs hold 3 + 4 = 7 members, so R = 12
    // leaves 5 for the third tuple: enough for a new final tuple when k = 4, not when k = 6.
    removeGreatestPossTuples(pro, config, final, {0, 1}, 2, 1, c.R);

    ASSERT_EQ(final.noOfTuple, 3 + static_cast<int>(c.extra.size())) << c.name;
    EXPECT_EQ(final[0].members, V{90}) << c.name;
    EXPECT_EQ(final[1].members, c.trunk0) << c.name;
    EXPECT_EQ(final[2].members, c.trunk1) << c.name;
    for (size_t i = 0; i < c.extra.size(); ++i) {
      EXPECT_EQ(final[3 + i].members, c.extra[i]) << c.name;
      EXPECT_EQ(final[3 + i].id, 3) << c.name;
    }
    // Fully emptied tuples are dropped from the working class, so the expected lists shift down;
    // partly used ones keep their remaining members at the back of the old order.
    ASSERT_EQ(pro.noOfTuple, static_cast<int>(c.pro.size())) << c.name;
    for (size_t i = 0; i < c.pro.size(); ++i) EXPECT_EQ(pro[i].members, c.pro[i]) << c.name;
    for (int i = 0; i < final.noOfTuple; ++i) expectTupleConsistent(final[i]);
    for (int i = 0; i < pro.noOfTuple; ++i) expectTupleConsistent(pro[i]);
  }
}

// A move needs at least k = 3 members of budget. Budget 5 moves tuple 2 and leaves 2, too little
// for tuple 3; budget 6 covers both; budget 2 moves nothing. Tuple 3 moves without any sensitive
// member, so the lower limit for trunks does not apply here.
TEST(ProgressiveRemoval, FurtherRemovalSkipsTakenAndFailingTuples) {
  Config config = makeConfig(3, 0.5, 30, 3);
  struct Case {
    int budget;
    std::vector<int> movedIds;
  } cases[] = {{5, {2}}, {6, {2, 3}}, {2, {}}};
  for (const Case& c : cases) {
    EquivalenceClass pro = classOf({tuple({1, 2, 3, 4}, {0, 0, 0, 0}, 0),  // taken
                                    tuple({5, 6}, {0, 0}, 1),              // below k
                                    tuple({7, 8, 9}, {1, 0, 0}, 2),
                                    tuple({10, 11, 12}, {0, 0, 0}, 3),
                                    tuple({13, 14, 15}, {1, 1, 1}, 4)});  // breaks alpha
    EquivalenceClass final = new_equivalenceClass();
    // The flags run parallel to the working class; the 1 keeps position 0 out, although its 4
    // members would otherwise be enough.
    furtherRemoval(final, pro, config, {1, 0, 0, 0, 0}, c.budget);
    ASSERT_EQ(final.noOfTuple, static_cast<int>(c.movedIds.size())) << c.budget;
    for (size_t i = 0; i < c.movedIds.size(); ++i) {
      const EquivalenceTuple& moved = final[i];
      EXPECT_EQ(moved.id, c.movedIds[i]) << c.budget;
      EXPECT_EQ(moved.noOfMember, 3) << c.budget;
      // Ids equal positions in this set-up, and furtherRemoval leaves emptied tuples in place, so
      // an id can serve as an index.
      EXPECT_EQ(pro[c.movedIds[i]].noOfMember, 0) << c.budget;
    }
    if (!c.movedIds.empty()) {
      EXPECT_EQ(final[0].members, (std::vector<int>{7, 8, 9}));
      EXPECT_EQ(final[0].noOfSen, 1);
    }
    EXPECT_EQ(pro[0].noOfMember, 4) << c.budget;
  }
}

TEST(ProgressiveRemoval, TrunkGivenItsWholeStubHoldsTheSourceSensitiveFirst) {
  Config config = makeConfig(4, 0.5, 30, 3);
  EquivalenceClass pro = classOf({tuple({10, 11, 12, 13, 14, 15}, {0, 1, 0, 1, 0, 0}, 4)});
  EquivalenceClass final = new_equivalenceClass();
  int count = 0;
  // Two tuples are needed for the trunk path; the second one has no members to spare.
  insertEqTupleIntoEqClass(pro, tuple({50}, {0}, 5));
  std::vector<int> list = removePreciseAlphaTrunk(pro, config, final, count);
  const int R = calculateGreatestPossRemovalCount(pro, config);
  EXPECT_EQ(R, 4);  // 3 stub members + 1, no sensitive member left
  // Of R = 4, the stub takes 3, and the 1 left is below k, so tuple 5 stays. The trunk {11, 13,
  // 10} gets {12, 14, 15} appended, which gives sensitive-first order rather than the source
  // order.
  removeGreatestPossTuples(pro, config, final, list, count, 0, R);

  ASSERT_EQ(final.noOfTuple, 1);
  EXPECT_EQ(final[0].members, (std::vector<int>{11, 13, 10, 12, 14, 15}));
  EXPECT_EQ(final[0].sens, (std::vector<int>{1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(final[0].noOfSen, 2);
  ASSERT_EQ(pro.noOfTuple, 1);
  EXPECT_EQ(pro[0].id, 5);
}

TEST(ProgressiveGuard, MovableAttributeSkipsTopAndListedAttributes) {
  // Attribute 0: codes 0..1 below one root; attribute 1: codes 0..2 below one root.
  Config config = makeConfig(2, 0.5, 4, 3);
  // Each hierarchy line reads attribute, level, code, parent level, parent code. The sensitive
  // attribute has a single level and so no lines, which leaves 2 + 3 = 5.
  GeneralizedAllTable table =
      makeTable(config, "2 2 1\n5\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n1 0 2 1 0\n");
  DataSet data = makeData(config, "2 3 2", "0 0 0  0 1 0  1 2 0  1 2 0");
  auto at = [](int v0, int l0, int v1) {
    return std::vector<AttrValue>{{v0, l0}, {v1, 0}, {0, 0}};
  };
  // Attribute 0 already at the top (one shared root), attribute 1 spread over two codes.
  EquivalenceClass c = new_equivalenceClass();
  insertEqTupleIntoEqClass(c, makeTuple(at(0, 1, 0), {0}, {0}, 0));
  insertEqTupleIntoEqClass(c, makeTuple(at(0, 1, 2), {1}, {0}, 1));

  EXPECT_EQ(progressive_canGeneralize(c, 0, table), 0);
  EXPECT_EQ(progressive_canGeneralize(c, 1, table), 1);
  EXPECT_EQ(progressive_chooseMovableAttribute(c, data, config, table), 1);
  // Listing attribute 1 rules out the one candidate that could still move, and attribute 0 is at
  // its root, so the answer becomes -1. The config is changed in place, so the check after it sees
  // this list too.
  config.noOfSenAttr = 2;
  config.senAttrList = {2, 1};
  EXPECT_EQ(progressive_chooseMovableAttribute(c, data, config, table), -1);
  // The attribute of the default choice, 0, is at its top: an unchanged iteration must not pick it.
  EXPECT_EQ(chooseBestAttribute(c, data, config), 0);
}
