#include "kDist.h"

#include <cstring>
#include <random>
#include <sstream>

#include "generalization.h"
#include "kDist_testUtil.h"
#include "report.h"
#include "test_util.h"

// ---------------------------------------------------------------------------------------------
// The store.

TEST(KDistStore, EntriesPairEveryOpenTupleAndAreFoundEitherWay) {
  Env env = makeEnv(5, "pp");
  EquivalenceTuple t7 = at({0, 0}, 1, 7), t3 = at({1, 0}, 1, 3);
  DistEntry e = distEntry_new(1.0f, &t7, &t3);
  EXPECT_EQ(e.eqTuple1, &t3);
  EXPECT_EQ(e.eqTuple2, &t7);
  EXPECT_EQ(distEntry_new(1.0f, &t3, &t7).eqTuple1, &t3);

  Filled s(env, classOf({at({0, 0}, 1, 7), at({1, 0}, 1, 3)}),
           classOf({at({2, 0}, 5, 4), at({3, 0}, 6, 5)}));
  for (auto ids : {std::pair{7, 3}, std::pair{3, 7}}) {
    std::optional<DistEntry> f = kDist_findDistEntry(s.hash, ids.first, ids.second);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->eqTuple1, s.byId(3));
    EXPECT_EQ(f->dist, 1.0f);  // half a level on each side
  }
  EXPECT_TRUE(kDist_findDistEntry(s.hash, 3, 4).has_value());
  EXPECT_FALSE(kDist_findDistEntry(s.hash, 4, 5).has_value());  // two filed tuples
  EXPECT_FALSE(kDist_findDistEntry(s.hash, 3, 99).has_value());
  EXPECT_FALSE(kDist_findDistEntry(s.hash, 3, 3).has_value());
  expectStoreMatches(s.hash, s.storage, s.pro, s.fin, env, "filled");
  EXPECT_EQ(s.least(), (std::pair{3, 7}));

  kDist_removeTuple(s.hash, s.storage, 7);
  EXPECT_FALSE(kDist_findDistEntry(s.hash, 3, 7).has_value());
  kDist_removeTuple(s.hash, s.storage, 3);
  EXPECT_EQ(s.least(), (std::pair{-1, -1}));
  EXPECT_EQ(kDist_nearest(s.hash, 3), -1.0f);
}

TEST(KDistStore, BandsFromWidthAndLargestDistance) {
  DistStorage s = distStorage_new(5.0f, 12.0f);
  EXPECT_EQ(s.noOfSlot, 4);
  struct Case {
    float dist;
    int band;
  } cases[] = {{0.0f, 0}, {4.9999995f, 0}, {5.0f, 1}, {19.999998f, 3}, {20.0f, 4}, {1000.0f, 200}};
  for (const Case& c : cases) EXPECT_EQ(kDist_bandOf(s, c.dist), c.band) << c.dist;
  // A distance beyond the bands of the sizing gets its band all the same: 1 + 25 members to
  // the root of both attributes.
  Env env = makeEnv(30, "pp");
  Filled f(env, classOf({at({0, 0}, 1, 0), at({1, 1}, 1, 1)}), classOf({at({3, 3}, 25, 2)}));
  f.storage.noOfSlot = 2;
  std::vector<std::vector<DistEntry>> bands = kDist_entriesByBand(f.storage, f.hash);
  ASSERT_EQ(bands.size(), 11u);
  EXPECT_EQ(bands[0].size(), 1u);
  EXPECT_EQ(bands[10].size(), 2u);
  EXPECT_EQ(bands[10][0].dist, 52.0f);
}

TEST(KDistStore, TiesGoByInsertionWhateverIsRemovedOrMadeAgain) {
  // Four open tuples; (0, 1) and (2, 3) each differ within a pair of codes of one attribute,
  // so their entries tie on distance, attribute count and weight; every other pair is farther.
  Env env = makeEnv(5, "pp");
  Filled s(env,
           classOf({at({0, 0}, 1, 0), at({1, 0}, 1, 1), at({0, 2}, 1, 2), at({1, 2}, 1, 3)}),
           new_equivalenceClass());
  // (0, 1) was made in the scan of position 0, (2, 3) in that of position 2.
  EXPECT_EQ(s.least(), (std::pair{0, 1}));
  kDist_removeTuple(s.hash, s.storage, 1);
  EXPECT_EQ(s.least(), (std::pair{2, 3}));
  // A tuple whose entries are made again comes after every older entry.
  kDist_addTuple(s.hash, s.storage, *s.byId(1), true, s.env.table, s.env.config);
  EXPECT_EQ(s.least(), (std::pair{2, 3}));
  kDist_removeTuple(s.hash, s.storage, 3);
  EXPECT_EQ(s.least(), (std::pair{0, 1}));
  EXPECT_EQ(kDist_nearest(s.hash, 2), 2.0f);
  kDist_removeTuple(s.hash, s.storage, 0);
  kDist_removeTuple(s.hash, s.storage, 2);
  EXPECT_EQ(s.least(), (std::pair{-1, -1}));
}

TEST(KDistStore, PartnersExactlyAtTheBoundOfTheirCellsAreMeasured) {
  // Tuple 0 stands 2 from each of 1 and 2 (two attributes within a pair of codes) and 2 from
  // the filed tuple 3 (one attribute across the pairs; 3 weighs k - 1 = 1 of its members), whose
  // cells alone cost exactly the 2 found before it. Keeping one nearest entry, the scan must
  // still measure 3, which comes first by its single differing attribute; only 0 holds that
  // entry, 3 being filed.
  Env env = makeEnv(2, "ppp");
  Filled s(env, classOf({at({0, 0, 0}, 1, 0), at({1, 1, 0}, 1, 1), at({1, 0, 1}, 1, 2)}),
           classOf({at({2, 0, 0}, 3, 3)}), 1);
  EXPECT_EQ(kDist_nearest(s.hash, 0), 2.0f);
  EXPECT_EQ(s.least(), (std::pair{0, 3}));
}

TEST(KDistStore, SelectionByDistanceThenAttributesThenWeightThenOrder) {
  // Two clusters of two open tuples, far apart (the last attribute and the first one's codes
  // differ); within a cluster the pair differs as the case says. Attribute 0 is flat with 9
  // codes (weight 9, 2 for a change), 1 and 2 are pair attributes (weight 4: 1 for a change
  // within a pair of codes, 2 across).
  Env env = makeEnv(5, "9pp9");
  struct Case {
    const char* name;
    std::vector<int> a0, b0, a1, b1;  // cluster 0's two tuples, then cluster 1's
    std::pair<int, int> want;
  } cases[] = {
      {"smaller distance over order", {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 1}, {2, 1, 0, 1},
       {2, 3}},
      {"one attribute over two at the same distance", {0, 0, 0, 0}, {0, 1, 1, 0},
       {2, 0, 0, 1}, {3, 0, 0, 1}, {2, 3}},
      {"weight 4 over weight 9", {0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 1}, {2, 2, 0, 1}, {2, 3}},
      {"equal weights: the earlier entry", {0, 0, 0, 0}, {0, 2, 0, 0}, {2, 0, 0, 1},
       {2, 0, 2, 1}, {0, 1}},
  };
  for (const Case& c : cases) {
    Filled s(env, classOf({at(c.a0, 1, 0), at(c.b0, 1, 1), at(c.a1, 1, 2), at(c.b1, 1, 3)}),
             new_equivalenceClass());
    EXPECT_EQ(s.least(), c.want) << c.name;
    // The other cluster's pair once the chosen one is gone.
    kDist_removeTuple(s.hash, s.storage, c.want.first);
    kDist_removeTuple(s.hash, s.storage, c.want.second);
    EXPECT_EQ(s.least(), c.want.first == 0 ? (std::pair{2, 3}) : (std::pair{0, 1})) << c.name;
  }
}

TEST(KDistStore, PrintWalksEveryBandInInsertionOrder) {
  // Two open tuples 1 apart; each 1 x 1 + 5 x 1 = 6 from the filed one of 5 members.
  Env env = makeEnv(5, "pp");
  Filled s(env, classOf({at({0, 0}, 1, 0), at({1, 0}, 1, 1)}), classOf({at({2, 0}, 5, 2)}));
  s.storage.noOfSlot = 2;
  FILE* f = tmpfile();
  testing::internal::CaptureStdout();
  printDistStorage(f, s.storage, s.hash);
  std::string out = testing::internal::GetCapturedStdout();
  rewind(f);
  std::string file;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) file += buf;
  fclose(f);
  const char* want =
      " ~~~~~ Slot No. 0 ~~~~~~\n"
      "    noOfEntry : 1\n"
      "     (0, 1)\n"
      "         dist    : 1.000000\n"
      " ~~~~~ Slot No. 1 ~~~~~~\n"
      "    noOfEntry : 2\n"
      "     (0, 2)\n"
      "         dist    : 6.000000\n"
      "     (1, 2)\n"
      "         dist    : 6.000000\n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(file, want);
}

TEST(KDistStore, MatchesTheBandLayoutOnRandomTables) {
  // The store against a literal band layout over whole runs: the same merges in the same order
  // and the same final tuples.
  const std::string kinds = "p3p";
  int splits = 0, suppressions = 0;
  for (unsigned seed = 1; seed <= 90; ++seed) {
    std::mt19937 rng(seed);
    int k = 2 + static_cast<int>(rng() % 4);
    Env env = makeEnv(k, kinds);
    int records = 20 + static_cast<int>(rng() % (seed <= 60 ? 50 : 150));
    env.config.noOfRecord = records;
    DataSet data = randomData(env, rng, records, kinds);
    Summary summary = createSummary(data);

    RefRun ref;
    ref.env = env;
    ref.pro = generateEquivalenceClass(data, summary, env.config);
    kDist_moveSatisfiedEqClass(ref.pro, ref.fin, k);
    FastRun fast;
    fast.env = env;
    fast.pro = generateEquivalenceClass(data, summary, env.config);
    kDist_moveSatisfiedEqClass(fast.pro, fast.fin, k);

    ref.run();
    // One, two or all nearest entries kept: the fewer, the more often a tuple's partners are
    // scanned again and the more often a new entry meets the bound.
    const int nearCap = seed % 3 == 0 ? 1 : seed % 3 == 1 ? 2 : kNearEntries;
    fast.run(seed <= 10, nearCap);
    ASSERT_EQ(fast.merges, ref.merges) << "seed " << seed << ", near " << nearCap;
    ASSERT_EQ(idsOf(fast.fin), idsOf(ref.fin)) << "seed " << seed;
    for (int i = 0; i < ref.fin.noOfTuple; ++i) {
      EXPECT_EQ(fast.fin[i].members, ref.fin[i].members) << "seed " << seed << " tuple " << i;
      EXPECT_EQ(fast.fin[i].values, ref.fin[i].values) << "seed " << seed << " tuple " << i;
    }
    expectPartition(fast.fin, records);
    splits += ref.splits;
    suppressions += ref.suppressions;
  }
  // The random tables do reach the split merge and suppression.
  EXPECT_GT(splits, 0);
  EXPECT_GT(suppressions, 0);
}

TEST(KDistStore, DriverLoopMatchesTheBandLayoutOnRandomTables) {
  // The driver's loop, whose scans skip the subtrees of cells that cannot hold a needed entry,
  // against a literal band layout: the same merges in the same order and the same final tuples.
  // Tables of one to five quasi-identifiers of one to three levels above the codes, k from 2 to
  // 5, with splits and suppressions; some with a hierarchy too wide for the pair table, whose
  // cells are measured directly; on whole chunks and on chunks of one partner.
  const std::vector<std::string> kindsList = {"dp5", "d2pd", "3dpp4", "dd",
                                              "p3p", "d",    "wp",    "pdw"};
  const size_t grain = kDist_grain;
  int splits = 0, suppressions = 0;
  for (unsigned seed = 1; seed <= 120; ++seed) {
    std::mt19937 rng(seed * 7919);
    const std::string& kinds = kindsList[seed % kindsList.size()];
    const int k = 2 + static_cast<int>(rng() % 4);
    Env env = makeEnv(k, kinds);
    const int records = 20 + static_cast<int>(rng() % (seed % 5 == 0 ? 130 : 60));
    env.config.noOfRecord = records;
    DataSet data = randomData(env, rng, records, kinds);
    Summary summary = createSummary(data);

    RefRun ref;
    ref.env = env;
    ref.pro = generateEquivalenceClass(data, summary, env.config);
    kDist_moveSatisfiedEqClass(ref.pro, ref.fin, k);
    ref.run();

    EquivalenceClass pro = generateEquivalenceClass(data, summary, env.config);
    EquivalenceClass fin = new_equivalenceClass();
    kDist_moveSatisfiedEqClass(pro, fin, k);
    Hash hash = hash_new(5);
    hash.nearCap = seed % 3 == 0 ? 1 : seed % 3 == 1 ? 3 : kNearEntries;
    DistStorage storage = distStorage_new(5.0f, 10.0f);
    kDist_grain = seed % 2 ? 1 : grain;
    int iterations = 0;
    testing::internal::CaptureStdout();
    kDist_hierarchicalLoop(hash, storage, pro, fin, env.table, env.config, nullptr,
                           [&](int i, int, long long) { iterations = i; });
    std::vector<std::pair<int, int>> merges = mergesIn(testing::internal::GetCapturedStdout());
    kDist_grain = grain;

    ASSERT_EQ(merges, ref.merges) << "seed " << seed << " kinds " << kinds;
    EXPECT_EQ(pro.noOfTuple, 0);
    ASSERT_EQ(idsOf(fin), idsOf(ref.fin)) << "seed " << seed;
    for (int i = 0; i < ref.fin.noOfTuple; ++i) {
      EXPECT_EQ(fin[i].members, ref.fin[i].members) << "seed " << seed << " tuple " << i;
      EXPECT_EQ(fin[i].values, ref.fin[i].values) << "seed " << seed << " tuple " << i;
    }
    expectPartition(fin, records);
    EXPECT_GE(iterations, static_cast<int>(merges.size()));
    splits += ref.splits;
    suppressions += ref.suppressions;
  }
  EXPECT_GT(splits, 0);
  EXPECT_GT(suppressions, 0);
}

// ---------------------------------------------------------------------------------------------
// Pair distances with suppression.

TEST(KDistSuppression, MoveSatisfiedKeepsBothOrders) {
  EquivalenceClass src = classOf({at({0, 0}, 1, 0), at({0, 1}, 4, 1), at({1, 0}, 2, 2),
                                  at({1, 1}, 3, 3)});
  EquivalenceClass dst = new_equivalenceClass();
  kDist_moveSatisfiedEqClass(src, dst, 3);
  EXPECT_EQ(idsOf(src), (std::vector<int>{0, 2}));
  EXPECT_EQ(idsOf(dst), (std::vector<int>{1, 3}));
  EXPECT_EQ(src.noOfTuple, 2);
  EXPECT_EQ(dst.noOfTuple, 2);
}

TEST(KDistSuppression, SuppressedValuesReachTheTopFromAnyLevel) {
  Env env = makeEnv(5, "p3");
  EquivalenceTuple t = makeTuple({{3, 0}, {2, 0}, {1, 0}}, {4, 5}, {1, 0}, 6);
  kDist_suppressEquivalenceTuple(t, env.table, 3);
  EXPECT_EQ(t.values, (std::vector<AttrValue>{{0, 2}, {0, 1}, {1, 0}}));
  EquivalenceTuple u = makeTuple({{1, 1}, {0, 1}, {0, 0}}, {4}, {0}, 6);
  kDist_suppressEquivalenceTuple(u, env.table, 3);
  EXPECT_EQ(u.values, (std::vector<AttrValue>{{0, 2}, {0, 1}, {0, 0}}));
  EXPECT_EQ(t.members, (std::vector<int>{4, 5}));
  EXPECT_EQ(t.noOfSen, 1);
}

// The first pass over the open tuples (pair distances with suppression) and the steps that follow
// it, on one set-up: the tuples, the store the pass fills, the lines it prints.
struct Pass {
  Env env;
  EquivalenceClass pro, fin;
  Hash hash = hash_new(5);
  DistStorage storage = distStorage_new(5.0f, 10.0f);
  std::unique_ptr<EquivalenceTuple> gone;  // a tuple a step took out, kept alive
  std::string out;
};

struct PassCase {
  const char* name;
  int k;
  const char* kinds;
  std::vector<EquivalenceTuple> open, filed;
  std::function<void(Pass&)> then;  // the step after the pass, or none
  std::vector<int> openAfter, filedAfter;
  const char* printed;               // the captured lines, or nullptr: not compared
  std::function<void(Pass&)> check;  // further checks, or none
};

TEST(KDistPass, SuppressionAndMergesAfterTheFirstPass) {
  const PassCase cases[] = {
      // Two flat attributes, k = 5: a tuple's climb costs 1 per differing attribute and per
      // member; the threshold is 2 per member, and it is strict.
      {"1 + 1 apart: nearest equals the threshold", 5, "33", {at({0, 0}, 1, 0), at({0, 1}, 1, 1)},
       {}, nullptr, {0, 1}, {}, nullptr, nullptr},
      {"2 + 2 apart: above both thresholds", 5, "33", {at({0, 0}, 1, 0), at({1, 1}, 1, 1)}, {},
       nullptr, {}, {1, 0}, nullptr, nullptr},
      {"2 x 1 + 1 x 1: equal for two members", 5, "33", {at({0, 0}, 2, 0), at({0, 1}, 2, 1)}, {},
       nullptr, {0, 1}, {}, nullptr, nullptr},
      {"2 x 1 + 1 x 1: above for the single one", 5, "33", {at({0, 0}, 2, 0), at({0, 1}, 1, 1)},
       {}, nullptr, {0}, {1}, nullptr, nullptr},
      // Positions 1 and 3 differ from every other tuple in both attributes (4 > 2), positions
      // 0 and 2 in one (2). After 3 is suppressed, 1 is 2 away from it, but its flag was set
      // before any suppression: suppressed from last to first.
      {"the initial pass suppresses the flagged from last to first", 5, "34",
       {at({0, 0}, 1, 0), at({1, 2}, 1, 1), at({0, 1}, 1, 2), at({2, 3}, 1, 3)}, {}, nullptr,
       {0, 2}, {3, 1}, "   ~~~ 0 ~~~~\n",
       [](Pass& p) {
         EXPECT_EQ(p.fin[0].values, (std::vector<AttrValue>{{0, 1}, {0, 1}, {0, 0}}));
         EXPECT_EQ(kDist_findMinDist_proEqTuple(0, p.hash, p.pro, p.fin), 2.0f);
       }},
      {"a single tuple has no entries and stays", 5, "pp", {at({0, 0}, 2, 0)}, {}, nullptr, {0},
       {}, nullptr,
       [](Pass& p) {
         EXPECT_EQ(kDist_findMinDist_proEqTuple(0, p.hash, p.pro, p.fin), -1.0f);
         EXPECT_TRUE(kDist_entriesByBand(p.storage, p.hash)[0].empty());
       }},
      {"a suppressed batch files the tuple with entries to every open tuple", 5, "pp",
       {at({0, 0}, 1, 0), at({3, 2}, 2, 1), at({1, 0}, 1, 2), at({0, 1}, 1, 3)},
       {at({2, 2}, 6, 4)},
       [](Pass& p) {
         EXPECT_EQ(idsOf(p.pro), (std::vector<int>{0, 1, 2, 3}));
         kDist_suppressBatch(p.hash, p.storage, 1, p.fin, p.pro, p.env.table, p.env.config);
       },
       {0, 2, 3}, {4, 1}, nullptr,
       [](Pass& p) {
         EXPECT_EQ(p.fin[1].noOfMember, 2);
         EXPECT_EQ(p.fin[1].values, (std::vector<AttrValue>{{0, 2}, {0, 2}, {0, 0}}));
         EXPECT_FALSE(kDist_findDistEntry(p.hash, 1, 4).has_value());
       }},
      // After the partner of tuple 0 has left, tuple 0 stands 4 from its nearest (above 2) and
      // is suppressed by the pass; tuple 2 then stands 2 from the suppressed one and stays.
      {"the suppression pass reads the nearest of every open tuple", 5, "33",
       {at({0, 0}, 1, 0), at({0, 1}, 1, 1), at({1, 1}, 1, 2), at({1, 2}, 1, 3)}, {},
       [](Pass& p) {
         ASSERT_EQ(p.pro.noOfTuple, 4);
         // Tuple 1 leaves with its entries, as in a merge.
         int position = -1;
         kDist_removeAllUnsatisfiedDistEntryFromHashAndDistStorage(p.hash, p.storage, 1, p.fin,
                                                                   p.pro, position);
         EXPECT_EQ(position, 1);
         p.gone = removeEqTupleFromEqClass(p.pro, position);
         EXPECT_EQ(kDist_findMinDist_proEqTuple(0, p.hash, p.pro, p.fin), 4.0f);
         kDist_suppressIteration(p.hash, p.storage, p.pro, p.fin, p.env.config, p.env.table);
       },
       {2, 3}, {0}, nullptr, nullptr},
      // k = 4: 3 + 2 members make one tuple of 5 with the smaller id, filed; the store follows.
      {"a plain merge of three and two is filed", 4, "pp",
       {at({2, 3}, 1, 0), at({2, 2}, 3, 5), at({2, 2}, 2, 3)}, {},
       [](Pass& p) {
         kDist_findMinDistForGeneralization(p.storage, p.hash, p.env.table, p.env.config, p.pro,
                                            p.fin);
       },
       {0}, {3},
       "   ~~~ 0 ~~~~\n"
       "  ************************ Merging (3, 5) **********************\n",
       [](Pass& p) {
         EXPECT_EQ(p.fin[0].noOfMember, 5);
         EXPECT_EQ(p.fin[0].members, (std::vector<int>{300, 301, 500, 501, 502}));
         EXPECT_EQ(p.fin[0].values[0], (AttrValue{2, 0}));
       }},
      // k = 4: the 2-member tuple 1 (open) takes the first 2 of the 9 members of tuple 0
      // (filed). Both it and tuple 2 stand 2 from tuple 0 (weights 2 and 2, 1 and 3, half a
      // level each); the pair of tuple 1 was made first.
      {"a split merge takes what the small tuple needs", 4, "pp",
       {at({1, 0}, 2, 1), at({0, 1}, 1, 2)}, {at({0, 0}, 9, 0)},
       [](Pass& p) {
         kDist_findMinDistForGeneralization(p.storage, p.hash, p.env.table, p.env.config, p.pro,
                                            p.fin);
       },
       {2}, {1, 0}, nullptr,
       [](Pass& p) {
         EXPECT_EQ(mergesIn(p.out), (std::vector<std::pair<int, int>>{{0, 1}}));
         EXPECT_EQ(p.fin[0].members, (std::vector<int>{100, 101, 0, 1}));
         EXPECT_EQ(p.fin[0].values[0], (AttrValue{0, 1}));
         EXPECT_EQ(p.fin[1].members, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
         EXPECT_EQ(p.fin[1].values[0], (AttrValue{0, 0}));
         expectTupleConsistent(p.fin[0]);
         expectTupleConsistent(p.fin[1]);
       }},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pass p{makeEnv(c.k, c.kinds), classOf(c.open), classOf(c.filed), hash_new(5),
           distStorage_new(5.0f, 10.0f), nullptr, ""};
    testing::internal::CaptureStdout();
    kDist_calculatePairDistanceWithSuppression(p.hash, p.storage, p.fin, p.pro, p.env.table,
                                               p.env.config);
    if (c.then) c.then(p);
    p.out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(idsOf(p.pro), c.openAfter);
    EXPECT_EQ(idsOf(p.fin), c.filedAfter);
    if (c.printed) {
      EXPECT_EQ(p.out, c.printed);
    }
    expectStoreMatches(p.hash, p.storage, p.pro, p.fin, p.env, c.name);
    if (c.check) c.check(p);
  }
}

TEST(KDistSuppression, LastTupleOfEitherClass) {
  EquivalenceClass pro = classOf({at({0, 0}, 1, 0), at({0, 1}, 2, 1)});
  EquivalenceClass fin = classOf({at({1, 1}, 5, 2), at({1, 0}, 6, 3)});
  EXPECT_EQ(kDist_getEqTupleFromProcFinal(at({0, 0}, 2, 9), pro, fin, 3)->id, 1);
  EXPECT_EQ(kDist_getEqTupleFromProcFinal(at({0, 0}, 3, 9), pro, fin, 3)->id, 3);
}

// ---------------------------------------------------------------------------------------------
// Minimum-distance merging.

TEST(KDistMerge, AttributeListAndWeight) {
  Env env = makeEnv(5, "9p4");
  env.table = makeTable(env.config, "2 3 2 1\n20\n" + flatLines(0, 10) + pairLines(1) +
                                        flatLines(2, 4));
  EquivalenceTuple a = makeTuple({{1, 0}, {0, 1}, {2, 0}, {0, 0}}, {0}, {0});
  EquivalenceTuple b = makeTuple({{1, 0}, {0, 0}, {3, 0}, {1, 0}}, {1}, {0});
  AttributeList l = kDist_getAttributeList(4, a, b);
  EXPECT_EQ(l.noOfAttribute, 2);
  EXPECT_EQ(l.attributes, (std::vector<int>{1, 2}));  // level differs in 1; sensitive ignored
  EXPECT_EQ(kDist_getAttributeListWeight(l, env.table), 8);
  EXPECT_EQ(kDist_getAttributeList(4, a, a).noOfAttribute, 0);
}

TEST(KDistMerge, SplitTakesTheFirstMembersAndTheirFlags) {
  EquivalenceTuple t = makeTuple({{1, 0}, {2, 1}, {0, 0}}, {5, 6, 7, 8}, {1, 0, 1, 1}, 4);
  std::optional<EquivalenceTuple> p = kDist_splitEquivalenceTuple(t, 2, 3);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->members, (std::vector<int>{5, 6}));
  EXPECT_EQ(p->sens, (std::vector<int>{1, 0}));
  EXPECT_EQ(p->noOfSen, 1);
  EXPECT_EQ(p->id, 4);
  EXPECT_EQ(p->values, t.values);
  EXPECT_EQ(t.members, (std::vector<int>{7, 8}));
  EXPECT_EQ(t.noOfSen, 2);
  expectTupleConsistent(*p);
  expectTupleConsistent(t);
  EXPECT_FALSE(kDist_splitEquivalenceTuple(t, 2, 3).has_value());
  EXPECT_EQ(t.noOfMember, 2);
}

TEST(KDistMerge, ProcFinalFilingAndRemovalByIdAndSize) {
  EquivalenceClass pro = classOf({at({0, 0}, 1, 0), at({0, 1}, 2, 1)});
  EquivalenceClass fin = classOf({at({1, 1}, 1, 2), at({1, 0}, 6, 3)});  // 2: suppressed
  const int k = 3;
  auto two = kDist_removeEqTupleFromProcFinal(pro, fin, fin[0], k);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->id, 2);
  auto one = kDist_removeEqTupleFromProcFinal(pro, fin, pro[1], k);
  EXPECT_EQ(one->id, 1);
  EXPECT_EQ(kDist_removeEqTupleFromProcFinal(pro, fin, at({0, 0}, 1, 9), k), nullptr);
  kDist_insertEqTuple2ProcFinal(pro, fin, std::make_unique<EquivalenceTuple>(at({0, 0}, 3, 7)), k);
  kDist_insertEqTuple2ProcFinal(pro, fin, std::move(one), k);
  EXPECT_EQ(idsOf(pro), (std::vector<int>{0, 1}));
  EXPECT_EQ(idsOf(fin), (std::vector<int>{3, 7}));
  free_eqClass(*two);
  EXPECT_TRUE(two->members.empty() && two->values.empty() && two->noOfMember == 0);
}
