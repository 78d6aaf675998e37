// The hierarchical and random drivers, and the distances from one tuple to many.
#include "kDist.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "generalization.h"
#include "kDist_testUtil.h"
#include "report.h"
#include "test_util.h"

namespace {

// Expects every open tuple's partner from the index to be the full scan's choice in class order;
// releases the index's tuples into the two classes.
void expectTheFullScansChoice(PartnerIndex& index, EquivalenceClass& pro, EquivalenceClass& fin,
                              const Env& env, int attrs, int round) {
  // The chosen partner of every open tuple, by address; the tuples keep theirs when released.
  std::vector<const EquivalenceTuple*> chosen;
  for (int r = 0; r < index.noOfOpen(); ++r) {
    int c = index.nearest(index.openAt(r));
    chosen.push_back(c < 0 ? nullptr : &index.tuple(c));
  }
  index.release(pro, fin);
  for (int r = 0; r < pro.noOfTuple; ++r) {
    std::vector<float> d = kDist_getPairDistance(r, fin, pro, env.table, env.config);
    int c = kDist_getMinDistIndex(r, pro, fin, d, env.table, attrs);
    const EquivalenceTuple* want = c < pro.noOfTuple ? &pro[c] : &fin[c - pro.noOfTuple];
    EXPECT_EQ(chosen[r], want) << "round " << round << " r " << r;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hierarchical driver: sizing and preprocessing.

TEST(KDistHierarchical, Sizing) {
  struct Case {
    int records, slots;
  } cases[] = {{150, 5}, {200, 5}, {201, 201}, {1000, 4999}, {46341, 10737440}, {100000, 49999999},
               {2000000000, INT_MAX}};
  for (const Case& c : cases) EXPECT_EQ(kDist_hashSize(c.records), c.slots) << c.records;
  Config config = makeConfig(5, 0.5, 100, 4);
  EXPECT_EQ(kDist_maxDist(config), 160.0f);
  EXPECT_EQ(distStorage_new(5.0f, kDist_maxDist(config)).noOfSlot, 34);
}

TEST(KDistHierarchical, PreprocessingRaisesAttributesWithRareValues) {
  // k = 2. Attribute 0 (pair): values 0, 1, 2 held by 5, 1 and 4 records: raised one level,
  // after which 0 (6 records) and 1 (4) are frequent. Attribute 1 (flat): held by 0 or at least
  // 2 records: left alone.
  Env env = makeEnv(2, "p3");
  env.config.noOfRecord = 10;
  std::string records;
  const int a0[] = {0, 0, 0, 0, 0, 1, 2, 2, 2, 2};
  const int a1[] = {0, 0, 1, 1, 1, 0, 0, 0, 1, 1};
  for (int i = 0; i < 10; ++i)
    records += std::to_string(a0[i]) + " " + std::to_string(a1[i]) + " 0\n";
  DataSet data = makeData(env.config, "4 3 2\n", records);
  prepProcessDataSet(data, 2, env.table);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(data.at(i, 0), (AttrValue{a0[i] / 2, 1})) << i;
    EXPECT_EQ(data.at(i, 1), (AttrValue{a1[i], 0})) << i;
  }
  DataSet again = data;
  prepProcessDataSet(again, 2, env.table);
  EXPECT_TRUE(again.sameCells(data));
  // With k = 7 attribute 0 climbs to its root and attribute 1 (0 held 5 times) to its top.
  prepProcessDataSet(data, 7, env.table);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(data.at(i, 0), (AttrValue{0, 2}));
    EXPECT_EQ(data.at(i, 1), (AttrValue{0, 1}));
  }
}

TEST(KDistHierarchical, PreprocessingThatCannotRaiseStops) {
  // Level 0 of attribute 0 maps only code 3, which no record holds: code 0, held once, can
  // never be raised.
  Config config = makeConfig(2, 0.5, 3, 2);
  GeneralizedAllTable table;
  table.attrs.resize(2);
  table.attrs[0].noOfLevel = 2;
  table.attrs[0].levels.resize(2);
  insertGeneralizedLevelTable(table.attrs[0].levels[0], 3, 1, 0);
  table.attrs[1].noOfLevel = 1;
  table.attrs[1].levels.resize(1);
  DataSet data = makeData(config, "4 2\n", "0 0\n1 0\n1 1\n");
  try {
    prepProcessDataSet(data, 2, table);
    FAIL() << "no error";
  } catch (const AlphakError& e) {
    EXPECT_STREQ(e.what(),
                 "hierarchical: attribute 0 has a value held by fewer than k = 2 records at level "
                 "0, and the hierarchy maps none of its values there to a higher level: "
                 "preprocessing cannot end.\n");
    EXPECT_EQ(e.exitStatus, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Random driver.

TEST(KDistRandom, FirstStepMergesTwoSingleTuples) {
  Env env = makeEnv(2, "pp");
  for (int round = 0; round < 3; ++round) {
    // The generator's default state, as in a fresh process; then as the rounds advance it.
    srand(1);
    for (int i = 0; i < round; ++i) rand();
    int r = rand() % 2;
    srand(1);
    for (int i = 0; i < round; ++i) rand();
    EquivalenceClass pro = classOf({at({0, 0}, 1, 4), at({1, 0}, 1, 9)});
    EquivalenceClass fin = new_equivalenceClass();
    kDist_randomGeneralization(env.table, env.config, pro, fin);
    EXPECT_EQ(pro.noOfTuple, 0);
    ASSERT_EQ(fin.noOfTuple, 1);
    EXPECT_EQ(fin[0].id, r == 0 ? 4 : 9);
    EXPECT_EQ(fin[0].noOfMember, 2);
    EXPECT_EQ(fin[0].members, r == 0 ? (std::vector<int>{400, 900}) : (std::vector<int>{900, 400}));
  }
}

TEST(KDistRandom, PartnerByDistanceThenAttributesThenOpenFirst) {
  // The chosen tuple is open position 0 at (0, 0); the distances are given.
  Env env = makeEnv(3, "pp");
  struct Case {
    const char* name;
    std::vector<int> open1, filed;
    std::vector<float> dists;  // open 0 (itself), open 1, filed 0
    int want;
  } cases[] = {
      {"smaller distance", {1, 0}, {1, 1}, {0.0f, 2.0f, 1.5f}, 2},
      {"tie: fewer differing attributes", {1, 1}, {0, 1}, {0.0f, 1.0f, 1.0f}, 2},
      {"full tie: the open partner comes first", {1, 1}, {1, 1}, {0.0f, 1.0f, 1.0f}, 1},
      {"itself is never a partner", {1, 1}, {1, 1}, {0.0f, 3.0f, 3.0f}, 1},
  };
  for (const Case& c : cases) {
    EquivalenceClass pro = classOf({at({0, 0}, 1, 0), at(c.open1, 1, 1)});
    EquivalenceClass fin = classOf({at(c.filed, 3, 5)});
    EXPECT_EQ(kDist_getMinDistIndex(0, pro, fin, c.dists, env.table, 3), c.want) << c.name;
  }
}

TEST(KDistRandom, DistancesOfTheChosenTuple) {
  Env env = makeEnv(3, "pp");
  EquivalenceClass pro = classOf({at({0, 0}, 1, 0), at({1, 0}, 1, 1), at({3, 3}, 2, 2)});
  EquivalenceClass fin = classOf({at({0, 1}, 4, 3)});
  std::vector<float> d = kDist_getPairDistance(1, fin, pro, env.table, env.config);
  // Half a level each for 1 + 1 members; 1 + 2 members to the root in both attributes; the
  // filed 4 members (5 < 2k) at half a level in both attributes: 1 x 1 + 4 x 1.
  EXPECT_EQ(d, (std::vector<float>{1.0f, 0.0f, 6.0f, 5.0f}));
}

TEST(KDistRandom, PairDistancesEqualTheTupleDistanceAtAnyLevel) {
  // Tuples at mixed levels (merges of random pairs, suppressed ones, member counts around k and
  // 2k) against the distance of the equivalence model, argument order included.
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round) {
    Env env = makeEnv(2 + round % 4, "p3p");
    EquivalenceClass pro = new_equivalenceClass(), fin = new_equivalenceClass();
    auto randomTuple = [&](int id) {
      EquivalenceTuple t = at({static_cast<int>(rng() % 4), static_cast<int>(rng() % 3),
                               static_cast<int>(rng() % 4)},
                              1 + static_cast<int>(rng() % 9), id);
      for (int step = static_cast<int>(rng() % 3); step > 0; --step)
        t = mergeTwoEquivalenceTuple(4, env.table, t, at({static_cast<int>(rng() % 4), 0,
                                                          static_cast<int>(rng() % 4)}, 1, id));
      if (rng() % 6 == 0) kDist_suppressEquivalenceTuple(t, env.table, 4);
      t.id = id;
      return t;
    };
    for (int i = 0; i < 12; ++i) insertEqTupleIntoEqClass(pro, randomTuple(i));
    for (int i = 12; i < 18; ++i) insertEqTupleIntoEqClass(fin, randomTuple(i));
    for (int r = 0; r < pro.noOfTuple; ++r) {
      std::vector<float> d = kDist_getPairDistance(r, fin, pro, env.table, env.config);
      for (int i = 0; i < pro.noOfTuple + fin.noOfTuple; ++i) {
        const EquivalenceTuple& u = i < pro.noOfTuple ? pro[i] : fin[i - pro.noOfTuple];
        float want = i == r ? 0.0f
                            : calculateDistanceBetweenEquivalenceTuple(env.config, env.table,
                                                                       pro[r], u);
        EXPECT_EQ(d[i], want) << "round " << round << " r " << r << " i " << i;
      }
    }
  }
}

TEST(KDistRandom, PartnersFoundByClimbingAWideHierarchyAreTheFullScansChoice) {
  // A quasi-identifier of 2,000 codes, too many for the pair table, in a hierarchy of tens and
  // hundreds (the partners are found by climbing it), beside a small one; tuples at every level,
  // taken out and added, against the full scan in class order. The codes of every level dense,
  // then spaced apart; then 1,500 spaced codes straight under the root, where partners tie, and
  // the same as the only quasi-identifier.
  std::mt19937 rng(11);
  for (int round = 0; round < 32; ++round) {
    const int shape = round / 8;
    const int n = shape >= 2 ? 1500 : 2000;
    const int attrs = shape == 3 ? 2 : 3;
    auto code = [&](int v) { return shape == 0 ? v : shape == 1 ? 7 * v + 3 : 5 * v; };
    Env env{makeConfig(2 + round % 3, 0.5, 100, attrs), {}};
    std::string lines;
    int count = 0;
    if (shape >= 2) {
      for (int v = 0; v < n; ++v, ++count) lines += "0 0 " + std::to_string(code(v)) + " 1 0\n";
    } else {
      auto up1 = [&](int w) { return shape == 0 ? w : 5 * w + 2; };
      auto up2 = [&](int x) { return shape == 0 ? x : 3 * x + 1; };
      for (int v = 0; v < n; ++v, ++count)
        lines += "0 0 " + std::to_string(code(v)) + " 1 " + std::to_string(up1(v / 10)) + "\n";
      for (int v = 0; v < 200; ++v, ++count)
        lines += "0 1 " + std::to_string(up1(v)) + " 2 " + std::to_string(up2(v / 10)) + "\n";
      for (int v = 0; v < 20; ++v, ++count) lines += "0 2 " + std::to_string(up2(v)) + " 3 0\n";
    }
    if (shape != 3) {
      lines += pairLines(1);
      count += 6;
    }
    const std::string levels = shape == 3 ? "2 1\n" : shape == 2 ? "2 3 1\n" : "4 3 1\n";
    env.table = makeTable(env.config, levels + std::to_string(count) + "\n" + lines);
    int nextId = 0;
    auto randomTuple = [&]() {
      const int v = static_cast<int>(rng() % n);
      std::vector<int> codes{code(v)};
      if (shape != 3) codes.push_back(static_cast<int>(rng() % 4));
      EquivalenceTuple t = at(codes, 1 + static_cast<int>(rng() % 6), nextId);
      // Merged with near or far codes, which lifts the cell one or more levels.
      for (int step = static_cast<int>(rng() % 3); step > 0; --step) {
        std::vector<int> other = codes;
        other[0] = code(rng() % 2 ? v / 10 * 10 + static_cast<int>(rng() % 10)
                                  : static_cast<int>(rng() % n));
        t = mergeTwoEquivalenceTuple(attrs, env.table, t, at(other, 1, nextId));
      }
      if (rng() % 11 == 0) kDist_suppressEquivalenceTuple(t, env.table, attrs);
      t.id = nextId++;
      return std::make_unique<EquivalenceTuple>(std::move(t));
    };
    EquivalenceClass pro = new_equivalenceClass(), fin = new_equivalenceClass();
    for (int i = 0; i < 300; ++i) insertEqTupleIntoEqClass(pro, randomTuple());
    for (int i = 0; i < 100; ++i) insertEqTupleIntoEqClass(fin, randomTuple());
    PartnerIndex index(env.config, env.table, pro, fin);
    for (int change = 0; change < (shape == 3 ? 600 : 60); ++change) {
      if (rng() % 2 && index.noOfOpen() > 2)
        index.remove(index.openAt(static_cast<int>(rng() % index.noOfOpen())));
      else
        index.add(randomTuple(), rng() % 3 != 0);
    }
    expectTheFullScansChoice(index, pro, fin, env, attrs, round);
  }
}

TEST(KDistRandom, IndexedNearestPartnerIsTheFullScansChoice) {
  // Tuples at mixed levels with many ties, some taken out and new ones added, against the full
  // scan in class order; on one thread's chunks and on many small ones; also with a hierarchy
  // too wide for the pair table, whose cells are measured directly.
  std::mt19937 rng(7);
  const size_t grain = kDist_grain;
  for (int round = 0; round < 24; ++round) {
    Env env = round % 6 == 5 ? Env{makeConfig(3, 0.5, 100, 3), {}} : makeEnv(2 + round % 4, "p3p5");
    const bool wide = round % 6 == 5;
    const int q = wide ? 2 : 4;
    if (wide) {
      std::string lines;
      for (int v = 0; v < 1100; ++v)
        lines += "0 0 " + std::to_string(v) + " 1 " + std::to_string(v / 550) + "\n";
      lines += "0 1 0 2 0\n0 1 1 2 0\n" + pairLines(1);
      env.table = makeTable(env.config, "3 3 1\n" + std::to_string(1102 + 6) + "\n" + lines);
    }
    kDist_grain = round % 2 ? 1 : grain;
    int nextId = 0;
    auto randomTuple = [&]() {
      std::vector<int> codes;
      for (int j = 0; j < q; ++j) {
        int n = wide ? (j == 0 ? 1100 : 4) : (j == 1 ? 3 : j == 3 ? 5 : 4);
        codes.push_back(static_cast<int>(rng() % (wide && j == 0 ? 6 : n)));
      }
      EquivalenceTuple t = at(codes, 1 + static_cast<int>(rng() % 8), nextId);
      for (int step = static_cast<int>(rng() % 3); step > 0; --step) {
        std::vector<int> other = codes;
        other[rng() % q] = static_cast<int>(rng() % 3);
        t = mergeTwoEquivalenceTuple(q + 1, env.table, t, at(other, 1, nextId));
      }
      if (rng() % 7 == 0) kDist_suppressEquivalenceTuple(t, env.table, q + 1);
      t.id = nextId++;
      return std::make_unique<EquivalenceTuple>(std::move(t));
    };
    EquivalenceClass pro = new_equivalenceClass(), fin = new_equivalenceClass();
    for (int i = 0; i < 40; ++i) insertEqTupleIntoEqClass(pro, randomTuple());
    for (int i = 0; i < 15; ++i) insertEqTupleIntoEqClass(fin, randomTuple());
    PartnerIndex index(env.config, env.table, pro, fin);
    for (int change = 0; change < 30; ++change) {
      if (rng() % 2 && index.noOfOpen() > 2) {
        index.remove(index.openAt(static_cast<int>(rng() % index.noOfOpen())));
      } else {
        index.add(randomTuple(), rng() % 3 != 0);
      }
    }
    expectTheFullScansChoice(index, pro, fin, env, q + 1, round);
  }
  kDist_grain = grain;
}

TEST(KDistRandom, NearestPartnerFromSplitBucketsAndSortedPartsIsTheFullScansChoice) {
  // Hundreds of tuples at mixed levels, in buckets of a few partners and sorted in after a few
  // additions, so that queries meet split buckets, dead entries of the sorted part and recent
  // tuples beside it; hierarchies of several depths, suppressed tuples, k 2 to 5.
  const size_t bucket = kDist_bucket;
  const int recent = kDist_recent;
  const size_t buckets[] = {1, 2, 5, bucket};
  const int recents[] = {1, 4, 16, recent};
  for (int round = 0; round < 32; ++round) {
    std::mt19937 rng(100 + round);
    kDist_bucket = buckets[round % 4];
    kDist_recent = recents[round / 4 % 4];
    const int k = 2 + round % 4;
    Env env{makeConfig(k, 0.5, 100, 5), {}};
    // Tens of 60 codes (3 levels), a pair attribute (3), 3 flat codes (2), a chain of halves
    // over 8 codes (4).
    std::string lines;
    int count = 0;
    for (int v = 0; v < 60; ++v, ++count)
      lines += "0 0 " + std::to_string(v) + " 1 " + std::to_string(v / 10) + "\n";
    for (int v = 0; v < 6; ++v, ++count) lines += "0 1 " + std::to_string(v) + " 2 0\n";
    lines += pairLines(1) + flatLines(2, 3);
    count += 6 + 3;
    for (int level = 0, n = 8; n > 1; ++level, n /= 2)
      for (int v = 0; v < n; ++v, ++count)
        lines += "3 " + std::to_string(level) + " " + std::to_string(v) + " " +
                 std::to_string(level + 1) + " " + std::to_string(v / 2) + "\n";
    env.table = makeTable(env.config, "3 3 2 4 1\n" + std::to_string(count) + "\n" + lines);
    int nextId = 0;
    auto randomTuple = [&]() {
      std::vector<int> codes{static_cast<int>(rng() % 60), static_cast<int>(rng() % 4),
                             static_cast<int>(rng() % 3), static_cast<int>(rng() % 8)};
      EquivalenceTuple t = at(codes, 1 + static_cast<int>(rng() % 6), nextId);
      for (int step = static_cast<int>(rng() % 4); step > 0; --step) {
        std::vector<int> other = codes;
        const int j = static_cast<int>(rng() % 4);
        other[j] = j == 0 ? codes[0] / 10 * 10 + static_cast<int>(rng() % 10)
                          : static_cast<int>(rng() % (j == 1 ? 4 : j == 2 ? 3 : 8));
        t = mergeTwoEquivalenceTuple(5, env.table, t, at(other, 1, nextId));
      }
      if (rng() % 9 == 0) kDist_suppressEquivalenceTuple(t, env.table, 5);
      t.id = nextId++;
      return std::make_unique<EquivalenceTuple>(std::move(t));
    };
    EquivalenceClass pro = new_equivalenceClass(), fin = new_equivalenceClass();
    const int open = 100 + static_cast<int>(rng() % 200), filed = static_cast<int>(rng() % 80);
    for (int i = 0; i < open; ++i) insertEqTupleIntoEqClass(pro, randomTuple());
    for (int i = 0; i < filed; ++i) insertEqTupleIntoEqClass(fin, randomTuple());
    PartnerIndex index(env.config, env.table, pro, fin);
    const int changes = static_cast<int>(rng() % 400);
    for (int change = 0; change < changes; ++change) {
      if (rng() % 5 < 3 && index.noOfOpen() > 2)
        index.remove(index.openAt(static_cast<int>(rng() % index.noOfOpen())));
      else
        index.add(randomTuple(), rng() % 3 != 0);
    }
    expectTheFullScansChoice(index, pro, fin, env, 5, round);
  }
  kDist_bucket = bucket;
  kDist_recent = recent;
}

TEST(KDistRandom, LastTupleIsSuppressedWhateverItsSize) {
  Env env = makeEnv(3, "pp");
  EquivalenceClass pro = classOf({at({1, 2}, 2, 0)});
  EquivalenceClass fin = classOf({at({0, 1}, 4, 3)});
  kDist_suppressBatchRandom(77, fin, pro, env.table, env.config);
  EXPECT_EQ(pro.noOfTuple, 0);
  ASSERT_EQ(idsOf(fin), (std::vector<int>{3, 0}));
  EXPECT_EQ(fin[1].values, (std::vector<AttrValue>{{0, 2}, {0, 2}, {0, 0}}));
  EXPECT_EQ(fin[1].noOfMember, 2);
}

// ---------------------------------------------------------------------------------------------
// Distances from one tuple to many.

TEST(KDistCost, PairDistanceRoundsAsTheExtendedSum) {
  std::mt19937 rng(5);
  auto member = [&]() {
    switch (rng() % 4) {
      case 0: return static_cast<int>(1 + rng() % 10);
      case 1: return static_cast<int>(1 + rng() % 100000);
      case 2: return static_cast<int>((1 << 29) - 1 - rng() % 4);
      default: return static_cast<int>(1 + rng() % 2000000000);
    }
  };
  auto sum = [&]() {
    // Sums of a few normalised climbs, and arbitrary floats of any magnitude.
    if (rng() % 2) {
      float s = 0;
      for (int j = static_cast<int>(rng() % 9); j > 0; --j)
        s += static_cast<float>(1 + rng() % 5) / static_cast<float>(1 + rng() % 7);
      return s;
    }
    uint32_t bits = static_cast<uint32_t>(rng()) & 0x7f7fffffu;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  };
  for (int i = 0; i < 200000; ++i) {
    int mA = member(), mB = member();
    int k = static_cast<int>(1 + rng() % 2000000000);
    float a = sum(), b = sum();
    float want = weightedPairDistance(mA, mB, k, a, b);
    float got = kDist_pairDistance(mA, mB, k, a, b);
    ASSERT_TRUE(std::memcmp(&want, &got, sizeof want) == 0)
        << mA << " " << mB << " " << k << " " << a << " " << b;
  }
}

TEST(KDistCost, HierarchiesTooWideForThePairTableAreMeasuredDirectly) {
  // Attribute 0 has 1100 codes: no pair table, every cell outside the numbering.
  Config config = makeConfig(3, 0.5, 10, 3);
  std::string lines;
  for (int v = 0; v < 1100; ++v) lines += "0 0 " + std::to_string(v) + " 1 " + std::to_string(v / 2) + "\n";
  for (int v = 0; v < 550; ++v) lines += "0 1 " + std::to_string(v) + " 2 0\n";
  lines += pairLines(1);
  GeneralizedAllTable table = makeTable(config, "3 3 1\n" + std::to_string(1650 + 6) + "\n" + lines);
  ASSERT_TRUE(table.attrs[0].liftCache.empty());
  EquivalenceClass pro = classOf({at({5, 0}, 1, 0), at({4, 1}, 2, 1), at({1099, 3}, 1, 2)});
  EquivalenceClass fin = classOf({at({7, 2}, 4, 3)});
  for (int r = 0; r < pro.noOfTuple; ++r) {
    std::vector<float> d = kDist_getPairDistance(r, fin, pro, table, config);
    for (int i = 0; i < 4; ++i) {
      if (i == r) continue;
      const EquivalenceTuple& u = i < 3 ? pro[i] : fin[0];
      EXPECT_EQ(d[i], calculateDistanceBetweenEquivalenceTuple(config, table, pro[r], u))
          << r << " " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Past the 32-bit hash sizing.

TEST(KDistHierarchical, BothDriversRunPastTheSizingLimitOfTheRecordCount) {
  // 50,000 records, k = 3: n x n no longer fits in 32 bits. Nearly all are copies of 20 rows (large
  // filed tuples that give members in split merges), 300 are drawn at random (small open
  // tuples). Both runs file every record once, in tuples of k members or more or suppressed ones
  // (every quasi-identifier at its top level).
  const std::string kinds = "p3p9";
  Env env = makeEnv(3, kinds);
  const int records = 50000;
  env.config.noOfRecord = records;
  std::mt19937 rng(46341);
  DataSet data;
  data.noOfRecord = records;
  data.noOfAttr = 5;
  data.domainSize = {4, 3, 4, 9, 2};
  std::vector<std::vector<int>> base(20);
  for (auto& row : base) row = {int(rng() % 4), int(rng() % 3), int(rng() % 4), int(rng() % 9)};
  std::vector<int> codes;
  for (int r = 0; r < records; ++r) {
    std::vector<int> row = r < 300 ? std::vector<int>{int(rng() % 4), int(rng() % 3),
                                                      int(rng() % 4), int(rng() % 9)}
                                   : base[rng() % base.size()];
    for (int c : row) codes.push_back(c);
    codes.push_back(int(rng() % 2));
  }
  setCodes(data, codes);

  TempDir dir;
  InDirectory here(dir.path);
  for (DriverFn driver : {hierachicalMain, randomMain}) {
    DataSet copy = data;
    EquivalenceClass fin;
    testing::internal::CaptureStdout();
    driver(copy, env.config, env.table, &fin);
    testing::internal::GetCapturedStdout();
    expectPartition(fin, records);
    int suppressed = 0;
    for (const auto& t : fin.tuples) {
      if (t->noOfMember >= 3) continue;
      ++suppressed;
      for (int a = 0; a < 4; ++a)
        EXPECT_EQ(t->values[a].genLevel, env.table.attrs[a].noOfLevel - 1) << "tuple " << t->id;
    }
    EXPECT_LT(suppressed, 50);
    EXPECT_NE(fileText(dir.path / "debug.txt").find("Merging"), std::string::npos);
  }
}
