#include "distortion.h"

#include <cmath>
#include <vector>

#include "test_util.h"

namespace {

// A hierarchy table with the given level counts and no mappings: the measures read only those.
GeneralizedAllTable levelsOnly(const std::vector<int>& levels) {
  GeneralizedAllTable g;
  for (int n : levels) {
    AttrHierarchy h;
    h.noOfLevel = n;
    h.levels.resize(n > 0 ? n : 0);
    g.attrs.push_back(h);
  }
  return g;
}

// Quasi-identifiers with 3 and 5 levels, a sensitive attribute with 4.
struct Fixture {
  Config config = makeConfig(2, 0.5, 10, 3);
  GeneralizedAllTable table = levelsOnly({3, 5, 4});
};

EquivalenceTuple tupleAt(int level0, int level1, int members, int sensitive, int senLevel = 0) {
  std::vector<int> m(members), s(members, 0);
  for (int i = 0; i < members; ++i) m[i] = i;
  for (int i = 0; i < sensitive; ++i) s[i] = 1;
  return makeTuple({{0, level0}, {0, level1}, {1, senLevel}}, m, s);
}

}  // namespace

TEST(Distortion, LevelsOverTheHierarchyHeightWeightedByMembersOrSensitive) {
  Fixture f;
  struct Case {
    std::vector<EquivalenceTuple> tuples;
    double distortion, senDistortion;
  };
  std::vector<Case> cases;
  cases.push_back({{}, 0.0, 0.0});
  cases.push_back({{tupleAt(0, 0, 6, 3)}, 0.0, 0.0});
  // 4 x (1/2 + 2/4) and 1 x the same.
  cases.push_back({{tupleAt(1, 2, 4, 1)}, 4.0, 1.0});
  // Every quasi-identifier at the top: members x 2.
  cases.push_back({{tupleAt(2, 4, 3, 2)}, 6.0, 4.0});
  // No sensitive member: nothing to the sensitive distortion.
  cases.push_back({{tupleAt(2, 1, 5, 0)}, 5 * 1.25, 0.0});
  // Tuples add up; the sensitive attribute's level never counts.
  cases.push_back({{tupleAt(1, 2, 4, 1, 3), tupleAt(0, 1, 2, 2, 2), tupleAt(2, 3, 1, 0)},
                   4.0 + 0.5 + 1.75, 1.0 + 0.5});
  for (size_t i = 0; i < cases.size(); ++i) {
    EquivalenceClass e;
    for (EquivalenceTuple& t : cases[i].tuples) insertEqTupleIntoEqClass(e, std::move(t));
    EXPECT_DOUBLE_EQ(calculateDistortion(e, f.config, f.table), cases[i].distortion) << "case " << i;
    EXPECT_DOUBLE_EQ(calculateSenDistortion(e, f.config, f.table), cases[i].senDistortion)
        << "case " << i;
  }
}

TEST(Distortion, ThirdsAreSummedInDouble) {
  // A four-level attribute: a cell at level 1 loses 1/3, formed as 1.0 / 3.0f in double.
  Config c = makeConfig(2, 0.5, 10, 2);
  GeneralizedAllTable g = levelsOnly({4, 1});
  EquivalenceClass e;
  std::vector<int> m(3);
  insertEqTupleIntoEqClass(e, makeTuple({{0, 1}, {0, 0}}, m, {1, 1, 1}));
  EXPECT_EQ(calculateDistortion(e, c, g), 3 * (1.0 / 3.0));
  EXPECT_EQ(calculateSenDistortion(e, c, g), 3 * (1.0 / 3.0));
}

TEST(Distortion, SingleLevelAttributeContributesNothing) {
  // Attribute 0 has one level: its normaliser is 0 and it must not turn the total into NaN.
  Config c = makeConfig(2, 0.5, 10, 3);
  GeneralizedAllTable g = levelsOnly({1, 3, 1});
  EquivalenceClass e;
  insertEqTupleIntoEqClass(e, makeTuple({{0, 0}, {0, 1}, {1, 0}}, {0, 1}, {1, 0}));
  double d = calculateDistortion(e, c, g);
  double sd = calculateSenDistortion(e, c, g);
  EXPECT_FALSE(std::isnan(d));
  EXPECT_DOUBLE_EQ(d, 2 * 0.5);
  EXPECT_DOUBLE_EQ(sd, 1 * 0.5);
}
