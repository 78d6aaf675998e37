// The repair alone, on the result of a clustering driver on the census table (k = 5, alpha 0.5):
// the first 10,000 records and all 30,162. The driver runs once per size, outside the timing
// (standard output on /dev/null); each iteration repairs a fresh copy of its result.
//
// For comparison, a whole top-down run of the release binary on the census table:
//   cd examples/adult && /usr/bin/time -f '%U s user' ../../build/alphak > /dev/null
#include <benchmark/benchmark.h>

#include <map>

#include "bench_util.h"
#include "kDist.h"
#include "report.h"
#include "repair.h"

namespace {

using bench::Inputs;
using bench::Scratch;

// The driver's final class on the first `records` records, computed once per driver and size.
const EquivalenceClass& driverResult(DriverFn driver, int records) {
  static std::map<std::pair<DriverFn, int>, EquivalenceClass> cache;
  auto it = cache.find({driver, records});
  if (it != cache.end()) return it->second;
  const Inputs& in = bench::censusFirst(records);
  Scratch scratch("repair");
  DataSet data = in.data;
  EquivalenceClass finalEqClass;
  driver(data, in.config, in.table, &finalEqClass);
  return cache.emplace(std::make_pair(driver, records), std::move(finalEqClass)).first->second;
}

void runRepair(benchmark::State& state, DriverFn driver) {
  const int records = static_cast<int>(state.range(0));
  const Inputs& in = bench::censusFirst(records);
  const EquivalenceClass& result = driverResult(driver, records);
  RepairResult r;
  for (auto _ : state) {
    state.PauseTiming();
    EquivalenceClass copy = cloneEquivalenceClass(result, in.config);
    state.ResumeTiming();
    r = repair_run(copy, in.config, in.table, AlphaRule::kCeiling);
  }
  state.counters["groups"] = static_cast<double>(r.groups);
  state.counters["breaching"] = static_cast<double>(r.breachingGroups);
  state.counters["merges"] = static_cast<double>(r.merges);
  state.counters["distortion"] = r.distortion;
}

void BM_RepairRandom(benchmark::State& state) { runRepair(state, randomMain); }
void BM_RepairHierarchical(benchmark::State& state) { runRepair(state, hierachicalMain); }

}  // namespace

BENCHMARK(BM_RepairRandom)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_RepairHierarchical)->Arg(10000)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
