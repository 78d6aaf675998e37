// Loading the inputs and folding identical records into a summary: the census table as it
// ships, and a 1,000,000-record table sampled from it (fixed seed) in sampled order and sorted
// by the whole record, ascending and descending. Sorted input is the case that would make the
// literal partition scheme quadratic.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config.h"
#include "inputCheck.h"
#include "qsort.h"
#include "readData.h"
#include "readGen.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::string text;
  if (!readWholeFile(p.string(), text)) {
    fprintf(stderr, "cannot read %s\n", p.c_str());
    std::abort();
  }
  return text;
}

// Reads and parses the four files of a working directory, as the tool does.
struct Loaded {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
};

Loaded load(const fs::path& dir) {
  Loaded l;
  std::string confPath = (dir / "conf.txt").string();
  l.config = parseConfig(confPath, slurp(confPath));
  fs::path rec = dir / l.config.dataFile, dom = dir / l.config.domainFile,
           gen = dir / l.config.genFile;
  std::string recText = slurp(rec), domText = slurp(dom), genText = slurp(gen);
  l.data = parseData(l.config, dom.string(), domText, rec.string(), recText);
  l.table = parseGen(l.config, gen.string(), genText);
  return l;
}

const fs::path kAdult = ALPHAK_DATA;

enum class Order { Sampled, Ascending, Descending };

// A directory with 1,000,000 records drawn from the census table with a fixed seed, in the
// given order; made once per order and removed at exit.
struct Sampled {
  fs::path dir;
  ~Sampled() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const fs::path& sampledDir(Order order) {
  static std::map<Order, Sampled> made;
  Sampled& s = made[order];
  if (!s.dir.empty()) return s.dir;
  const int n = 1000000;
  Loaded adult = load(kAdult);
  int attrs = adult.data.noOfAttr;
  std::mt19937_64 rng(20240607);
  std::uniform_int_distribution<int> pick(0, adult.data.noOfRecord - 1);
  std::vector<std::vector<int>> rows(n);
  for (auto& row : rows) {
    const int r = pick(rng);
    for (int j = 0; j < attrs; ++j) row.push_back(adult.data.value(r, j));
  }
  if (order == Order::Ascending) std::sort(rows.begin(), rows.end());
  if (order == Order::Descending) std::sort(rows.rbegin(), rows.rend());

  s.dir = fs::temp_directory_path() /
          ("alphak-bench-" + std::to_string(static_cast<int>(order)) + "-" +
           std::to_string(getpid()));
  fs::create_directories(s.dir);
  std::string text;
  text.reserve(static_cast<size_t>(n) * 24);
  char buf[16];
  for (const auto& row : rows) {
    for (int j = 0; j < attrs; ++j) {
      int len = snprintf(buf, sizeof buf, j + 1 < attrs ? "%d " : "%d\n", row[j]);
      text.append(buf, len);
    }
  }
  auto put = [&](const char* name, const std::string& t) {
    FILE* f = fopen((s.dir / name).c_str(), "wb");
    fwrite(t.data(), 1, t.size(), f);
    fclose(f);
  };
  put("records.txt", text);
  put("domain.txt", slurp(kAdult / adult.config.domainFile));
  put("hierarchy.txt", slurp(kAdult / adult.config.genFile));
  std::ostringstream conf;
  conf << adult.config.k << "\n" << n << "\n" << attrs << "\n"
       << "records.txt\ndomain.txt\nhierarchy.txt\noutput.txt\n0.5\n1\n" << attrs - 1 << "\n";
  put("conf.txt", conf.str());
  return s.dir;
}

const fs::path& dirFor(int which) {
  if (which == 0) return kAdult;
  return sampledDir(static_cast<Order>(which - 1));
}

const char* kNames[] = {"adult", "sampled-1M", "sampled-1M-ascending", "sampled-1M-descending"};

void setLabel(benchmark::State& state, const Loaded& l) {
  state.SetLabel(std::string(kNames[state.range(0)]) + " (" +
                 std::to_string(l.data.noOfRecord) + " records, " +
                 std::to_string(fs::file_size(dirFor(state.range(0)) / l.config.dataFile)) +
                 " bytes)");
}

// Reading and parsing the four files.
void BM_Load(benchmark::State& state) {
  const fs::path& dir = dirFor(state.range(0));
  for (auto _ : state) {
    Loaded l = load(dir);
    benchmark::DoNotOptimize(l.data.cellBytes);
  }
  setLabel(state, load(dir));
}

// The input rules over a loaded table.
void BM_CheckInputs(benchmark::State& state) {
  Loaded l = load(dirFor(state.range(0)));
  for (auto _ : state) checkInputs(l.config, l.data, l.table);
  setLabel(state, l);
}

// The summary over all attributes of a loaded table.
void BM_CreateSummary(benchmark::State& state) {
  Loaded l = load(dirFor(state.range(0)));
  int groups = 0;
  for (auto _ : state) {
    Summary s = createSummary(l.data);
    groups = s.noOfGroup;
    benchmark::DoNotOptimize(s.groups.data());
  }
  setLabel(state, l);
  state.counters["groups"] = groups;
}

// Everything before a driver starts: load, check, summary.
void BM_LoadCheckSummary(benchmark::State& state) {
  const fs::path& dir = dirFor(state.range(0));
  for (auto _ : state) {
    Loaded l = load(dir);
    checkInputs(l.config, l.data, l.table);
    Summary s = createSummary(l.data);
    benchmark::DoNotOptimize(s.groups.data());
  }
  setLabel(state, load(dir));
}

// The sort alone on n keys of a given shape (0 random, 1 ascending, 2 descending, 3 ascending in
// runs of 100 equal keys); the sizes show how the cost grows.
void BM_QuicksortKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  std::vector<int64_t> keys(n);
  std::mt19937_64 rng(1);
  for (int i = 0; i < n; ++i) {
    switch (state.range(0)) {
      case 0: keys[i] = static_cast<int64_t>(rng() % 1000000000); break;
      case 1: keys[i] = i; break;
      case 2: keys[i] = n - i; break;
      default: keys[i] = i / 100; break;
    }
  }
  std::vector<int> index(n);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int64_t> k = keys;
    for (int i = 0; i < n; ++i) index[i] = i;
    state.ResumeTiming();
    quicksort_i(index, k);
    benchmark::DoNotOptimize(k.data());
  }
  const char* shapes[] = {"random", "ascending", "descending", "ascending-runs-of-100"};
  state.SetLabel(shapes[state.range(0)]);
  state.SetComplexityN(n);
}

}  // namespace

BENCHMARK(BM_Load)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckInputs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateSummary)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCheckSummary)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuicksortKeys)
    ->ArgsProduct({{0, 1, 2, 3}, {250000, 1000000, 4000000}})
    ->Unit(benchmark::kMillisecond);
