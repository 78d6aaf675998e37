// Distance clustering (k = 5): the hierarchical and the random driver, whole, on the first 1,000,
// 3,000 and 10,000 census records and on all 30,162, and on census-like tables (censusLike.h) of
// 30,000 and 100,000 records, each on one thread and on every core. Standard output goes to
// /dev/null and "debug.txt" to a scratch directory. The large cases run once.
//
// Whole-process time and peak memory come from the release binary on the same tables:
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DALPHAK_TESTS=OFF -DALPHAK_BENCH=ON
//   cmake --build build-bench -j8
//   build-bench/alphak_census_like 100000 1 /tmp/like100k
//   cd /tmp/like100k; /usr/bin/time -v ../../path/to/build-bench/alphak --algorithm hierarchical
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "bench_util.h"
#include "censusLike.h"
#include "kDist.h"
#include "threads.h"

namespace {

using bench::Inputs;
using bench::Scratch;

void runOn(benchmark::State& state, const Inputs& in, DriverFn driver, int threads) {
  threads_set(threads);
  Scratch scratch("kdist");
  int filed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DataSet data = in.data;  // the hierarchical pre-pass rewrites the table
    srand(1);                // the random driver's sequence of a fresh process, every run
    state.ResumeTiming();
    EquivalenceClass finalEqClass;
    driver(data, in.config, in.table, &finalEqClass);
    filed = finalEqClass.noOfTuple;
  }
  state.counters["records"] = in.data.noOfRecord;
  state.counters["finalTuples"] = filed;
  state.counters["threads"] = threads_count();
}

int allCores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// range(0): the first that many census records (0: all); range(1): threads (0: every core).
void runCensus(benchmark::State& state, DriverFn driver) {
  int threads = static_cast<int>(state.range(1));
  runOn(state, bench::censusFirst(static_cast<int>(state.range(0))), driver,
        threads > 0 ? threads : allCores());
}

// range(0): records of a census-like table; range(1): threads (0: every core).
void runCensusLike(benchmark::State& state, DriverFn driver) {
  static std::map<int, Inputs> cache;
  const int records = static_cast<int>(state.range(0));
  auto it = cache.find(records);
  if (it == cache.end()) it = cache.emplace(records, bench::censusLike(records, 1)).first;
  int threads = static_cast<int>(state.range(1));
  runOn(state, it->second, driver, threads > 0 ? threads : allCores());
}

void BM_HierarchicalMain(benchmark::State& state) { runCensus(state, hierachicalMain); }
void BM_RandomMain(benchmark::State& state) { runCensus(state, randomMain); }
void BM_HierarchicalCensusLike(benchmark::State& state) {
  runCensusLike(state, hierachicalMain);
}
void BM_RandomCensusLike(benchmark::State& state) { runCensusLike(state, randomMain); }

}  // namespace

#define KDIST_BENCH(name)                                                                  \
  BENCHMARK(name)->ArgsProduct({{1000, 3000, 10000}, {1, 0}})->Unit(benchmark::kMillisecond) \
      ->MeasureProcessCPUTime()->UseRealTime();                                            \
  BENCHMARK(name)->ArgsProduct({{0}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond)  \
      ->MeasureProcessCPUTime()->UseRealTime()
KDIST_BENCH(BM_HierarchicalMain);
KDIST_BENCH(BM_RandomMain);
#undef KDIST_BENCH
BENCHMARK(BM_HierarchicalCensusLike)->ArgsProduct({{30000, 100000}, {1, 0}})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RandomCensusLike)->ArgsProduct({{30000, 100000}, {1, 0}})->Iterations(1)
    ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
