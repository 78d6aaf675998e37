// Top-down driver on the census table (x1 and x10, records sampled with a fixed seed): the whole
// driver with standard output on /dev/null and "debug.txt" in a scratch directory, the
// specialization loop alone, and its two halves (scoring every attribute by counts, expanding
// the chosen one on members).
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "bench_util.h"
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

// The specialization loop alone: no summary, no report.
void BM_TopDownLoop(benchmark::State& state) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  const TopSplitTables tables = top_buildSplitTables(in.config, in.data, in.table);
  int finals = 0;
  for (auto _ : state) {
    EquivalenceClass proEqClass = top_generalize2TopLevel(in.data, in.table);
    EquivalenceClass finalEqClass = new_equivalenceClass();
    while (proEqClass.noOfTuple > 0)
      top_specializeOpenTuples(proEqClass, finalEqClass, in.config, in.data, in.table, tables);
    finals = finalEqClass.noOfTuple;
    benchmark::DoNotOptimize(finals);
  }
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

void BM_TopDownExpandBest(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  const Inputs& in = census(scale);
  const std::vector<EquivalenceTuple>& open = openTuples(scale);
  const TopSplitTables tables = top_buildSplitTables(in.config, in.data, in.table);
  const int q = in.config.noOfAttr - 1;
  std::vector<int> tuples(q), branches(q), best;
  for (const EquivalenceTuple& t : open) {
    top_scoreAttributes(t, in.config, in.table, in.data, tables, tuples.data(), branches.data());
    best.push_back(top_chooseBestAttribute(tuples.data(), branches.data(), q));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<EquivalenceTuple> copies;
    copies.reserve(open.size());
    for (const EquivalenceTuple& t : open) copies.push_back(cloneEquivalenceTuple(t, in.config));
    state.ResumeTiming();
    for (size_t i = 0; i < copies.size(); ++i) {
      if (best[i] < 0) continue;
      int count = 0;
      SatisfyFlags flags;
      BranchList list = expandValidEqTuple(copies[i], best[i], in.config, in.table, in.data,
                                           count, flags, &tables);
      benchmark::DoNotOptimize(list.data());
    }
  }
}

}  // namespace

BENCHMARK(BM_TopDownMain)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TopDownLoop)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TopDownScoreByCounts)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TopDownExpandBest)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
