// Progressive driver on the census table (x1 and x10, records sampled with a fixed seed): the
// whole driver with standard output sent to /dev/null and "debug.txt" written to a scratch
// directory, and the same loop without the class prints, which shows what printing costs.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_util.h"
#include "entropy.h"
#include "generalization.h"
#include "progressive.h"

namespace {

using bench::Inputs;
using bench::Scratch;

// The census table at `scale` times its records, sampled with a fixed seed.
const Inputs& census(int scale) { return bench::census(scale, 12345); }

void BM_ProgressiveMain(benchmark::State& state) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  DataSet data = in.data;
  Scratch scratch("progressive");
  for (auto _ : state) {
    EquivalenceClass finalEqClass;
    progressiveMain(data, in.config, in.table, &finalEqClass);
    benchmark::DoNotOptimize(finalEqClass.noOfTuple);
  }
  state.counters["records"] = data.noOfRecord;
}

// The driver's loop step for step, without the class prints and the report.
void BM_ProgressiveWithoutPrints(benchmark::State& state) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  const Config& config = in.config;
  int iterations = 0;
  for (auto _ : state) {
    Summary summary = createSummary(in.data);
    EquivalenceClass proEqClass = generateEquivalenceClass(in.data, summary, config);
    EquivalenceClass finalEqClass = new_equivalenceClass();
    iterations = 0;
    while (proEqClass.noOfTuple > 0) {
      ++iterations;
      const int firstIdx = finalEqClass.noOfTuple;
      int trunkCount = 0;
      std::vector<int> trunkList;
      if (proEqClass.noOfTuple == 1)
        removeLastOne(proEqClass, config, finalEqClass, trunkCount);
      else
        trunkList = removePreciseAlphaTrunk(proEqClass, config, finalEqClass, trunkCount);
      const int R = calculateGreatestPossRemovalCount(proEqClass, config);
      removeGreatestPossTuples(proEqClass, config, finalEqClass, trunkList, trunkCount, firstIdx,
                               R);
      if (proEqClass.noOfTuple == 0) break;
      const int best = chooseBestAttribute(proEqClass, in.data, config);
      generalizeEqClass(proEqClass, best, config, in.table);
      mergeEqClass(proEqClass, in.data, config);
    }
    benchmark::DoNotOptimize(finalEqClass.noOfTuple);
  }
  state.counters["iterations"] = iterations;
}

}  // namespace

BENCHMARK(BM_ProgressiveMain)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ProgressiveWithoutPrints)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
