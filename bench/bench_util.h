// What the driver benchmarks share: the census inputs, loaded once per size, and a scratch
// directory for a driver's files with standard output on /dev/null.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "readData.h"
#include "readGen.h"

namespace bench {

namespace fs = std::filesystem;

// ALPHAK_DATA_DIR overrides the census copy bundled with the sources.
inline fs::path censusDir() {
  if (const char* env = std::getenv("ALPHAK_DATA_DIR")) return env;
  if (fs::exists(fs::path(ALPHAK_DATA) / "conf.txt")) return ALPHAK_DATA;
  return "/work/shared/data/adult";
}

struct Inputs {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
};

// Reads the census files as the tool does, from inside their directory.
inline Inputs loadCensus() {
  fs::path here = fs::current_path();
  fs::current_path(censusDir());
  Inputs in;
  in.config = readConfig("conf.txt");
  in.data = readData(in.config);
  in.table = readGen(in.config);
  fs::current_path(here);
  return in;
}

// The census table, loaded once per scale and seed; scale > 1 samples that many times its
// records with a generator seeded with `seed`.
inline const Inputs& census(int scale, unsigned seed) {
  static std::map<std::pair<int, unsigned>, Inputs> cache;
  const std::pair<int, unsigned> key{scale, seed};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Inputs in = loadCensus();
  if (scale > 1) {
    const int n = in.data.noOfRecord;
    const int attrs = in.data.noOfAttr;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, n - 1);
    DataSet out = in.data;
    out.reset(n * scale, attrs, in.data.cellBytes);
    for (int r = 0; r < n * scale; ++r) {
      const int src = pick(rng);
      for (int a = 0; a < attrs; ++a) out.setValue(r, a, in.data.value(src, a));
    }
    in.data = std::move(out);
    in.config.noOfRecord = n * scale;
  }
  return cache.emplace(key, std::move(in)).first->second;
}

// The first `records` records of the census table (0: all of them), loaded once per size.
inline const Inputs& censusFirst(int records) {
  static std::map<int, Inputs> cache;
  auto it = cache.find(records);
  if (it != cache.end()) return it->second;
  Inputs in = loadCensus();
  if (records > 0 && records < in.data.noOfRecord) {
    DataSet first = in.data;
    first.reset(records, in.data.noOfAttr, in.data.cellBytes);
    for (int r = 0; r < records; ++r)
      for (int a = 0; a < in.data.noOfAttr; ++a) first.setValue(r, a, in.data.value(r, a));
    in.data = std::move(first);
    in.config.noOfRecord = records;
  }
  return cache.emplace(records, std::move(in)).first->second;
}

// Runs the benchmark body in a scratch directory, alphak-bench-<tag>-<pid> under the temporary
// directory (the drivers write "debug.txt" there), with standard output on /dev/null; both are
// put back, and the directory removed, when it goes out of scope.
class Scratch {
 public:
  explicit Scratch(const std::string& tag) : here_(fs::current_path()) {
    dir_ = fs::temp_directory_path() / ("alphak-bench-" + tag + "-" + std::to_string(getpid()));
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
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  fs::path here_, dir_;
  int savedStdout_ = -1;
};

}  // namespace bench
