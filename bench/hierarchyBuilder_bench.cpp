// The hierarchy builders over a column of 1,000,000 cells holding 100,000 distinct values, each
// value 10 times in a fixed shuffled order: intervals over integers and decimals, mask over
// five-digit codes, dates over 100,000 days, top over labels; and import's whole path for one
// built column, from the CSV text of a 1,000,000-row table to the hierarchy rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hierarchyBuilder.h"
#include "import.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kDistinct = 100000;

// The cells of the column: distinct value i written by `cell`, each 10 times, shuffled.
template <class Cell>
std::vector<std::string> column(Cell cell) {
  std::vector<std::string> values;
  values.reserve(kRows);
  for (int i = 0; i < kRows; ++i) values.push_back(cell(i % kDistinct));
  std::mt19937 rng(26);
  std::shuffle(values.begin(), values.end(), rng);
  return values;
}

std::string dayOf(int i) {
  // 100,000 consecutive days from 1800-01-01, counted through the months.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = 1800, m = 0;
  for (;;) {
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int len = kDays[m] + (m == 1 && leap ? 1 : 0);
    if (i < len) break;
    i -= len;
    if (++m == 12) m = 0, ++y;
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m + 1, i + 1);
  return buf;
}

const std::vector<std::string>& cells(int kind) {
  static std::vector<std::vector<std::string>> all;
  if (all.empty()) {
    all.push_back(column([](int i) { return std::to_string(i - 20000); }));
    all.push_back(column([](int i) { return std::to_string(i / 100) + "." + std::to_string(i % 100 + 100).substr(1); }));
    all.push_back(column([](int i) { return std::to_string(i + 100000).substr(1); }));
    all.push_back(column(dayOf));
    all.push_back(column([](int i) { return "label-" + std::to_string(i * 7919 % kDistinct); }));
  }
  return all[kind];
}

const char* const kRecipes[] = {"intervals:5,10,100,1000", "intervals:0.25,2.5,25", "mask:1,2,3",
                              "dates:month,year,decade", "top"};

void BM_Builder(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<std::string>& values = cells(kind);
  HierarchyRecipe recipe = hierarchy_parseRecipe("bench:", "c", kRecipes[kind]);
  state.SetLabel(kRecipes[kind]);
  for (auto _ : state) {
    HierarchyRows rows = hierarchy_build("bench", "c", recipe, values, {"?"});
    if (rows.size() != kDistinct) state.SkipWithError("wrong number of rows");
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_Builder)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Import's path for one column: the table's CSV text read and checked, then the builder.
void BM_ImportBuildsAColumn(benchmark::State& state) {
  static std::string text;
  if (text.empty()) {
    const std::vector<std::string>& ages = cells(0);
    text = "id;age\n";
    for (int i = 0; i < kRows; ++i) text += std::to_string(i) + ";" + ages[i] + "\n";
  }
  ImportOptions o;
  o.dataFile = "bench.csv";
  o.hierarchies = {{"age", "intervals:5,10,100,1000"}};
  for (auto _ : state) {
    std::vector<HierarchyRows> rows = import_buildHierarchies(o, text);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_ImportBuildsAColumn)->Unit(benchmark::kMillisecond);

}  // namespace
