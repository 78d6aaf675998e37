// Full-space search on the census table: the whole driver over all 8 quasi-identifiers, and over
// a 4-quasi-identifier projection (age, marital-status, education, occupation and the sensitive
// attribute), with standard output sent to /dev/null and "debug.txt" written to a scratch
// directory. A third case times one trial (key parts added up, regrouped, tested) of the widest set,
// after its columns have been raised.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "fullSpace.h"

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

const Inputs& census() {
  static const Inputs in = [] {
    fs::path here = fs::current_path();
    fs::current_path(censusDir());
    Inputs r;
    r.config = readConfig("conf.txt");
    r.data = readData(r.config);
    r.table = readGen(r.config);
    fs::current_path(here);
    return r;
  }();
  return in;
}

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
  p.data.cells.resize(static_cast<size_t>(n) * w);
  for (int j = 0; j < w; ++j) {
    p.data.domainSize.push_back(full.data.domainSize[keep[j]]);
    p.table.attrs.push_back(full.table.attrs[keep[j]]);
    for (int i = 0; i < n; ++i) p.data.at(i, j) = full.data.at(i, keep[j]);
  }
  return p;
}

const Inputs& census4() {
  static const Inputs in = projectColumns(census(), {1, 3, 4, 7, 8});
  return in;
}

// Runs the body in a scratch directory with standard output on /dev/null.
class Scratch {
 public:
  Scratch() : here_(fs::current_path()) {
    dir_ = fs::temp_directory_path() / ("alphak-bench-fullspace-" + std::to_string(getpid()));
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

void runDriver(benchmark::State& state, const Inputs& in) {
  DataSet data = in.data;
  double distortion = 0;
  for (auto _ : state) {
    Scratch scratch;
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
    benchmark::DoNotOptimize(fullSpace_trialSatisfies(trials, in.config, in.table, d));
  state.counters["tuples"] = trials.projected.noOfTuple;
}
BENCHMARK(BM_FullSpaceTrialCensus8)->Unit(benchmark::kMicrosecond);

}  // namespace
