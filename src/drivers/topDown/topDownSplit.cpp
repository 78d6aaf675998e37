#include "topDownSplit.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "generalization.h"
#include "threads.h"

namespace {

// A member whose value has no branch: the split must never deal it anywhere.
[[noreturn]] void throwNoBranch(const Config& config, const DataSet& data, int record, int attr,
                                int target, int count) {
  throw AlphakError(formatMessage(
      "%s: attribute %d: record %d (value %d) has no branch among the %d values of level %d\n",
      config.genFile.c_str(), attr, record, data.value(record, attr), count, target));
}

}  // namespace

TopSplitTables top_buildSplitTables(const Config& config, const DataSet& data,
                                    const GeneralizedAllTable& table) {
  TopSplitTables d;
  const int q = config.noOfAttr - 1 > 0 ? config.noOfAttr - 1 : 0;
  d.noOfQi = q;
  d.groupOf.resize(q);
  for (int j = 0; j < q; ++j) {
    const AttrHierarchy& h = table.attrs[j];
    if (h.noOfLevel < 2) continue;
    d.groupOf[j].resize(h.noOfLevel - 1);
    const int values = h.levels[0].noOfEntry;
    for (int v = 0; v < values; ++v) d.groupOf[j][0].push_back(v);
    for (int target = 1; target < h.noOfLevel - 1; ++target) {
      for (const GenEntry& e : top_createDescentTable(table, j, target).entries) {
        // Every value must fall to a branch that exists; the numbering check guarantees it.
        if (e.genValue < 0 || e.genValue >= h.levels[target].noOfEntry)
          throw AlphakError(formatMessage(
              "%s: attribute %d: value %d falls to %d at level %d, which has no branch among "
              "the %d values there\n",
              config.genFile.c_str(), j, e.value, e.genValue, target,
              h.levels[target].noOfEntry));
        d.groupOf[j][target].push_back(e.genValue);
      }
    }
  }
  d.stride = data.noOfAttr;
  d.data = &data;
  // The level-0 value count of every attribute that is split, -1 for one that never is: its
  // code is never read.
  std::vector<int> values(q, -1);
  for (int j = 0; j < q; ++j)
    if (table.attrs[j].noOfLevel >= 2) values[j] = static_cast<int>(d.groupOf[j][0].size());
  data.visitCells([&](const auto* codes) {
    for (int r = 0; r < data.noOfRecord; ++r) {
      const auto* row = codes + static_cast<size_t>(r) * d.stride;
      for (int j = 0; j < q; ++j) {
        if (values[j] < 0) continue;
        const int v = row[j];
        if (v < 0 || v >= values[j]) throwNoBranch(config, data, r, j, 0, values[j]);
      }
    }
  });
  return d;
}

// ---------------------------------------------------------------------------------------------
// Specialising one tuple

BranchList createBranch(const std::vector<AttrValue>& values, int noOfAttr, int attr, int count,
                        int level) {
  BranchList branches(count > 0 ? count : 0);
  for (int b = 0; b < count; ++b) {
    branches[b].values.assign(values.begin(), values.begin() + noOfAttr);
    branches[b].values[attr] = {b, level};
    branches[b].id = 0;
  }
  return branches;
}

GeneralizedLevelTable top_createDescentTable(const GeneralizedAllTable& table, int attr,
                                             int level) {
  const AttrHierarchy& h = table.attrs[attr];
  GeneralizedLevelTable descent;
  for (int v = 0; v < h.levels[0].noOfEntry; ++v) {
    AttrValue cell{v, 0};
    for (int step = 0; step < level; ++step) generalizeDimension(cell, h.levels[step]);
    insertGeneralizedLevelTable(descent, v, level, cell.value);
  }
  return descent;
}

int top_findGroupNo(const DataSet& data, int record, int attr,
                    const GeneralizedLevelTable& descentTable) {
  AttrValue cell = data.at(record, attr);
  generalizeDimension(cell, descentTable);
  return cell.value;
}

namespace {

// The size and sensitive count of every group of the tuple along attribute `attr`, from the split
// tables' codes.
template <class Code>
void countGroups(const EquivalenceTuple& tuple, const Code* codes, int q, int attr,
                 const int* groupOf, int* size, int* sen) {
  const Code* column = codes + attr;
  const int* members = tuple.members.data();
  const int* sens = tuple.sens.data();
  for (int i = 0; i < tuple.noOfMember; ++i) {
    const int g = groupOf[column[static_cast<size_t>(members[i]) * q]];
    size[g]++;
    sen[g] += sens[i] == 1;
  }
}

// Deals every member, from the last position down, to the place its group points at.
template <class Code>
void dealByCodes(const MemberSpan& tuple, const Code* codes, int q, int attr,
                 const int* groupOf, int** toMember, int** toFlag) {
  const Code* column = codes + attr;
  const int* members = tuple.members;
  const int* sens = tuple.sens;
  for (int i = tuple.noOfMember - 1; i >= 0; --i) {
    const int g = groupOf[column[static_cast<size_t>(members[i]) * q]];
    *toMember[g]++ = members[i];
    *toFlag[g]++ = sens[i];
  }
}

}  // namespace

BranchList specializeEqTupleSkip(EquivalenceTuple& parentCopy, int attr, const Config& config,
                                 const GeneralizedAllTable& table, const DataSet& data,
                                 int& branchCount) {
  const int target = parentCopy.values[attr].genLevel - 1;
  if (parentCopy.noOfMember <= 0 || target < 0) {
    branchCount = 0;
    return BranchList();
  }
  const int count = table.attrs[attr].levels[target].noOfEntry;
  BranchList branches = createBranch(parentCopy.values, config.noOfAttr, attr, count, target);
  GeneralizedLevelTable descent;
  if (target >= 1) descent = top_createDescentTable(table, attr, target);

  // Group numbers first, so that every branch gets its exact size at once.
  const int m = parentCopy.noOfMember;
  std::vector<int> group(m), size(count, 0);
  for (int i = 0; i < m; ++i) {
    const int record = parentCopy.members[i];
    const int g =
        target == 0 ? data.value(record, attr) : top_findGroupNo(data, record, attr, descent);
    if (g < 0 || g >= count) throwNoBranch(config, data, record, attr, target, count);
    group[i] = g;
    size[g]++;
  }
  for (int b = 0; b < count; ++b) {
    branches[b].members.reserve(size[b]);
    branches[b].sens.reserve(size[b]);
  }
  // Deal from the last position down: each removal is a pop, so the parent copy simply ends
  // empty and each branch receives its members in descending position order.
  for (int i = m - 1; i >= 0; --i) {
    top_insertMemberSen_One(branches[group[i]], parentCopy.members.back(), parentCopy.sens.back());
    parentCopy.members.pop_back();
    parentCopy.sens.pop_back();
  }
  top_releaseMembers(parentCopy);
  branchCount = count;
  return branches;
}

void top_dealMembers(const MemberSpan& tuple, const TopSplitTables& tables, int attr, int target,
                     int** toMember, int** toFlag) {
  const int* groupOf = tables.groupOf[attr][target].data();
  tables.visitCodes([&](const auto* codes) {
    dealByCodes(tuple, codes, tables.stride, attr, groupOf, toMember, toFlag);
  });
}

int top_splitKeeping(EquivalenceTuple& parentCopy, int attr, const Config& config,
                     const GeneralizedAllTable& table, const TopSplitTables& tables,
                     BranchList& kept, std::vector<int>& numbers, const PackedCount* counts) {
  kept.clear();
  numbers.clear();
  const int target = parentCopy.values[attr].genLevel - 1;
  if (parentCopy.noOfMember <= 0 || target < 0) return 0;
  const int count = table.attrs[attr].levels[target].noOfEntry;
  const int* groupOf = tables.groupOf[attr][target].data();
  static thread_local std::vector<int> size, sen;
  static thread_local std::vector<int*> memberAt, flagAt;
  memberAt.resize(count);
  flagAt.resize(count);
  if (counts != nullptr) {
    // The scoring counted this very split already.
    size.resize(count);
    sen.resize(count);
    for (int b = 0; b < count; ++b) {
      const CountTuple c = top_unpack(counts[b]);
      size[b] = c.noOfMember;
      sen[b] = c.noOfSen;
    }
  } else {
    size.assign(count, 0);
    sen.assign(count, 0);
    tables.visitCodes([&](const auto* codes) {
      countGroups(parentCopy, codes, tables.stride, attr, groupOf, size.data(), sen.data());
    });
  }

  int back = 0, backSen = 0;
  for (int b = 0; b < count; ++b) {
    if (size[b] > 0 && !top_isUnsatisfying(size[b], sen[b], config)) {
      numbers.push_back(b);
    } else {
      back += size[b];
      backSen += sen[b];
    }
  }
  kept.resize(numbers.size());
  for (size_t n = 0; n < numbers.size(); ++n) {
    const int b = numbers[n];
    EquivalenceTuple& branch = kept[n];
    branch.values.assign(parentCopy.values.begin(), parentCopy.values.begin() + config.noOfAttr);
    branch.values[attr] = {b, target};
    branch.members.resize(size[b]);
    branch.sens.resize(size[b]);
    branch.noOfMember = size[b];
    branch.noOfSen = sen[b];
    memberAt[b] = branch.members.data();
    flagAt[b] = branch.sens.data();
    size[b] = -1;  // marks a kept branch for the pass below
  }
  std::vector<int> backMembers(back), backFlags(back);
  int offset = 0;
  for (int b = 0; b < count; ++b) {
    if (size[b] < 0) continue;
    memberAt[b] = backMembers.data() + offset;
    flagAt[b] = backFlags.data() + offset;
    offset += size[b];
  }
  // Members leave from the last position down, so each branch, and each stretch of the parent
  // copy, receives them in descending position order.
  top_dealMembers(top_spanOf(parentCopy), tables, attr, target, memberAt.data(), flagAt.data());
  parentCopy.members = std::move(backMembers);
  parentCopy.sens = std::move(backFlags);
  parentCopy.noOfMember = back;
  parentCopy.noOfSen = backSen;
  return count;
}

BranchList top_splitAndSort(EquivalenceTuple& parentCopy, int attr, const Config& config,
                            const GeneralizedAllTable& table, const DataSet& /*data*/,
                            int& branchCount, SatisfyFlags& satisfyFlags,
                            const TopSplitTables& tables) {
  BranchList kept;
  std::vector<int> numbers;
  branchCount = top_splitKeeping(parentCopy, attr, config, table, tables, kept, numbers);
  BranchList branches(branchCount);
  satisfyFlags.assign(branchCount, 0);
  for (size_t n = 0; n < numbers.size(); ++n) {
    branches[numbers[n]] = std::move(kept[n]);
    satisfyFlags[numbers[n]] = 1;
  }
  return branches;
}

SatisfyFlags top_createSatisfyAndMoveBack(EquivalenceTuple& parentCopy, BranchList& branches,
                                          int branchCount, const Config& config) {
  SatisfyFlags flags(branchCount > 0 ? branchCount : 0, 0);
  for (int b = 0; b < branchCount; ++b) {
    EquivalenceTuple& branch = branches[b];
    if (top_isUnsatisfying(branch.noOfMember, branch.noOfSen, config)) {
      top_moveMemberSen_All(branch, parentCopy);
      flags[b] = 0;
    } else {
      flags[b] = 1;
    }
  }
  return flags;
}

BranchList expandValidEqTuple(EquivalenceTuple& parentCopy, int attr, const Config& config,
                              const GeneralizedAllTable& table, const DataSet& data,
                              int& branchCount, SatisfyFlags& satisfyFlags,
                              const TopSplitTables* tables) {
  BranchList branches;
  if (tables != nullptr) {
    branches = top_splitAndSort(parentCopy, attr, config, table, data, branchCount, satisfyFlags,
                                *tables);
  } else {
    branches = specializeEqTupleSkip(parentCopy, attr, config, table, data, branchCount);
    satisfyFlags = top_createSatisfyAndMoveBack(parentCopy, branches, branchCount, config);
  }
  top_repairParent(parentCopy, branches, satisfyFlags, branchCount, config);
  return branches;
}

// ---------------------------------------------------------------------------------------------
// Scoring by counts

namespace {

// One split of a tuple along one attribute, as counted. Bins are indexed by branch number, or by
// level-0 value when the tuple is large enough that folding the values into branches afterwards
// costs less than looking up every member's branch.
struct CountedSplit {
  int attr;
  const int* groupOf;
  PackedCount* bins;
};

template <bool ByValue, class Code>
inline void countOne(const CountedSplit& split, const Code* row, PackedCount one) {
  const int code = row[split.attr];
  split.bins[ByValue ? code : split.groupOf[code]] += one;
}

// Counts every member into N splits in one pass, each member's row read once.
template <int N, bool ByValue, class Code>
void countPass(const MemberSpan& tuple, const Code* codes, int q, const CountedSplit* splits) {
  CountedSplit s[N];
  for (int n = 0; n < N; ++n) s[n] = splits[n];
  const int m = tuple.noOfMember;
  const int* members = tuple.members;
  const int* sens = tuple.sens;
  for (int i = 0; i < m; ++i) {
    const Code* row = codes + static_cast<size_t>(members[i]) * q;
    const PackedCount one = top_packedMember(sens[i] == 1);
    for (int n = 0; n < N; ++n) countOne<ByValue>(s[n], row, one);
  }
}

template <bool ByValue, class Code>
void countMembers(const MemberSpan& tuple, const Code* codes, int q,
                  const CountedSplit* first, const CountedSplit* last) {
  while (first != last) {
    const long n = last - first;
    if (n >= 8) {
      countPass<8, ByValue>(tuple, codes, q, first);
      first += 8;
    } else if (n >= 4) {
      countPass<4, ByValue>(tuple, codes, q, first);
      first += 4;
    } else if (n >= 2) {
      countPass<2, ByValue>(tuple, codes, q, first);
      first += 2;
    } else {
      countPass<1, ByValue>(tuple, codes, q, first);
      first += 1;
    }
  }
}

// Counts the tuple's members into the splits [first, last), in the codes' width: into bins by
// level-0 value when byValue, by branch otherwise.
void countSplits(const MemberSpan& tuple, const TopSplitTables& tables, int stride,
                 const CountedSplit* first, const CountedSplit* last, bool byValue) {
  tables.visitCodes([&](const auto* codes) {
    if (byValue)
      countMembers<true>(tuple, codes, stride, first, last);
    else
      countMembers<false>(tuple, codes, stride, first, last);
  });
}

// The packed branch counts of the last tuple scored: attribute j's start in `packed`, or -1 when
// it was not split. The driver deals the members of the best attribute by them without counting
// again.
struct ScoredCounts {
  std::vector<PackedCount> packed;
  std::vector<long> start;

  const PackedCount* of(int attr) const {
    return start[attr] < 0 ? nullptr : packed.data() + start[attr];
  }
};

ScoredCounts& scoredCounts() {
  static thread_local ScoredCounts counts;
  return counts;
}

// Members from which one tuple's counting is split into ranges of members counted on threads,
// and the fewest members a range counts: below them counting takes less than waking the pool.
constexpr int kParallelCountMembers = 1 << 14;
constexpr int kMembersPerRange = 1 << 13;

int countRanges(int m) {
  if (m < kParallelCountMembers) return 1;
  const int threads = threads_count();
  if (threads <= 1) return 1;
  return std::min(threads, m / kMembersPerRange);
}

// Counts the tuple's members into the splits' bins (all within binCount words from `base`, which
// start at 0) in `ranges` ranges of members on threads, each range into bins of its own; the
// ranges' bins are then added into the splits' own in range order. The counts are sums, so they
// are the same whatever the number of ranges.
void countInRanges(const MemberSpan& tuple, const TopSplitTables& tables, int stride,
                   const std::vector<CountedSplit>& splits, PackedCount* base, size_t binCount,
                   bool byValue, int ranges) {
  static thread_local std::vector<PackedCount> rangeBins;
  rangeBins.assign(binCount * ranges, 0);
  PackedCount* all = rangeBins.data();
  const long m = tuple.noOfMember;
  auto range = [&](int r) {
    const int lo = static_cast<int>(m * r / ranges);
    const int hi = static_cast<int>(m * (r + 1) / ranges);
    const MemberSpan part{tuple.values, tuple.members + lo, tuple.sens + lo, hi - lo};
    std::vector<CountedSplit> own(splits);
    PackedCount* mine = all + binCount * r;
    for (CountedSplit& s : own) s.bins = mine + (s.bins - base);
    countSplits(part, tables, stride, own.data(), own.data() + own.size(), byValue);
  };
  // Isolated: while it waits for the ranges, this thread must not take up another tuple of an
  // enclosing loop, whose scoring would overwrite this one's per-thread scratch.
  tbb::this_task_arena::isolate([&] { threads_forEach(ranges, range); });
  for (int r = 0; r < ranges; ++r) {
    const PackedCount* mine = all + binCount * r;
    for (size_t i = 0; i < binCount; ++i) base[i] += mine[i];
  }
}

}  // namespace

const PackedCount* top_scoredCounts(int attr) { return scoredCounts().of(attr); }

void top_scoreSpan(const MemberSpan& tuple, const Config& config,
                   const GeneralizedAllTable& table, const TopSplitTables& tables,
                   int* noOfSatisfyTuple, int* noOfSatisfyBranch, bool onThreads) {
  const int q = config.noOfAttr - 1;
  ScoredCounts& scored = scoredCounts();
  static thread_local std::vector<CountedSplit> splits;
  static thread_local std::vector<PackedCount> bins;
  static thread_local SatisfyFlags flags;
  scored.start.assign(q, -1);
  splits.clear();
  size_t branchBins = 0, valueBins = 0;
  for (int j = 0; j < q; ++j) {
    noOfSatisfyTuple[j] = 0;
    noOfSatisfyBranch[j] = 0;
    const int target = tuple.values[j].genLevel - 1;
    if (tuple.noOfMember <= 0 || target < 0) continue;
    scored.start[j] = static_cast<long>(branchBins);
    splits.push_back({j, tables.groupOf[j][target].data(), nullptr});
    branchBins += table.attrs[j].levels[target].noOfEntry;
    valueBins += tables.groupOf[j][target].size();
  }
  if (splits.empty()) return;

  // Counted by branch, the bins are the branch counts themselves; counted by value, they are
  // folded into branches afterwards.
  const bool byValue = static_cast<size_t>(tuple.noOfMember) >= valueBins;
  scored.packed.assign(branchBins, 0);
  if (byValue) bins.assign(valueBins, 0);
  size_t at = 0;
  for (CountedSplit& split : splits) {
    const int target = tuple.values[split.attr].genLevel - 1;
    if (byValue) {
      split.bins = bins.data() + at;
      at += tables.groupOf[split.attr][target].size();
    } else {
      split.bins = scored.packed.data() + scored.start[split.attr];
    }
  }
  const int ranges = onThreads ? countRanges(tuple.noOfMember) : 1;
  if (ranges <= 1) {
    countSplits(tuple, tables, tables.stride, splits.data(), splits.data() + splits.size(),
                byValue);
  } else {
    countInRanges(tuple, tables, tables.stride, splits, byValue ? bins.data() : scored.packed.data(),
                  byValue ? valueBins : branchBins, byValue, ranges);
  }

  // Sort and repair each split on counts, as the expansion does on members. Only satisfying
  // branches take part in the repair, in branch order; the others are empty after the sorting.
  static thread_local std::vector<CountTuple> kept;
  const int k = config.k;
  const Alpha& alpha = config.alpha;
  for (const CountedSplit& split : splits) {
    const int j = split.attr;
    const int target = tuple.values[j].genLevel - 1;
    const int count = table.attrs[j].levels[target].noOfEntry;
    PackedCount* branches = scored.packed.data() + scored.start[j];
    if (byValue) {
      const std::vector<int>& groupOf = tables.groupOf[j][target];
      for (size_t v = 0; v < groupOf.size(); ++v) branches[groupOf[v]] += split.bins[v];
    }
    // Without a branch per decision: an empty branch counts as unsatisfying and moves nothing.
    // The repair reads only the first n entries of kept, so it never shrinks.
    if (kept.size() < static_cast<size_t>(count)) kept.resize(count);
    PackedCount back = 0;
    int n = 0, keptMembers = 0;
    for (int b = 0; b < count; ++b) {
      // A small tuple leaves most branches of a wide attribute empty: four empty ones at a time
      // are passed over, as an empty branch neither keeps nor sends back anything.
      if (b + 4 <= count && (branches[b] | branches[b + 1] | branches[b + 2] | branches[b + 3]) == 0) {
        b += 3;
        continue;
      }
      const PackedCount c = branches[b];
      const CountTuple branch = top_unpack(c);
      const bool unsatisfying =
          branch.noOfMember < k || branch.noOfSen > top_alphaBound(branch.noOfMember, alpha);
      const bool keep = branch.noOfMember > 0 && !unsatisfying;
      back += keep ? 0 : c;
      keptMembers += keep ? branch.noOfMember : 0;
      kept[n] = branch;
      n += keep;
    }
    CountTuple parent = top_unpack(back);
    const int m = parent.noOfMember;
    if (m == 0 || (top_alphaBound(m, alpha) >= parent.noOfSen && m >= k)) {
      // What stays behind satisfies already: the repair would leave every branch as it is.
      noOfSatisfyTuple[j] = keptMembers;
      noOfSatisfyBranch[j] = n;
      continue;
    }
    flags.assign(n, 1);
    top_repairParent(parent, kept, flags, n, config);
    int& members = noOfSatisfyTuple[j];
    int& satisfied = noOfSatisfyBranch[j];
    for (int b = 0; b < n; ++b) {
      if (flags[b] == 1 && kept[b].noOfMember > 0) {
        members += kept[b].noOfMember;
        satisfied += 1;
      }
    }
  }
}

void top_scoreAttributes(const EquivalenceTuple& tuple, const Config& config,
                         const GeneralizedAllTable& table, const DataSet& /*data*/,
                         const TopSplitTables& tables, int* noOfSatisfyTuple,
                         int* noOfSatisfyBranch) {
  top_scoreSpan(top_spanOf(tuple), config, table, tables, noOfSatisfyTuple, noOfSatisfyBranch);
}
