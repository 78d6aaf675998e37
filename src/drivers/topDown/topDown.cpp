#include "topDown.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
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
  data.visitCells([&](const auto* cells) {
    for (int i = 0; i < data.noOfRecord; ++i) {
      const auto* row = cells + static_cast<size_t>(i) * data.noOfAttr;
      for (const int j : checked) {
        const int v = row[j];
        if (static_cast<unsigned>(v) < static_cast<unsigned>(numbered[j])) continue;
        throw AlphakError(formatMessage(
            "%s: attribute %d, level 0: value %d (record %d of %s) is not among the %d values "
            "numbered there; %s\n",
            file, j, v, i, config.dataFile.c_str(), numbered[j], kNumberingNeed));
      }
    }
  });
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
    tuple.sens[i] = data.value(i, last) == 1 ? 1 : 0;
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
      threads_mark();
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

// Blocks of objects handed out in contiguous runs and freed all together: a run makes one node per
// open tuple, and freeing them one by one would cost it more than making them.
template <class T>
struct Pool {
  static constexpr size_t kBlock = 1024;
  std::vector<std::unique_ptr<T[]>> blocks;
  T* next = nullptr;
  size_t left = 0;

  T* take(size_t n) {
    if (n > left) {
      const size_t size = std::max(n, kBlock);
      blocks.push_back(std::make_unique<T[]>(size));
      next = blocks.back().get();
      left = size;
    }
    T* p = next;
    next += n;
    left -= n;
    return p;
  }
};

// One open tuple of the run without a tuple object: its members and flags are members[start] ..
// of its count in the run's array of its depth's parity, its values noOfAttr cells. Its branches
// can only hold its own members, so in the other array they take places within the same stretch:
// tuples can be split on any thread, in any order that puts a tuple after its parent, without
// asking for room. Once specialized, it holds what stays final (null when nothing does) and the
// satisfying branches to go on with, in branch order.
struct OpenNode {
  int start = 0, noOfMember = 0, noOfSen = 0, noOfBranch = 0;
  const AttrValue* values = nullptr;
  OpenNode* branches = nullptr;
  std::unique_ptr<EquivalenceTuple> final;
};

// Where the thread that specializes a tuple makes its branches and their values.
struct NodePools {
  Pool<OpenNode> nodes;
  Pool<AttrValue> values;
};

// Specializes the open tuple `node` (members in from, flags in fromSens) as specializeOne does the
// tuple itself: scores, splits along the best attribute (attribute 0 when none scores) into the
// same stretch of `to` and `toSens`, repairs, and leaves the result in the node, its branches made
// in `pools`. What stays behind is repaired in the tuple's stretch of `from`, which its branches'
// own branches overwrite only later. A large tuple is counted on threads.
void specializeFlat(OpenNode& node, int* from, int* fromSens, int* to, int* toSens,
                    const Config& config, const GeneralizedAllTable& table,
                    const TopSplitTables& tables, NodePools& pools) {
  const int q = config.noOfAttr - 1;
  const int noOfAttr = config.noOfAttr;
  const int first = node.start;
  const int m = node.noOfMember;
  const AttrValue* values = node.values;
  const MemberSpan span{values, from + first, fromSens + first, m};
  static thread_local std::vector<int> tuples, branches, size, sen, numbers;
  static thread_local std::vector<int*> memberAt, flagAt;
  static thread_local std::vector<FlatTuple> kept;
  static thread_local SatisfyFlags keptFlags;
  tuples.resize(q);
  branches.resize(q);
  top_scoreSpan(span, config, table, tables, tuples.data(), branches.data(), true);
  const int best = top_chooseBestAttribute(tuples.data(), branches.data(), q);
  const int attr = best == -1 ? 0 : best;

  // What stays behind lies in the tuple's own stretch of `from`, which nothing reads once its
  // members are dealt: room for every member, however many the repair brings back.
  FlatTuple parent{from + first, fromSens + first, m, node.noOfSen};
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
    // The members that go back are dealt after the satisfying branches, then moved to the
    // front of the tuple's stretch of `from`.
    int offset = at;
    for (int b = 0; b < count; ++b) {
      if (size[b] < 0) continue;
      memberAt[b] = to + offset;
      flagAt[b] = toSens + offset;
      offset += size[b];
    }
    top_dealMembers(span, tables, attr, target, memberAt.data(), flagAt.data());
    std::copy(to + at, to + at + back, parent.members);
    std::copy(toSens + at, toSens + at + back, parent.sens);
    parent.noOfMember = back;
    parent.noOfSen = backSen;
  }
  // Otherwise nothing is split: the parent copy is the tuple as it stands.
  const int n = static_cast<int>(kept.size());
  keptFlags.assign(n, 1);
  top_repairParent(parent, kept, keptFlags, n, config);

  if (parent.noOfMember > 0) {
    node.final = std::make_unique<EquivalenceTuple>();
    EquivalenceTuple& final = *node.final;
    final.values.assign(values, values + noOfAttr);
    final.noOfMember = parent.noOfMember;
    final.noOfSen = parent.noOfSen;
    final.members.assign(parent.members, parent.members + parent.noOfMember);
    final.sens.assign(parent.sens, parent.sens + parent.noOfMember);
  }
  if (best == -1) return;
  int going = 0;
  for (int i = 0; i < n; ++i) going += keptFlags[i] == 1 && kept[i].noOfMember > 0;
  if (going == 0) return;
  node.branches = pools.nodes.take(going);
  node.noOfBranch = going;
  AttrValue* cellsOfAll = pools.values.take(static_cast<size_t>(going) * noOfAttr);
  int g = 0;
  for (int i = 0; i < n; ++i) {
    if (keptFlags[i] != 1 || kept[i].noOfMember <= 0) continue;
    OpenNode& b = node.branches[g];
    AttrValue* cells = cellsOfAll + static_cast<size_t>(g) * noOfAttr;
    std::copy(values, values + noOfAttr, cells);
    cells[attr] = {numbers[i], target};
    b.start = static_cast<int>(kept[i].members - to);
    b.noOfMember = kept[i].noOfMember;
    b.noOfSen = kept[i].noOfSen;
    b.values = cells;
    ++g;
  }
}

// Members under a tuple from which its branches are specialized on threads, each with all that
// lies below it: below it the subtree takes less than handing it to another thread costs.
constexpr int kParallelSubtreeMembers = 1 << 10;
// Depth down to which subtrees are handed to threads; below it a subtree is specialized in a loop
// of its own, so that a hierarchy of any depth never deepens the call stack beyond it.
constexpr int kParallelDepth = 64;

// What the specialization of a run shares: its inputs, its two member arrays (the array of a
// tuple's depth's parity holds its members) and, for the progress line, its running counts.
struct RunState {
  const Config& config;
  const GeneralizedAllTable& table;
  const TopSplitTables& tables;
  int* members[2];
  int* sens[2];
  bool onThreads;
  bool progress;
  std::thread::id mainThread;
  std::atomic<long long> open{1}, filed{0};
  std::atomic<int> iterations{1};
  tbb::enumerable_thread_specific<NodePools> pools{};
};

// Counts the node's outcome for the progress line, and draws the line when due: only the thread
// that started the run draws it.
void noteProgress(RunState& run, const OpenNode& node, int depth) {
  run.open.fetch_add(node.noOfBranch - 1, std::memory_order_relaxed);
  if (node.final) run.filed.fetch_add(node.final->noOfMember, std::memory_order_relaxed);
  if (node.noOfBranch > 0) {
    int seen = run.iterations.load(std::memory_order_relaxed);
    while (seen < depth + 2 &&
           !run.iterations.compare_exchange_weak(seen, depth + 2, std::memory_order_relaxed)) {
    }
  }
  if (std::this_thread::get_id() == run.mainThread && report_progressDue())
    report_progress(run.iterations.load(std::memory_order_relaxed),
                    run.open.load(std::memory_order_relaxed),
                    run.filed.load(std::memory_order_relaxed));
}

// Specializes `root`, at `depth`, and every tuple below it. The branches of a large enough tuple
// are handed to threads, each with its subtree; the rest are specialized here, from a stack.
void specializeSubtree(RunState& run, OpenNode& root, int depth) {
  std::vector<std::pair<OpenNode*, int>> stack{{&root, depth}};
  while (!stack.empty()) {
    sink_checkpoint();
    const auto [node, d] = stack.back();
    stack.pop_back();
    const int from = d & 1;
    specializeFlat(*node, run.members[from], run.sens[from], run.members[from ^ 1],
                   run.sens[from ^ 1], run.config, run.table, run.tables, run.pools.local());
    if (run.progress) noteProgress(run, *node, d);
    OpenNode* next = node->branches;
    const int n = node->noOfBranch;
    if (run.onThreads && n >= 2 && node->noOfMember >= kParallelSubtreeMembers &&
        d < kParallelDepth) {
      const int below = d + 1;
      threads_forEach(n, [&](int i) { specializeSubtree(run, next[i], below); });
    } else {
      for (int i = n - 1; i >= 0; --i) stack.push_back({&next[i], d + 1});
    }
  }
}

}  // namespace

void top_runSpecialization(const Config& config, const DataSet& data,
                           const GeneralizedAllTable& table, const TopSplitTables& tables,
                           EquivalenceClass& finalEqClass, bool printIterations) {
  const int noOfAttr = config.noOfAttr;
  const int records = data.noOfRecord;
  // Two member arrays: a tuple reads the one of its depth's parity, its branches fill the other.
  std::vector<int> members(records), sens(records), nextMembers(records), nextSens(records);
  std::vector<AttrValue> topValues;
  OpenNode top;
  {
    // The top-level tuple straight into the arrays: every record, in record order, each attribute
    // at its top level.
    const int last = data.noOfAttr - 1;
    int noOfSen = 0;
    for (int i = 0; i < records; ++i) {
      members[i] = i;
      sens[i] = data.value(i, last) == 1 ? 1 : 0;
      noOfSen += sens[i];
    }
    for (int j = 0; j < noOfAttr; ++j) topValues.push_back({0, table.attrs[j].noOfLevel - 1});
    top.noOfMember = records;
    top.noOfSen = noOfSen;
    top.values = topValues.data();
  }
  RunState run{config,
               table,
               tables,
               {members.data(), nextMembers.data()},
               {sens.data(), nextSens.data()},
               threads_count() > 1,
               printIterations,
               std::this_thread::get_id()};
  specializeSubtree(run, top, 0);
  // Filed as the iterations file them, whatever thread made them: level by level, each level in
  // the order of the one above and a tuple's branches in their order.
  std::vector<OpenNode*> level{&top}, next;
  for (int iteration = 0; !level.empty(); ++iteration) {
    if (printIterations) progressf(" Iteration No %d\n", iteration);
    next.clear();
    for (OpenNode* node : level) {
      if (node->final) insertEqTupleIntoEqClass(finalEqClass, std::move(node->final));
      for (int i = 0; i < node->noOfBranch; ++i) next.push_back(node->branches + i);
    }
    std::swap(level, next);
  }
}

namespace {

int topDownRun(DataSet& data, const Config& config, const GeneralizedAllTable& table,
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

}  // namespace

int topDownAlphaMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                     EquivalenceClass* finalOut) {
  return threads_byRecords(data.noOfRecord,
                           [&] { return topDownRun(data, config, table, finalOut); });
}
