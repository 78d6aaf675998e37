// Hierarchy look-ups for any code layout: one level table of n codes, each mapped to the root,
// read from hierarchy text as the tool reads it, then every code looked up in a shuffled order.
// Codes 0 .. n - 1 (the common case), spaced 5 apart, spaced 1,000 apart (beyond the direct
// index), and from 2^22 on; the time per look-up should not depend on the layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "readGen.h"

namespace {

enum Layout { kDense, kSpaced5, kSpaced1000, kFrom2To22 };

std::vector<int> codesOf(Layout layout, int n) {
  std::vector<int> codes(n);
  for (int i = 0; i < n; ++i) {
    switch (layout) {
      case kDense: codes[i] = i; break;
      case kSpaced5: codes[i] = 5 * i; break;
      case kSpaced1000: codes[i] = 1000 * i; break;
      case kFrom2To22: codes[i] = (1 << 22) + i; break;
    }
  }
  return codes;
}

void BM_Lookup(benchmark::State& state) {
  const Layout layout = static_cast<Layout>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  std::vector<int> codes = codesOf(layout, n);
  std::string text = "2 1\n" + std::to_string(n) + "\n";
  for (int c : codes) text += "0 0 " + std::to_string(c) + " 1 0\n";
  Config config = new_config();
  config.noOfAttr = 2;
  config.genFile = "hierarchy.txt";
  const GeneralizedAllTable table = parseGen(config, config.genFile, text);
  const GeneralizedLevelTable& t = table.attrs[0].levels[0];
  std::mt19937 rng(7);
  std::shuffle(codes.begin(), codes.end(), rng);
  for (auto _ : state) {
    long long sum = 0;
    for (int c : codes) sum += t.find(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_Lookup)
    ->ArgNames({"layout", "codes"})
    ->ArgsProduct({{kDense, kSpaced5, kSpaced1000, kFrom2To22}, {1000, 100000}});
