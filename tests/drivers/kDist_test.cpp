#include "kDist.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "generalization.h"
#include "report.h"
#include "test_util.h"

namespace {

// Hierarchy lines of a "pair" attribute: codes 0..3, pairs {0,1} -> 0 and {2,3} -> 1 at level 1,
// one root at level 2.
std::string pairLines(int a) {
  std::ostringstream s;
  for (int v = 0; v < 4; ++v) s << a << " 0 " << v << " 1 " << v / 2 << "\n";
  s << a << " 1 0 2 0\n" << a << " 1 1 2 0\n";
  return s.str();
}

// Hierarchy lines of a "flat" attribute: codes 0..n-1 straight to the root at level 1.
std::string flatLines(int a, int n) {
  std::ostringstream s;
  for (int v = 0; v < n; ++v) s << a << " 0 " << v << " 1 0\n";
  return s.str();
}

struct Env {
  Config config;
  GeneralizedAllTable table;
};

// Quasi-identifiers described by kinds: 'p' a pair attribute, a digit n a flat one of n codes.
// The last attribute is the sensitive one, with a single level.
Env makeEnv(int k, const std::string& kinds) {
  int q = static_cast<int>(kinds.size());
  Env e{makeConfig(k, 0.5, 100, q + 1), {}};
  std::string levels, lines;
  int count = 0;
  for (int a = 0; a < q; ++a) {
    if (kinds[a] == 'p') {
      levels += "3 ";
      lines += pairLines(a);
      count += 6;
    } else {
      int n = kinds[a] - '0';
      levels += "2 ";
      lines += flatLines(a, n);
      count += n;
    }
  }
  e.table = makeTable(e.config, levels + "1\n" + std::to_string(count) + "\n" + lines);
  return e;
}

// A tuple with the given quasi-identifier codes at level 0 and n members from `first`.
EquivalenceTuple at(std::vector<int> codes, int n, int id, int first = -1) {
  std::vector<AttrValue> v;
  for (int c : codes) v.push_back({c, 0});
  v.push_back({0, 0});
  std::vector<int> m, s;
  for (int i = 0; i < n; ++i) {
    m.push_back((first < 0 ? id * 100 : first) + i);
    s.push_back(0);
  }
  return makeTuple(v, m, s, id);
}

EquivalenceClass classOf(std::vector<EquivalenceTuple> tuples) {
  EquivalenceClass c = new_equivalenceClass();
  for (auto& t : tuples) insertEqTupleIntoEqClass(c, std::move(t));
  return c;
}

std::vector<int> idsOf(const EquivalenceClass& c) {
  std::vector<int> ids;
  for (const auto& t : c.tuples) ids.push_back(t->id);
  return ids;
}

// The store holds exactly one entry for every open-open and open-filed pair, with the distance of
// the two tuples as they are, and none for two filed tuples.
void expectStoreMatches(const Hash& hash, const DistStorage& storage, const EquivalenceClass& pro,
                        const EquivalenceClass& fin, const Env& env, const std::string& where) {
  size_t want = 0;
  auto check = [&](const EquivalenceTuple& a, const EquivalenceTuple& b, bool present) {
    std::optional<DistEntry> e = kDist_findDistEntry(hash, a.id, b.id);
    ASSERT_EQ(e.has_value(), present) << where << ": pair " << a.id << ", " << b.id;
    if (!present) return;
    ++want;
    EXPECT_EQ(e->dist, calculateDistanceBetweenEquivalenceTuple(env.config, env.table, a, b))
        << where << ": pair " << a.id << ", " << b.id;
    EXPECT_LT(e->eqTuple1->id, e->eqTuple2->id);
  };
  for (int i = 0; i < pro.noOfTuple; ++i) {
    for (int j = i + 1; j < pro.noOfTuple; ++j) check(pro[i], pro[j], true);
    for (int f = 0; f < fin.noOfTuple; ++f) check(pro[i], fin[f], true);
  }
  for (int f = 0; f < fin.noOfTuple; ++f)
    for (int g = f + 1; g < fin.noOfTuple; ++g) check(fin[f], fin[g], false);
  size_t held = 0;
  for (const auto& band : kDist_entriesByBand(storage, hash)) held += band.size();
  EXPECT_EQ(held, want) << where;
}

// Every record of the table in exactly one tuple; counts in step with the arrays.
void expectPartition(const EquivalenceClass& c, int records) {
  std::vector<int> seen(records, 0);
  for (const auto& t : c.tuples) {
    expectTupleConsistent(*t);
    for (int m : t->members) ++seen[m];
  }
  for (int r = 0; r < records; ++r) EXPECT_EQ(seen[r], 1) << "record " << r;
}

std::vector<std::pair<int, int>> mergesIn(const std::string& out) {
  std::vector<std::pair<int, int>> merges;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    int a, b;
    if (sscanf(line.c_str(), "  ************************ Merging (%d, %d)", &a, &b) == 2)
      merges.push_back({a, b});
  }
  return merges;
}

// ---- A literal rendering of the band layout and of the hierarchical loop, for comparison: bands
// of entries in insertion order, removal by erasing, every lookup a scan.

struct RefEntry {
  float dist;
  int id1, id2;
};

struct RefRun {
  Env env;
  EquivalenceClass pro, fin;
  std::vector<std::vector<RefEntry>> bands;
  std::vector<std::pair<int, int>> merges;
  int splits = 0, suppressions = 0;

  void insert(float d, int a, int b) {
    size_t band = static_cast<size_t>(std::trunc(static_cast<double>(d) / 5.0));
    if (band >= bands.size()) bands.resize(band + 1);
    bands[band].push_back({d, std::min(a, b), std::max(a, b)});
  }
  const RefEntry* find(int a, int b) const {
    int lo = std::min(a, b), hi = std::max(a, b);
    for (const auto& band : bands)
      for (const RefEntry& e : band)
        if (e.id1 == lo && e.id2 == hi) return &e;
    return nullptr;
  }
  void removeAll(int id) {
    for (auto& band : bands)
      band.erase(std::remove_if(band.begin(), band.end(),
                                [&](const RefEntry& e) { return e.id1 == id || e.id2 == id; }),
                 band.end());
  }
  float nearest(int id) const {
    float near = -1.0f;
    bool found = false;
    for (const EquivalenceClass* c : {&pro, &fin})
      for (const auto& t : c->tuples) {
        if (t->id == id) continue;
        const RefEntry* e = find(id, t->id);
        if (!e) continue;
        if (!found || e->dist < near) near = e->dist;
        found = true;
      }
    return near;
  }
  float dist(const EquivalenceTuple& a, const EquivalenceTuple& b) const {
    return calculateDistanceBetweenEquivalenceTuple(env.config, env.table, a, b);
  }
  float threshold(const EquivalenceTuple& t) const {
    return static_cast<float>((env.config.noOfAttr - 1) * t.noOfMember);
  }
  void addEntries(const EquivalenceTuple& t, const EquivalenceClass& c) {
    for (const auto& u : c.tuples)
      if (u->id != t.id) insert(dist(t, *u), t.id, u->id);
  }
  void suppress(int id) {
    ++suppressions;
    removeAll(id);
    int p = kDist_findEqTupleIndex(id, pro);
    kDist_suppressEquivalenceTuple(pro[p], env.table, env.config.noOfAttr);
    EquivalenceTuple* t = insertEqTupleIntoEqClass(fin, removeEqTupleFromEqClass(pro, p));
    addEntries(*t, pro);
  }
  void initial() {
    int n = pro.noOfTuple, m = fin.noOfTuple;
    std::vector<int> flag(n, 0);
    for (int j = 0; j < n; ++j) {
      float near = nearest(pro[j].id);
      for (int i = j + 1; i < n; ++i) {
        float d = dist(pro[j], pro[i]);
        if (near == -1.0f || near > d) near = d;
        insert(d, pro[j].id, pro[i].id);
      }
      for (int f = 0; f < m; ++f) {
        float d = dist(pro[j], fin[f]);
        if (near == -1.0f || near > d) near = d;
        insert(d, pro[j].id, fin[f].id);
      }
      if (near > threshold(pro[j])) flag[j] = 1;
    }
    for (int j = n - 1; j >= 0; --j)
      if (flag[j]) suppress(pro[j].id);
  }
  EquivalenceTuple* byId(int id) {
    int p = kDist_findEqTupleIndex(id, pro);
    if (p >= 0) return &pro[p];
    return &fin[kDist_findEqTupleIndex(id, fin)];
  }
  void mergeStep() {
    const int k = env.config.k, q = env.config.noOfAttr;
    size_t b = 0;
    while (bands[b].empty()) ++b;
    float min = bands[b][0].dist;
    for (const RefEntry& e : bands[b]) min = std::min(min, e.dist);
    const RefEntry* best = nullptr;
    int bestLen = 0;
    long long bestWeight = 0;
    for (const RefEntry& e : bands[b]) {
      if (e.dist != min) continue;
      AttributeList l = kDist_getAttributeList(q, *byId(e.id1), *byId(e.id2));
      long long w = kDist_getAttributeListWeight(l, env.table);
      if (!best || l.noOfAttribute < bestLen || (l.noOfAttribute == bestLen && w < bestWeight)) {
        best = &e;
        bestLen = l.noOfAttribute;
        bestWeight = w;
      }
    }
    EquivalenceTuple* a = byId(best->id1);
    EquivalenceTuple* bt = byId(best->id2);
    merges.push_back({a->id, bt->id});
    removeAll(a->id);
    removeAll(bt->id);
    auto addFor = [&](EquivalenceTuple* t) {
      addEntries(*t, pro);
      if (t->noOfMember < k) addEntries(*t, fin);
    };
    if (a->noOfMember + bt->noOfMember < 2 * k) {
      auto m = std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(q, env.table, *a, *bt));
      kDist_removeEqTupleFromProcFinal(pro, fin, *a, k);
      kDist_removeEqTupleFromProcFinal(pro, fin, *bt, k);
      addFor(kDist_insertEqTuple2ProcFinal(pro, fin, std::move(m), k));
      return;
    }
    ++splits;
    if (a->noOfMember >= k) std::swap(a, bt);
    std::optional<EquivalenceTuple> part = kDist_splitEquivalenceTuple(*bt, k - a->noOfMember, q);
    auto m = std::make_unique<EquivalenceTuple>(mergeTwoEquivalenceTuple(q, env.table, *a, *part));
    kDist_removeEqTupleFromProcFinal(pro, fin, *a, k);
    auto kept = kDist_removeEqTupleFromProcFinal(pro, fin, *bt, k);
    EquivalenceTuple* mp = kDist_insertEqTuple2ProcFinal(pro, fin, std::move(m), k);
    EquivalenceTuple* bp = kDist_insertEqTuple2ProcFinal(pro, fin, std::move(kept), k);
    addFor(mp);
    addFor(bp);
  }
  void suppressPass() {
    for (int i = 0; i < pro.noOfTuple; ++i)
      if (nearest(pro[i].id) > threshold(pro[i])) suppress(pro[i].id);
  }
  void run() {
    initial();
    while (pro.noOfTuple > 0) {
      if (pro.noOfTuple == 1) {
        suppress(pro[0].id);
      } else {
        mergeStep();
        suppressPass();
      }
    }
  }
};

// The hierarchical loop on the fast store, checking the store after every step when asked.
struct FastRun {
  Env env;
  EquivalenceClass pro, fin;
  Hash hash = hash_new(5);
  DistStorage storage = distStorage_new(5.0f, 10.0f);
  std::vector<std::pair<int, int>> merges;

  void run(bool checkEveryStep, int nearCap) {
    hash.nearCap = nearCap;
    testing::internal::CaptureStdout();
    kDist_calculatePairDistanceWithSuppression(hash, storage, fin, pro, env.table, env.config);
    if (checkEveryStep) expectStoreMatches(hash, storage, pro, fin, env, "initial pass");
    int step = 0;
    while (pro.noOfTuple > 0) {
      ++step;
      if (pro.noOfTuple == 1) {
        kDist_suppressBatch(hash, storage, pro[0].id, fin, pro, env.table, env.config);
      } else {
        kDist_findMinDistForGeneralization(storage, hash, env.table, env.config, pro, fin);
        kDist_suppressIteration(hash, storage, pro, fin, env.config, env.table);
      }
      if (checkEveryStep) expectStoreMatches(hash, storage, pro, fin, env, "step " + std::to_string(step));
    }
    merges = mergesIn(testing::internal::GetCapturedStdout());
  }
};

// Random records clustered around a few centres, with outliers, so that ties, splits and
// suppressions all occur.
DataSet randomData(const Env& env, std::mt19937& rng, int records, const std::string& kinds) {
  const int q = static_cast<int>(kinds.size());
  DataSet d;
  d.noOfRecord = records;
  d.noOfAttr = q + 1;
  for (char c : kinds) d.domainSize.push_back(c == 'p' ? 4 : c - '0');
  d.domainSize.push_back(2);
  auto code = [&](int a) { return static_cast<int>(rng() % d.domainSize[a]); };
  std::vector<std::vector<int>> centres(3, std::vector<int>(q));
  for (auto& c : centres)
    for (int a = 0; a < q; ++a) c[a] = code(a);
  for (int r = 0; r < records; ++r) {
    std::vector<int> row(q);
    if (rng() % 10 < 7) {
      row = centres[rng() % 3];
      if (rng() % 2) {
        int a = static_cast<int>(rng() % q);
        row[a] = code(a);
      }
    } else {
      for (int a = 0; a < q; ++a) row[a] = code(a);
    }
    for (int a = 0; a < q; ++a) d.cells.push_back({row[a], 0});
    d.cells.push_back({static_cast<int>(rng() % 2), 0});
  }
  (void)env;
  return d;
}

// A store filled by the initial pass over the two classes.
struct Filled {
  Env env;
  EquivalenceClass pro, fin;
  Hash hash = hash_new(5);
  DistStorage storage = distStorage_new(5.0f, 12.0f);

  Filled(Env e, EquivalenceClass p, EquivalenceClass f)
      : env(std::move(e)), pro(std::move(p)), fin(std::move(f)) {
    testing::internal::CaptureStdout();
    kDist_fillStore(hash, storage, pro, fin, env.table, env.config);
    testing::internal::GetCapturedStdout();
  }
  std::pair<int, int> least() {
    std::optional<DistEntry> e = kDist_leastEntry(hash, storage);
    return e ? std::pair{e->eqTuple1->id, e->eqTuple2->id} : std::pair{-1, -1};
  }
  EquivalenceTuple* byId(int id) {
    for (EquivalenceClass* c : {&pro, &fin}) {
      int p = kDist_findEqTupleIndex(id, *c);
      if (p >= 0) return &(*c)[p];
    }
    return nullptr;
  }
};

}  // namespace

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
  EXPECT_EQ(again.cells, data.cells);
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
  // taken out and added, against the full scan in class order.
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    Env env{makeConfig(2 + round % 3, 0.5, 100, 3), {}};
    std::string lines;
    int count = 0;
    for (int v = 0; v < 2000; ++v, ++count)
      lines += "0 0 " + std::to_string(v) + " 1 " + std::to_string(v / 10) + "\n";
    for (int v = 0; v < 200; ++v, ++count)
      lines += "0 1 " + std::to_string(v) + " 2 " + std::to_string(v / 10) + "\n";
    for (int v = 0; v < 20; ++v, ++count) lines += "0 2 " + std::to_string(v) + " 3 0\n";
    lines += pairLines(1);
    count += 6;
    env.table = makeTable(env.config, "4 3 1\n" + std::to_string(count) + "\n" + lines);
    int nextId = 0;
    auto randomTuple = [&]() {
      std::vector<int> codes{static_cast<int>(rng() % 2000), static_cast<int>(rng() % 4)};
      EquivalenceTuple t = at(codes, 1 + static_cast<int>(rng() % 6), nextId);
      // Merged with near or far codes, which lifts the cell one or more levels.
      for (int step = static_cast<int>(rng() % 3); step > 0; --step) {
        std::vector<int> other = codes;
        other[0] = rng() % 2 ? codes[0] / 10 * 10 + static_cast<int>(rng() % 10)
                             : static_cast<int>(rng() % 2000);
        t = mergeTwoEquivalenceTuple(3, env.table, t, at(other, 1, nextId));
      }
      if (rng() % 11 == 0) kDist_suppressEquivalenceTuple(t, env.table, 3);
      t.id = nextId++;
      return std::make_unique<EquivalenceTuple>(std::move(t));
    };
    EquivalenceClass pro = new_equivalenceClass(), fin = new_equivalenceClass();
    for (int i = 0; i < 300; ++i) insertEqTupleIntoEqClass(pro, randomTuple());
    for (int i = 0; i < 100; ++i) insertEqTupleIntoEqClass(fin, randomTuple());
    PartnerIndex index(env.config, env.table, pro, fin);
    for (int change = 0; change < 60; ++change) {
      if (rng() % 2 && index.noOfOpen() > 2)
        index.remove(index.openAt(static_cast<int>(rng() % index.noOfOpen())));
      else
        index.add(randomTuple(), rng() % 3 != 0);
    }
    std::vector<const EquivalenceTuple*> chosen;
    for (int r = 0; r < index.noOfOpen(); ++r) {
      int c = index.nearest(index.openAt(r));
      chosen.push_back(c < 0 ? nullptr : &index.tuple(c));
    }
    index.release(pro, fin);
    for (int r = 0; r < pro.noOfTuple; ++r) {
      std::vector<float> d = kDist_getPairDistance(r, fin, pro, env.table, env.config);
      int c = kDist_getMinDistIndex(r, pro, fin, d, env.table, 3);
      const EquivalenceTuple* want = c < pro.noOfTuple ? &pro[c] : &fin[c - pro.noOfTuple];
      EXPECT_EQ(chosen[r], want) << "round " << round << " r " << r;
    }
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
    // The chosen partner of every open tuple, by address; the tuples keep theirs when released.
    std::vector<const EquivalenceTuple*> chosen;
    for (int r = 0; r < index.noOfOpen(); ++r) {
      int c = index.nearest(index.openAt(r));
      chosen.push_back(c < 0 ? nullptr : &index.tuple(c));
    }
    index.release(pro, fin);
    for (int r = 0; r < pro.noOfTuple; ++r) {
      std::vector<float> d = kDist_getPairDistance(r, fin, pro, env.table, env.config);
      int c = kDist_getMinDistIndex(r, pro, fin, d, env.table, q + 1);
      const EquivalenceTuple* want = c < pro.noOfTuple ? &pro[c] : &fin[c - pro.noOfTuple];
      EXPECT_EQ(chosen[r], want) << "round " << round << " r " << r;
    }
  }
  kDist_grain = grain;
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
  for (int r = 0; r < records; ++r) {
    std::vector<int> row = r < 300 ? std::vector<int>{int(rng() % 4), int(rng() % 3),
                                                      int(rng() % 4), int(rng() % 9)}
                                   : base[rng() % base.size()];
    for (int c : row) data.cells.push_back({c, 0});
    data.cells.push_back({int(rng() % 2), 0});
  }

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
