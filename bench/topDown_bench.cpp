// Top-down driver on the census table (x1 and x10, records sampled with a fixed seed): the whole
// driver with standard output on /dev/null and "debug.txt" in a scratch directory, the
// specialization loop alone (on one thread and on several), and its two halves as the loop runs
// them on every open tuple (scoring every attribute by counts, dealing the members of the chosen
// one into its branches).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <vector>

#include "bench_util.h"
#include "threads.h"
#include "topDown.h"

namespace {

using bench::Inputs;
using bench::Scratch;

// The census table at `scale` times its records, sampled with a fixed seed.
const Inputs& census(int scale) { return bench::census(scale, 42); }

void BM_TopDownMain(benchmark::State& state) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  DataSet data = in.data;
  Scratch scratch("topdown");
  for (auto _ : state) {
    EquivalenceClass finalEqClass;
    topDownAlphaMain(data, in.config, in.table, &finalEqClass);
    benchmark::DoNotOptimize(finalEqClass.noOfTuple);
  }
  state.counters["records"] = data.noOfRecord;
}

// The specialization loop alone, as the driver runs it: no summary, no report. Arguments: scale,
// threads.
void BM_TopDownLoop(benchmark::State& state) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  const int before = threads_count();
  threads_set(static_cast<int>(state.range(1)));
  const TopSplitTables tables = top_buildSplitTables(in.config, in.data, in.table);
  int finals = 0;
  for (auto _ : state) {
    EquivalenceClass finalEqClass = new_equivalenceClass();
    top_runSpecialization(in.config, in.data, in.table, tables, finalEqClass, false);
    finals = finalEqClass.noOfTuple;
    benchmark::DoNotOptimize(finals);
  }
  threads_set(before);
  state.counters["final tuples"] = finals;
}

// Collects the open tuples of every iteration once, so that the two halves can be timed apart.
const std::vector<EquivalenceTuple>& openTuples(int scale) {
  static std::map<int, std::vector<EquivalenceTuple>> cache;
  auto it = cache.find(scale);
  if (it != cache.end()) return it->second;
  const Inputs& in = census(scale);
  const TopSplitTables tables = top_buildSplitTables(in.config, in.data, in.table);
  std::vector<EquivalenceTuple> all;
  EquivalenceClass proEqClass = top_generalize2TopLevel(in.data, in.table);
  EquivalenceClass finalEqClass = new_equivalenceClass();
  while (proEqClass.noOfTuple > 0) {
    for (int t = 0; t < proEqClass.noOfTuple; ++t)
      all.push_back(cloneEquivalenceTuple(proEqClass[t], in.config));
    top_specializeOpenTuples(proEqClass, finalEqClass, in.config, in.data, in.table, tables);
  }
  return cache.emplace(scale, std::move(all)).first->second;
}

void BM_TopDownScoreByCounts(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const Inputs& in = census(scale);
  const std::vector<EquivalenceTuple>& open = openTuples(scale);
  const TopSplitTables tables = top_buildSplitTables(in.config, in.data, in.table);
  const int q = in.config.noOfAttr - 1;
  std::vector<int> tuples(q), branches(q);
  for (auto _ : state) {
    for (const EquivalenceTuple& t : open)
      top_scoreAttributes(t, in.config, in.table, in.data, tables, tuples.data(), branches.data());
    benchmark::DoNotOptimize(tuples.data());
  }
  state.counters["tuples"] = static_cast<double>(open.size());
}

// Deals the members of every open tuple into the branches of its best attribute, as the loop deals
// them once the scoring has counted the branches (the counts and places are taken beforehand).
void BM_TopDownDealBest(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const Inputs& in = census(scale);
  const std::vector<EquivalenceTuple>& open = openTuples(scale);
  const TopSplitTables tables = top_buildSplitTables(in.config, in.data, in.table);
  const int q = in.config.noOfAttr - 1;
  struct Deal {
    const EquivalenceTuple* tuple;
    int attr, target;
    std::vector<int> offset;  // where each branch starts in the scratch arrays
  };
  std::vector<Deal> deals;
  std::vector<int> tuples(q), branches(q);
  size_t widest = 0;
  for (const EquivalenceTuple& t : open) {
    top_scoreAttributes(t, in.config, in.table, in.data, tables, tuples.data(), branches.data());
    const int best = top_chooseBestAttribute(tuples.data(), branches.data(), q);
    if (best < 0) continue;
    const int target = t.values[best].genLevel - 1;
    const PackedCount* counts = top_scoredCounts(best);
    const int count = in.table.attrs[best].levels[target].noOfEntry;
    Deal d{&t, best, target, std::vector<int>(count)};
    int at = 0;
    for (int b = 0; b < count; ++b) {
      d.offset[b] = at;
      at += top_unpack(counts[b]).noOfMember;
    }
    widest = std::max(widest, static_cast<size_t>(t.noOfMember));
    deals.push_back(std::move(d));
  }
  std::vector<int> members(widest), sens(widest);
  std::vector<int*> memberAt, flagAt;
  for (auto _ : state) {
    for (const Deal& d : deals) {
      memberAt.resize(d.offset.size());
      flagAt.resize(d.offset.size());
      for (size_t b = 0; b < d.offset.size(); ++b) {
        memberAt[b] = members.data() + d.offset[b];
        flagAt[b] = sens.data() + d.offset[b];
      }
      top_dealMembers(top_spanOf(*d.tuple), tables, d.attr, d.target, memberAt.data(),
                      flagAt.data());
    }
    benchmark::DoNotOptimize(members.data());
  }
  state.counters["tuples"] = static_cast<double>(deals.size());
}

}  // namespace

BENCHMARK(BM_TopDownMain)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TopDownLoop)->Args({1, 1})->Args({1, 15})->Args({10, 1})->Args({10, 15})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TopDownScoreByCounts)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TopDownDealBest)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
