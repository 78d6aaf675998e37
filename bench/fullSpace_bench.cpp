// Full-space search on the census table: the whole driver over all 8 quasi-identifiers, and over
// a 4-quasi-identifier projection (age, marital-status, education, occupation and the sensitive
// attribute), with standard output sent to /dev/null and "debug.txt" written to a scratch
// directory. A third case times one trial (key parts added up, regrouped, tested) of the widest set,
// after its columns have been raised.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "bench_util.h"
#include "fullSpace.h"

namespace {

using bench::Inputs;
using bench::Scratch;

// The whole census table.
const Inputs& census() { return bench::censusFirst(0); }

// The census table reduced to the listed attributes, in that order; the last listed one must be
// the sensitive attribute.
Inputs projectColumns(const Inputs& full, const std::vector<int>& keep) {
  Inputs p;
  const int n = full.data.noOfRecord;
  const int w = static_cast<int>(keep.size());
  p.config = full.config;
  p.config.noOfAttr = w;
  p.config.noOfSenAttr = 1;
  p.config.senAttrList = {w - 1};
  p.data.noOfRecord = n;
  p.data.noOfAttr = w;
  p.data.reset(n, w, full.data.cellBytes);
  for (int j = 0; j < w; ++j) {
    p.data.domainSize.push_back(full.data.domainSize[keep[j]]);
    p.table.attrs.push_back(full.table.attrs[keep[j]]);
    p.data.setLevel(j, full.data.levels[keep[j]]);
    for (int i = 0; i < n; ++i) p.data.setValue(i, j, full.data.value(i, keep[j]));
  }
  return p;
}

const Inputs& census4() {
  static const Inputs in = projectColumns(census(), {1, 3, 4, 7, 8});
  return in;
}

void runDriver(benchmark::State& state, const Inputs& in) {
  DataSet data = in.data;
  double distortion = 0;
  for (auto _ : state) {
    Scratch scratch("fullspace");
    EquivalenceClass final;
    fullSpaceMain(data, in.config, in.table, &final);
    distortion = 0;
    for (const auto& t : final.tuples) distortion += t->noOfMember;
    benchmark::DoNotOptimize(distortion);
  }
  state.counters["records"] = in.data.noOfRecord;
  state.counters["qi"] = in.config.noOfAttr - 1;
}

void BM_FullSpaceCensus8(benchmark::State& state) { runDriver(state, census()); }
BENCHMARK(BM_FullSpaceCensus8)->Unit(benchmark::kMillisecond);

void BM_FullSpaceCensus4(benchmark::State& state) { runDriver(state, census4()); }
BENCHMARK(BM_FullSpaceCensus4)->Unit(benchmark::kMillisecond);

// One trial on the projection onto all 8 quasi-identifiers: (1, 1, 0, ...) raises sex and age.
void BM_FullSpaceTrialCensus8(benchmark::State& state) {
  const Inputs& in = census();
  Summary summary = createSummary(in.data);
  EquivalenceClass start = generateEquivalenceClass(in.data, summary, in.config);
  AttrList all;
  for (int a = 0; a < in.config.noOfAttr - 1; ++a) all.attrs.push_back(a);
  all.size = static_cast<int>(all.attrs.size());
  std::optional<FlatClass> flat = fullSpace_projectFlat(start, all, in.data, in.config);
  GeneralizationDomain d;
  d.genLevel.assign(all.size, 0);
  d.genLevel[0] = 1;
  d.genLevel[1] = 1;
  FullSpaceTrials trials = fullSpace_prepareTrials(*flat, all, in.data);
  for (auto _ : state)
    benchmark::DoNotOptimize(fullSpace_trialSatisfies(trials, in.config, in.table, in.data, d));
  state.counters["tuples"] = trials.projected.noOfTuple;
}
BENCHMARK(BM_FullSpaceTrialCensus8)->Unit(benchmark::kMicrosecond);

}  // namespace
