#include "topDown.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "distortion.h"
#include "generalization.h"
#include "threads.h"

namespace {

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
  std::vector<int> numbered(q, -1), checked;
  for (int j = 0; j < q; ++j)
    if (table.attrs[j].noOfLevel >= 2) {
      numbered[j] = table.attrs[j].levels[0].noOfEntry;
      checked.push_back(j);
    }
  for (int i = 0; i < data.noOfRecord; ++i) {
    const AttrValue* row = data.record(i);
    for (const int j : checked) {
      const int v = row[j].value;
      if (static_cast<unsigned>(v) < static_cast<unsigned>(numbered[j])) continue;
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
  top_splitKeeping(tuple, attr, config, table, tables, out.kept, numbers, top_scoredCounts(attr));
  out.keptFlags.assign(out.kept.size(), 1);
  top_repairParent(tuple, out.kept, out.keptFlags, static_cast<int>(out.kept.size()), config);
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
// the same stretch of `to` and `toSens`, repairs, and leaves the result in `out`. With
// onThreads a large tuple is counted on threads (only from outside a parallel loop).
void specializeFlat(const OpenTuples& open, int t, const int* from, const int* fromSens, int* to,
                    int* toSens, const Config& config, const GeneralizedAllTable& table,
                    const TopSplitTables& tables, FlatResult& out, bool onThreads) {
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
  top_scoreSpan(span, config, table, tables, tuples.data(), branches.data(), onThreads);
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
  const PackedCount* counts = top_scoredCounts(attr);
  if (m > 0 && target >= 0 && counts != nullptr) {
    // The split of splitKeeping: unsatisfying branches straight back to the parent copy, branch
    // after branch, the satisfying ones into the next arrays; members dealt from the last
    // position down.
    const int count = table.attrs[attr].levels[target].noOfEntry;
    size.resize(count);
    sen.resize(count);
    memberAt.resize(count);
    flagAt.resize(count);
    int back = 0, backSen = 0;
    for (int b = 0; b < count; ++b) {
      const CountTuple c = top_unpack(counts[b]);
      size[b] = c.noOfMember;
      sen[b] = c.noOfSen;
      if (c.noOfMember > 0 && !top_isUnsatisfying(c.noOfMember, c.noOfSen, config)) {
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
    top_dealMembers(span, tables, attr, target, memberAt.data(), flagAt.data());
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
  top_repairParent(parent, kept, keptFlags, n, config);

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
    // The top-level tuple straight into the arrays: every record, in record order, each attribute
    // at its top level.
    const int last = data.noOfAttr - 1;
    int noOfSen = 0;
    for (int i = 0; i < records; ++i) {
      members[i] = i;
      sens[i] = data.at(i, last).value == 1 ? 1 : 0;
      noOfSen += sens[i];
    }
    open.start.push_back(0);
    open.noOfMember.push_back(records);
    open.noOfSen.push_back(noOfSen);
    for (int j = 0; j < noOfAttr; ++j) open.values.push_back({0, table.attrs[j].noOfLevel - 1});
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
    auto one = [&](int t, bool onThreads) {
      specializeFlat(open, t, members.data(), sens.data(), nextMembers.data(), nextSens.data(),
                     config, table, tables, results[t], onThreads);
    };
    if (n >= 2 && threads_count() > 1 && openMembers >= kParallelMembers) {
      tbb::parallel_for(tbb::blocked_range<int>(0, n), [&](const tbb::blocked_range<int>& r) {
        for (int t = r.begin(); t != r.end(); ++t) one(t, false);
      });
    } else {
      // A few tuples: a large one among them is counted on threads by ranges of its members.
      for (int t = 0; t < n; ++t) one(t, true);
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
