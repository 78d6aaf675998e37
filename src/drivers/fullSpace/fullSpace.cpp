#include "fullSpace.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "distortion.h"
#include "fullSpaceTrials.h"
#include "generalization.h"
#include "qsort.h"
#include "threads.h"

using namespace fullspace_detail;

namespace {

// The summary as its sort leaves it, without a record per group: the records in sorted order
// (createSummary's groups are the runs of equal keys, their members in this order) and, kept
// flat, the starting class that generateEquivalenceClass makes of it: a tuple is a run of groups
// with equal quasi-identifiers.
struct StartTuples {
  std::vector<int> index;       // record numbers, in the sort's order
  std::vector<Key> keys;        // their keys over every attribute, sorted (until grouped)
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
    const int record = s.index[s.groupStart[g]];
    Key key = 0;
    for (int a = 0; a < q; ++a) key = key * data.domainSize[a] + data.value(record, a);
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
      data.copyRow(s.index[s.groupStart[s.firstGroup[t]]], q,
                   f.cells.data() + static_cast<size_t>(t) * q);
      int members = 0, sensitive = 0;
      for (int g = s.firstGroup[t]; g < s.firstGroup[t + 1]; ++g) {
        const int m = s.groupStart[g + 1] - s.groupStart[g];
        members += m;
        const int value = senLast ? static_cast<int>(keys[s.groupStart[g]] % senRadix)
                                  : data.value(s.index[s.groupStart[g]], sen);
        if (value == 1) sensitive += m;
      }
      f.noOfMember[t] = members;
      f.noOfSen[t] = sensitive;
    }
  });
}

// The summary that createSummaryFromSortedValue makes of the sorted records: one group per run of
// equal keys, its members the run's records in sorted order, its values its first record's row.
Summary summaryOfGroups(const StartTuples& s, const DataSet& data) {
  Summary summary;
  const int groups = static_cast<int>(s.groupStart.size()) - 1;
  summary.groups.resize(groups > 0 ? groups : 0);
  for (int g = 0; g < groups; ++g) {
    SummaryGroup& group = summary.groups[g];
    group.members.assign(s.index.begin() + s.groupStart[g], s.index.begin() + s.groupStart[g + 1]);
    group.noOfMember = static_cast<int>(group.members.size());
    group.values = data.row(group.members[0]);
  }
  summary.noOfGroup = static_cast<int>(summary.groups.size());
  return summary;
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
    m->values.resize(std::min(config.noOfAttr, data.noOfAttr));
    data.copyRow(starts.index[starts.groupStart[starts.firstGroup[first]]],
                 static_cast<int>(m->values.size()), m->values.data());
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
        m->sens.insert(m->sens.end(), end - begin, data.value(*begin, sen) == 1 ? 1 : 0);
      }
      m->noOfMember += ctx.source.noOfMember[t];
      m->noOfSen += ctx.source.noOfSen[t];
    }
    result.tuples[r] = std::move(m);
  });
  return result;
}

// Starting tuples from which a pass tests at most kLargeSearchSets sets at a time.
constexpr int kLargeSearchTuples = 1 << 20;
constexpr int kLargeSearchSets = 4;

// Tests one pass. The sets are independent of each other, so they run in parallel; each set's
// trials run in vector order, as the marks of one depend on the verdicts before it.
std::optional<std::vector<double>> checkPass(AllGeneralizationDomainSet& level,
                                             const SearchContext& ctx, const Config& config,
                                             const DataSet& data, const GeneralizedAllTable& table,
                                             int last, std::vector<SetGrouping>* previous,
                                             std::vector<SetGrouping>* next,
                                             Scratches& scratch) {
  const bool makeList = (last == 1 && level.noOfSet == 1);
  std::optional<std::vector<double>> distortions;
  if (makeList) distortions.emplace(level.sets[0].noOfDomain, -1.0);
  // Each set's grouping is split from one of the pass before, chosen up front; a grouping of the
  // pass before is released as soon as no set is left to split it, none kept that no set uses.
  const size_t sets = level.sets.size();
  std::vector<int> parent(sets, -1), extra(sets, -1);
  std::vector<std::atomic<int>> users(previous ? previous->size() : 0);
  if (previous) {
    for (size_t i = 0; i < sets; ++i) {
      if (!fastTrialsFit(level.sets[i], ctx)) continue;
      parent[i] = parentGrouping(ctx, level.sets[i].attrList, *previous, extra[i]);
      if (parent[i] >= 0) users[parent[i]].fetch_add(1, std::memory_order_relaxed);
    }
    for (size_t p = 0; p < users.size(); ++p)
      if (users[p].load(std::memory_order_relaxed) == 0) (*previous)[p].release();
  }
  std::vector<SetGrouping> groupings(level.noOfSet);
  // A set in test holds scratch of some tens of bytes per starting tuple (its grouping, its
  // projection, its thread's tables): with millions of them only a few sets are tested at once,
  // which more threads would hardly speed up, and the threads' scratch goes with the pass.
  const bool large = ctx.source.noOfTuple >= kLargeSearchTuples;
  threads_within(large ? kLargeSearchSets : threads_count(), [&] {
    threads_forEach(sets, [&](size_t i) {
      sink_checkpoint();
      SetGrouping* from = parent[i] >= 0 ? &(*previous)[parent[i]] : nullptr;
      groupings[i] = checkSet(level.sets[i], ctx, config, data, table, from, extra[i],
                              from ? &users[parent[i]] : nullptr,
                              makeList ? &*distortions : nullptr, scratch.local());
    });
  });
  if (large) scratch.clear();
  if (next) *next = std::move(groupings);
  return distortions;
}

}  // namespace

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

namespace {

int fullSpaceRun(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                 EquivalenceClass* finalOut) {
  const ResourceSnapshot start = report_snapshot();
  const int q = config.noOfAttr - 1;
  std::vector<int> levelCounts(q > 0 ? q : 0);
  for (int a = 0; a < q; ++a) levelCounts[a] = table.attrs[a].noOfLevel;
  // The lattice is weighed before anything is searched: its size first, then the groupings of
  // its sets, one entry per starting tuple, once the sort has found the starting tuples.
  fullSpace_checkLatticeFits(levelCounts, 0, fullSpace_memoryBytes(), config);
  // The tuples' member orders come from the summary's, as the sort leaves them.
  StartTuples starts;
  sortRecords(data, starts);
  findStartTuples(data, config, starts);
  std::vector<Key>().swap(starts.keys);  // the groups hold what the keys told
  fullSpace_checkLatticeFits(levelCounts, starts.flat.noOfTuple, fullSpace_memoryBytes(), config);
  FILE* log = report_openLog();
  g_debugFilePtr = log;
  report_openingLinesAround(log, [] {});

  // The starting class's tuples are made only if a step needs them (a column that does not
  // stand at one level); the search and the final class work from the sorted records.
  std::optional<EquivalenceClass> startEqClass;
  std::once_flag startMade;
  auto startClass = [&]() -> EquivalenceClass& {
    std::call_once(startMade, [&] {
      const Summary summary = summaryOfGroups(starts, data);
      startEqClass = generateEquivalenceClass(data, summary, config);
    });
    return *startEqClass;
  };
  logThenStdout(log, "Starting.....\n");

  AllGeneralizationDomainSet current = generateSingleDimension(q, levelCounts);
  // Each pass groups its sets' projections from the groupings of the pass before.
  const SearchContext ctx = makeContext(
      std::move(starts.flat), [&startClass]() -> const EquivalenceClass& { return startClass(); }, table, data);
  std::vector<SetGrouping> groupings, nextGroupings;
  Scratches scratch;
  // The singles always run as a middle pass, even when they are the only one.
  std::optional<std::vector<double>> distortions =
      checkPass(current, ctx, config, data, table, 0, nullptr, &groupings, scratch);

  for (int g = 1; g <= config.noOfAttr - 2; ++g) {
    sink_checkpoint();
    stdoutThenLog(log, " Processing Dimensions Size %d...\n", g);
    AllGeneralizationDomainSet next = generateLargerDimension(current);
    free_AllGeneralizationDomainSet(current);
    current = std::move(next);
    const int last = g == config.noOfAttr - 2 ? 1 : 0;
    distortions = checkPass(current, ctx, config, data, table, last, &groupings,
                            last ? nullptr : &nextGroupings, scratch);
    groupings.swap(nextGroupings);
    nextGroupings.clear();
    // What the pass's threads freed goes back to the system: each thread's heap would keep it.
    malloc_trim(0);
  }

  std::optional<EquivalenceClass> finalEqClass;
  if (distortions) {
    finalEqClass = finalFromStart(
        current, *distortions, starts, [&startClass] { return std::move(startClass()); }, ctx, data, config,
        table);
  } else {
    sink_printf(" The Last iteration has something wrong!\n");
  }
  free_AllGeneralizationDomainSet(current);

  if (!finalEqClass) {
    // The caller prints the message to standard output and closes the log.
    fprintf(log, " finalEqClass is NULL!\n");
    g_debugFilePtr = nullptr;
    AlphakError e(" finalEqClass is NULL!\n");
    if (q < 2)
      e.note = formatMessage(
          "alphak: the full-space driver needs at least two quasi-identifiers, and %s has %s; "
          "the other drivers run on one.\n",
          config.dataFile.c_str(), counted(q, "quasi-identifier").c_str());
    throw e;
  }

  return report_finish(log, start, *finalEqClass, config, table, finalOut);
}

}  // namespace

int fullSpaceMain(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                  EquivalenceClass* finalOut) {
  return threads_byRecords(data.noOfRecord,
                           [&] { return fullSpaceRun(data, config, table, finalOut); });
}
