// Progressive driver on the census table (x1 and x10, records sampled with a fixed seed): the
// whole driver with standard output sent to /dev/null and "debug.txt" written to a scratch
// directory, and the same loop without the class prints, which shows what printing costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

#include "entropy.h"
#include "generalization.h"
#include "progressive.h"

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
    std::mt19937 rng(12345);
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

// Runs the benchmark body in a scratch directory (the driver writes "debug.txt" there) with
// standard output on /dev/null.
class Scratch {
 public:
  Scratch() : here_(fs::current_path()) {
    dir_ = fs::temp_directory_path() / ("alphak-bench-progressive-" + std::to_string(getpid()));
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

void BM_ProgressiveMain(benchmark::State& state) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  DataSet data = in.data;
  Scratch scratch;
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
