#include "fullSpace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "sink.h"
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
// The size of a search

namespace {

// Bytes of a heap block that holds n bytes: the allocator's 16-byte steps with its 8-byte header,
// 32 at least.
double heapBlock(double n) { return std::max(32.0, std::ceil((n + 8) / 16) * 16); }

// Bytes a level vector of s attributes costs: its record in the set's array (which may hold
// twice the vectors it has while it grows), its heap block of levels, and its entry in the
// hash set or map through which a join or an intersection looks it up.
double vectorBytes(int s) { return 2 * sizeof(GeneralizationDomain) + heapBlock(4.0 * s) + 96; }

// Bytes an attribute set of s attributes costs besides its vectors: its record, the heap blocks
// of its attribute list and join bookkeeping, its grouping of up to `tuples` starting tuples
// (one int each, kept from one pass to the next), and the C(s, 2) joins that build it, each with
// its attribute list and two position lists.
double setBytes(int s, double tuples) {
  const double joins = s * (s - 1) / 2.0;
  return sizeof(GeneralizationDomainSet) + 2 * heapBlock(4.0 * s) + 8 * tuples + 64 +
         joins * (64 + 3 * heapBlock(4.0 * s));
}

std::string bigCount(double n) {
  if (!std::isfinite(n)) return "more than 1e308";
  return n < 1e15 ? formatMessage("%.0f", n) : formatMessage("%.3g", n);
}

std::string bytesText(double b) {
  if (!std::isfinite(b)) return "more than 1e308 bytes";
  return b < 1e15 ? formatMessage("%.1f GiB", b / (1024.0 * 1024 * 1024))
                  : formatMessage("%.3g GiB", b / (1024.0 * 1024 * 1024));
}

}  // namespace

LatticeSize fullSpace_latticeSize(const std::vector<int>& levelCounts, long long tuples) {
  // The pass of size s holds at most C(q, s) sets and e_s(levelCounts) vectors (the sum, over
  // the sets of s attributes, of the product of their level counts): both by one recurrence
  // over the attributes. Doubles: a hostile lattice overflows every integer type.
  const int q = static_cast<int>(levelCounts.size());
  std::vector<double> sets(q + 1, 0.0), vectors(q + 1, 0.0);
  sets[0] = vectors[0] = 1;
  LatticeSize size;
  for (int a = 0; a < q; ++a) {
    const double levels = std::max(levelCounts[a], 0);
    size.product *= levels;
    for (int s = a + 1; s >= 1; --s) {
      sets[s] += sets[s - 1];
      vectors[s] += vectors[s - 1] * levels;
    }
  }
  std::vector<double> bytes(q + 2, 0.0);
  for (int s = 1; s <= q; ++s) {
    size.sets += sets[s];
    size.vectors += vectors[s];
    bytes[s] = sets[s] * setBytes(s, static_cast<double>(tuples)) + vectors[s] * vectorBytes(s);
  }
  // A pass's level stays until the next one is built.
  for (int s = 1; s <= q; ++s) size.peakBytes = std::max(size.peakBytes, bytes[s] + bytes[s + 1]);
  return size;
}

void fullSpace_checkLatticeFits(const std::vector<int>& levelCounts, long long tuples,
                                double memoryBytes, const Config& config) {
  const LatticeSize size = fullSpace_latticeSize(levelCounts, tuples);
  std::string why;
  if (size.vectors > kMaxLatticeVectors)
    why = "a search builds at most " + bigCount(kMaxLatticeVectors) +
          ", each at a cost however small the table";
  else if (size.peakBytes > memoryBytes)
    why = "searching it could need " + bytesText(size.peakBytes) + " of memory, more than the " +
          bytesText(memoryBytes) + " there is";
  else
    return;
  throw AlphakError(formatMessage(
      "%s: the full-space lattice of %s holds up to %s level vectors in %s attribute sets (the "
      "product of the level counts is %s); %s: nothing was searched. Choose another driver "
      "(--algorithm top-down, progressive, hierarchical or random).\n",
      config.genFile.c_str(),
      counted(static_cast<long long>(levelCounts.size()), "quasi-identifier").c_str(),
      bigCount(size.vectors).c_str(), bigCount(size.sets).c_str(), bigCount(size.product).c_str(),
      why.c_str()));
}

double fullSpace_memoryBytes() {
  double bytes = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min(bytes, static_cast<double>(limit.rlim_cur));
  return bytes;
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
  sink_printf("  No. of Set: %d\n", all.noOfSet);
  for (int i = 0; i < all.noOfSet; ++i) {
    const GeneralizationDomainSet& s = all.sets[i];
    sink_printf(" %d. Attribute List: ", i);
    for (int k = 0; k < s.attrList.size; ++k) sink_printf("%d ", s.attrList.attrs[k]);
    sink_printf("\n");
    sink_printf("      No Of Domain : %d\n", s.noOfDomain);
    for (int j = 0; j < s.noOfDomain; ++j) {
      sink_printf("      %d. genLevel : ", j);
      for (int k = 0; k < s.attrList.size; ++k) sink_printf("%d ", s.domains[j].genLevel[k]);
      sink_printf("          isAlpha : %d\n", s.domains[j].isAlpha);
    }
  }
}

void testFullSpace() {
  AllGeneralizationDomainSet curr = generateSingleDimension(3, {3, 2, 2});
  FILE* f = fopen("debug.txt", "w");
  sink_printf("Printing currAllGenDomainSet...\n");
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
  sink_printf("Printing currAllGenDomainSet...\n");
  print_AllGeneralizationDomainSet(f, curr);

  AllGeneralizationDomainSet triple = generateLargerDimension(curr);
  sink_printf("Printing newAllGenDomainSet...\n");
  print_AllGeneralizationDomainSet(f, triple);
  free_AllGeneralizationDomainSet(triple);
  free_AllGeneralizationDomainSet(curr);
  if (f) fclose(f);
}
