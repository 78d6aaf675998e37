#include "entropy.h"

#include <cmath>

#include "test_util.h"

namespace {

// A data set that only carries the domain sizes the entropy counts need.
DataSet domains(std::vector<int> sizes) {
  DataSet d;
  d.noOfAttr = static_cast<int>(sizes.size());
  d.domainSize = std::move(sizes);
  return d;
}

// A class of tuples given by their codes (all at level 0) and member counts.
EquivalenceClass classOf(const std::vector<std::vector<int>>& codes,
                         const std::vector<int>& memberCounts) {
  EquivalenceClass c = new_equivalenceClass();
  int next = 0;
  for (size_t t = 0; t < codes.size(); ++t) {
    std::vector<AttrValue> values;
    for (int v : codes[t]) values.push_back({v, 0});
    std::vector<int> members, sens;
    for (int i = 0; i < memberCounts[t]; ++i) {
      members.push_back(next++);
      sens.push_back(0);
    }
    insertEqTupleIntoEqClass(c, makeTuple(values, members, sens, static_cast<int>(t)));
  }
  return c;
}

}  // namespace

TEST(Entropy, MemberWeightedNaturalLog) {
  Config config = makeConfig(1, 0.5, 4, 3);
  DataSet data = domains({2, 3, 2});
  // Attribute 0 splits the members 3 : 1, attribute 1 holds one code, attribute 2 splits 1 : 3.
  EquivalenceClass c = classOf({{0, 2, 1}, {1, 2, 0}}, {3, 1});
  std::vector<double> h = returnEntropyList(c, data, config);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_NEAR(h[0], 0.5623, 1e-4);
  EXPECT_DOUBLE_EQ(h[0], -(0.75 * std::log(0.75) + 0.25 * std::log(0.25)));
  EXPECT_EQ(h[1], 0.0);
  EXPECT_DOUBLE_EQ(h[2], h[0]);  // the sensitive attribute has an entry too

  EXPECT_EQ(returnEntropyList(new_equivalenceClass(), data, config),
            (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(Entropy, ChoiceOfAttribute) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> codes;  // per tuple, 3 quasi-identifiers and the sensitive code
    std::vector<int> counts;
    std::vector<int> senAttrList;
    int want;
  } cases[] = {
      {"tie goes to the lower number", {{0, 0, 1, 0}, {0, 1, 0, 1}}, {2, 2}, {3}, 1},
      {"higher entropy wins at a higher number", {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 2, 0}},
       {1, 1, 1}, {3}, 2},
      {"member weights count, not tuples", {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 0}}, {1, 1, 6},
       {3}, 1},
      {"listed attributes are skipped", {{0, 0, 0, 0}, {1, 1, 1, 1}, {1, 1, 2, 0}}, {1, 1, 1},
       {3, 2}, 0},
      {"an unlisted sensitive attribute takes part", {{0, 0, 0, 0}, {0, 0, 0, 1}}, {1, 1}, {0}, 3},
      {"no spread: attribute 0 even when listed", {{2, 1, 0, 0}, {2, 1, 0, 1}}, {1, 1}, {3, 0}, 0},
  };
  for (const Case& c : cases) {
    Config config = makeConfig(1, 0.5, 8, 4);
    config.noOfSenAttr = static_cast<int>(c.senAttrList.size());
    config.senAttrList = c.senAttrList;
    DataSet data = domains({3, 2, 3, 2});
    EXPECT_EQ(chooseBestAttribute(classOf(c.codes, c.counts), data, config), c.want) << c.name;
  }
}
