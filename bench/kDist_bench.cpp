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
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "kDist.h"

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

// The first `records` records of the census table (0: all of them), loaded once per size.
const Inputs& census(int records) {
  static std::map<int, Inputs> cache;
  auto it = cache.find(records);
  if (it != cache.end()) return it->second;
  fs::path here = fs::current_path();
  fs::current_path(censusDir());
  Inputs in;
  in.config = readConfig("conf.txt");
  in.data = readData(in.config);
  in.table = readGen(in.config);
  fs::current_path(here);
  if (records > 0 && records < in.data.noOfRecord) {
    in.data.cells.resize(static_cast<size_t>(records) * in.data.noOfAttr);
    in.data.noOfRecord = records;
    in.config.noOfRecord = records;
  }
  return cache.emplace(records, std::move(in)).first->second;
}

// Runs the benchmark body in a scratch directory with standard output on /dev/null.
class Scratch {
 public:
  Scratch() : here_(fs::current_path()) {
    dir_ = fs::temp_directory_path() / ("alphak-bench-kdist-" + std::to_string(getpid()));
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

void runDriver(benchmark::State& state, DriverFn driver) {
  const Inputs& in = census(static_cast<int>(state.range(0)));
  Scratch scratch;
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
