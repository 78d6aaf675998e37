#include "topDown.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <type_traits>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "distortion.h"
#include "generalization.h"
#include "threads.h"

namespace {

// The members of one tuple as the scoring and the split read them.
struct MemberSpan {
  const AttrValue* values;
  const int* members;
  const int* sens;
  int noOfMember;
};

MemberSpan spanOf(const EquivalenceTuple& tuple) {
  return {tuple.values.data(), tuple.members.data(), tuple.sens.data(), tuple.noOfMember};
}

// Empties a tuple and gives its arrays back: an empty tuple holds no arrays.
void releaseMembers(EquivalenceTuple& tuple) {
  std::vector<int>().swap(tuple.members);
  std::vector<int>().swap(tuple.sens);
  tuple.noOfMember = 0;
  tuple.noOfSen = 0;
}

// ceiling(m * alpha) for m = 0 .. upTo, looked up: every split asks it for each of its branches.
// The table grows to the largest member count asked for and starts over when alpha changes.
const int* alphaBounds(int upTo, const Alpha& alpha) {
  static thread_local Alpha tableAlpha{0, -1, ""};
  static thread_local std::vector<int> bound;
  if (alpha.num != tableAlpha.num || alpha.scale != tableAlpha.scale) {
    tableAlpha = alpha;
    bound.clear();
  }
  if (static_cast<size_t>(upTo) >= bound.size()) {
    const size_t from = bound.size();
    bound.resize(std::max<size_t>(static_cast<size_t>(upTo) + 1, 2 * from));
    for (size_t i = from; i < bound.size(); ++i)
      bound[i] = static_cast<int>(alphaBound(static_cast<long long>(i), alpha));
  }
  return bound.data();
}

int alphaBound(int m, const Alpha& alpha) {
  if (m < 0) return static_cast<int>(alphaBound(static_cast<long long>(m), alpha));
  return alphaBounds(m, alpha)[m];
}

// The two counts of a branch in one word, members in the low half and sensitive members in the
// high half, so that counting a member is a single addition. No count exceeds the record count.
using PackedCount = uint64_t;
constexpr int kSenShift = 32;

inline PackedCount packedMember(int sen) {
  return 1 + (static_cast<PackedCount>(sen) << kSenShift);
}

inline CountTuple unpack(PackedCount c) {
  return {static_cast<int>(c & 0xffffffffu), static_cast<int>(c >> kSenShift)};
}

// A branch that must send its members back: fewer than k, or more sensitive than alpha allows.
inline bool isUnsatisfying(int m, int s, const Config& config) {
  return m < config.k || s > alphaBound(m, config.alpha);
}

// A member whose value has no branch: the split must never deal it anywhere.
[[noreturn]] void throwNoBranch(const Config& config, const DataSet& data, int record, int attr,
                                int target, int count) {
  throw AlphakError(formatMessage(
      "%s: attribute %d: record %d (value %d) has no branch among the %d values of level %d\n",
      config.genFile.c_str(), attr, record, data.at(record, attr).value, count, target));
}

const char* kNumberingNeed =
    "the top-down run needs the values of every level below the top numbered 0, 1, 2, ... with "
    "one mapping each";

}  // namespace

// ---------------------------------------------------------------------------------------------
// Driver

void top_checkValueNumbering(const Config& config, const DataSet& data,
                             const GeneralizedAllTable& table) {
  const char* file = config.genFile.c_str();
  for (int j = 0; j < config.noOfAttr - 1; ++j) {
    const AttrHierarchy& h = table.attrs[j];
    const int top = h.noOfLevel - 1;
    if (top < 1) continue;  // a single level is never split
    for (int level = 0; level < top; ++level) {
      const GeneralizedLevelTable& lt = h.levels[level];
      std::vector<char> seen(lt.noOfEntry, 0);
      for (const GenEntry& e : lt.entries) {
        if (e.value < 0 || e.value >= lt.noOfEntry)
          throw AlphakError(formatMessage(
              "%s: attribute %d, level %d: value %d is outside 0 .. %d; %s\n", file, j, level,
              e.value, lt.noOfEntry - 1, kNumberingNeed));
        if (seen[e.value])
          throw AlphakError(formatMessage("%s: attribute %d, level %d: value %d has more than "
                                          "one mapping; %s\n",
                                          file, j, level, e.value, kNumberingNeed));
        seen[e.value] = 1;
        if (e.genLevel != level + 1)
          throw AlphakError(formatMessage(
              "%s: attribute %d, level %d: value %d maps to level %d; the top-down run needs "
              "every mapping to climb exactly one level\n",
              file, j, level, e.value, e.genLevel));
        if (level + 1 == top) {
          if (e.genValue != 0)
            throw AlphakError(formatMessage(
                "%s: attribute %d, level %d: value %d maps to %d, but the top level %d holds "
                "the single value 0\n",
                file, j, level, e.value, e.genValue, top));
        } else {
          const int next = h.levels[level + 1].noOfEntry;
          if (e.genValue < 0 || e.genValue >= next)
            throw AlphakError(formatMessage(
                "%s: attribute %d, level %d: value %d maps to %d, which is not among the %d "
                "values of level %d; %s\n",
                file, j, level, e.value, e.genValue, next, level + 1, kNumberingNeed));
        }
      }
    }
  }
  // The level-0 value count of every attribute that is split, -1 for one that never is.
  const int q = config.noOfAttr - 1 > 0 ? config.noOfAttr - 1 : 0;
  std::vector<int> numbered(q, -1);
  for (int j = 0; j < q; ++j)
    if (table.attrs[j].noOfLevel >= 2) numbered[j] = table.attrs[j].levels[0].noOfEntry;
  for (int i = 0; i < data.noOfRecord; ++i) {
    const AttrValue* row = data.record(i);
    for (int j = 0; j < q; ++j) {
      const int v = row[j].value;
      if (numbered[j] < 0 || (v >= 0 && v < numbered[j])) continue;
      throw AlphakError(formatMessage(
          "%s: attribute %d, level 0: value %d (record %d of %s) is not among the %d values "
          "numbered there; %s\n",
          file, j, v, i, config.dataFile.c_str(), numbered[j], kNumberingNeed));
    }
  }
}

EquivalenceClass top_generalize2TopLevel(const DataSet& data, const GeneralizedAllTable& table) {
  EquivalenceTuple tuple;
  tuple.values.resize(data.noOfAttr);
  for (int j = 0; j < data.noOfAttr; ++j) tuple.values[j] = {0, table.attrs[j].noOfLevel - 1};
  tuple.noOfMember = data.noOfRecord;
  tuple.members.resize(data.noOfRecord);
  tuple.sens.resize(data.noOfRecord);
  const int last = data.noOfAttr - 1;
  for (int i = 0; i < data.noOfRecord; ++i) {
    tuple.members[i] = i;
    tuple.sens[i] = data.at(i, last).value == 1 ? 1 : 0;
    tuple.noOfSen += tuple.sens[i];
  }
  tuple.id = 0;
  EquivalenceClass eqClass = new_equivalenceClass();
  insertEqTupleIntoEqClass(eqClass, std::move(tuple));
  return eqClass;
}

TopSplitTables top_buildSplitTables(const Config& config, const DataSet& data,
                                    const GeneralizedAllTable& table) {
  TopSplitTables d;
  const int q = config.noOfAttr - 1 > 0 ? config.noOfAttr - 1 : 0;
  d.noOfQi = q;
  d.groupOf.resize(q);
  int widest = 0;
  for (int j = 0; j < q; ++j) {
    const AttrHierarchy& h = table.attrs[j];
    if (h.noOfLevel < 2) continue;
    d.groupOf[j].resize(h.noOfLevel - 1);
    const int values = h.levels[0].noOfEntry;
    if (values > widest) widest = values;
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
  d.codeBytes = widest <= 0x100 ? 1 : widest <= 0x10000 ? 2 : 4;
  const size_t cells = static_cast<size_t>(data.noOfRecord) * q;
  if (d.codeBytes == 1) d.codes8.resize(cells);
  if (d.codeBytes == 2) d.codes16.resize(cells);
  if (d.codeBytes == 4) d.codes32.resize(cells);
  // The level-0 value count of every attribute that is split, -1 for one that never is: its
  // code stays 0 and is never read.
  std::vector<int> values(q, -1);
  for (int j = 0; j < q; ++j)
    if (table.attrs[j].noOfLevel >= 2) values[j] = static_cast<int>(d.groupOf[j][0].size());
  auto fill = [&](auto* codes) {
    using Code = std::remove_pointer_t<decltype(codes)>;
    for (int r = 0; r < data.noOfRecord; ++r) {
      const AttrValue* row = data.record(r);
      Code* out = codes + static_cast<size_t>(r) * q;
      for (int j = 0; j < q; ++j) {
        if (values[j] < 0) continue;
        const int v = row[j].value;
        if (v < 0 || v >= values[j]) throwNoBranch(config, data, r, j, 0, values[j]);
        out[j] = static_cast<Code>(v);
      }
    }
  };
  if (d.codeBytes == 1) fill(d.codes8.data());
  if (d.codeBytes == 2) fill(d.codes16.data());
  if (d.codeBytes == 4) fill(d.codes32.data());
  return d;
}

std::vector<BranchList> top_generateAllExpandValidEqTuple(
    std::vector<EquivalenceTuple>& parentCopies, int n, const Config& config,
    const DataSet& data, const GeneralizedAllTable& table, std::vector<int>& branchCounts,
    std::vector<SatisfyFlags>& satisfyFlags, const TopSplitTables* tables) {
  const int q = config.noOfAttr - 1;
  const size_t cells = static_cast<size_t>(n) * q;
  std::vector<BranchList> branchLists(cells);
  branchCounts.assign(cells, 0);
  satisfyFlags.assign(cells, SatisfyFlags());
  for (int t = 0; t < n; ++t) {
    for (int j = 0; j < q; ++j) {
      const size_t at = static_cast<size_t>(t) * q + j;
      branchLists[at] = expandValidEqTuple(parentCopies[at], j, config, table, data,
                                           branchCounts[at], satisfyFlags[at], tables);
    }
  }
  return branchLists;
}

void top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch(const EquivalenceTuple& /*parentCopy*/,
                                                       const BranchList& branches, int branchCount,
                                                       const SatisfyFlags& satisfyFlags,
                                                       int& noOfSatisfyTuple,
                                                       int& noOfSatisfyBranch) {
  noOfSatisfyTuple = 0;
  noOfSatisfyBranch = 0;
  for (int b = 0; b < branchCount; ++b) {
    if (satisfyFlags[b] == 1 && branches[b].noOfMember > 0) {
      noOfSatisfyTuple += branches[b].noOfMember;
      noOfSatisfyBranch += 1;
    }
  }
}

int top_chooseBestAttribute(const int* noOfSatisfyTuple, const int* noOfSatisfyBranch, int q) {
  int most = 0;
  for (int j = 0; j < q; ++j)
    if (noOfSatisfyTuple[j] > most) most = noOfSatisfyTuple[j];
  int best = -1;
  int bestBranches = 0;
  for (int j = 0; j < q; ++j) {
    if (noOfSatisfyTuple[j] == most && noOfSatisfyBranch[j] > bestBranches) {
      best = j;
      bestBranches = noOfSatisfyBranch[j];
    }
  }
  return best;
}

int top_findBestAttrbuteForSpecialization(const EquivalenceTuple* parentCopies,
                                          const BranchList* branchLists, const int* branchCounts,
                                          const SatisfyFlags* satisfyFlags, const Config& config) {
  const int q = config.noOfAttr - 1;
  std::vector<int> tuples(q), branches(q);
  for (int j = 0; j < q; ++j)
    top_calculateNoOfSatisfyTupleAndNoOfSatisfyBranch(parentCopies[j], branchLists[j],
                                                      branchCounts[j], satisfyFlags[j],
                                                      tuples[j], branches[j]);
  return top_chooseBestAttribute(tuples.data(), branches.data(), q);
}

void moveBestSpecialization2FinalEqClass(EquivalenceClass& eqClass, EquivalenceTuple&& tuple) {
  if (tuple.noOfMember > 0) insertEqTupleIntoEqClass(eqClass, std::move(tuple));
}

int top_processBestAttribute(EquivalenceClass& finalEqClass, EquivalenceClass& proEqClass, int n,
                             std::vector<EquivalenceTuple>& parentCopies,
                             std::vector<BranchList>& branchLists,
                             const std::vector<int>& branchCounts,
                             const std::vector<SatisfyFlags>& satisfyFlags,
                             const Config& config) {
  const int q = config.noOfAttr - 1;
  for (int t = 0; t < n; ++t) {
    const size_t base = static_cast<size_t>(t) * q;
    const int best = top_findBestAttrbuteForSpecialization(
        &parentCopies[base], &branchLists[base], &branchCounts[base], &satisfyFlags[base],
        config);
    if (best != -1) {
      // What no satisfying branch took stays final at the tuple's own values.
      moveBestSpecialization2FinalEqClass(finalEqClass, std::move(parentCopies[base + best]));
      for (EquivalenceTuple& branch : branchLists[base + best])
        if (branch.noOfMember > 0) insertEqTupleIntoEqClass(proEqClass, std::move(branch));
    } else {
      // No branch of attribute 0 kept members: this copy holds every member of the tuple.
      moveBestSpecialization2FinalEqClass(finalEqClass, std::move(parentCopies[base]));
    }
    for (int j = 0; j < q; ++j) {
      freeEquivalenceTuple(parentCopies[base + j]);
      BranchList().swap(branchLists[base + j]);
    }
  }
  return n;
}

// ---------------------------------------------------------------------------------------------
// Member and sensitive bookkeeping

void top_removeMemberSen_One(EquivalenceTuple& tuple, int position, int& member, int& flag) {
  member = tuple.members[position];
  flag = tuple.sens[position];
  // Removing the last position, as the dealing always does, is a pop.
  tuple.members.erase(tuple.members.begin() + position);
  tuple.sens.erase(tuple.sens.begin() + position);
  tuple.noOfMember -= 1;
  if (flag == 1) tuple.noOfSen -= 1;
  if (tuple.noOfMember == 0) releaseMembers(tuple);
}

int top_removeMemberSen_All(EquivalenceTuple& tuple, std::vector<int>& members,
                            std::vector<int>& flags, int& count, int& senCount) {
  members = std::move(tuple.members);
  flags = std::move(tuple.sens);
  count = tuple.noOfMember;
  senCount = tuple.noOfSen;
  return tuple.noOfSen;
}

void top_insertMemberSen_One(EquivalenceTuple& tuple, int member, int flag) {
  tuple.members.push_back(member);
  tuple.sens.push_back(flag);
  tuple.noOfMember += 1;
  if (flag == 1) tuple.noOfSen += 1;
}

void top_insertMemberSen_All(EquivalenceTuple& tuple, const std::vector<int>& members,
                             const std::vector<int>& flags, int count, int senCount) {
  if (count <= 0) return;
  tuple.members.insert(tuple.members.end(), members.begin(), members.begin() + count);
  tuple.sens.insert(tuple.sens.end(), flags.begin(), flags.begin() + count);
  tuple.noOfMember += count;
  tuple.noOfSen += senCount;
}

void top_moveMemberSen_One(EquivalenceTuple& source, EquivalenceTuple& target, int position) {
  int member = 0, flag = 0;
  top_removeMemberSen_One(source, position, member, flag);
  top_insertMemberSen_One(target, member, flag);
}

void top_moveMemberSen_All(EquivalenceTuple& source, EquivalenceTuple& target) {
  if (source.noOfMember <= 0) return;
  if (target.noOfMember == 0) {
    // Onto an empty target the arrays change hands as they are.
    target.members = std::move(source.members);
    target.sens = std::move(source.sens);
    target.noOfMember = source.noOfMember;
    target.noOfSen = source.noOfSen;
  } else {
    std::vector<int> members, flags;
    int count = 0, senCount = 0;
    top_removeMemberSen_All(source, members, flags, count, senCount);
    top_insertMemberSen_All(target, members, flags, count, senCount);
  }
  releaseMembers(source);
}

void top_moveMemberSen_Positions(EquivalenceTuple& source, EquivalenceTuple& target,
                                 const std::vector<int>& positions) {
  if (positions.empty()) return;
  for (size_t p = positions.size(); p-- > 0;)
    top_insertMemberSen_One(target, source.members[positions[p]], source.sens[positions[p]]);
  // One stable compaction removes them all.
  size_t write = positions[0];
  size_t next = 0;
  int lostSen = 0;
  for (size_t read = positions[0]; read < source.members.size(); ++read) {
    if (next < positions.size() && read == static_cast<size_t>(positions[next])) {
      ++next;
      lostSen += source.sens[read] == 1;
      continue;
    }
    source.members[write] = source.members[read];
    source.sens[write] = source.sens[read];
    ++write;
  }
  source.members.resize(write);
  source.sens.resize(write);
  source.noOfMember = static_cast<int>(write);
  source.noOfSen -= lostSen;
  if (source.noOfMember == 0) releaseMembers(source);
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
        target == 0 ? data.at(record, attr).value : top_findGroupNo(data, record, attr, descent);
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
  releaseMembers(parentCopy);
  branchCount = count;
  return branches;
}

namespace {

// Splits the parent copy along attribute `attr` and sorts the branches in one pass over its
// members, as specializeEqTupleSkip and top_createSatisfyAndMoveBack do: the members of the
// unsatisfying branches go straight to the parent copy, branch after branch, and only the
// satisfying branches are made, into `kept` in branch order with their numbers in `numbers`.
// Returns the branch count (0 when the copy cannot be split).
int splitKeeping(EquivalenceTuple& parentCopy, int attr, const Config& config,
                 const GeneralizedAllTable& table, const TopSplitTables& tables, BranchList& kept,
                 std::vector<int>& numbers, const PackedCount* counts = nullptr) {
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
      const CountTuple c = unpack(counts[b]);
      size[b] = c.noOfMember;
      sen[b] = c.noOfSen;
    }
  } else {
    size.assign(count, 0);
    sen.assign(count, 0);
    tables.visitCodes([&](const auto* codes) {
      countGroups(parentCopy, codes, tables.noOfQi, attr, groupOf, size.data(), sen.data());
    });
  }

  int back = 0, backSen = 0;
  for (int b = 0; b < count; ++b) {
    if (size[b] > 0 && !isUnsatisfying(size[b], sen[b], config)) {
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
  tables.visitCodes([&](const auto* codes) {
    dealByCodes(spanOf(parentCopy), codes, tables.noOfQi, attr, groupOf, memberAt.data(),
                flagAt.data());
  });
  parentCopy.members = std::move(backMembers);
  parentCopy.sens = std::move(backFlags);
  parentCopy.noOfMember = back;
  parentCopy.noOfSen = backSen;
  return count;
}

}  // namespace

BranchList top_splitAndSort(EquivalenceTuple& parentCopy, int attr, const Config& config,
                            const GeneralizedAllTable& table, const DataSet& /*data*/,
                            int& branchCount, SatisfyFlags& satisfyFlags,
                            const TopSplitTables& tables) {
  BranchList kept;
  std::vector<int> numbers;
  branchCount = splitKeeping(parentCopy, attr, config, table, tables, kept, numbers);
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
    if (isUnsatisfying(branch.noOfMember, branch.noOfSen, config)) {
      top_moveMemberSen_All(branch, parentCopy);
      flags[b] = 0;
    } else {
      flags[b] = 1;
    }
  }
  return flags;
}

// ---------------------------------------------------------------------------------------------
// Expansion and repair
//
// The repair decides everything from member and sensitive counts; only the two "first matching
// members" moves and the dissolve touch member lists. It is written once over a tuple type T:
// EquivalenceTuple moves the members themselves, CountTuple (counts only) lets the driver score
// an attribute without moving a single member, with the very same decisions.

namespace {

// Counting formulas on m members of which s are sensitive, in exact arithmetic on alpha. A count
// that no table could reach (a tiny alpha makes (s - 1) / alpha astronomically large) saturates
// at INT_MAX: as a need it can never be met, as a minimum size no branch reaches it.
constexpr long long kUnreachable = INT_MAX / 2;

int nonSenRequire(int m, int s, const Alpha& alpha) {
  // n starts at trunc((s - 1) / alpha - m), rounded toward zero whichever its sign.
  long long n;
  if (s >= 1) {
    const long long q = alphaDivFloor(s - 1, alpha);
    if (q >= kAlphaHuge || q - m >= kUnreachable) return INT_MAX;
    n = q >= m ? q - m : alphaDivCeil(s - 1, alpha) - m;
  } else {
    // A tuple without sensitive members never breaks alpha; the driver does not ask for it.
    const long long q = alphaDivFloor(1 - static_cast<long long>(s), alpha);
    if (q >= kUnreachable) return INT_MIN;
    n = -q - m;
  }
  while (alphaBound(m + n, alpha) < s) ++n;
  return static_cast<int>(n);
}

int senRequire(int m, int s, const Config& config) {
  const Alpha& alpha = config.alpha;
  if (alpha_isOne(alpha)) return config.noOfRecord;
  // The walk starts at ceiling((alpha * m + 1 - s) / (1 - alpha)) = ceiling(1 - s + f) with
  // f = (m - s + 1) * alpha / (1 - alpha), rounded as `ceiling` rounds: toward zero, plus one
  // when not whole.
  bool whole;
  const long long f = alphaOddsFloor(static_cast<long long>(m) - s + 1, alpha, &whole);
  if (f >= kAlphaHuge || 1 - s + f >= kUnreachable) return INT_MAX;
  const long long base = 1 - s + f;  // the start lies in [base, base + 1)
  long long b = whole ? base : base >= 0 ? base + 1 : base + 2;
  while (s + b > alphaBound(m + b, alpha)) --b;
  return static_cast<int>(b);
}

int minMembersSatisfyK(int s, const Config& config) {
  const long long i = alphaMinMembers(s, config.alpha);
  if (i >= kUnreachable) return INT_MAX;
  return i < config.k ? config.k : static_cast<int>(i);
}

int minNonSenForK(int m, int s, const Config& config) {
  // trunc((s - alpha) / alpha - m) = trunc(s / alpha) - 1 - m when that is not negative; below
  // zero the result is 1 either way.
  const long long f = alphaDivFloor(s, config.alpha);
  if (f >= kUnreachable) return INT_MAX;
  const long long r = f - 1 - m;
  return r > 1 ? static_cast<int>(r) : 1;
}

// The two member-moving primitives and the dissolve, for real tuples...
void moveNonSen(EquivalenceTuple& parent, EquivalenceTuple& branch, int take) {
  top_moveNonSenUp_One(parent, branch, take);
}
void moveSen(EquivalenceTuple& parent, EquivalenceTuple& branch, int take) {
  top_moveSenUp_One(parent, branch, take);
}
void moveAll(EquivalenceTuple& branch, EquivalenceTuple& parent) {
  top_moveMemberSen_All(branch, parent);
}

// ...and for counts: the same number of members moves as the real primitive moves.
void moveNonSen(CountTuple& parent, CountTuple& branch, int take) {
  if (take <= 0) return;
  const int moved = findMin(take, branch.noOfMember - branch.noOfSen);
  branch.noOfMember -= moved;
  parent.noOfMember += moved;
}
void moveSen(CountTuple& parent, CountTuple& branch, int take) {
  if (take <= 0) return;
  const int moved = findMin(take, branch.noOfSen);
  branch.noOfMember -= moved;
  branch.noOfSen -= moved;
  parent.noOfMember += moved;
  parent.noOfSen += moved;
}
void moveAll(CountTuple& branch, CountTuple& parent) {
  parent.noOfMember += branch.noOfMember;
  parent.noOfSen += branch.noOfSen;
  branch = CountTuple{};
}

// ...and for tuples whose members lie in arrays owned by the run: a branch's in the next
// iteration's member array (it only shrinks), the parent copy's in a buffer that holds every
// member of the tuple. The moves leave the same members in the same order as the real ones.
struct FlatTuple {
  int* members = nullptr;
  int* sens = nullptr;
  int noOfMember = 0;
  int noOfSen = 0;
};

void moveFirstWithFlag(FlatTuple& parent, FlatTuple& branch, int take, int flag) {
  if (take <= 0) return;
  static thread_local std::vector<int> positions;
  positions.clear();
  for (int i = 0; i < branch.noOfMember && static_cast<int>(positions.size()) < take; ++i)
    if (branch.sens[i] == flag) positions.push_back(i);
  if (positions.empty()) return;
  // Appended highest position first, as one move at a time from the top would leave them.
  for (size_t p = positions.size(); p-- > 0;) {
    parent.members[parent.noOfMember] = branch.members[positions[p]];
    parent.sens[parent.noOfMember] = branch.sens[positions[p]];
    parent.noOfMember += 1;
  }
  const int moved = static_cast<int>(positions.size());
  if (flag == 1) {
    parent.noOfSen += moved;
    branch.noOfSen -= moved;
  }
  int write = positions[0];
  size_t next = 0;
  for (int read = positions[0]; read < branch.noOfMember; ++read) {
    if (next < positions.size() && read == positions[next]) {
      ++next;
      continue;
    }
    branch.members[write] = branch.members[read];
    branch.sens[write] = branch.sens[read];
    ++write;
  }
  branch.noOfMember = write;
}
void moveNonSen(FlatTuple& parent, FlatTuple& branch, int take) {
  moveFirstWithFlag(parent, branch, take, 0);
}
void moveSen(FlatTuple& parent, FlatTuple& branch, int take) {
  moveFirstWithFlag(parent, branch, take, 1);
}
void moveAll(FlatTuple& branch, FlatTuple& parent) {
  if (branch.noOfMember <= 0) return;
  std::copy(branch.members, branch.members + branch.noOfMember, parent.members + parent.noOfMember);
  std::copy(branch.sens, branch.sens + branch.noOfMember, parent.sens + parent.noOfMember);
  parent.noOfMember += branch.noOfMember;
  parent.noOfSen += branch.noOfSen;
  branch.noOfMember = 0;
  branch.noOfSen = 0;
}

struct Giver {
  int branch;
  int amount;
};

template <class T>
void insuffK(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count,
             const Config& config);

// Every nested repair is entered only when the step before it moved at least one member into the
// parent copy. A step that moves nothing (no flagged branch is left to draw from, as with a
// table of fewer than k records) would meet the same state again, so the repair ends there.

// Scans the flagged branches in order; each whose spare amount is above 0 becomes a giver, and
// the scan stops after the flagged branch at which the running sum reaches need. Returns the sum.
template <class T, class Spare>
int gatherGivers(const std::vector<T>& branches, const SatisfyFlags& flags, int count, int need,
                 std::vector<Giver>& givers, Spare spare) {
  givers.clear();
  int sum = 0;
  for (int b = 0; b < count; ++b) {
    if (flags[b] != 1) continue;
    const int amount = spare(branches[b]);
    if (amount > 0) {
      givers.push_back({b, amount});
      sum += amount;
    }
    if (sum >= need) break;
  }
  return sum;
}

// Every giver but the last gives its whole amount; the last gives what completes `total`.
template <class T, class Move>
void giveFrom(std::vector<T>& branches, const std::vector<Giver>& givers, int total, Move move) {
  int given = 0;
  const size_t n = givers.size();
  for (size_t g = 0; g < n; ++g) {
    const int gift = g + 1 == n ? total - given : givers[g].amount;
    move(branches[givers[g].branch], gift);
    given += gift;
  }
}

template <class T>
void nonSenUp(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count, int need,
              const Config& config) {
  static thread_local std::vector<Giver> givers;
  const int sum = gatherGivers(branches, flags, count, need, givers, [&](const T& branch) {
    return branch.noOfMember - minMembersSatisfyK(branch.noOfSen, config);
  });
  if (sum >= need) {
    const int before = parent.noOfMember;
    giveFrom(branches, givers, need, [&](T& giver, int gift) { moveNonSen(parent, giver, gift); });
    if (parent.noOfMember < config.k && parent.noOfMember > before)
      insuffK(parent, branches, flags, count, config);
  } else {
    // The branches cannot spare enough: the parent copy takes the whole tuple back.
    for (int b = 0; b < count; ++b) {
      if (flags[b] == 1) {
        moveAll(branches[b], parent);
        flags[b] = 0;
      }
    }
  }
}

template <class T>
void senUp(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count, int need,
           const Config& config) {
  static thread_local std::vector<Giver> givers;
  const int sum = gatherGivers(branches, flags, count, need, givers, [&](const T& branch) {
    return findMin(branch.noOfSen, branch.noOfMember - config.k);
  });
  const int total = sum >= need ? need : sum;
  const int before = parent.noOfMember;
  if (total != 0) {
    giveFrom(branches, givers, total, [&](T& giver, int gift) { moveSen(parent, giver, gift); });
  } else {
    // No branch can spare a sensitive member: fill up with non-sensitive ones instead.
    nonSenUp(parent, branches, flags, count, findMax(1, config.k - parent.noOfMember), config);
  }
  if (parent.noOfMember < config.k && parent.noOfMember > before)
    insuffK(parent, branches, flags, count, config);
}

template <class T>
void insuffK(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count,
             const Config& config) {
  const int m = parent.noOfMember;
  const int s = parent.noOfSen;
  const int k = config.k;
  if (alphaBound(m, config.alpha) < s) {
    nonSenUp(parent, branches, flags, count, nonSenRequire(m, s, config.alpha), config);
    return;
  }
  // Short of members only: take sensitive ones while the parent copy can absorb them.
  const int b = findMin(senRequire(m, s, config), k - m);
  if (b > 0) {
    senUp(parent, branches, flags, count, b, config);
    return;
  }
  const int c = findMin(minNonSenForK(m, s, config), k - m);
  nonSenUp(parent, branches, flags, count, c, config);
  if (parent.noOfMember < k && parent.noOfMember > m)
    insuffK(parent, branches, flags, count, config);
}

// Steps 2 to 4 of the expansion: what the parent copy needs once the branches are sorted.
template <class T>
void repairParent(T& parent, std::vector<T>& branches, SatisfyFlags& flags, int count,
                  const Config& config) {
  const int m = parent.noOfMember;
  const int s = parent.noOfSen;
  if (m == 0) return;
  if (alphaBound(m, config.alpha) < s)
    nonSenUp(parent, branches, flags, count, nonSenRequire(m, s, config.alpha), config);
  else if (m < config.k)
    insuffK(parent, branches, flags, count, config);
}

}  // namespace

int top_findNoOfNonSenRequire(const EquivalenceTuple& tuple, const Alpha& alpha) {
  return nonSenRequire(tuple.noOfMember, tuple.noOfSen, alpha);
}

int top_findNoOfSenRequire(const EquivalenceTuple& tuple, const Config& config) {
  return senRequire(tuple.noOfMember, tuple.noOfSen, config);
}

int top_findMinNoOfMemberSatisfyK(const EquivalenceTuple& tuple, const Config& config) {
  return minMembersSatisfyK(tuple.noOfSen, config);
}

int top_findMinNoOfNonSen_forK(const EquivalenceTuple& tuple, const Config& config) {
  return minNonSenForK(tuple.noOfMember, tuple.noOfSen, config);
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
  repairParent(parentCopy, branches, satisfyFlags, branchCount, config);
  return branches;
}

void top_processInsuffK(EquivalenceTuple& parentCopy, BranchList& branches,
                        SatisfyFlags& satisfyFlags, int branchCount, const Config& config) {
  insuffK(parentCopy, branches, satisfyFlags, branchCount, config);
}

void top_moveNonSenUp(EquivalenceTuple& parentCopy, BranchList& branches,
                      SatisfyFlags& satisfyFlags, int branchCount, int need,
                      const Config& config) {
  nonSenUp(parentCopy, branches, satisfyFlags, branchCount, need, config);
}

void top_moveSenUp(EquivalenceTuple& parentCopy, BranchList& branches, SatisfyFlags& satisfyFlags,
                   int branchCount, int need, const Config& config) {
  senUp(parentCopy, branches, satisfyFlags, branchCount, need, config);
}

namespace {

// Moves the branch's first `take` members whose flag is `flag` to the parent copy.
void moveFirstWithFlag(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take,
                       int flag) {
  if (take <= 0) return;
  static thread_local std::vector<int> positions;
  positions.clear();
  for (int i = 0; i < branch.noOfMember && static_cast<int>(positions.size()) < take; ++i)
    if (branch.sens[i] == flag) positions.push_back(i);
  top_moveMemberSen_Positions(branch, parentCopy, positions);
}

}  // namespace

void top_moveNonSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take) {
  moveFirstWithFlag(parentCopy, branch, take, 0);
}

void top_moveSenUp_One(EquivalenceTuple& parentCopy, EquivalenceTuple& branch, int take) {
  moveFirstWithFlag(parentCopy, branch, take, 1);
}

void top_moveOneSatifiedUp(EquivalenceTuple& parentCopy, BranchList& branches,
                           SatisfyFlags& satisfyFlags, int branchCount) {
  for (int b = branchCount - 1; b >= 0; --b) {
    if (satisfyFlags[b] == 1 && branches[b].noOfMember >= 1) {
      top_moveMemberSen_All(branches[b], parentCopy);
      satisfyFlags[b] = 0;
      return;
    }
  }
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
    const PackedCount one = packedMember(sens[i] == 1);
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

}  // namespace

namespace {

void scoreSpan(const MemberSpan& tuple, const Config& config, const GeneralizedAllTable& table,
               const TopSplitTables& tables, int* noOfSatisfyTuple, int* noOfSatisfyBranch) {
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
  const CountedSplit* first = splits.data();
  const CountedSplit* last = first + splits.size();
  tables.visitCodes([&](const auto* codes) {
    if (byValue)
      countMembers<true>(tuple, codes, q, first, last);
    else
      countMembers<false>(tuple, codes, q, first, last);
  });

  // Sort and repair each split on counts, as the expansion does on members. Only satisfying
  // branches take part in the repair, in branch order; the others are empty after the sorting.
  static thread_local std::vector<CountTuple> kept;
  const int k = config.k;
  const int* bound = alphaBounds(tuple.noOfMember, config.alpha);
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
      const PackedCount c = branches[b];
      const CountTuple branch = unpack(c);
      const bool unsatisfying = branch.noOfMember < k || branch.noOfSen > bound[branch.noOfMember];
      const bool keep = branch.noOfMember > 0 && !unsatisfying;
      back += keep ? 0 : c;
      keptMembers += keep ? branch.noOfMember : 0;
      kept[n] = branch;
      n += keep;
    }
    CountTuple parent = unpack(back);
    const int m = parent.noOfMember;
    if (m == 0 || (bound[m] >= parent.noOfSen && m >= k)) {
      // What stays behind satisfies already: the repair would leave every branch as it is.
      noOfSatisfyTuple[j] = keptMembers;
      noOfSatisfyBranch[j] = n;
      continue;
    }
    flags.assign(n, 1);
    repairParent(parent, kept, flags, n, config);
    bound = alphaBounds(tuple.noOfMember, config.alpha);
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

}  // namespace

void top_scoreAttributes(const EquivalenceTuple& tuple, const Config& config,
                         const GeneralizedAllTable& table, const DataSet& /*data*/,
                         const TopSplitTables& tables, int* noOfSatisfyTuple,
                         int* noOfSatisfyBranch) {
  scoreSpan(spanOf(tuple), config, table, tables, noOfSatisfyTuple, noOfSatisfyBranch);
}

// ---------------------------------------------------------------------------------------------
// The run

namespace {

// What specializing one open tuple leaves: the tuple with what stays final at its own values,
// and the satisfying branches to go on with (none when no attribute scores).
struct Specialized {
  BranchList kept;
  SatisfyFlags keptFlags;
  bool split = false;
};

// Scores the tuple's attributes by counts and expands it along the best one (along attribute 0
// when none scores), repairing what stays behind. Reads and writes only the tuple, `out` and
// per-thread scratch, so that tuples can be specialized on any thread in any order.
void specializeOne(EquivalenceTuple& tuple, const Config& config, const DataSet& data,
                   const GeneralizedAllTable& table, const TopSplitTables& tables,
                   Specialized& out) {
  const int q = config.noOfAttr - 1;
  static thread_local std::vector<int> tuples, branches, numbers;
  tuples.resize(q);
  branches.resize(q);
  top_scoreAttributes(tuple, config, table, data, tables, tuples.data(), branches.data());
  const int best = top_chooseBestAttribute(tuples.data(), branches.data(), q);
  // With no attribute to specialize, copy (t, 0) is filed: it holds every member, in the order
  // its expansion left them, so it is expanded all the same. Only the satisfying branches are
  // made; the others are empty after the sorting, and the repair passes over them.
  const int attr = best == -1 ? 0 : best;
  splitKeeping(tuple, attr, config, table, tables, out.kept, numbers, scoredCounts().of(attr));
  out.keptFlags.assign(out.kept.size(), 1);
  repairParent(tuple, out.kept, out.keptFlags, static_cast<int>(out.kept.size()), config);
  out.split = best != -1;
}

// Files what stays of the tuple in finalEqClass and its flagged, non-empty branches in
// proEqClass.
void fileSpecialized(std::unique_ptr<EquivalenceTuple> tuple, Specialized& done,
                     EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass) {
  // What no satisfying branch took stays final at the tuple's own values.
  if (tuple->noOfMember > 0) insertEqTupleIntoEqClass(finalEqClass, std::move(tuple));
  if (!done.split) return;
  for (size_t n = 0; n < done.kept.size(); ++n)
    if (done.keptFlags[n] == 1 && done.kept[n].noOfMember > 0)
      insertEqTupleIntoEqClass(proEqClass, std::move(done.kept[n]));
}

// Open members in one iteration from which its tuples are specialized on threads: below it the
// iteration takes less than a pool costs to wake.
constexpr long long kParallelMembers = 1 << 16;

}  // namespace

void top_specializeOpenTuples(EquivalenceClass& proEqClass, EquivalenceClass& finalEqClass,
                              const Config& config, const DataSet& data,
                              const GeneralizedAllTable& table, const TopSplitTables& tables) {
  EquivalenceClass open = std::move(proEqClass);
  proEqClass = new_equivalenceClass();
  const int n = open.noOfTuple;
  // Tuple t stands in for its parent copies: each would start as an exact copy of it, and only
  // the copy of the best attribute is kept. Every tuple is specialized on its own; only the
  // filing, in tuple order, makes the classes.
  if (n >= 2 && threads_count() > 1 && countMembers(open) >= kParallelMembers) {
    std::vector<Specialized> done(n);
    tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
      for (int t = r.begin(); t != r.end(); ++t)
        specializeOne(*open.tuples[t], config, data, table, tables, done[t]);
    });
    for (int t = 0; t < n; ++t)
      fileSpecialized(std::move(open.tuples[t]), done[t], proEqClass, finalEqClass);
    return;
  }
  Specialized done;
  for (int t = 0; t < n; ++t) {
    specializeOne(*open.tuples[t], config, data, table, tables, done);
    fileSpecialized(std::move(open.tuples[t]), done, proEqClass, finalEqClass);
  }
}

namespace {

// The open tuples of one iteration without a tuple object each: tuple t's members and flags are
// members[start[t]] .. of its count, its values noOfAttr cells from values[t * noOfAttr]. The
// branches of tuple t can only hold its own members, so in the next iteration's arrays they take
// places within the same stretch: tuples can be split on any thread without asking for room.
struct OpenTuples {
  std::vector<int> start, noOfMember, noOfSen;
  std::vector<AttrValue> values;
  int size() const { return static_cast<int>(start.size()); }
  void clear() {
    start.clear();
    noOfMember.clear();
    noOfSen.clear();
    values.clear();
  }
};

// What specializing one open tuple yields: what stays final, and the branches to go on with.
struct FlatResult {
  EquivalenceTuple final;
  OpenTuples kept;
};

// Specializes open tuple t of `open` (members in from, flags in fromSens) as specializeOne does
// the tuple itself: scores, splits along the best attribute (attribute 0 when none scores) into
// the same stretch of `to` and `toSens`, repairs, and leaves the result in `out`.
void specializeFlat(const OpenTuples& open, int t, const int* from, const int* fromSens, int* to,
                    int* toSens, const Config& config, const GeneralizedAllTable& table,
                    const TopSplitTables& tables, FlatResult& out) {
  const int q = config.noOfAttr - 1;
  const int noOfAttr = config.noOfAttr;
  const int first = open.start[t];
  const int m = open.noOfMember[t];
  const AttrValue* values = open.values.data() + static_cast<size_t>(t) * noOfAttr;
  const MemberSpan span{values, from + first, fromSens + first, m};
  static thread_local std::vector<int> tuples, branches, size, sen, numbers, parentMembers,
      parentSens;
  static thread_local std::vector<int*> memberAt, flagAt;
  static thread_local std::vector<FlatTuple> kept;
  static thread_local SatisfyFlags keptFlags;
  tuples.resize(q);
  branches.resize(q);
  scoreSpan(span, config, table, tables, tuples.data(), branches.data());
  const int best = top_chooseBestAttribute(tuples.data(), branches.data(), q);
  const int attr = best == -1 ? 0 : best;

  if (parentMembers.size() < static_cast<size_t>(m)) {
    parentMembers.resize(m);
    parentSens.resize(m);
  }
  FlatTuple parent{parentMembers.data(), parentSens.data(), 0, 0};
  kept.clear();
  numbers.clear();
  const int target = values[attr].genLevel - 1;
  const PackedCount* counts = scoredCounts().of(attr);
  if (m > 0 && target >= 0 && counts != nullptr) {
    // The split of splitKeeping: unsatisfying branches straight back to the parent copy, branch
    // after branch, the satisfying ones into the next arrays; members dealt from the last
    // position down.
    const int count = table.attrs[attr].levels[target].noOfEntry;
    const int* groupOf = tables.groupOf[attr][target].data();
    size.resize(count);
    sen.resize(count);
    memberAt.resize(count);
    flagAt.resize(count);
    int back = 0, backSen = 0;
    for (int b = 0; b < count; ++b) {
      const CountTuple c = unpack(counts[b]);
      size[b] = c.noOfMember;
      sen[b] = c.noOfSen;
      if (c.noOfMember > 0 && !isUnsatisfying(c.noOfMember, c.noOfSen, config)) {
        numbers.push_back(b);
      } else {
        back += c.noOfMember;
        backSen += c.noOfSen;
      }
    }
    int at = first;
    for (const int b : numbers) {
      kept.push_back({to + at, toSens + at, size[b], sen[b]});
      memberAt[b] = to + at;
      flagAt[b] = toSens + at;
      at += size[b];
      size[b] = -1;
    }
    int offset = 0;
    for (int b = 0; b < count; ++b) {
      if (size[b] < 0) continue;
      memberAt[b] = parent.members + offset;
      flagAt[b] = parent.sens + offset;
      offset += size[b];
    }
    tables.visitCodes([&](const auto* codes) {
      dealByCodes(span, codes, tables.noOfQi, attr, groupOf, memberAt.data(), flagAt.data());
    });
    parent.noOfMember = back;
    parent.noOfSen = backSen;
  } else {
    // Nothing to split: the parent copy is the tuple as it stands.
    std::copy(span.members, span.members + m, parent.members);
    std::copy(span.sens, span.sens + m, parent.sens);
    parent.noOfMember = m;
    parent.noOfSen = open.noOfSen[t];
  }
  const int n = static_cast<int>(kept.size());
  keptFlags.assign(n, 1);
  repairParent(parent, kept, keptFlags, n, config);

  out.final = EquivalenceTuple();
  if (parent.noOfMember > 0) {
    out.final.values.assign(values, values + noOfAttr);
    out.final.noOfMember = parent.noOfMember;
    out.final.noOfSen = parent.noOfSen;
    out.final.members.assign(parent.members, parent.members + parent.noOfMember);
    out.final.sens.assign(parent.sens, parent.sens + parent.noOfMember);
  }
  out.kept.clear();
  if (best == -1) return;
  for (int i = 0; i < n; ++i) {
    if (keptFlags[i] != 1 || kept[i].noOfMember <= 0) continue;
    out.kept.start.push_back(static_cast<int>(kept[i].members - to));
    out.kept.noOfMember.push_back(kept[i].noOfMember);
    out.kept.noOfSen.push_back(kept[i].noOfSen);
    out.kept.values.insert(out.kept.values.end(), values, values + noOfAttr);
    out.kept.values[out.kept.values.size() - noOfAttr + attr] = {numbers[i], target};
  }
}

}  // namespace

void top_runSpecialization(const Config& config, const DataSet& data,
                           const GeneralizedAllTable& table, const TopSplitTables& tables,
                           EquivalenceClass& finalEqClass, bool printIterations) {
  const int noOfAttr = config.noOfAttr;
  const int records = data.noOfRecord;
  // Two member arrays used in turn: each iteration reads one and fills the other.
  std::vector<int> members(records), sens(records), nextMembers(records), nextSens(records);
  OpenTuples open;
  {
    const EquivalenceClass top = top_generalize2TopLevel(data, table);
    const EquivalenceTuple& tuple = top[0];
    std::copy(tuple.members.begin(), tuple.members.end(), members.begin());
    std::copy(tuple.sens.begin(), tuple.sens.end(), sens.begin());
    open.start.push_back(0);
    open.noOfMember.push_back(tuple.noOfMember);
    open.noOfSen.push_back(tuple.noOfSen);
    open.values.assign(tuple.values.begin(), tuple.values.begin() + noOfAttr);
  }
  std::vector<FlatResult> results;
  OpenTuples next;
  int iteration = 0;
  while (open.size() > 0) {
    if (printIterations) progressf(" Iteration No %d\n", iteration);
    iteration++;
    const int n = open.size();
    if (results.size() < static_cast<size_t>(n)) results.resize(n);
    long long openMembers = 0;
    for (int t = 0; t < n; ++t) openMembers += open.noOfMember[t];
    auto one = [&](int t) {
      specializeFlat(open, t, members.data(), sens.data(), nextMembers.data(), nextSens.data(),
                     config, table, tables, results[t]);
    };
    if (n >= 2 && threads_count() > 1 && openMembers >= kParallelMembers) {
      tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
        for (int t = r.begin(); t != r.end(); ++t) one(t);
      });
    } else {
      for (int t = 0; t < n; ++t) one(t);
    }
    // Filed in tuple order, whatever thread made them.
    next.clear();
    for (int t = 0; t < n; ++t) {
      FlatResult& r = results[t];
      if (r.final.noOfMember > 0) insertEqTupleIntoEqClass(finalEqClass, std::move(r.final));
      next.start.insert(next.start.end(), r.kept.start.begin(), r.kept.start.end());
      next.noOfMember.insert(next.noOfMember.end(), r.kept.noOfMember.begin(),
                             r.kept.noOfMember.end());
      next.noOfSen.insert(next.noOfSen.end(), r.kept.noOfSen.begin(), r.kept.noOfSen.end());
      next.values.insert(next.values.end(), r.kept.values.begin(), r.kept.values.end());
    }
    std::swap(open, next);
    members.swap(nextMembers);
    sens.swap(nextSens);
    if (printIterations && report_progressDue())
      report_progress(iteration, open.size(), countMembers(finalEqClass));
  }
}

int topDownAlphaMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                     EquivalenceClass* finalOut) {
  // A split deals each member to the branch of its value's number: make sure every number has
  // its branch before anything is opened.
  if (config.noOfAttr < 2)
    throw AlphakError("conf.txt: the top-down run needs at least one quasi-identifier attribute\n");
  top_checkValueNumbering(config, data, table);

  const ResourceSnapshot start = report_snapshot();
  FILE* log = report_openLog();
  g_debugFilePtr = log;
  // The summary is built and reported like every driver's, but the split reads the records
  // themselves: nothing reads its member order, and releasing it at once lets the run reuse its
  // memory.
  report_openingLinesInRecordOrder(log, data);

  // The open tuples start as the top-level tuple inside the loop.
  EquivalenceClass finalEqClass = new_equivalenceClass();
  logThenStdout(log, "Starting.....\n");

  const TopSplitTables tables = top_buildSplitTables(config, data, table);
  top_runSpecialization(config, data, table, tables, finalEqClass, true);
  // The final class always exists here, so " finalEqClass is NULL!\n" has no case to report.

  return report_finish(log, start, finalEqClass, config, table, finalOut, true);
}
