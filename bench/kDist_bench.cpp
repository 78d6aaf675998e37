// Distance clustering on the census table (k = 5): the hierarchical and the random driver, whole,
// on the first 1,000, 3,000 and 10,000 records and on all 30,162. Standard output goes to
// /dev/null and "debug.txt" to a scratch directory. The whole-table cases run once.
//
// Time and peak memory of the tool itself come from the release binary on the same samples:
//   cmake -S . -B build-release-kd -DCMAKE_BUILD_TYPE=Release -DALPHAK_TESTS=OFF
//   cmake --build build-release-kd -j4
//   mkdir s; cp examples/adult/domain.txt examples/adult/hierarchy.txt s/
//   head -n 10000 examples/adult/records.txt > s/records.txt
//   sed '2s/.*/10000/' examples/adult/conf.txt > s/conf.txt
//   cd s; /usr/bin/time -v ../build-release-kd/alphak --algorithm hierarchical
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "kDist.h"
#include "report.h"

namespace {

using bench::Inputs;
using bench::Scratch;

void runDriver(benchmark::State& state, DriverFn driver) {
  // The first range(0) records (0: all of them).
  const Inputs& in = bench::censusFirst(static_cast<int>(state.range(0)));
  Scratch scratch("kdist");
  int filed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    DataSet data = in.data;  // the hierarchical pre-pass rewrites the table
    state.ResumeTiming();
    EquivalenceClass finalEqClass;
    driver(data, in.config, in.table, &finalEqClass);
    filed = finalEqClass.noOfTuple;
  }
  state.counters["records"] = in.data.noOfRecord;
  state.counters["finalTuples"] = filed;
}

void BM_HierarchicalMain(benchmark::State& state) { runDriver(state, hierachicalMain); }
void BM_RandomMain(benchmark::State& state) { runDriver(state, randomMain); }

}  // namespace

BENCHMARK(BM_HierarchicalMain)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_HierarchicalMain)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RandomMain)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_RandomMain)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
