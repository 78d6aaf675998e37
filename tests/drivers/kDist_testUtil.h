// Shared set-ups of the clustering tests: hierarchies described by kinds, tuples and classes made
// by hand, a literal rendering of the band layout to compare the store with, random tables.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "generalization.h"
#include "kDist.h"
#include "report.h"
#include "test_util.h"

namespace {

// Hierarchy lines of a "pair" attribute: codes 0..3, pairs {0,1} -> 0 and {2,3} -> 1 at level 1,
// one root at level 2.
inline std::string pairLines(int a) {
  std::ostringstream s;
  for (int v = 0; v < 4; ++v) s << a << " 0 " << v << " 1 " << v / 2 << "\n";
  s << a << " 1 0 2 0\n" << a << " 1 1 2 0\n";
  return s.str();
}

// Hierarchy lines of a "flat" attribute: codes 0..n-1 straight to the root at level 1.
inline std::string flatLines(int a, int n) {
  std::ostringstream s;
  for (int v = 0; v < n; ++v) s << a << " 0 " << v << " 1 0\n";
  return s.str();
}

struct Env {
  Config config;
  GeneralizedAllTable table;
};

// Hierarchy lines of a "deep" attribute: codes 0..7, halved at every level up to one root at
// level 3.
inline std::string deepLines(int a) {
  std::ostringstream s;
  for (int level = 0, n = 8; n > 1; ++level, n /= 2)
    for (int v = 0; v < n; ++v)
      s << a << " " << level << " " << v << " " << level + 1 << " " << v / 2 << "\n";
  return s.str();
}

// The codes of a "wide" attribute: more than the pair table of the liftings covers.
constexpr int kWideCodes = 1100;

// Quasi-identifiers described by kinds: 'p' a pair attribute, 'd' a deep one, 'w' a wide flat
// one, a digit n a flat one of n codes. The last attribute is the sensitive one, with a single
// level.
inline Env makeEnv(int k, const std::string& kinds) {
  int q = static_cast<int>(kinds.size());
  Env e{makeConfig(k, 0.5, 100, q + 1), {}};
  std::string levels, lines;
  int count = 0;
  for (int a = 0; a < q; ++a) {
    if (kinds[a] == 'p') {
      levels += "3 ";
      lines += pairLines(a);
      count += 6;
    } else if (kinds[a] == 'd') {
      levels += "4 ";
      lines += deepLines(a);
      count += 14;
    } else if (kinds[a] == 'w') {
      levels += "2 ";
      lines += flatLines(a, kWideCodes);
      count += kWideCodes;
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
inline EquivalenceTuple at(std::vector<int> codes, int n, int id, int first = -1) {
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

inline EquivalenceClass classOf(std::vector<EquivalenceTuple> tuples) {
  EquivalenceClass c = new_equivalenceClass();
  for (auto& t : tuples) insertEqTupleIntoEqClass(c, std::move(t));
  return c;
}

inline std::vector<int> idsOf(const EquivalenceClass& c) {
  std::vector<int> ids;
  for (const auto& t : c.tuples) ids.push_back(t->id);
  return ids;
}

// The store holds exactly one entry for every open-open and open-filed pair, with the distance of
// the two tuples as they are, and none for two filed tuples.
inline void expectStoreMatches(const Hash& hash, const DistStorage& storage,
                               const EquivalenceClass& pro,
                               const EquivalenceClass& fin, const Env& env,
                               const std::string& where) {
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
inline void expectPartition(const EquivalenceClass& c, int records) {
  std::vector<int> seen(records, 0);
  for (const auto& t : c.tuples) {
    expectTupleConsistent(*t);
    for (int m : t->members) ++seen[m];
  }
  for (int r = 0; r < records; ++r) EXPECT_EQ(seen[r], 1) << "record " << r;
}

inline std::vector<std::pair<int, int>> mergesIn(const std::string& out) {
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
inline DataSet randomData(const Env& env, std::mt19937& rng, int records, const std::string& kinds) {
  const int q = static_cast<int>(kinds.size());
  DataSet d;
  d.noOfRecord = records;
  d.noOfAttr = q + 1;
  for (char c : kinds)
    d.domainSize.push_back(c == 'p' ? 4 : c == 'd' ? 8 : c == 'w' ? kWideCodes : c - '0');
  d.domainSize.push_back(2);
  auto code = [&](int a) { return static_cast<int>(rng() % d.domainSize[a]); };
  std::vector<std::vector<int>> centres(3, std::vector<int>(q));
  for (auto& c : centres)
    for (int a = 0; a < q; ++a) c[a] = code(a);
  std::vector<int> codes;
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
    for (int a = 0; a < q; ++a) codes.push_back(row[a]);
    codes.push_back(static_cast<int>(rng() % 2));
  }
  setCodes(d, codes);
  (void)env;
  return d;
}

// A store filled by the initial pass over the two classes.
struct Filled {
  Env env;
  EquivalenceClass pro, fin;
  Hash hash = hash_new(5);
  DistStorage storage = distStorage_new(5.0f, 12.0f);

  Filled(Env e, EquivalenceClass p, EquivalenceClass f, int nearCap = kNearEntries)
      : env(std::move(e)), pro(std::move(p)), fin(std::move(f)) {
    hash.nearCap = nearCap;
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
