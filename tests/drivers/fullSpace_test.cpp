#include "fullSpace.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "distortion.h"
#include "generalization.h"
#include "test_util.h"
#include "threads.h"

namespace fs = std::filesystem;

namespace {

using Levels = std::vector<std::vector<int>>;

// A set over `attrs` holding `vectors`; vector i gets isAlpha alpha[i] (0 when not given).
GeneralizationDomainSet makeSet(std::vector<int> attrs, const Levels& vectors,
                                std::vector<int> alpha = {}) {
  GeneralizationDomainSet s = GeneralizationDomainSet_new();
  s.attrList.size = static_cast<int>(attrs.size());
  s.attrList.attrs = std::move(attrs);
  s.hasSubset.assign(s.attrList.size, 0);
  for (size_t i = 0; i < vectors.size(); ++i) {
    insertGeneralizationDomain2GeneralizationDomainSet(s, vectors[i]);
    if (i < alpha.size()) s.domains[i].isAlpha = alpha[i];
  }
  return s;
}

AllGeneralizationDomainSet makeLevel(std::vector<GeneralizationDomainSet> sets) {
  AllGeneralizationDomainSet all = AllGeneralizationDomainSet_new();
  for (auto& s : sets) insertGeneralizationDomainSet2AllGeneralizationDomainSet(all, std::move(s));
  return all;
}

// Every vector of the set marked as passing.
void passAll(GeneralizationDomainSet& s) {
  for (auto& d : s.domains) d.isAlpha = 1;
}

Levels levelsOf(const GeneralizationDomainSet& s) {
  Levels out;
  for (const auto& d : s.domains) out.push_back(d.genLevel);
  return out;
}

std::vector<int> alphaOf(const GeneralizationDomainSet& s) {
  std::vector<int> out;
  for (const auto& d : s.domains) out.push_back(d.isAlpha);
  return out;
}

AttrList list(std::vector<int> attrs) {
  AttrList l;
  l.size = static_cast<int>(attrs.size());
  l.attrs = std::move(attrs);
  return l;
}

void expectCountsInStep(const AllGeneralizationDomainSet& all) {
  EXPECT_EQ(all.noOfSet, static_cast<int>(all.sets.size()));
  for (const auto& s : all.sets) {
    EXPECT_EQ(s.noOfDomain, static_cast<int>(s.domains.size()));
    EXPECT_EQ(s.attrList.size, static_cast<int>(s.attrList.attrs.size()));
    EXPECT_EQ(s.hasSubset.size(), s.attrList.attrs.size());
    for (const auto& d : s.domains) EXPECT_EQ(d.genLevel.size(), s.attrList.attrs.size());
  }
}

// Runs the body in a fresh temporary working directory.
// A fresh temporary directory, the working directory while the object lives.
class InTempDir {
 public:
  std::string read(const std::string& name) const { return fileText(dir_.path / name); }

 private:
  TempDir dir_;
  InDirectory in_{dir_.path};
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lattice

TEST(FullSpaceLattice, SingleDimensionHoldsAscendingLevels) {
  AllGeneralizationDomainSet all = generateSingleDimension(3, {3, 1, 2});
  expectCountsInStep(all);
  ASSERT_EQ(all.noOfSet, 3);
  EXPECT_EQ(all.sets[0].attrList.attrs, std::vector<int>({0}));
  EXPECT_EQ(levelsOf(all.sets[0]), Levels({{0}, {1}, {2}}));
  EXPECT_EQ(levelsOf(all.sets[1]), Levels({{0}}));
  EXPECT_EQ(all.sets[2].attrList.attrs, std::vector<int>({2}));
  EXPECT_EQ(levelsOf(all.sets[2]), Levels({{0}, {1}}));
  EXPECT_EQ(alphaOf(all.sets[0]), std::vector<int>({0, 0, 0}));
  EXPECT_EQ(all.sets[0].hasSubset, std::vector<int>({0}));
}

TEST(FullSpaceLattice, AttributeListsJoinWhenTheyDifferInOne) {
  struct Case {
    const char* name;
    std::vector<int> a, b;
    bool joins;
    std::vector<int> u, posA, posB;
  } cases[] = {
      {"shared first", {0, 1}, {0, 2}, true, {0, 1, 2}, {0, 1, -1}, {0, -1, 1}},
      {"extra attribute inserted before b's", {1, 2}, {0, 2}, true, {0, 1, 2}, {-1, 0, 1}, {0, -1, 1}},
      {"extra attribute appended", {0, 3}, {0, 1}, true, {0, 1, 3}, {0, -1, 1}, {0, 1, -1}},
      {"singles", {1}, {0}, true, {0, 1}, {-1, 0}, {0, -1}},
      {"disjoint pairs", {0, 1}, {2, 3}, false, {}, {}, {}},
      {"equal lists", {0, 1}, {0, 1}, false, {}, {}, {}},
      {"equal singles", {2}, {2}, false, {}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<int> posA = {7}, posB = {7};
    std::optional<AttrList> u = getLargerAttributeList(list(c.a), list(c.b), posA, posB);
    ASSERT_EQ(u.has_value(), c.joins) << c.name;
    if (!u) {
      EXPECT_TRUE(posA.empty() && posB.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(u->size, static_cast<int>(c.u.size())) << c.name;
    EXPECT_EQ(u->attrs, c.u) << c.name;
    EXPECT_EQ(posA, c.posA) << c.name;
    EXPECT_EQ(posB, c.posB) << c.name;
  }
}

TEST(FullSpaceLattice, CandidatesComeOnlyFromPassingVectorsInJoinOrder) {
  // Attribute 0 with levels 0..2, attribute 1 with 0..1.
  AllGeneralizationDomainSet singles = generateSingleDimension(2, {3, 2});
  singles.sets[0].domains[2].isAlpha = 1;
  singles.sets[1].domains[1].isAlpha = 1;
  AllGeneralizationDomainSet pairs = generateLargerDimension(singles);
  ASSERT_EQ(pairs.noOfSet, 1);
  EXPECT_EQ(levelsOf(pairs.sets[0]), Levels({{2, 1}}));
  EXPECT_EQ(alphaOf(pairs.sets[0]), std::vector<int>({0}));

  // With more passing vectors: a's vectors outer, b's inner.
  singles.sets[0].domains[1].isAlpha = 1;
  singles.sets[1].domains[0].isAlpha = 1;
  pairs = generateLargerDimension(singles);
  ASSERT_EQ(pairs.noOfSet, 1);
  EXPECT_EQ(levelsOf(pairs.sets[0]), Levels({{1, 0}, {1, 1}, {2, 0}, {2, 1}}));
  EXPECT_EQ(pairs.sets[0].hasSubset, std::vector<int>({1, 1}));
  expectCountsInStep(pairs);

  // No passing vector on one side: the pair is empty and pruned.
  singles.sets[1].domains[0].isAlpha = 0;
  singles.sets[1].domains[1].isAlpha = 0;
  EXPECT_EQ(generateLargerDimension(singles).noOfSet, 0);
}

TEST(FullSpaceLattice, JoinKeepsOnlyVectorsThatAgreeOnSharedLevels) {
  GeneralizationDomainSet a = makeSet({0, 1}, {{0, 0}, {1, 0}, {1, 1}}, {1, 1, 1});
  GeneralizationDomainSet b = makeSet({0, 2}, {{1, 0}, {0, 1}, {1, 1}, {0, 0}}, {1, 1, 0, 1});
  GeneralizationDomainSet s = makeSet({0, 1, 2}, {});
  generateLargerDomain(s, a, b, {0, 1, -1}, {0, -1, 1});
  // b's (1, 1) does not pass; the rest pair up on attribute 0, b in its own order.
  EXPECT_EQ(levelsOf(s), Levels({{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  EXPECT_EQ(alphaOf(s), std::vector<int>({0, 0, 0, 0}));
}

TEST(FullSpaceLattice, TripleSurvivesOnlyWithAllThreePairs) {
  AllGeneralizationDomainSet singles = generateSingleDimension(3, {2, 2, 2});
  for (auto& s : singles.sets) passAll(s);
  AllGeneralizationDomainSet pairs = generateLargerDimension(singles);
  ASSERT_EQ(pairs.noOfSet, 3);
  EXPECT_EQ(pairs.sets[0].attrList.attrs, std::vector<int>({0, 1}));
  EXPECT_EQ(pairs.sets[1].attrList.attrs, std::vector<int>({0, 2}));
  EXPECT_EQ(pairs.sets[2].attrList.attrs, std::vector<int>({1, 2}));
  for (auto& s : pairs.sets) passAll(s);

  AllGeneralizationDomainSet triple = generateLargerDimension(pairs);
  expectCountsInStep(triple);
  ASSERT_EQ(triple.noOfSet, 1);
  EXPECT_EQ(triple.sets[0].attrList.attrs, std::vector<int>({0, 1, 2}));
  EXPECT_EQ(triple.sets[0].hasSubset, std::vector<int>({1, 1, 1}));
  EXPECT_EQ(triple.sets[0].noOfDomain, 8);

  // Without (1, 2) the triple's entry for attribute 0 is never set: pruned.
  removeGeneralizationDomainSet(pairs, 2);
  EXPECT_EQ(pairs.noOfSet, 2);
  EXPECT_EQ(generateLargerDimension(pairs).noOfSet, 0);
}

TEST(FullSpaceLattice, LaterJoinsRemoveVectorsTheyDoNotProduce) {
  AllGeneralizationDomainSet singles = generateSingleDimension(3, {2, 2, 2});
  for (auto& s : singles.sets) passAll(s);
  AllGeneralizationDomainSet pairs = generateLargerDimension(singles);
  for (auto& s : pairs.sets) passAll(s);
  // (1, 1) on attributes (1, 2) fails: no triple may restrict to it.
  ASSERT_EQ(levelsOf(pairs.sets[2]).back(), std::vector<int>({1, 1}));
  pairs.sets[2].domains[3].isAlpha = 0;

  AllGeneralizationDomainSet triple = generateLargerDimension(pairs);
  ASSERT_EQ(triple.noOfSet, 1);
  EXPECT_EQ(levelsOf(triple.sets[0]),
            Levels({{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}}));
}

TEST(FullSpaceLattice, EmptyFirstJoinCannotBeRefilled) {
  // (0, 1) and (0, 2) disagree on attribute 0, so the triple's first join is empty; the join of
  // (0, 1) with (1, 2) would produce (0, 0, 0), but an intersection only removes.
  AllGeneralizationDomainSet pairs = makeLevel({makeSet({0, 1}, {{0, 0}}, {1}),
                                                makeSet({0, 2}, {{1, 0}}, {1}),
                                                makeSet({1, 2}, {{0, 0}}, {1})});
  EXPECT_EQ(generateLargerDimension(pairs).noOfSet, 0);
}

TEST(FullSpaceLattice, SetsAppearInOrderOfTheirFirstJoin) {
  AllGeneralizationDomainSet singles = generateSingleDimension(4, {1, 1, 1, 1});
  for (auto& s : singles.sets) passAll(s);
  AllGeneralizationDomainSet pairs = generateLargerDimension(singles);
  for (auto& s : pairs.sets) passAll(s);
  AllGeneralizationDomainSet triples = generateLargerDimension(pairs);
  std::vector<std::vector<int>> lists;
  for (const auto& s : triples.sets) lists.push_back(s.attrList.attrs);
  EXPECT_EQ(lists, std::vector<std::vector<int>>({{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}));
  EXPECT_EQ(searchAttrList_AllGeneralizationDomainSet(triples, list({0, 2, 3})), 2);
  EXPECT_EQ(searchAttrList_AllGeneralizationDomainSet(triples, list({0, 2})), 2);
  EXPECT_EQ(searchAttrList_AllGeneralizationDomainSet(triples, list({2, 3})), -1);
}

TEST(FullSpaceLattice, IntersectionComparesLevelsOnlyAndKeepsOrder) {
  GeneralizationDomainSet s = makeSet({0, 1}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {1, 0, 1, 0});
  GeneralizationDomainSet t = makeSet({0, 1}, {{1, 1}, {0, 0}, {2, 2}}, {0, 1, 1});
  intersectionTwoGenDomainSet(s, t);
  EXPECT_EQ(levelsOf(s), Levels({{0, 0}, {1, 1}}));
  EXPECT_EQ(alphaOf(s), std::vector<int>({1, 0}));
  EXPECT_EQ(s.noOfDomain, 2);
}

TEST(FullSpaceLattice, MarkAllParentMarksLaterParentsOnly) {
  GeneralizationDomainSet s = makeSet({0, 1}, {{0, 1}, {1, 0}, {1, 1}});
  markAllParent(s, 0);
  EXPECT_EQ(alphaOf(s), std::vector<int>({0, 0, 1}));

  // A pass in the middle of a single attribute marks every higher level, never a lower one.
  AllGeneralizationDomainSet singles = generateSingleDimension(1, {4});
  markAllParent(singles.sets[0], 1);
  EXPECT_EQ(alphaOf(singles.sets[0]), std::vector<int>({0, 0, 1, 1}));

  // An earlier parent stays unmarked.
  GeneralizationDomainSet r = makeSet({0, 1}, {{1, 1}, {0, 0}});
  markAllParent(r, 1);
  EXPECT_EQ(alphaOf(r), std::vector<int>({0, 0}));
  EXPECT_EQ(checkIsParent(r.domains[1], r.domains[0], 2), 1);
  EXPECT_EQ(checkIsParent(r.domains[0], r.domains[1], 2), 0);
  EXPECT_EQ(checkIsParent(r.domains[0], r.domains[0], 2), 1);
}

TEST(FullSpaceLattice, RemovalsKeepOrderAndCounts) {
  GeneralizationDomainSet s = makeSet({0}, {{0}, {1}, {2}});
  removeGeneralizationDomain(s, 1);
  EXPECT_EQ(levelsOf(s), Levels({{0}, {2}}));
  EXPECT_EQ(s.noOfDomain, 2);

  AllGeneralizationDomainSet all = generateSingleDimension(3, {1, 2, 3});
  removeGeneralizationDomainSet(all, 0);
  expectCountsInStep(all);
  ASSERT_EQ(all.noOfSet, 2);
  EXPECT_EQ(all.sets[0].attrList.attrs, std::vector<int>({1}));
  EXPECT_EQ(all.sets[1].attrList.attrs, std::vector<int>({2}));
  free_AllGeneralizationDomainSet(all);
  EXPECT_EQ(all.noOfSet, 0);
  EXPECT_TRUE(all.sets.empty());
}

TEST(FullSpaceLattice, PrintWritesTheLevelToStandardOutputOnly) {
  AllGeneralizationDomainSet all = makeLevel({makeSet({0, 2}, {{0, 1}, {2, 0}}, {0, 1}),
                                              makeSet({1, 2}, {})});
  InTempDir tmp;
  FILE* f = fopen("log.txt", "w");
  testing::internal::CaptureStdout();
  print_AllGeneralizationDomainSet(f, all);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  fclose(f);
  EXPECT_EQ(out,
            "  No. of Set: 2\n"
            " 0. Attribute List: 0 2 \n"
            "      No Of Domain : 2\n"
            "      0. genLevel : 0 1           isAlpha : 0\n"
            "      1. genLevel : 2 0           isAlpha : 1\n"
            " 1. Attribute List: 1 2 \n"
            "      No Of Domain : 0\n");
  EXPECT_EQ(tmp.read("log.txt"), "");
}

TEST(FullSpaceLattice, DemonstrationTruncatesTheLog) {
  InTempDir tmp;
  {
    std::ofstream old("debug.txt");
    old << "old contents\n";
  }
  testing::internal::CaptureStdout();
  testFullSpace();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(tmp.read("debug.txt"), "");
  EXPECT_EQ(out.find("Printing currAllGenDomainSet...\n  No. of Set: 3\n"), 0u);
  size_t pairs = out.find("Printing currAllGenDomainSet...\n", 1);
  size_t triple = out.find("Printing newAllGenDomainSet...\n  No. of Set: 1\n");
  EXPECT_NE(pairs, std::string::npos);
  EXPECT_NE(triple, std::string::npos);
  EXPECT_LT(pairs, triple);
}

// ---------------------------------------------------------------------------------------------
// Driver pieces

namespace {

// Three quasi-identifiers: A with codes 0..3 in pairs under one root (3 levels), B and C with
// codes 0..1 under one root (2 levels); the last attribute is sensitive.
const char* kHierarchy3 =
    "3\n2\n2\n1\n10\n"
    "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
    "1 0 0 1 0\n1 0 1 1 0\n"
    "2 0 0 1 0\n2 0 1 1 0\n";

struct Inputs {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
  EquivalenceClass start;
};

Inputs makeInputs(int k, double alpha, int noOfAttr, const std::string& domain,
                  const std::string& hierarchy, const std::vector<std::vector<int>>& rows) {
  Inputs in;
  std::string records;
  for (const auto& r : rows) {
    for (int v : r) records += std::to_string(v) + " ";
    records += "\n";
  }
  in.config = makeConfig(k, alpha, static_cast<int>(rows.size()), noOfAttr);
  in.data = makeData(in.config, domain, records);
  in.table = makeTable(in.config, hierarchy);
  Summary summary = createSummary(in.data);
  in.start = generateEquivalenceClass(in.data, summary, in.config);
  return in;
}

// The table worked through in the end-to-end fixture "fullspace-three-attributes".
Inputs threeAttributes() {
  return makeInputs(2, 0.5, 4, "4 2 2 2", kHierarchy3,
                    {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 0}, {1, 1, 1, 0},
                     {2, 1, 0, 1}, {2, 1, 1, 0}, {3, 0, 0, 0}, {3, 1, 1, 0}});
}

GeneralizationDomain vec(std::vector<int> levels) {
  GeneralizationDomain d;
  d.genLevel = std::move(levels);
  return d;
}

}  // namespace

TEST(FullSpaceDriver, ProjectionZeroesUnlistedAttributesAndMerges) {
  Inputs in = threeAttributes();
  EquivalenceClass p =
      cloneEquivalenceClassWithProjection(in.start, 4, list({1}), in.data, in.config);
  // Two tuples by B, descending: B = 1 (records 3, 4, 5, 7), then B = 0 (0, 1, 2, 6).
  ASSERT_EQ(p.noOfTuple, 2);
  for (int t = 0; t < 2; ++t) {
    expectTupleConsistent(p[t]);
    EXPECT_EQ(p[t].values[0], (AttrValue{0, 0}));
    EXPECT_EQ(p[t].values[2], (AttrValue{0, 0}));
    EXPECT_EQ(p[t].noOfMember, 4);
    EXPECT_EQ(p[t].noOfSen, 1);
  }
  EXPECT_EQ(p[0].values[1].value, 1);
  EXPECT_EQ(p[1].values[1].value, 0);
  std::vector<int> m0 = p[0].members, m1 = p[1].members;
  std::sort(m0.begin(), m0.end());
  std::sort(m1.begin(), m1.end());
  EXPECT_EQ(m0, std::vector<int>({3, 4, 5, 7}));
  EXPECT_EQ(m1, std::vector<int>({0, 1, 2, 6}));
  // The starting class is not touched.
  EXPECT_EQ(in.start.noOfTuple, 8);
  EXPECT_EQ(in.start[0].values[0].value, 3);
}

TEST(FullSpaceDriver, GeneralizeAppliesStepCountsToListedAttributes) {
  Inputs in = threeAttributes();
  EquivalenceClass c = cloneEquivalenceClass(in.start, in.config);
  // Vector (1, 0) over (A, C): A one step up, C and the unlisted B unchanged.
  fullSpaceGeneralize(c, in.data, in.config, in.table, list({0, 2}), vec({1, 0}));
  // Records 0 and 2 meet in (A' 0, B 0, C 0), records 5 and 7 in (A' 1, B 1, C 1).
  ASSERT_EQ(c.noOfTuple, 6);
  int total = 0;
  for (int t = 0; t < c.noOfTuple; ++t) {
    expectTupleConsistent(c[t]);
    EXPECT_EQ(c[t].values[0].genLevel, 1);
    EXPECT_EQ(c[t].values[1].genLevel, 0);
    EXPECT_EQ(c[t].values[2].genLevel, 0);
    total += c[t].noOfMember;
  }
  EXPECT_EQ(total, 8);
  // Two steps climb to the root.
  EquivalenceClass top = cloneEquivalenceClass(in.start, in.config);
  fullSpaceGeneralize(top, in.data, in.config, in.table, list({0}), vec({2}));
  for (int t = 0; t < top.noOfTuple; ++t) EXPECT_EQ(top[t].values[0], (AttrValue{0, 2}));
}

TEST(FullSpaceDriver, CheckMarksPassesAndTheirParentsAndSkipsMarked) {
  Inputs in = threeAttributes();
  AllGeneralizationDomainSet pairs =
      makeLevel({makeSet({0, 1}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}})});
  std::optional<std::vector<double>> d =
      checkAllGenDomainSet(pairs, in.start, in.config, in.data, in.table, 0);
  EXPECT_FALSE(d.has_value());
  // (0, 1) and (2, 0) pass; (1, 1) and (2, 1) lie above (0, 1) and are marked untested.
  EXPECT_EQ(alphaOf(pairs.sets[0]), std::vector<int>({0, 1, 0, 1, 1, 1}));
}

TEST(FullSpaceDriver, LastPassGivesDistortionsOnlyToTestedPasses) {
  Inputs in = threeAttributes();
  // (1, 1, 1) lies above (0, 1, 1), so it keeps -1.0; (2, 1, 0) was marked beforehand.
  AllGeneralizationDomainSet triple = makeLevel({makeSet(
      {0, 1, 2}, {{0, 1, 1}, {1, 1, 0}, {1, 1, 1}, {2, 0, 1}, {2, 1, 0}, {0, 0, 0}},
      {0, 0, 0, 0, 1, 0})});
  std::optional<std::vector<double>> d =
      checkAllGenDomainSet(triple, in.start, in.config, in.data, in.table, 1);
  ASSERT_TRUE(d.has_value());
  // 8 records: B and C at the top cost 2 each; A halfway and B at the top cost 1.5.
  EXPECT_EQ(*d, std::vector<double>({16.0, 12.0, -1.0, 16.0, -1.0, -1.0}));
  EXPECT_EQ(alphaOf(triple.sets[0]), std::vector<int>({1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(chooseBestGenDomain(triple.sets[0], *d), 1);

  // Two sets in the last pass, or none: no list.
  AllGeneralizationDomainSet two = makeLevel({makeSet({0, 1}, {{0, 1}}), makeSet({0, 2}, {{0, 1}})});
  EXPECT_FALSE(checkAllGenDomainSet(two, in.start, in.config, in.data, in.table, 1).has_value());
  AllGeneralizationDomainSet none = AllGeneralizationDomainSet_new();
  EXPECT_FALSE(checkAllGenDomainSet(none, in.start, in.config, in.data, in.table, 1).has_value());
}

TEST(FullSpaceDriver, BestDistortionIsTheLeastAndTheFirstOfEquals) {
  GeneralizationDomainSet four = makeSet({0, 1}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}});
  struct Case {
    const char* name;
    std::vector<double> list;
    int best;
  } cases[] = {
      {"tie goes to the first", {-1.0, 4.0, 4.0, -1.0}, 1},
      {"least wins", {6.0, 4.5, 4.0, 5.0}, 2},
      {"zero distortion", {0.0, -1.0, 0.0, 1.0}, 0},
      {"no distortion at all", {-1.0, -1.0, -1.0, -1.0}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseBestGenDomain(four, c.list), c.best) << c.name;
  EXPECT_EQ(chooseBestGenDomain(makeSet({0, 1}, {}), {}), -1);
}

TEST(FullSpaceDriver, FinalClassComesFromTheStartingClass) {
  Inputs in = threeAttributes();
  AllGeneralizationDomainSet triple =
      makeLevel({makeSet({0, 1, 2}, {{0, 1, 1}, {1, 1, 0}, {2, 0, 1}})});
  std::optional<EquivalenceClass> f = chooseBestFinalEqClass(triple, {16.0, 12.0, 16.0}, in.start,
                                                             in.data, in.config, in.table);
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->noOfTuple, 4);
  std::vector<int> seen(8, 0);
  for (int t = 0; t < f->noOfTuple; ++t) {
    expectTupleConsistent((*f)[t]);
    EXPECT_EQ((*f)[t].values[0].genLevel, 1);
    EXPECT_EQ((*f)[t].values[1], (AttrValue{0, 1}));
    EXPECT_EQ((*f)[t].values[2].genLevel, 0);
    for (int m : (*f)[t].members) ++seen[m];
  }
  EXPECT_EQ(seen, std::vector<int>(8, 1));
  EXPECT_DOUBLE_EQ(calculateDistortion(*f, in.config, in.table), 12.0);

  EXPECT_FALSE(chooseBestFinalEqClass(triple, {-1.0, -1.0, -1.0}, in.start, in.data, in.config,
                                      in.table)
                   .has_value());
  AllGeneralizationDomainSet two = makeLevel({makeSet({0, 1}, {{0, 1}}), makeSet({0, 2}, {{0, 1}})});
  EXPECT_FALSE(
      chooseBestFinalEqClass(two, {1.0}, in.start, in.data, in.config, in.table).has_value());
}

// The trials regroup flat counts instead of merging class copies; they must reach the verdict
// of the class operations on every set and vector, also where unmapped codes leave the tuples
// of one class at different levels, so that the first tuple's level table matters.
TEST(FullSpaceDriver, FlatTrialsAgreeWithClassOperations) {
  // A: 0 -> 0 and 1, 2 -> 1 at level 1, 3 unmapped; level 1 -> root. A class led by code 3
  // raises its level-1 codes through the level-0 table, where 0 and 1 stay apart.
  // B: 0..2 -> 0. C: 0 -> 0, 1 unmapped.
  const char* hierarchy =
      "3\n2\n2\n1\n9\n"
      "0 0 0 1 0\n0 0 1 1 1\n0 0 2 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
      "1 0 0 1 0\n1 0 1 1 0\n1 0 2 1 0\n"
      "2 0 0 1 0\n";
  std::mt19937 rng(7);
  int checked = 0, passed = 0;
  for (int round = 0; round < 40; ++round) {
    int n = 3 + static_cast<int>(rng() % 14);
    std::vector<std::vector<int>> rows;
    for (int r = 0; r < n; ++r)
      rows.push_back({static_cast<int>(rng() % 4), static_cast<int>(rng() % 3),
                      static_cast<int>(rng() % 2), rng() % 3 == 0 ? 1 : 0});
    int k = 1 + static_cast<int>(rng() % 3);
    double alpha = (round % 3 == 0) ? 0.1 : (round % 3 == 1 ? 0.5 : 0.34);
    Inputs in = makeInputs(k, alpha, 4, "4 3 2 2", hierarchy, rows);
    for (std::vector<int> attrs : std::vector<std::vector<int>>{{0}, {1}, {0, 1}, {0, 2}, {0, 1, 2}}) {
      AttrList l = list(attrs);
      EquivalenceClass projected = cloneEquivalenceClassWithProjection(in.start, 4, l, in.data, in.config);
      std::optional<FlatClass> flat = fullSpace_projectFlat(in.start, l, in.data, in.config);
      ASSERT_TRUE(flat.has_value());
      FlatClass fromClass = fullSpace_flatten(projected, in.config);
      EXPECT_EQ(flat->cells, fromClass.cells) << "round " << round;
      EXPECT_EQ(flat->noOfMember, fromClass.noOfMember) << "round " << round;
      EXPECT_EQ(flat->noOfSen, fromClass.noOfSen) << "round " << round;

      FullSpaceTrials trials = fullSpace_prepareTrials(*flat, l, in.data);
      std::vector<int> levels(attrs.size(), 0);
      for (;;) {
        GeneralizationDomain d = vec(levels);
        EquivalenceClass copy = cloneEquivalenceClass(projected, in.config);
        fullSpaceGeneralize(copy, in.data, in.config, in.table, l, d);
        int want = isSatisfyKAnonymity(copy, in.config);
        EXPECT_EQ(fullSpace_trialSatisfies(trials, in.config, in.table, in.data, d), want)
            << "round " << round;
        ++checked;
        passed += want;
        size_t p = 0;  // next vector of the grid, up to 3 steps per attribute
        while (p < levels.size() && ++levels[p] > 3) levels[p++] = 0;
        if (p == levels.size()) break;
      }
    }
  }
  EXPECT_GT(passed, checked / 10);
  EXPECT_LT(passed, checked - checked / 10);
}

namespace {

// Hierarchies of three quasi-identifiers with 4, 3 and 2 codes: every code mapped at each level,
// and with codes that a level leaves unmapped.
const char* const kCompleteLevels =
    "3\n2\n2\n1\n11\n"
    "0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
    "1 0 0 1 0\n1 0 1 1 0\n1 0 2 1 0\n2 0 0 1 0\n2 0 1 1 0\n";
const char* const kGappedLevels =
    "3\n2\n2\n1\n9\n"
    "0 0 0 1 0\n0 0 1 1 1\n0 0 2 1 1\n0 1 0 2 0\n0 1 1 2 0\n"
    "1 0 0 1 0\n1 0 1 1 0\n1 0 2 1 0\n"
    "2 0 0 1 0\n";

// n random rows over those codes, one in four with the sensitive flag.
std::vector<std::vector<int>> randomRows(std::mt19937& rng, int n) {
  std::vector<std::vector<int>> rows;
  for (int r = 0; r < n; ++r)
    rows.push_back({static_cast<int>(rng() % 4), static_cast<int>(rng() % 3),
                    static_cast<int>(rng() % 2), rng() % 4 == 0 ? 1 : 0});
  return rows;
}

}  // namespace

// The pass on groups (rolled up, counted in direct tables or hashed, distortions from the
// groups) must give the marks and the exact distortions of the literal pass on class copies,
// with complete hierarchies and with codes that a level leaves unmapped; on one thread (vectors
// tried in order) and on four (tried at once, verdicts replayed).
TEST(FullSpaceDriver, LastPassAgreesWithTheLiteralPassOnCopies) {
  const int defaultThreads = threads_count();
  std::mt19937 rng(11);
  int passes = 0;
  for (int round = 0; round < 60; ++round) {
    const bool full = round % 2 == 0;
    int n = 4 + static_cast<int>(rng() % 40);
    const std::vector<std::vector<int>> rows = randomRows(rng, n);
    const int k = 1 + static_cast<int>(rng() % 4);
    const double alpha = round % 3 == 0 ? 0.25 : (round % 3 == 1 ? 0.5 : 0.34);
    Inputs in = makeInputs(k, alpha, 4, "4 3 2 2", full ? kCompleteLevels : kGappedLevels, rows);
    Levels grid;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 2; ++b)
        for (int c = 0; c < 2; ++c) grid.push_back({a, b, c});
    std::shuffle(grid.begin(), grid.end(), rng);
    std::vector<AllGeneralizationDomainSet> level;
    std::vector<std::optional<std::vector<double>>> got;
    for (int threads : {1, 4}) {
      threads_set(threads);
      level.push_back(makeLevel({makeSet({0, 1, 2}, grid)}));
      got.push_back(checkAllGenDomainSet(level.back(), in.start, in.config, in.data, in.table, 1));
      ASSERT_TRUE(got.back().has_value());
    }
    threads_set(defaultThreads);

    // The literal pass.
    GeneralizationDomainSet want = makeSet({0, 1, 2}, grid);
    std::vector<double> wantList(want.noOfDomain, -1.0);
    EquivalenceClass projected =
        cloneEquivalenceClassWithProjection(in.start, 4, want.attrList, in.data, in.config);
    for (int j = 0; j < want.noOfDomain; ++j) {
      if (want.domains[j].isAlpha == 1) continue;
      EquivalenceClass copy = cloneEquivalenceClass(projected, in.config);
      fullSpaceGeneralize(copy, in.data, in.config, in.table, want.attrList, want.domains[j]);
      if (isSatisfyKAnonymity(copy, in.config) != 1) continue;
      want.domains[j].isAlpha = 1;
      markAllParent(want, j);
      wantList[j] = calculateDistortion(copy, in.config, in.table);
      ++passes;
    }
    for (size_t c = 0; c < got.size(); ++c) {
      EXPECT_EQ(alphaOf(level[c].sets[0]), alphaOf(want)) << "round " << round << ", run " << c;
      EXPECT_EQ(*got[c], wantList) << "round " << round << ", run " << c;
    }
  }
  EXPECT_GT(passes, 30);
}

TEST(FullSpaceDriver, FlatProjectionDeclinesRunsWithMixedLevels) {
  Config config = makeConfig(1, 0.5, 2, 3);
  DataSet data = makeData(config, "4 2 2", "0 0 0\n1 0 0\n");
  EquivalenceClass c;
  insertEqTupleIntoEqClass(c, makeTuple({{0, 1}, {0, 0}, {0, 0}}, {0}, {0}));
  insertEqTupleIntoEqClass(c, makeTuple({{0, 2}, {1, 0}, {0, 0}}, {1}, {0}));
  // Projected onto attribute 0 both tuples merge, but their levels differ.
  EXPECT_FALSE(fullSpace_projectFlat(c, list({0}), data, config).has_value());
  EXPECT_TRUE(fullSpace_projectFlat(c, list({1}), data, config).has_value());
}

// ---------------------------------------------------------------------------------------------
// The driver's failure paths, in process

namespace {

struct DriverRun {
  std::string out, log, error, note;
  int status = -1;
};

DriverRun runDriver(Inputs& in) {
  DriverRun r;
  InTempDir tmp;
  testing::internal::CaptureStdout();
  try {
    EquivalenceClass final;
    r.status = fullSpaceMain(in.data, in.config, in.table, &final);
  } catch (const AlphakError& e) {
    r.error = e.what();
    r.note = e.note;
    report_closeOpenLog();
  }
  fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  r.log = tmp.read("debug.txt");
  return r;
}

const char* kOpening =
    "Random Algorithm....\nCreating Summary....\n"
    "############## Summary ##################\nStarting.....\n";
const char* kLogOpening = "############## Summary ##################\nStarting.....\n";

}  // namespace

TEST(FullSpaceDriver, LatticeSizeIsItsWorstCaseAndBoundsTheSearch) {
  // Levels 3, 2, 2: singles 3 + 2 + 2, pairs 6 + 6 + 4, the triple 12.
  LatticeSize s = fullSpace_latticeSize({3, 2, 2}, 8);
  EXPECT_EQ(s.sets, 7);
  EXPECT_EQ(s.vectors, 35);
  EXPECT_EQ(s.product, 12);
  EXPECT_GT(s.peakBytes, 0);
  EXPECT_LT(s.peakBytes, 1 << 20);
  // More quasi-identifiers or levels only add to the worst case.
  EXPECT_GT(fullSpace_latticeSize({3, 2, 2, 2}, 8).peakBytes, s.peakBytes);
  EXPECT_GT(fullSpace_latticeSize({3, 3, 2}, 8).peakBytes, s.peakBytes);
  Config c = makeConfig(1, 0.5, 8, 4);
  fullSpace_checkLatticeFits({3, 2, 2}, 8, s.peakBytes, c);  // exactly enough
  EXPECT_EQ(errorOf([&] { fullSpace_checkLatticeFits({3, 2, 2}, 8, s.peakBytes - 1, c); })
                .substr(0, 160),
            "hierarchy.txt: the full-space lattice of 3 quasi-identifiers holds up to 35 level "
            "vectors in 7 attribute sets (the product of the level counts is 12); searching");
  // However much memory there is, a lattice of more vectors than a search may build is refused:
  // 14 attributes of 2 levels build 3^14 - 1 = 4782968, 13 of them 1594322.
  EXPECT_NE(errorOf([&] { fullSpace_checkLatticeFits(std::vector<int>(14, 2), 4, 1e18, c); })
                .find("holds up to 4782968 level vectors in 16383 attribute sets (the product of "
                      "the level counts is 16384); a search builds at most 4194304, each at a "
                      "cost however small the table: nothing was searched."),
            std::string::npos);
  fullSpace_checkLatticeFits(std::vector<int>(13, 2), 4, 1e18, c);
  // A lattice beyond every count is still named.
  EXPECT_NE(errorOf([&] { fullSpace_checkLatticeFits(std::vector<int>(5000, 2), 4, 1e12, c); })
                .find("holds up to more than 1e308 level vectors in more than 1e308 attribute "
                      "sets (the product of the level counts is more than 1e308)"),
            std::string::npos);
}

TEST(FullSpaceDriver, OneQuasiIdentifierCannotBeSearched) {
  Inputs in = makeInputs(1, 0.5, 2, "2 2", "2\n1\n2\n0 0 0 1 0\n0 0 1 1 0\n",
                         {{0, 0}, {1, 1}});
  DriverRun r = runDriver(in);
  EXPECT_EQ(r.error, " finalEqClass is NULL!\n");
  EXPECT_EQ(r.note,
            "alphak: the full-space driver needs at least two quasi-identifiers, and records.txt "
            "has 1 quasi-identifier; the other drivers run on one.\n");
  EXPECT_EQ(r.out, std::string(kOpening) + " The Last iteration has something wrong!\n");
  EXPECT_EQ(r.log, std::string(kLogOpening) + " finalEqClass is NULL!\n");
  EXPECT_EQ(g_debugFilePtr, nullptr);
}

TEST(FullSpaceDriver, LastSetPrunedGivesBothMessages) {
  // Every record sensitive: nothing passes, the pair has no candidates and is pruned.
  Inputs in = makeInputs(2, 0.5, 3, "2 2 2",
                         "2\n2\n1\n4\n0 0 0 1 0\n0 0 1 1 0\n1 0 0 1 0\n1 0 1 1 0\n",
                         {{0, 0, 1}, {1, 1, 1}, {0, 1, 1}});
  DriverRun r = runDriver(in);
  EXPECT_EQ(r.error, " finalEqClass is NULL!\n");
  EXPECT_EQ(r.out, std::string(kOpening) + " Processing Dimensions Size 1...\n" +
                       " The Last iteration has something wrong!\n");
  EXPECT_EQ(r.log, std::string(kLogOpening) + " Processing Dimensions Size 1...\n" +
                       " finalEqClass is NULL!\n");
}

TEST(FullSpaceDriver, EveryLastVectorFailingGivesOnlyTheNullLine) {
  // Hierarchies with two roots (refused by the tool's input rules, reachable in process): the
  // singles pass only at their tops, and the one candidate pair (1, 1) splits the table again.
  Inputs in = makeInputs(2, 0.5, 3, "4 4 2",
                         "2\n2\n1\n8\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n"
                         "1 0 0 1 0\n1 0 1 1 1\n1 0 2 1 0\n1 0 3 1 1\n",
                         {{3, 2, 1}, {0, 3, 1}, {3, 3, 0}, {1, 0, 0}, {1, 1, 0}});
  DriverRun r = runDriver(in);
  EXPECT_EQ(r.error, " finalEqClass is NULL!\n");
  EXPECT_EQ(r.out, std::string(kOpening) + " Processing Dimensions Size 1...\n");
  EXPECT_EQ(r.log, std::string(kLogOpening) + " Processing Dimensions Size 1...\n" +
                       " finalEqClass is NULL!\n");
}

// The driver's result, made from the summary's groups without the starting class's tuples where
// every column stands at one level, must be the class that the literal search and
// chooseBestFinalEqClass give: the same tuples in the same order, with the same ids, cells and
// member orders. Rows repeat, with and without the sensitive flag, so that a starting tuple holds
// several summary groups and the merge joins several starting tuples.
TEST(FullSpaceDriver, DriverResultIsTheLiteralSearchsFinalClass) {
  std::mt19937 rng(23);
  int compared = 0;
  for (int round = 0; round < 30; ++round) {
    const bool full = round % 3 != 2;
    const int n = 10 + static_cast<int>(rng() % 60);
    const std::vector<std::vector<int>> rows = randomRows(rng, n);
    const int k = 1 + static_cast<int>(rng() % 4);
    const double alpha = round % 2 == 0 ? 0.5 : 0.34;
    Inputs in = makeInputs(k, alpha, 4, "4 3 2 2", full ? kCompleteLevels : kGappedLevels, rows);

    AllGeneralizationDomainSet level = generateSingleDimension(3, {3, 2, 2});
    std::optional<std::vector<double>> list =
        checkAllGenDomainSet(level, in.start, in.config, in.data, in.table, 0);
    for (int g = 1; g <= 2; ++g) {
      AllGeneralizationDomainSet next = generateLargerDimension(level);
      level = std::move(next);
      list = checkAllGenDomainSet(level, in.start, in.config, in.data, in.table, g == 2 ? 1 : 0);
    }
    std::optional<EquivalenceClass> want;
    if (list) want = chooseBestFinalEqClass(level, *list, in.start, in.data, in.config, in.table);

    InTempDir tmp;
    testing::internal::CaptureStdout();
    EquivalenceClass got;
    bool failed = false;
    try {
      fullSpaceMain(in.data, in.config, in.table, &got);
    } catch (const AlphakError&) {
      failed = true;
      report_closeOpenLog();
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(failed, !want.has_value()) << "round " << round;
    if (!want) continue;
    ASSERT_EQ(got.noOfTuple, want->noOfTuple) << "round " << round;
    for (int t = 0; t < got.noOfTuple; ++t) {
      EXPECT_EQ(got[t].id, (*want)[t].id) << "round " << round << ", tuple " << t;
      EXPECT_EQ(got[t].values, (*want)[t].values) << "round " << round << ", tuple " << t;
      EXPECT_EQ(got[t].noOfMember, (*want)[t].noOfMember) << "round " << round << ", tuple " << t;
      EXPECT_EQ(got[t].noOfSen, (*want)[t].noOfSen) << "round " << round << ", tuple " << t;
      EXPECT_EQ(got[t].members, (*want)[t].members) << "round " << round << ", tuple " << t;
      EXPECT_EQ(got[t].sens, (*want)[t].sens) << "round " << round << ", tuple " << t;
    }
    ++compared;
  }
  EXPECT_GT(compared, 15);
}
