// Merging of identical tuples on large classes, and one generalization step of the adult table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "generalization.h"
#include "readData.h"
#include "readGen.h"

namespace {

// The numeric values travel as the third benchmark argument and are cast back from state.range(2),
// so a new order also needs a branch in makeClass.
enum Order { kRandom, kDescending, kAscending, kAllEqual };

// The sensitive attribute has to stay last: benchConfig lists column kAttrs - 1 as sensitive, and
// makeClass fills three key digits before it.
constexpr int kAttrs = 4;  // three quasi-identifiers and the sensitive attribute

Config benchConfig() {
  Config c = new_config();
  c.k = 5;
  alpha_parse("0.5", c.alpha, nullptr);
  c.noOfAttr = kAttrs;
  c.noOfSenAttr = 1;
  c.senAttrList = {kAttrs - 1};
  return c;
}

// Holds only the shape of a table, with no records: makeClass builds the tuples directly. The
// radix must match the one given to makeClass, so that each key digit stays inside its domain.
DataSet benchData(int radix) {
  DataSet d;
  d.noOfAttr = kAttrs;
  d.domainSize = {radix, radix, radix, 2};
  return d;
}

// `n` tuples of two members each, whose quasi-identifier keys fall in 0 .. distinct - 1.
EquivalenceClass makeClass(int n, int distinct, Order order, int radix) {
  // The fixed seed gives every run the same keys, which keeps timings comparable.
  std::mt19937 rng(42);
  std::vector<int> keys(n);
  // For kAllEqual the key is 0 throughout and `distinct` is ignored.
  for (int i = 0; i < n; ++i) keys[i] = order == kAllEqual ? 0 : static_cast<int>(rng() % distinct);
  if (order == kDescending) std::sort(keys.begin(), keys.end(), std::greater<int>());
  if (order == kAscending) std::sort(keys.begin(), keys.end());
  EquivalenceClass e;
  e.tuples.reserve(n);
  for (int i = 0; i < n; ++i) {
    EquivalenceTuple t;
    int k = keys[i];
    // The key is written as three base-radix digits, most significant first, so sorted keys give
    // tuples sorted by quasi-identifiers. With radix 128, key 16643 becomes 1, 2, 3. Keys must
    // stay below radix cubed, or the first digit leaves its domain.
    t.values = {{k / (radix * radix), 0}, {k / radix % radix, 0}, {k % radix, 0}, {i % 2, 0}};
    // Member ids are disjoint across tuples: tuple 3 holds 6 and 7.
    t.members = {2 * i, 2 * i + 1};
    // One flag per member; their sum must equal noOfSen, so odd tuples have one sensitive member
    // and even ones none.
    t.sens = {i % 2, 0};
    t.noOfMember = 2;
    t.noOfSen = i % 2;
    t.id = i;
    insertEqTupleIntoEqClass(e, std::move(t));
  }
  return e;
}

// Args: number of tuples, number of distinct keys, order.
void BM_MergeEqClass(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  int distinct = static_cast<int>(state.range(1));
  Order order = static_cast<Order>(state.range(2));
  const int radix = 128;
  Config config = benchConfig();
  DataSet data = benchData(radix);
  EquivalenceClass source = makeClass(n, distinct, order, radix);
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Merging changes the class in place, so each iteration needs an unmerged copy, made off the
    // clock.
    EquivalenceClass work = cloneEquivalenceClass(source, config);
    state.ResumeTiming();
    mergeEqClass(work, data, config);
    runs = work.noOfTuple;
    benchmark::DoNotOptimize(work.tuples.data());
    state.PauseTiming();
    work = EquivalenceClass{};  // release outside the timed part
    state.ResumeTiming();
  }
  state.counters["tuples_after"] = static_cast<double>(runs);
  // Throughput counts tuples going into the merge, not those left after it.
  state.SetItemsProcessed(state.iterations() * n);
}

const int kN = 300000;
BENCHMARK(BM_MergeEqClass)
    ->ArgNames({"tuples", "keys", "order"})
    ->Args({kN, 128 * 128 * 128, kRandom})  // few collapse
    ->Args({kN, 1000, kRandom})             // most collapse
    ->Args({kN, 128 * 128 * 128, kDescending})
    ->Args({kN, 128 * 128 * 128, kAscending})
    ->Args({kN, 1000, kDescending})
    ->Args({kN, 1, kAllEqual})
    ->Unit(benchmark::kMillisecond);

// The adult table: form its tuples, raise attribute `range(0)` one step, merge.
void BM_MergeAdultAfterStep(benchmark::State& state) {
  const std::string dir = ALPHAK_DATA;
  Config config = readConfig(dir + "/conf.txt");
  // The configured file names are relative to the data directory, while the benchmark may start
  // anywhere.
  config.dataFile = dir + "/" + config.dataFile;
  config.domainFile = dir + "/" + config.domainFile;
  config.genFile = dir + "/" + config.genFile;
  DataSet data = readData(config);
  GeneralizedAllTable table = readGen(config);
  Summary summary = createSummary(data);
  EquivalenceClass source = generateEquivalenceClass(data, summary, config);
  int attr = static_cast<int>(state.range(0));
  // Raised once, before the loop, so the timed part is the merge alone.
  generalizeEqClass(source, attr, config, table);
  int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EquivalenceClass work = cloneEquivalenceClass(source, config);
    state.ResumeTiming();
    mergeEqClass(work, data, config);
    runs = work.noOfTuple;
    state.PauseTiming();
    work = EquivalenceClass{};
    state.ResumeTiming();
  }
  // Counted after the generalization but before merging, so the gap to tuples_after is what the
  // merge folded together.
  state.counters["tuples_before"] = source.noOfTuple;
  state.counters["tuples_after"] = static_cast<double>(runs);
}
BENCHMARK(BM_MergeAdultAfterStep)->ArgName("attr")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
