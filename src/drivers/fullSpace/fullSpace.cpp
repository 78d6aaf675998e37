#include "fullSpace.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "distortion.h"
#include "generalization.h"
#include "qsort.h"
#include "threads.h"

namespace {

// Hash of a short vector of levels.
struct LevelsHash {
  size_t operator()(const std::vector<int>& v) const {
    uint64_t h = 1469598103934665603ull;
    for (int x : v) {
      h ^= static_cast<uint32_t>(x);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lattice records

AllGeneralizationDomainSet AllGeneralizationDomainSet_new() { return AllGeneralizationDomainSet{}; }

GeneralizationDomainSet GeneralizationDomainSet_new() { return GeneralizationDomainSet{}; }

GeneralizationDomain GeneralizationDomain_new() { return GeneralizationDomain{}; }

void insertGeneralizationDomain2GeneralizationDomainSet(GeneralizationDomainSet& set,
                                                        std::vector<int> genLevel) {
  GeneralizationDomain d;
  d.isAlpha = 0;
  d.genLevel = std::move(genLevel);
  set.domains.push_back(std::move(d));
  set.noOfDomain = static_cast<int>(set.domains.size());
}

void insertGeneralizationDomainSet2AllGeneralizationDomainSet(AllGeneralizationDomainSet& all,
                                                              GeneralizationDomainSet&& set) {
  all.sets.push_back(std::move(set));
  all.noOfSet = static_cast<int>(all.sets.size());
}

void free_GeneralizationDomainSet(GeneralizationDomainSet& set) {
  set.domains.clear();
  set.domains.shrink_to_fit();
  set.noOfDomain = 0;
  set.attrList.attrs.clear();
  set.attrList.attrs.shrink_to_fit();
  set.attrList.size = 0;
  set.hasSubset.clear();
  set.hasSubset.shrink_to_fit();
}

void free_AllGeneralizationDomainSet(AllGeneralizationDomainSet& all) {
  for (auto& s : all.sets) free_GeneralizationDomainSet(s);
  all.sets.clear();
  all.sets.shrink_to_fit();
  all.noOfSet = 0;
}

void removeGeneralizationDomain(GeneralizationDomainSet& set, int index) {
  set.domains.erase(set.domains.begin() + index);
  set.noOfDomain = static_cast<int>(set.domains.size());
}

void removeGeneralizationDomainSet(AllGeneralizationDomainSet& all, int index) {
  free_GeneralizationDomainSet(all.sets[index]);
  all.sets.erase(all.sets.begin() + index);
  all.noOfSet = static_cast<int>(all.sets.size());
}

// ---------------------------------------------------------------------------------------------
// Building and joining

AllGeneralizationDomainSet generateSingleDimension(int count, const std::vector<int>& levelCounts) {
  AllGeneralizationDomainSet all = AllGeneralizationDomainSet_new();
  all.sets.reserve(count);
  for (int i = 0; i < count; ++i) {
    GeneralizationDomainSet set = GeneralizationDomainSet_new();
    set.attrList.size = 1;
    set.attrList.attrs = {i};
    set.hasSubset = {0};
    set.domains.reserve(levelCounts[i] > 0 ? levelCounts[i] : 0);
    for (int j = 0; j < levelCounts[i]; ++j)
      insertGeneralizationDomain2GeneralizationDomainSet(set, {j});
    insertGeneralizationDomainSet2AllGeneralizationDomainSet(all, std::move(set));
  }
  return all;
}

std::optional<AttrList> getLargerAttributeList(const AttrList& a, const AttrList& b,
                                               std::vector<int>& posA, std::vector<int>& posB) {
  posA.clear();
  posB.clear();
  const int c = a.size;
  // x is the last entry of a that b lacks; more than one such entry means no join, so stop early.
  int shared = 0, missing = 0, x = 0;
  for (int i = 0; i < c; ++i) {
    bool found = false;
    for (int j = 0; j < b.size && !found; ++j) found = (b.attrs[j] == a.attrs[i]);
    if (found) {
      ++shared;
    } else {
      x = a.attrs[i];
      if (++missing > 1) return std::nullopt;
    }
  }
  if (shared != c - 1) return std::nullopt;

  AttrList u;
  u.size = c + 1;
  u.attrs.reserve(c + 1);
  if (b.size == 0 || b.attrs[b.size - 1] < x) {
    u.attrs = b.attrs;
    u.attrs.push_back(x);
  } else {
    bool inserted = false;
    for (int j = 0; j < b.size; ++j) {
      if (!inserted && b.attrs[j] >= x) {
        u.attrs.push_back(x);
        inserted = true;
      }
      u.attrs.push_back(b.attrs[j]);
    }
  }

  auto indexIn = [](const AttrList& l, int attr) {
    for (int i = 0; i < l.size; ++i)
      if (l.attrs[i] == attr) return i;
    return -1;
  };
  posA.resize(u.size);
  posB.resize(u.size);
  for (int k = 0; k < u.size; ++k) {
    posA[k] = indexIn(a, u.attrs[k]);
    posB[k] = indexIn(b, u.attrs[k]);
  }
  return u;
}

void generateLargerDomain(GeneralizationDomainSet& s, const GeneralizationDomainSet& a,
                          const GeneralizationDomainSet& b, const std::vector<int>& posA,
                          const std::vector<int>& posB) {
  const int n = static_cast<int>(posA.size());
  std::vector<int> shared;  // positions of the union that both lists hold
  for (int k = 0; k < n; ++k)
    if (posA[k] != -1 && posB[k] != -1) shared.push_back(k);

  // Index b's passing vectors by their levels on the shared attributes, in b's order, so that
  // each vector of a meets only its partners; the output order is that of the nested loop.
  std::unordered_map<std::vector<int>, std::vector<int>, LevelsHash> partners;
  std::vector<int> key(shared.size());
  for (int j = 0; j < b.noOfDomain; ++j) {
    const GeneralizationDomain& vb = b.domains[j];
    if (vb.isAlpha != 1) continue;
    for (size_t q = 0; q < shared.size(); ++q) key[q] = vb.genLevel[posB[shared[q]]];
    partners[key].push_back(j);
  }
  if (partners.empty()) return;

  for (int i = 0; i < a.noOfDomain; ++i) {
    const GeneralizationDomain& va = a.domains[i];
    if (va.isAlpha != 1) continue;
    for (size_t q = 0; q < shared.size(); ++q) key[q] = va.genLevel[posA[shared[q]]];
    auto it = partners.find(key);
    if (it == partners.end()) continue;
    for (int j : it->second) {
      const GeneralizationDomain& vb = b.domains[j];
      std::vector<int> v(n);
      for (int k = 0; k < n; ++k) v[k] = posA[k] != -1 ? va.genLevel[posA[k]] : vb.genLevel[posB[k]];
      insertGeneralizationDomain2GeneralizationDomainSet(s, std::move(v));
    }
  }
}

int searchAttrList_AllGeneralizationDomainSet(const AllGeneralizationDomainSet& all,
                                              const AttrList& list) {
  for (int i = 0; i < all.noOfSet; ++i) {
    const AttrList& l = all.sets[i].attrList;
    if (l.size < list.size) continue;
    if (std::equal(list.attrs.begin(), list.attrs.begin() + list.size, l.attrs.begin())) return i;
  }
  return -1;
}

void intersectionTwoGenDomainSet(GeneralizationDomainSet& s, const GeneralizationDomainSet& t) {
  const int size = s.attrList.size;
  std::unordered_set<std::vector<int>, LevelsHash> present;
  present.reserve(t.domains.size());
  for (const auto& d : t.domains)
    present.emplace(d.genLevel.begin(), d.genLevel.begin() + std::min<size_t>(size, d.genLevel.size()));

  // One stable compaction: the same survivors, in the same order, as removing the unmatched
  // vectors one by one from the last to the first.
  std::vector<int> probe(size);
  size_t kept = 0;
  for (size_t i = 0; i < s.domains.size(); ++i) {
    std::copy(s.domains[i].genLevel.begin(), s.domains[i].genLevel.begin() + size, probe.begin());
    if (present.count(probe)) {
      if (kept != i) s.domains[kept] = std::move(s.domains[i]);
      ++kept;
    }
  }
  s.domains.resize(kept);
  s.noOfDomain = static_cast<int>(kept);
}

AllGeneralizationDomainSet generateLargerDimension(const AllGeneralizationDomainSet& level) {
  AllGeneralizationDomainSet next = AllGeneralizationDomainSet_new();
  // The joins in pair order, each with the set of `next` it builds or narrows; the sets are
  // numbered in the order of their first join.
  struct Join {
    int i, j;
    AttrList u;
    std::vector<int> posA, posB;
  };
  std::vector<Join> joins;
  std::vector<std::vector<int>> joinsOf;  // per set of `next`: its joins, in pair order
  std::map<std::vector<int>, int> byList;
  std::vector<int> posA, posB;
  for (int i = 0; i < level.noOfSet; ++i) {
    for (int j = i + 1; j < level.noOfSet; ++j) {
      std::optional<AttrList> u =
          getLargerAttributeList(level.sets[i].attrList, level.sets[j].attrList, posA, posB);
      if (!u) continue;
      auto [found, fresh] = byList.emplace(u->attrs, static_cast<int>(joinsOf.size()));
      if (fresh) joinsOf.emplace_back();
      joinsOf[found->second].push_back(static_cast<int>(joins.size()));
      joins.push_back(Join{i, j, std::move(*u), posA, posB});
    }
  }

  // Each set is built by its first join and narrowed by the later ones, in pair order; the sets
  // do not depend on each other.
  next.sets.resize(joinsOf.size());
  next.noOfSet = static_cast<int>(next.sets.size());
  threads_forEach(joinsOf.size(), [&](size_t t) {
    for (size_t n = 0; n < joinsOf[t].size(); ++n) {
      const Join& join = joins[joinsOf[t][n]];
      if (n > 0 && next.sets[t].noOfDomain == 0) {
        // Nothing left to narrow: only the join's bookkeeping.
        for (int k = 0; k < join.u.size; ++k)
          if (join.posA[k] == -1 || join.posB[k] == -1) next.sets[t].hasSubset[k] = 1;
        continue;
      }
      GeneralizationDomainSet c = GeneralizationDomainSet_new();
      c.hasSubset.assign(join.u.size, 0);
      for (int k = 0; k < join.u.size; ++k)
        if (join.posA[k] == -1 || join.posB[k] == -1) c.hasSubset[k] = 1;
      c.attrList = join.u;
      generateLargerDomain(c, level.sets[join.i], level.sets[join.j], join.posA, join.posB);
      if (n == 0) {
        next.sets[t] = std::move(c);
      } else {
        GeneralizationDomainSet& existing = next.sets[t];
        for (int k = 0; k < c.attrList.size; ++k)
          if (join.posA[k] == -1 || join.posB[k] == -1) existing.hasSubset[k] = 1;
        intersectionTwoGenDomainSet(existing, c);
        free_GeneralizationDomainSet(c);
      }
    }
  });

  // Prune sets without vectors and sets with a subset that was never joined; one stable pass
  // keeps the same sets in the same order as removing them from the last to the first.
  if (next.noOfSet > 0) {
    const int m = next.sets[0].attrList.size;
    size_t kept = 0;
    for (size_t i = 0; i < next.sets.size(); ++i) {
      GeneralizationDomainSet& s = next.sets[i];
      bool keep = s.noOfDomain > 0;
      for (int k = 0; k < m && keep; ++k) keep = (s.hasSubset[k] != 0);
      if (!keep) {
        free_GeneralizationDomainSet(s);
        continue;
      }
      if (kept != i) next.sets[kept] = std::move(s);
      ++kept;
    }
    next.sets.resize(kept);
    next.noOfSet = static_cast<int>(kept);
  }
  return next;
}

// ---------------------------------------------------------------------------------------------
// Marking and diagnostics

int checkIsParent(const GeneralizationDomain& u, const GeneralizationDomain& v, int count) {
  for (int k = 0; k < count; ++k)
    if (v.genLevel[k] < u.genLevel[k]) return 0;
  return 1;
}

void markAllParent(GeneralizationDomainSet& set, int index) {
  const GeneralizationDomain& u = set.domains[index];
  for (int p = index + 1; p < set.noOfDomain; ++p)
    if (checkIsParent(u, set.domains[p], set.attrList.size) == 1) set.domains[p].isAlpha = 1;
}

void print_AllGeneralizationDomainSet(FILE*, const AllGeneralizationDomainSet& all) {
  printf("  No. of Set: %d\n", all.noOfSet);
  for (int i = 0; i < all.noOfSet; ++i) {
    const GeneralizationDomainSet& s = all.sets[i];
    printf(" %d. Attribute List: ", i);
    for (int k = 0; k < s.attrList.size; ++k) printf("%d ", s.attrList.attrs[k]);
    printf("\n");
    printf("      No Of Domain : %d\n", s.noOfDomain);
    for (int j = 0; j < s.noOfDomain; ++j) {
      printf("      %d. genLevel : ", j);
      for (int k = 0; k < s.attrList.size; ++k) printf("%d ", s.domains[j].genLevel[k]);
      printf("          isAlpha : %d\n", s.domains[j].isAlpha);
    }
  }
}

void testFullSpace() {
  AllGeneralizationDomainSet curr = generateSingleDimension(3, {3, 2, 2});
  FILE* f = fopen("debug.txt", "w");
  printf("Printing currAllGenDomainSet...\n");
  print_AllGeneralizationDomainSet(f, curr);

  // Level 1 of attribute 0 and level 0 of attributes 1 and 2 pass.
  curr.sets[0].domains[1].isAlpha = 1;
  markAllParent(curr.sets[0], 1);
  for (int s = 1; s < 3; ++s) {
    curr.sets[s].domains[0].isAlpha = 1;
    markAllParent(curr.sets[s], 0);
  }
  AllGeneralizationDomainSet pairs = generateLargerDimension(curr);
  free_AllGeneralizationDomainSet(curr);
  curr = std::move(pairs);
  // The first vector of every pair passes.
  for (auto& s : curr.sets) {
    if (s.noOfDomain == 0) continue;
    s.domains[0].isAlpha = 1;
    markAllParent(s, 0);
  }
  printf("Printing currAllGenDomainSet...\n");
  print_AllGeneralizationDomainSet(f, curr);

  AllGeneralizationDomainSet triple = generateLargerDimension(curr);
  printf("Printing newAllGenDomainSet...\n");
  print_AllGeneralizationDomainSet(f, triple);
  free_AllGeneralizationDomainSet(triple);
  free_AllGeneralizationDomainSet(curr);
  if (f) fclose(f);
}

// ---------------------------------------------------------------------------------------------
// Trials

EquivalenceClass cloneEquivalenceClassWithProjection(const EquivalenceClass& eqClass, int noOfAttr,
                                                     const AttrList& attrList, const DataSet& data,
                                                     const Config& config) {
  EquivalenceClass copy = cloneEquivalenceClass(eqClass, config);
  std::vector<char> listed(noOfAttr > 0 ? noOfAttr : 0, 0);
  for (int k = 0; k < attrList.size; ++k) listed[attrList.attrs[k]] = 1;
  for (auto& t : copy.tuples)
    for (int a = 0; a < noOfAttr - 1; ++a)
      if (!listed[a]) t->values[a] = AttrValue{0, 0};
  mergeEqClass(copy, data, config);
  return copy;
}

// Step counts per quasi-identifier for a vector over `attrList`.
static std::vector<int> stepCounts(const Config& config, const AttrList& attrList,
                                   const GeneralizationDomain& domain) {
  std::vector<int> steps(config.noOfAttr > 1 ? config.noOfAttr - 1 : 0, 0);
  for (int k = 0; k < attrList.size; ++k) steps[attrList.attrs[k]] = domain.genLevel[k];
  return steps;
}

void fullSpaceGeneralize(EquivalenceClass& eqClass, const DataSet& data, const Config& config,
                         const GeneralizedAllTable& table, const AttrList& attrList,
                         const GeneralizationDomain& domain) {
  std::vector<int> steps = stepCounts(config, attrList, domain);
  for (int a = 0; a < static_cast<int>(steps.size()); ++a)
    for (int s = 0; s < steps[a]; ++s) generalizeEqClass(eqClass, a, config, table);
  mergeEqClass(eqClass, data, config);
}

FlatClass fullSpace_flatten(const EquivalenceClass& eqClass, const Config& config) {
  FlatClass f;
  f.noOfTuple = eqClass.noOfTuple;
  f.noOfQI = config.noOfAttr - 1;
  f.cells.reserve(static_cast<size_t>(f.noOfTuple) * f.noOfQI);
  f.noOfMember.reserve(f.noOfTuple);
  f.noOfSen.reserve(f.noOfTuple);
  for (int t = 0; t < eqClass.noOfTuple; ++t) {
    const EquivalenceTuple& tu = eqClass[t];
    f.cells.insert(f.cells.end(), tu.values.begin(), tu.values.begin() + f.noOfQI);
    f.noOfMember.push_back(tu.noOfMember);
    f.noOfSen.push_back(tu.noOfSen);
  }
  return f;
}

namespace {

// Groups of equal merge keys, numbered in order of first appearance (open addressing).
class KeyGroups {
 public:
  void reset(int expected) {
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(expected)) size <<= 1;
    slot_.assign(size, 0);
    mask_ = size - 1;
    key.clear();
    members.clear();
    sens.clear();
  }
  // Returns the group of `k`, opening a new one (with zero counts) when it is new.
  int add(Key k) {
    size_t h = hash(k) & mask_;
    while (slot_[h] != 0) {
      const int g = slot_[h] - 1;
      if (key[g] == k) return g;
      h = (h + 1) & mask_;
    }
    key.push_back(k);
    members.push_back(0);
    sens.push_back(0);
    slot_[h] = static_cast<int>(key.size());
    return static_cast<int>(key.size()) - 1;
  }
  std::vector<Key> key;
  std::vector<int> members, sens;

 private:
  static size_t hash(Key k) {
    uint64_t x = static_cast<uint64_t>(k) + 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return static_cast<size_t>(x ^ (x >> 31));
  }
  std::vector<int> slot_;
  size_t mask_ = 0;
};

// Groups of equal keys, numbered in order of first appearance: open addressing over entries that
// hold their key, so that a look-up touches one place. A reset only moves to a new stamp; the
// table is cleared when it grows.
class FastGroups {
 public:
  void reset(int expected) {
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(expected)) size <<= 1;
    if (entries_.size() < size || stamp_ == INT32_MAX) {
      entries_.assign(std::max(size, entries_.size()), Entry{});
      stamp_ = 0;
    }
    mask_ = size - 1;
    ++stamp_;
    count_ = 0;
  }
  // Returns the group of `k`, opening the next one when it is new.
  int add(Key k) {
    uint64_t x = static_cast<uint64_t>(k) * 0x9e3779b97f4a7c15ull;
    size_t h = static_cast<size_t>(x ^ (x >> 32)) & mask_;
    for (;;) {
      Entry& e = entries_[h];
      if (e.stamp != stamp_) {
        e.key = k;
        e.group = count_;
        e.stamp = stamp_;
        return count_++;
      }
      if (e.key == k) return e.group;
      h = (h + 1) & mask_;
    }
  }
  int size() const { return count_; }

 private:
  struct Entry {
    Key key = 0;
    int group = 0;
    int stamp = 0;
  };
  std::vector<Entry> entries_;
  size_t mask_ = 0;
  int stamp_ = 0;
  int count_ = 0;
};

// Radix weight of every quasi-identifier in the merge key: the key is the sum of value x weight.
std::vector<Key> radixWeights(const DataSet& data, int q) {
  std::vector<Key> w(q > 0 ? q : 0, 1);
  for (int a = q - 2; a >= 0; --a) w[a] = w[a + 1] * data.domainSize[a + 1];
  return w;
}

// fullSpace_projectFlat on the flat form of the class.
std::optional<FlatClass> projectFlat(const FlatClass& source, const AttrList& attrList,
                                     const DataSet& data, KeyGroups& groups) {
  const int q = source.noOfQI;
  const int n = source.noOfTuple;
  const std::vector<Key> weight = radixWeights(data, q);
  // The merge leaves one tuple per key, in descending key order, with the summed counts. Only
  // the choice of the first tuple of a run depends on the merge's exact permutation, and that
  // choice shows only when the run's cells differ, in their levels.
  groups.reset(n);
  std::vector<int> firstRow;
  for (int t = 0; t < n; ++t) {
    const AttrValue* row = &source.cells[static_cast<size_t>(t) * q];
    Key key = 0;
    for (int k = 0; k < attrList.size; ++k) key += row[attrList.attrs[k]].value * weight[attrList.attrs[k]];
    const int g = groups.add(key);
    if (g == static_cast<int>(firstRow.size())) {
      firstRow.push_back(t);
    } else {
      const AttrValue* first = &source.cells[static_cast<size_t>(firstRow[g]) * q];
      for (int k = 0; k < attrList.size; ++k)
        if (!(first[attrList.attrs[k]] == row[attrList.attrs[k]])) return std::nullopt;
    }
    groups.members[g] += source.noOfMember[t];
    groups.sens[g] += source.noOfSen[t];
  }

  std::vector<int> order(groups.key.size());
  for (size_t g = 0; g < order.size(); ++g) order[g] = static_cast<int>(g);
  std::sort(order.begin(), order.end(), [&](int x, int y) { return groups.key[x] > groups.key[y]; });
  FlatClass f;
  f.noOfQI = q;
  f.noOfTuple = static_cast<int>(order.size());
  f.cells.assign(static_cast<size_t>(f.noOfTuple) * q, AttrValue{0, 0});
  for (int i = 0; i < f.noOfTuple; ++i) {
    const int g = order[i];
    const AttrValue* first = &source.cells[static_cast<size_t>(firstRow[g]) * q];
    for (int k = 0; k < attrList.size; ++k)
      f.cells[static_cast<size_t>(i) * q + attrList.attrs[k]] = first[attrList.attrs[k]];
    f.noOfMember.push_back(groups.members[g]);
    f.noOfSen.push_back(groups.sens[g]);
  }
  return f;
}

// Whether a group of `members` records holding `sens` sensitive ones passes k and alpha.
inline bool groupSatisfies(int members, int sens, const Config& config) {
  return members >= config.k && sens <= alphaBound(members, config.alpha);
}

// The groups of one trial: per group the first projection tuple that went into it, and the
// summed counts, in order of first appearance.
struct TrialGrouping {
  std::vector<int> genLevel;  // the vector tried
  std::vector<int> rep, members, sens;
};

// The scratch of one attribute set's work; each thread has its own.
struct SetScratch {
  KeyGroups groups;
  FastGroups fast;
  std::vector<int> rep;          // splitting: the first tuple of each new group
  std::vector<int64_t> counts;   // splitting: members << 32 + sensitive, per new group
  std::vector<int> slot;   // direct table of dense codes: group + 1, or 0
  std::vector<int> codes;  // the codes of the direct table in use, to clear it afterwards
  std::vector<int> members, sens;  // a trial's groups
  std::vector<const Key*> parts;
  std::vector<const int*> values;
  std::vector<Key> mult;
  std::vector<Key> key, tab, nextTab;  // a fast trial's keys and one pack's ids -> key part
};

// Raises each listed attribute's column to the steps that `domain` asks for, one step per
// generalizeEqClass call, through the table of the first tuple's level; records for each step
// whether every cell stands at one level, and one more than the largest code.
void raiseColumns(FullSpaceTrials& tr, const GeneralizedAllTable& table, const DataSet& data,
                  const GeneralizationDomain& domain) {
  const int n = tr.projected.noOfTuple;
  for (int k = 0; k < tr.attrList.size; ++k) {
    const int a = tr.attrList.attrs[k];
    const AttrHierarchy& hierarchy = table.attrs[a];
    while (static_cast<int>(tr.parts[k].size()) <= domain.genLevel[k]) {
      std::vector<AttrValue>& column = tr.top[k];
      const int level = column[0].genLevel;
      if (level >= 0 && level < hierarchy.noOfLevel) {
        // A step maps each code the same way: map the codes once, then the cells. A domain far
        // larger than the column is not tabled; its cells are looked up one by one.
        const GeneralizedLevelTable& levelTable = hierarchy.levels[level];
        const int d = static_cast<long long>(data.domainSize[a]) <= 4LL * n + 4096
                          ? data.domainSize[a]
                          : 0;
        std::vector<int> to(d > 0 ? d : 0, -1), toLevel(to.size(), 0);
        for (int v = 0; v < d; ++v) {
          const int e = levelTable.find(v);
          if (e < 0) continue;
          to[v] = levelTable.entries[e].genValue;
          toLevel[v] = levelTable.entries[e].genLevel;
        }
        for (AttrValue& cell : column) {
          if (cell.value < 0 || cell.value >= d) {
            generalizeDimension(cell, levelTable);
          } else if (to[cell.value] >= 0) {
            cell.genLevel = toLevel[cell.value];
            cell.value = to[cell.value];
          }
        }
      }
      std::vector<Key> part(n);
      std::vector<int> value(n);
      int shared = column[0].genLevel, largest = 0;
      for (int t = 0; t < n; ++t) {
        value[t] = column[t].value;
        part[t] = column[t].value * tr.weight[k];
        if (column[t].genLevel != shared) shared = -1;
        largest = std::max(largest, column[t].value);
      }
      tr.parts[k].push_back(std::move(part));
      tr.values[k].push_back(std::move(value));
      tr.level[k].push_back(shared);
      tr.codes[k].push_back(largest + 1);
    }
  }
}

// Largest product of the code counts for which a trial counts its groups in a direct table.
constexpr Key kDenseCodes = 1 << 18;

// Groups the vector's keys, starting from the groups of a finer vector of the same set when one
// is given (its groups are unions of the projection's tuples that the coarser vector keeps
// together) or else from the projection's tuples, and returns the verdict. Fills `out` with
// the groups, numbered by first appearance, when asked.
int groupTrial(FullSpaceTrials& tr, const Config& config, const GeneralizedAllTable& table,
               const DataSet& data, const GeneralizationDomain& domain, const TrialGrouping* from,
               SetScratch& scratch, TrialGrouping* out) {
  if (tr.projected.noOfTuple == 0) return 1;
  raiseColumns(tr, table, data, domain);
  const int size = tr.attrList.size;
  std::vector<const Key*>& parts = scratch.parts;
  parts.resize(size);
  for (int k = 0; k < size; ++k) parts[k] = tr.parts[k][domain.genLevel[k]].data();
  const int n = from ? static_cast<int>(from->rep.size()) : tr.projected.noOfTuple;
  if (out) {
    out->genLevel = domain.genLevel;
    out->rep.clear();
  }
  std::vector<int>& members = scratch.members;
  std::vector<int>& sens = scratch.sens;
  members.clear();
  sens.clear();

  // Where the codes that the steps leave are few, a key is its codes in a mixed radix of their
  // counts, and the groups are found in a direct table; otherwise by hashing the merge keys.
  Key span = 1;
  bool dense = true;
  for (int k = 0; k < size && dense; ++k) {
    span *= tr.codes[k][domain.genLevel[k]];
    dense = span <= kDenseCodes && span <= 8 * static_cast<Key>(n) + 1024;
  }
  if (dense) {
    if (scratch.slot.size() < static_cast<size_t>(span)) scratch.slot.resize(span, 0);
    scratch.codes.clear();
    std::vector<int>& slot = scratch.slot;
    std::vector<const int*>& values = scratch.values;
    values.resize(size);
    for (int k = 0; k < size; ++k) values[k] = tr.values[k][domain.genLevel[k]].data();
    std::vector<Key>& mult = scratch.mult;
    mult.resize(size);
    Key m = 1;
    for (int k = size - 1; k >= 0; --k) {
      mult[k] = m;
      m *= tr.codes[k][domain.genLevel[k]];
    }
    for (int i = 0; i < n; ++i) {
      const int t = from ? from->rep[i] : i;
      Key code = 0;
      for (int k = 0; k < size; ++k) code += values[k][t] * mult[k];
      int& g = slot[code];
      if (g == 0) {
        g = static_cast<int>(members.size()) + 1;
        members.push_back(0);
        sens.push_back(0);
        scratch.codes.push_back(static_cast<int>(code));
        if (out) out->rep.push_back(t);
      }
      members[g - 1] += from ? from->members[i] : tr.projected.noOfMember[t];
      sens[g - 1] += from ? from->sens[i] : tr.projected.noOfSen[t];
    }
    for (int code : scratch.codes) slot[code] = 0;
  } else {
    KeyGroups& groups = scratch.groups;
    groups.reset(n);
    for (int i = 0; i < n; ++i) {
      const int t = from ? from->rep[i] : i;
      Key key = 0;
      for (int k = 0; k < size; ++k) key += parts[k][t];
      const int g = groups.add(key);
      if (out && g == static_cast<int>(out->rep.size())) out->rep.push_back(t);
      groups.members[g] += from ? from->members[i] : tr.projected.noOfMember[t];
      groups.sens[g] += from ? from->sens[i] : tr.projected.noOfSen[t];
    }
    members.swap(groups.members);
    sens.swap(groups.sens);
  }
  if (out) {
    out->members = members;
    out->sens = sens;
  }
  // A group passes exactly when the tuple that the merge makes of it would.
  for (size_t g = 0; g < members.size(); ++g)
    if (!groupSatisfies(members[g], sens[g], config)) return 0;
  return 1;
}

// Per attribute set of a pass: the group of every starting tuple over the set's attributes,
// numbered by first appearance. Empty when the set was projected another way.
struct SetGrouping {
  std::vector<int> attrs;
  int noOfGroup = 0;
  std::vector<int> groupOf;
};

// One quasi-identifier's column over the starting class, raised step by step, for a column that
// stands at one level at every step: its distinct starting values numbered, and per step the
// code each of them is raised to. Every column of a projection is a subset of this one, raised
// through the same tables, so a trial needs only these maps.
struct StepCodes {
  int ids = 0;                           // distinct starting values
  std::vector<int> idOf;                 // per starting tuple: the number of its value
  std::vector<std::vector<int>> code;    // [steps][id]: dense code of the raised value
  std::vector<int> count;                // [steps]: number of codes
  std::vector<std::vector<int>> value;   // [steps][code]: the raised cell's value
  std::vector<int> level;                // [steps]: the level every cell stands at
};

// What every set of a search shares: the starting class in flat form, and per quasi-identifier
// whether its column, raised step by step over the whole starting class, always stands at one
// level. Where it does, the level table of every step is the same for every projection, so a
// projection's tuple order does not matter to its trials, and `steps` holds the column's maps.
struct SearchContext {
  std::function<const EquivalenceClass&()> start;  // the starting class, made on first use
  FlatClass source;
  std::vector<char> oneLevel;
  std::vector<StepCodes> steps;  // per quasi-identifier; filled where oneLevel
  std::vector<int> idRow;        // starting tuple t, attribute a at t * noOfQI + a: steps[a].idOf[t]
  std::vector<Key> weight;       // radix weights of the merge key
};

// Numbers the distinct starting values of column a and raises one cell of each value through
// every step of the attribute's hierarchy, as generalizeEqClass raises the column. Returns false
// when the column does not stand at one level at some step.
bool stepCodes(const FlatClass& src, int a, const AttrHierarchy& h, StepCodes& out) {
  const int q = src.noOfQI;
  const int n = src.noOfTuple;
  out.idOf.resize(n);
  std::vector<AttrValue> reps;
  int lowest = 0, highest = -1;
  for (int t = 0; t < n; ++t) {
    const int v = src.cells[static_cast<size_t>(t) * q + a].value;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  const int level0 = n > 0 ? src.cells[a].genLevel : 0;
  if (lowest >= 0 && static_cast<long long>(highest) <= 4LL * n + 4096) {
    std::vector<int> idOfValue(static_cast<size_t>(highest) + 1, -1);
    for (int t = 0; t < n; ++t) {
      const AttrValue& cell = src.cells[static_cast<size_t>(t) * q + a];
      if (cell.genLevel != level0) return false;
      int& id = idOfValue[cell.value];
      if (id < 0) {
        id = static_cast<int>(reps.size());
        reps.push_back(cell);
      }
      out.idOf[t] = id;
    }
  } else {
    std::unordered_map<int, int> idOfValue;
    idOfValue.reserve(64);
    for (int t = 0; t < n; ++t) {
      const AttrValue& cell = src.cells[static_cast<size_t>(t) * q + a];
      if (cell.genLevel != level0) return false;
      auto [it, fresh] = idOfValue.emplace(cell.value, static_cast<int>(reps.size()));
      if (fresh) reps.push_back(cell);
      out.idOf[t] = it->second;
    }
  }
  out.ids = static_cast<int>(reps.size());
  const int stepsWanted = std::max(h.noOfLevel, 1);
  std::vector<std::pair<int, int>> byValue(reps.size());
  for (int step = 0; step < stepsWanted; ++step) {
    if (step > 0) {
      const int level = reps.empty() ? -1 : reps[0].genLevel;
      if (level >= 0 && level < h.noOfLevel)
        for (AttrValue& cell : reps) generalizeDimension(cell, h.levels[level]);
    }
    for (const AttrValue& cell : reps)
      if (cell.genLevel != reps[0].genLevel) return false;
    for (size_t i = 0; i < reps.size(); ++i) byValue[i] = {reps[i].value, static_cast<int>(i)};
    std::sort(byValue.begin(), byValue.end());
    std::vector<int> code(reps.size());
    std::vector<int> value;
    for (size_t i = 0; i < byValue.size(); ++i) {
      if (i == 0 || byValue[i].first != byValue[i - 1].first) value.push_back(byValue[i].first);
      code[byValue[i].second] = static_cast<int>(value.size()) - 1;
    }
    out.count.push_back(static_cast<int>(value.size()));
    out.code.push_back(std::move(code));
    out.value.push_back(std::move(value));
    out.level.push_back(reps.empty() ? level0 : reps[0].genLevel);
  }
  return true;
}

SearchContext makeContext(FlatClass source, std::function<const EquivalenceClass&()> start,
                          const GeneralizedAllTable& table, const DataSet& data) {
  SearchContext c;
  c.start = std::move(start);
  c.source = std::move(source);
  const int q = c.source.noOfQI;
  c.oneLevel.assign(q > 0 ? q : 0, 1);
  c.steps.resize(c.oneLevel.size());
  c.weight = radixWeights(data, q);
  threads_forEach(static_cast<size_t>(q > 0 ? q : 0), [&](size_t a) {
    if (!stepCodes(c.source, a, table.attrs[a], c.steps[a])) {
      c.oneLevel[a] = 0;
      c.steps[a] = StepCodes();
    }
  });
  c.idRow.assign(static_cast<size_t>(c.source.noOfTuple) * q, 0);
  for (int a = 0; a < q; ++a)
    if (c.oneLevel[a])
      for (int t = 0; t < c.source.noOfTuple; ++t)
        c.idRow[static_cast<size_t>(t) * q + a] = c.steps[a].idOf[t];
  return c;
}

// A set's projection as the fast trials use it: one tuple per group of starting tuples that
// agree on the set's attributes, given by its first starting tuple, with the summed counts.
struct SetProjection {
  int n = 0;
  std::vector<int> rep;  // the first starting tuple of each
  std::vector<int> members, sens;
  // The listed attributes in packs of consecutive positions whose value ids, taken together,
  // are few: a trial looks each pack up in one table instead of each attribute in its own.
  std::vector<int> packStart;            // first position of each pack; then the list's size
  std::vector<std::vector<int>> column;  // per pack: each tuple's ids in a mixed radix
};

// Splits the starting tuples' groups (none: one group) by the values of attribute a, numbering
// the new groups by first appearance; through a direct table when the pairs are few enough.
void splitGroups(const StepCodes& codes, const std::vector<int>* base, int baseGroups,
                 std::vector<int>& groupOf, int& noOfGroup, SetScratch& scratch,
                 SetProjection* proj, const FlatClass& src) {
  const int n = static_cast<int>(codes.idOf.size());
  groupOf.resize(n);
  const Key d = codes.ids;
  const Key span = static_cast<Key>(base ? baseGroups : 1) * d;
  const int* idOf = codes.idOf.data();
  const int* baseOf = base ? base->data() : nullptr;
  int* out = groupOf.data();
  int groups = 0;
  // The projection's first tuples and counts, as the groups open (counts of a member and a
  // sensitive count side by side).
  std::vector<int>& rep = scratch.rep;
  std::vector<int64_t>& counts = scratch.counts;
  if (proj) {
    rep.resize(n);
    counts.resize(n);
  }
  auto opened = [&](int t, int g, bool fresh) {
    const int64_t c = (static_cast<int64_t>(src.noOfMember[t]) << 32) + src.noOfSen[t];
    if (fresh) {
      rep[g] = t;
      counts[g] = c;
    } else {
      counts[g] += c;
    }
  };
  if (span <= 4 * static_cast<Key>(n) + 4096) {
    if (scratch.slot.size() < static_cast<size_t>(span)) scratch.slot.resize(span, 0);
    int* slot = scratch.slot.data();
    if (proj) {
      for (int t = 0; t < n; ++t) {
        int& g = slot[(baseOf ? baseOf[t] * d : 0) + idOf[t]];
        const bool fresh = g == 0;
        if (fresh) g = ++groups;
        out[t] = g - 1;
        opened(t, g - 1, fresh);
      }
    } else {
      for (int t = 0; t < n; ++t) {
        int& g = slot[(baseOf ? baseOf[t] * d : 0) + idOf[t]];
        if (g == 0) g = ++groups;
        out[t] = g - 1;
      }
    }
    for (int t = 0; t < n; ++t) slot[(baseOf ? baseOf[t] * d : 0) + idOf[t]] = 0;
  } else {
    FastGroups& table = scratch.fast;
    table.reset(n);
    for (int t = 0; t < n; ++t) {
      out[t] = table.add((baseOf ? baseOf[t] * d : 0) + idOf[t]);
      if (proj) opened(t, out[t], table.size() > groups);
      groups = table.size();
    }
  }
  noOfGroup = groups;
  if (!proj) return;
  proj->rep.assign(rep.begin(), rep.begin() + groups);
  proj->members.resize(groups);
  proj->sens.resize(groups);
  for (int g = 0; g < groups; ++g) {
    proj->members[g] = static_cast<int>(counts[g] >> 32);
    proj->sens[g] = static_cast<int>(counts[g] & 0xffffffff);
  }
}

// Groups the starting tuples over the set's attributes (every one of them standing at one
// level). When a set of the previous pass holds all of them but one, its groups are split by
// that one attribute's values; otherwise the attributes split the tuples one after another.
// Fills the projection that the groups give.
SetGrouping groupStart(const SearchContext& ctx, const AttrList& list,
                       const std::vector<SetGrouping>* previous, SetScratch& scratch,
                       SetProjection& proj) {
  SetGrouping out;
  out.attrs = list.attrs;

  const SetGrouping* parent = nullptr;
  int extra = -1;
  if (previous && list.size >= 2) {
    long long best = -1;
    for (int x = 0; x < list.size; ++x) {
      for (const SetGrouping& p : *previous) {
        if (p.groupOf.empty() || static_cast<int>(p.attrs.size()) != list.size - 1) continue;
        bool same = true;
        for (int k = 0, i = 0; k < list.size && same; ++k) {
          if (k == x) continue;
          same = p.attrs[i++] == list.attrs[k];
        }
        if (!same) continue;
        const long long cost = static_cast<long long>(p.noOfGroup) * ctx.steps[list.attrs[x]].ids;
        if (best < 0 || cost < best) {
          best = cost;
          parent = &p;
          extra = list.attrs[x];
        }
      }
    }
  }
  if (parent) {
    splitGroups(ctx.steps[extra], &parent->groupOf, parent->noOfGroup, out.groupOf, out.noOfGroup,
                scratch, &proj, ctx.source);
  } else {
    for (int k = 0; k < list.size; ++k) {
      std::vector<int> base;
      if (k > 0) base.swap(out.groupOf);
      splitGroups(ctx.steps[list.attrs[k]], k > 0 ? &base : nullptr, out.noOfGroup, out.groupOf,
                  out.noOfGroup, scratch, k + 1 == list.size ? &proj : nullptr, ctx.source);
    }
  }
  proj.n = out.noOfGroup;

  // Packs: consecutive attributes while their ids multiply to a table that is small beside the
  // projection (and stays in cache).
  const long long limit = std::min<long long>(4096, std::max<long long>(64, proj.n / 4));
  proj.packStart.clear();
  long long product = 0;
  for (int k = 0; k < list.size; ++k) {
    const long long ids = std::max(ctx.steps[list.attrs[k]].ids, 1);
    if (k == 0 || product * ids > limit) {
      proj.packStart.push_back(k);
      product = ids;
    } else {
      product *= ids;
    }
  }
  proj.packStart.push_back(list.size);
  const int q = ctx.source.noOfQI;
  const int packs = static_cast<int>(proj.packStart.size()) - 1;
  proj.column.resize(packs);
  for (int p = 0; p < packs; ++p) {
    std::vector<int>& col = proj.column[p];
    col.assign(proj.n, 0);
    for (int k = proj.packStart[p]; k < proj.packStart[p + 1]; ++k) {
      const int a = list.attrs[k];
      const int ids = ctx.steps[a].ids;
      for (int i = 0; i < proj.n; ++i)
        col[i] = col[i] * ids + ctx.idRow[static_cast<size_t>(proj.rep[i]) * q + a];
    }
  }
  return out;
}

// Groups the projection (or the groups of a finer vector of the set that failed, when given)
// by the vector's codes and returns the verdict; fills `out` with the groups, numbered by first
// appearance. A key is the codes in a mixed radix of their counts: counted in a direct table
// where that is small, hashed otherwise.
int fastTrial(const SetProjection& proj, const SearchContext& ctx, const AttrList& list,
              const Config& config, const GeneralizationDomain& domain, const TrialGrouping* from,
              SetScratch& scratch, TrialGrouping& out) {
  out.genLevel = domain.genLevel;
  out.rep.clear();
  out.members.clear();
  out.sens.clear();
  if (proj.n == 0) return 1;
  const int size = list.size;
  const int n = from ? static_cast<int>(from->rep.size()) : proj.n;
  Key span = 1;
  bool dense = true;
  for (int k = 0; k < size; ++k) {
    span *= ctx.steps[list.attrs[k]].count[domain.genLevel[k]];
    if (span > kDenseCodes || span > 8 * static_cast<Key>(n) + 1024) dense = false;
  }
  // Per tuple its key, added up pack by pack from small tables of ids -> codes x radix.
  std::vector<Key>& key = scratch.key;
  key.resize(n);
  std::vector<Key>& mult = scratch.mult;
  mult.resize(size);
  Key m = 1;
  for (int k = size - 1; k >= 0; --k) {
    mult[k] = m;
    m *= ctx.steps[list.attrs[k]].count[domain.genLevel[k]];
  }
  const int packs = static_cast<int>(proj.packStart.size()) - 1;
  for (int p = 0; p < packs; ++p) {
    std::vector<Key>& tab = scratch.tab;
    std::vector<Key>& next = scratch.nextTab;
    tab.assign(1, 0);
    for (int k = proj.packStart[p]; k < proj.packStart[p + 1]; ++k) {
      const StepCodes& sc = ctx.steps[list.attrs[k]];
      const std::vector<int>& code = sc.code[domain.genLevel[k]];
      next.resize(tab.size() * sc.ids);
      size_t c = 0;
      for (Key base : tab)
        for (int id = 0; id < sc.ids; ++id) next[c++] = base + code[id] * mult[k];
      tab.swap(next);
    }
    const Key* t = tab.data();
    const int* col = proj.column[p].data();
    if (from) {
      const int* rep = from->rep.data();
      if (p == 0)
        for (int i = 0; i < n; ++i) key[i] = t[col[rep[i]]];
      else
        for (int i = 0; i < n; ++i) key[i] += t[col[rep[i]]];
    } else {
      if (p == 0)
        for (int i = 0; i < n; ++i) key[i] = t[col[i]];
      else
        for (int i = 0; i < n; ++i) key[i] += t[col[i]];
    }
  }
  const int* members = from ? from->members.data() : proj.members.data();
  const int* sens = from ? from->sens.data() : proj.sens.data();
  if (dense) {
    if (scratch.slot.size() < static_cast<size_t>(span)) scratch.slot.resize(span, 0);
    int* slot = scratch.slot.data();
    for (int i = 0; i < n; ++i) {
      int& g = slot[key[i]];
      if (g == 0) {
        g = static_cast<int>(out.members.size()) + 1;
        out.members.push_back(0);
        out.sens.push_back(0);
        out.rep.push_back(from ? from->rep[i] : i);
      }
      out.members[g - 1] += members[i];
      out.sens[g - 1] += sens[i];
    }
    for (int i = 0; i < n; ++i) slot[key[i]] = 0;
  } else {
    FastGroups& groups = scratch.fast;
    groups.reset(n);
    for (int i = 0; i < n; ++i) {
      const int g = groups.add(key[i]);
      if (g == static_cast<int>(out.rep.size())) {
        out.rep.push_back(from ? from->rep[i] : i);
        out.members.push_back(0);
        out.sens.push_back(0);
      }
      out.members[g] += members[i];
      out.sens[g] += sens[i];
    }
  }
  for (size_t g = 0; g < out.members.size(); ++g)
    if (!groupSatisfies(out.members[g], out.sens[g], config)) return 0;
  return 1;
}

// The distortion of the projection generalized by the trial's vector and merged, from the
// trial's groups: the merge leaves one tuple per key in descending key order, with the summed
// member count and the raised cells that every tuple of its group shares.
double fastDistortion(const SetProjection& proj, const SearchContext& ctx, const AttrList& list,
                      const TrialGrouping& groups, const Config& config,
                      const GeneralizedAllTable& table) {
  const int size = list.size;
  const int g = static_cast<int>(groups.rep.size());
  std::vector<Key> key(g, 0);
  const int q = ctx.source.noOfQI;
  auto cellOf = [&](int i, int k) {
    const int a = list.attrs[k];
    const StepCodes& sc = ctx.steps[a];
    const int steps = groups.genLevel[k];
    const int id = ctx.idRow[static_cast<size_t>(proj.rep[groups.rep[i]]) * q + a];
    return AttrValue{sc.value[steps][sc.code[steps][id]], sc.level[steps]};
  };
  for (int i = 0; i < g; ++i)
    for (int k = 0; k < size; ++k) key[i] += cellOf(i, k).value * ctx.weight[list.attrs[k]];
  std::vector<int> order(g);
  for (int i = 0; i < g; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return key[x] > key[y]; });
  EquivalenceClass merged;
  merged.tuples.reserve(g);
  for (int i : order) {
    auto t = std::make_unique<EquivalenceTuple>();
    t->values.assign(config.noOfAttr, AttrValue{0, 0});
    for (int k = 0; k < size; ++k) t->values[list.attrs[k]] = cellOf(i, k);
    t->noOfMember = groups.members[i];
    t->noOfSen = groups.sens[i];
    merged.tuples.push_back(std::move(t));
  }
  merged.noOfTuple = g;
  return calculateDistortion(merged, config, table);
}

// Whether the fast trials can run on the set: every attribute stands at one level at every
// step, every vector stays within the steps mapped, and the mixed-radix key fits.
bool fastTrialsFit(const GeneralizationDomainSet& set, const SearchContext& ctx) {
  unsigned __int128 span = 1;
  for (int k = 0; k < set.attrList.size; ++k) {
    const int a = set.attrList.attrs[k];
    if (!ctx.oneLevel[a]) return false;
    span *= static_cast<unsigned>(std::max(ctx.steps[a].ids, 1));
    if (span > (static_cast<unsigned __int128>(1) << 62)) return false;
  }
  for (const GeneralizationDomain& d : set.domains)
    for (int k = 0; k < set.attrList.size; ++k)
      if (d.genLevel[k] < 0 ||
          d.genLevel[k] >= static_cast<int>(ctx.steps[set.attrList.attrs[k]].count.size()))
        return false;
  return true;
}

// Tests every untested vector of one set in vector order, marking passes and their parents,
// and stores in `distortions` (when given) the distortion of every vector that passes.
// Returns the set's grouping for the next pass.
SetGrouping checkSet(GeneralizationDomainSet& set, const SearchContext& ctx, const Config& config,
                     const DataSet& data, const GeneralizedAllTable& table,
                     const std::vector<SetGrouping>* previous, std::vector<double>* distortions,
                     SetScratch& scratch) {
  // Trials regroup the projection's counts. The projection as a class is made only when a
  // distortion needs it, or when its flat form cannot be had without it.
  std::optional<EquivalenceClass> projected;
  auto projectedClass = [&]() -> EquivalenceClass& {
    if (!projected)
      projected = cloneEquivalenceClassWithProjection(ctx.start(), config.noOfAttr, set.attrList,
                                                      data, config);
    return *projected;
  };
  const bool fast = fastTrialsFit(set, ctx);
  SetGrouping grouping;
  SetProjection proj;
  std::optional<FullSpaceTrials> trials;
  if (fast) {
    grouping = groupStart(ctx, set.attrList, previous, scratch, proj);
  } else {
    std::optional<FlatClass> flat = projectFlat(ctx.source, set.attrList, data, scratch.groups);
    if (!flat) flat = fullSpace_flatten(projectedClass(), config);
    trials = fullSpace_prepareTrials(std::move(*flat), set.attrList, data);
  }

  if (fast && distortions && threads_count() > 1) {
    // The last pass holds one set. On threads every untested vector is tried at once, and the
    // verdicts are replayed in vector order: a vector that an earlier pass marks is skipped, as
    // in the pass in order. A trial's groups and verdict do not depend on where it started.
    std::vector<int> todo;
    for (int j = 0; j < set.noOfDomain; ++j)
      if (set.domains[j].isAlpha != 1) todo.push_back(j);
    std::vector<TrialGrouping> tried(set.noOfDomain);
    std::vector<int> verdict(set.noOfDomain, 0);
    tbb::enumerable_thread_specific<SetScratch> scratches;
    threads_forEach(todo.size(), [&](size_t i) {
      const int j = todo[i];
      verdict[j] = fastTrial(proj, ctx, set.attrList, config, set.domains[j], nullptr,
                             scratches.local(), tried[j]);
      if (verdict[j] != 1) tried[j] = TrialGrouping();
    });
    for (int j : todo) {
      GeneralizationDomain& domain = set.domains[j];
      if (domain.isAlpha == 1 || verdict[j] != 1) continue;
      domain.isAlpha = 1;
      markAllParent(set, j);
      (*distortions)[j] = proj.n > 0
                              ? fastDistortion(proj, ctx, set.attrList, tried[j], config, table)
                              : [&] {
                                  EquivalenceClass copy = cloneEquivalenceClass(projectedClass(), config);
                                  fullSpaceGeneralize(copy, data, config, table, set.attrList, domain);
                                  const double d = calculateDistortion(copy, config, table);
                                  freeEquivalenceClass(copy);
                                  return d;
                                }();
    }
    if (projected) freeEquivalenceClass(*projected);
    return grouping;
  }

  // Every vector above a passing one is skipped, so the failed ones are what later trials can
  // start from: of those below the vector, the one with the fewest groups.
  std::vector<TrialGrouping> failed;
  TrialGrouping current;
  for (int j = 0; j < set.noOfDomain; ++j) {
    GeneralizationDomain& domain = set.domains[j];
    if (domain.isAlpha == 1) continue;  // above a vector that already passed
    const TrialGrouping* from = nullptr;
    for (const TrialGrouping& f : failed) {
      bool below = true;
      for (int k = 0; k < set.attrList.size && below; ++k) below = f.genLevel[k] <= domain.genLevel[k];
      if (below && (!from || f.rep.size() < from->rep.size())) from = &f;
    }
    const int ok = fast ? fastTrial(proj, ctx, set.attrList, config, domain, from, scratch, current)
                        : groupTrial(*trials, config, table, data, domain, from, scratch, &current);
    if (ok != 1) {
      failed.push_back(std::move(current));
      current = TrialGrouping();
      continue;
    }
    domain.isAlpha = 1;
    markAllParent(set, j);
    if (!distortions) continue;
    if (fast && proj.n > 0) {
      (*distortions)[j] = fastDistortion(proj, ctx, set.attrList, current, config, table);
    } else {
      EquivalenceClass copy = cloneEquivalenceClass(projectedClass(), config);
      fullSpaceGeneralize(copy, data, config, table, set.attrList, domain);
      (*distortions)[j] = calculateDistortion(copy, config, table);
      freeEquivalenceClass(copy);
    }
  }
  if (projected) freeEquivalenceClass(*projected);
  return grouping;
}

// Each thread's scratch, kept from pass to pass.
using Scratches = tbb::enumerable_thread_specific<SetScratch>;

// The summary as its sort leaves it, without a record per group: the records in sorted order
// (createSummary's groups are the runs of equal keys, their members in this order) and, kept
// flat, the starting class that generateEquivalenceClass makes of it: a tuple is a run of groups
// with equal quasi-identifiers.
struct StartTuples {
  std::vector<int> index;       // record numbers, in the sort's order
  std::vector<Key> keys;        // their keys over every attribute, sorted
  std::vector<int> groupStart;  // per group its first position in index; then index's size
  std::vector<int> firstGroup;  // per tuple its first group; then the number of groups
  FlatClass flat;
};

// Sorts the records as createSummary does.
void sortRecords(const DataSet& data, StartTuples& s) {
  std::vector<int> attrs(data.noOfAttr);
  for (int j = 0; j < data.noOfAttr; ++j) attrs[j] = j;
  s.index.resize(data.noOfRecord);
  for (int i = 0; i < data.noOfRecord; ++i) s.index[i] = i;
  s.keys = createListFromData(data, data.noOfAttr, attrs.data());
  quicksort_i(s.index, s.keys);
}

// Finds the groups and the starting tuples of the sorted records, as createSummaryFromSortedValue
// and generateEquivalenceClass find them.
void findStartTuples(const DataSet& data, const Config& config, StartTuples& s) {
  const int n = data.noOfRecord;
  const Key* keys = s.keys.data();
  int groups = 0;
  for (int i = 0; i < n; ++i) groups += i == 0 || keys[i] != keys[i - 1];
  s.groupStart.reserve(groups + 1);
  for (int i = 0; i < n; ++i)
    if (i == 0 || keys[i] != keys[i - 1]) s.groupStart.push_back(i);
  s.groupStart.push_back(n);
  const int q = config.noOfAttr - 1;
  const int sen = config.senAttrList[0];
  // A tuple is a run of groups whose keys agree on the quasi-identifiers. When the sensitive
  // attribute is the key's last digit, the quasi-identifiers' key is the key without it, so the
  // runs are found in the sorted keys alone.
  const bool senLast = sen == data.noOfAttr - 1 && q == data.noOfAttr - 1;
  const Key senRadix = senLast ? data.domainSize[sen] : 1;
  auto qiKey = [&](int g) {
    if (senLast) return keys[s.groupStart[g]] / senRadix;
    const AttrValue* row = data.record(s.index[s.groupStart[g]]);
    Key key = 0;
    for (int a = 0; a < q; ++a) key = key * data.domainSize[a] + row[a].value;
    return key;
  };
  s.firstGroup.reserve(groups + 1);
  Key previous = 0;
  for (int g = 0; g < groups; ++g) {
    const Key key = qiKey(g);
    if (g > 0 && key == previous) continue;
    previous = key;
    s.firstGroup.push_back(g);
  }
  const int tuples = static_cast<int>(s.firstGroup.size());
  s.firstGroup.push_back(groups);

  FlatClass& f = s.flat;
  f.noOfQI = q;
  f.noOfTuple = tuples;
  f.cells.resize(static_cast<size_t>(tuples) * (q > 0 ? q : 0));
  f.noOfMember.resize(tuples);
  f.noOfSen.resize(tuples);
  constexpr size_t kChunk = 1024;
  threads_forEach((static_cast<size_t>(tuples) + kChunk - 1) / kChunk, [&](size_t c) {
    const int end = static_cast<int>(std::min<size_t>(tuples, (c + 1) * kChunk));
    for (int t = static_cast<int>(c * kChunk); t < end; ++t) {
      const AttrValue* row = data.record(s.index[s.groupStart[s.firstGroup[t]]]);
      std::copy(row, row + q, f.cells.begin() + static_cast<size_t>(t) * q);
      int members = 0, sensitive = 0;
      for (int g = s.firstGroup[t]; g < s.firstGroup[t + 1]; ++g) {
        const int m = s.groupStart[g + 1] - s.groupStart[g];
        members += m;
        const int value = senLast ? static_cast<int>(keys[s.groupStart[g]] % senRadix)
                                  : data.record(s.index[s.groupStart[g]])[sen].value;
        if (value == 1) sensitive += m;
      }
      f.noOfMember[t] = members;
      f.noOfSen[t] = sensitive;
    }
  });
}

// What chooseBestFinalEqClass returns: mergeEqClass of the starting class raised by the best
// vector. Where every column stands at one level, the raised cells come from the search's maps
// and the merged tuples are made straight from the summary's groups (the merge's runs, in the
// order its sort leaves them), on threads, without the starting class's tuples.
std::optional<EquivalenceClass> finalFromStart(const AllGeneralizationDomainSet& level,
                                               const std::vector<double>& distortions,
                                               const StartTuples& starts,
                                               const std::function<EquivalenceClass()>& takeStart,
                                               const SearchContext& ctx, const DataSet& data,
                                               const Config& config,
                                               const GeneralizedAllTable& table) {
  if (level.noOfSet != 1) return std::nullopt;
  const GeneralizationDomainSet& set = level.sets[0];
  const int best = chooseBestGenDomain(set, distortions);
  if (best == -1) return std::nullopt;
  const GeneralizationDomain& domain = set.domains[best];
  if (!fastTrialsFit(set, ctx)) {
    EquivalenceClass start = takeStart();
    fullSpaceGeneralize(start, data, config, table, set.attrList, domain);
    return start;
  }

  // Each tuple's cells after the vector's steps.
  const int q = ctx.source.noOfQI;
  const int n = ctx.source.noOfTuple;
  std::vector<AttrValue> cells = ctx.source.cells;
  for (int k = 0; k < set.attrList.size; ++k) {
    const int a = set.attrList.attrs[k];
    const int steps = domain.genLevel[k];
    if (steps == 0) continue;
    const StepCodes& sc = ctx.steps[a];
    const std::vector<int>& code = sc.code[steps];
    const std::vector<int>& value = sc.value[steps];
    for (int t = 0; t < n; ++t)
      cells[static_cast<size_t>(t) * q + a] = AttrValue{value[code[sc.idOf[t]]], sc.level[steps]};
  }
  // The merge: keys as createListFromEquivalenceClass makes them, the same sort, one tuple per
  // run of equal keys.
  std::vector<Key> keys(n);
  for (int t = 0; t < n; ++t) {
    Key key = 0;
    for (int a = 0; a < q; ++a) key = key * data.domainSize[a] + cells[static_cast<size_t>(t) * q + a].value;
    keys[t] = key;
  }
  std::vector<int> order(n);
  for (int t = 0; t < n; ++t) order[t] = t;
  quicksort_i(order, keys);
  std::vector<int> runStart;
  for (int i = 0; i < n; ++i)
    if (i == 0 || keys[i] != keys[i - 1]) runStart.push_back(i);
  runStart.push_back(n);

  const int sen = config.senAttrList[0];
  EquivalenceClass result;
  result.tuples.resize(runStart.size() - 1);
  result.noOfTuple = static_cast<int>(result.tuples.size());
  threads_forEach(result.tuples.size(), [&](size_t r) {
    auto m = std::make_unique<EquivalenceTuple>();
    const int first = order[runStart[r]];
    m->id = first;
    const AttrValue* row = data.record(starts.index[starts.groupStart[starts.firstGroup[first]]]);
    m->values.assign(row, row + std::min(config.noOfAttr, data.noOfAttr));
    std::copy(cells.begin() + static_cast<size_t>(first) * q,
              cells.begin() + static_cast<size_t>(first + 1) * q, m->values.begin());
    size_t total = 0;
    for (int i = runStart[r]; i < runStart[r + 1]; ++i) total += ctx.source.noOfMember[order[i]];
    m->members.reserve(total);
    m->sens.reserve(total);
    for (int i = runStart[r]; i < runStart[r + 1]; ++i) {
      const int t = order[i];
      for (int g = starts.firstGroup[t]; g < starts.firstGroup[t + 1]; ++g) {
        const int* begin = starts.index.data() + starts.groupStart[g];
        const int* end = starts.index.data() + starts.groupStart[g + 1];
        m->members.insert(m->members.end(), begin, end);
        m->sens.insert(m->sens.end(), end - begin, data.record(*begin)[sen].value == 1 ? 1 : 0);
      }
      m->noOfMember += ctx.source.noOfMember[t];
      m->noOfSen += ctx.source.noOfSen[t];
    }
    result.tuples[r] = std::move(m);
  });
  return result;
}

// Tests one pass. The sets are independent of each other, so they run in parallel; each set's
// trials run in vector order, as the marks of one depend on the verdicts before it.
std::optional<std::vector<double>> checkPass(AllGeneralizationDomainSet& level,
                                             const SearchContext& ctx, const Config& config,
                                             const DataSet& data, const GeneralizedAllTable& table,
                                             int last, const std::vector<SetGrouping>* previous,
                                             std::vector<SetGrouping>* next,
                                             Scratches& scratch) {
  const bool makeList = (last == 1 && level.noOfSet == 1);
  std::optional<std::vector<double>> distortions;
  if (makeList) distortions.emplace(level.sets[0].noOfDomain, -1.0);
  std::vector<SetGrouping> groupings(level.noOfSet);
  threads_forEach(level.sets.size(), [&](size_t i) {
    groupings[i] = checkSet(level.sets[i], ctx, config, data, table, previous,
                            makeList ? &*distortions : nullptr, scratch.local());
  });
  if (next) *next = std::move(groupings);
  return distortions;
}

}  // namespace

std::optional<FlatClass> fullSpace_projectFlat(const EquivalenceClass& eqClass,
                                               const AttrList& attrList, const DataSet& data,
                                               const Config& config) {
  KeyGroups groups;
  return projectFlat(fullSpace_flatten(eqClass, config), attrList, data, groups);
}

FullSpaceTrials fullSpace_prepareTrials(FlatClass projected, const AttrList& attrList,
                                        const DataSet& data) {
  FullSpaceTrials tr;
  tr.projected = std::move(projected);
  tr.attrList = attrList;
  const int n = tr.projected.noOfTuple;
  const int q = tr.projected.noOfQI;
  const std::vector<Key> weight = radixWeights(data, q);
  tr.weight.resize(attrList.size);
  tr.top.resize(attrList.size);
  tr.parts.resize(attrList.size);
  tr.level.resize(attrList.size);
  tr.codes.resize(attrList.size);
  tr.values.resize(attrList.size);
  for (int k = 0; k < attrList.size; ++k) {
    const int a = attrList.attrs[k];
    tr.weight[k] = weight[a];
    std::vector<AttrValue>& column = tr.top[k];
    column.resize(n);
    std::vector<Key> part(n);
    int shared = n > 0 ? tr.projected.cells[a].genLevel : -1;
    for (int t = 0; t < n; ++t) {
      column[t] = tr.projected.cells[static_cast<size_t>(t) * q + a];
      part[t] = column[t].value * tr.weight[k];
      if (column[t].genLevel != shared) shared = -1;
    }
    int largest = 0;
    std::vector<int> value(n);
    for (int t = 0; t < n; ++t) {
      value[t] = column[t].value;
      largest = std::max(largest, column[t].value);
    }
    tr.parts[k].push_back(std::move(part));
    tr.values[k].push_back(std::move(value));
    tr.level[k].push_back(shared);
    tr.codes[k].push_back(largest + 1);
  }
  return tr;
}

int fullSpace_trialSatisfies(FullSpaceTrials& tr, const Config& config,
                             const GeneralizedAllTable& table, const DataSet& data,
                             const GeneralizationDomain& domain) {
  SetScratch scratch;
  return groupTrial(tr, config, table, data, domain, nullptr, scratch, nullptr);
}

std::optional<std::vector<double>> checkAllGenDomainSet(AllGeneralizationDomainSet& level,
                                                        const EquivalenceClass& startEqClass,
                                                        const Config& config, const DataSet& data,
                                                        const GeneralizedAllTable& table, int last) {
  const SearchContext ctx =
      makeContext(fullSpace_flatten(startEqClass, config),
                  [&startEqClass]() -> const EquivalenceClass& { return startEqClass; }, table, data);
  Scratches scratch;
  return checkPass(level, ctx, config, data, table, last, nullptr, nullptr, scratch);
}

int chooseBestGenDomain(const GeneralizationDomainSet& set, const std::vector<double>& distortions) {
  if (set.noOfDomain == 0) return -1;
  double best = -1.0;
  int result = -1;
  for (int i = 0; i < set.noOfDomain; ++i) {
    const double d = distortions[i];
    if (d == -1.0) continue;
    if (best == -1.0 || d < best) {
      best = d;
      result = i;
    }
  }
  return result;
}

std::optional<EquivalenceClass> chooseBestFinalEqClass(const AllGeneralizationDomainSet& level,
                                                       const std::vector<double>& distortions,
                                                       const EquivalenceClass& startEqClass,
                                                       const DataSet& data, const Config& config,
                                                       const GeneralizedAllTable& table) {
  if (level.noOfSet != 1) return std::nullopt;
  const GeneralizationDomainSet& set = level.sets[0];
  const int best = chooseBestGenDomain(set, distortions);
  if (best == -1) return std::nullopt;
  EquivalenceClass result = cloneEquivalenceClass(startEqClass, config);
  fullSpaceGeneralize(result, data, config, table, set.attrList, set.domains[best]);
  return result;
}

// ---------------------------------------------------------------------------------------------
// Driver

int fullSpaceMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                  EquivalenceClass* finalOut) {
  const ResourceSnapshot start = report_snapshot();
  FILE* log = report_openLog();
  g_debugFilePtr = log;

  // The tuples' member orders come from the summary's, as the sort leaves them.
  StartTuples starts;
  report_openingLinesAround(log, [&] { sortRecords(data, starts); });
  findStartTuples(data, config, starts);

  // The starting class's tuples are made only if a step needs them (a column that does not
  // stand at one level); the search and the final class work from the sorted records.
  std::optional<EquivalenceClass> startEqClass;
  std::once_flag startMade;
  auto startClass = [&]() -> EquivalenceClass& {
    std::call_once(startMade, [&] {
      const Summary summary =
          createSummaryFromSortedValue(starts.index, starts.keys, data.noOfRecord, data);
      startEqClass = generateEquivalenceClass(data, summary, config);
    });
    return *startEqClass;
  };
  logThenStdout(log, "Starting.....\n");

  const int q = config.noOfAttr - 1;
  std::vector<int> levelCounts(q > 0 ? q : 0);
  for (int a = 0; a < q; ++a) levelCounts[a] = table.attrs[a].noOfLevel;
  AllGeneralizationDomainSet current = generateSingleDimension(q, levelCounts);
  // Each pass groups its sets' projections from the groupings of the pass before.
  const SearchContext ctx = makeContext(
      starts.flat, [&startClass]() -> const EquivalenceClass& { return startClass(); }, table, data);
  std::vector<SetGrouping> groupings, nextGroupings;
  Scratches scratch;
  // The singles always run as a middle pass, even when they are the only one.
  std::optional<std::vector<double>> distortions =
      checkPass(current, ctx, config, data, table, 0, nullptr, &groupings, scratch);

  for (int g = 1; g <= config.noOfAttr - 2; ++g) {
    stdoutThenLog(log, " Processing Dimensions Size %d...\n", g);
    AllGeneralizationDomainSet next = generateLargerDimension(current);
    free_AllGeneralizationDomainSet(current);
    current = std::move(next);
    const int last = g == config.noOfAttr - 2 ? 1 : 0;
    distortions = checkPass(current, ctx, config, data, table, last, &groupings,
                            last ? nullptr : &nextGroupings, scratch);
    groupings.swap(nextGroupings);
    nextGroupings.clear();
  }

  std::optional<EquivalenceClass> finalEqClass;
  if (distortions) {
    finalEqClass = finalFromStart(
        current, *distortions, starts, [&startClass] { return std::move(startClass()); }, ctx, data, config,
        table);
  } else {
    printf(" The Last iteration has something wrong!\n");
  }
  free_AllGeneralizationDomainSet(current);

  if (!finalEqClass) {
    // The caller prints the message to standard output and closes the log.
    fprintf(log, " finalEqClass is NULL!\n");
    g_debugFilePtr = nullptr;
    throw AlphakError(" finalEqClass is NULL!\n");
  }

  return report_finish(log, start, *finalEqClass, config, table, finalOut);
}
