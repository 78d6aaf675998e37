// Top-down driver on the census table (x1 and x10, records sampled with a fixed seed): the whole
// driver with standard output on /dev/null and "debug.txt" in a scratch directory, the
// specialization loop alone, and its two halves (scoring every attribute by counts, expanding
// the chosen one on members).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "topDown.h"

namespace {

namespace fs = std::filesystem;

// ALPHAK_DATA_DIR overrides the census copy bundled with the sources.
fs::path censusDir() {
  if (const char* env = std::getenv("ALPHAK_DATA_DIR")) return env;
  if (fs::exists(fs::path(ALPHAK_DATA) / "conf.txt")) return ALPHAK_DATA;
  return "/work/shared/data/adult";
}

struct Inputs {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
};

// Loads the census table once per scale; scale > 1 samples that many times its records.
const Inputs& census(int scale) {
  static std::map<int, Inputs> cache;
  auto it = cache.find(scale);
  if (it != cache.end()) return it->second;
  fs::path here = fs::current_path();
  fs::current_path(censusDir());
  Inputs in;
  in.config = readConfig("conf.txt");
  in.data = readData(in.config);
  in.table = readGen(in.config);
  fs::current_path(here);
  if (scale > 1) {
    const int n = in.data.noOfRecord;
    const int attrs = in.data.noOfAttr;
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pick(0, n - 1);
    std::vector<AttrValue> cells(static_cast<size_t>(n) * scale * attrs);
    for (size_t r = 0; r < static_cast<size_t>(n) * scale; ++r) {
      const AttrValue* src = in.data.record(pick(rng));
      std::copy(src, src + attrs, cells.begin() + r * attrs);
    }
    in.data.cells = std::move(cells);
    in.data.noOfRecord = n * scale;
    in.config.noOfRecord = n * scale;
  }
  return cache.emplace(scale, std::move(in)).first->second;
}

// Runs the benchmark body in a scratch directory with standard output on /dev/null.
class Scratch {
 public:
  Scratch() : here_(fs::current_path()) {
    dir_ = fs::temp_directory_path() / ("alphak-bench-topdown-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    fflush(stdout);
    savedStdout_ = dup(STDOUT_FILENO);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
  }
  ~Scratch() {
    fflush(stdout);
    dup2(savedStdout_, STDOUT_FILENO);
    close(savedStdout_);
    fs::current_path(here_);
    fs::remove_all(dir_);
  }

 private:
  fs::path here_, dir_;
  int savedStdout_ = -1;
};

void BM_TopDownMain(benchmark::State& state) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  DataSet data = in.data;
  Scratch scratch;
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
