// The clustering drivers, the full-space search and the top-down run give the same result on
// any number of threads: the built tool runs each of them with --threads 1 and --threads 8 on
// their fixtures and on census samples, and everything it writes is compared byte for byte.
// --threads 8 gives the loops eight threads whatever the machine's cores, the tests lower the
// chunk size of the distance loops (ALPHAK_GRAIN) so that small tables are split, and the
// threaded run must show that its loops ran on more than one thread (ALPHAK_THREADS_TALLY).
// This binary is also built under ThreadSanitizer ("make test"), where a data race shows as a
// report on standard error of the threaded run.
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// What one run left behind.
struct RunResult {
  int status = -1;
  std::string out, err, debug, output;
};

// Keeps the test process, and so the runs it starts, on one processor while the object lives:
// a threaded run then has its eight threads only because it asked for them.
struct OneProcessor {
  cpu_set_t before;
  OneProcessor() {
    CPU_ZERO(&before);
    sched_getaffinity(0, sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &before)) {
        CPU_SET(c, &one);
        break;
      }
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OneProcessor() { sched_setaffinity(0, sizeof before, &before); }
};

// Runs the tool with `args` in a fresh copy of the inputs in `src`.
RunResult runIn(const fs::path& src, const fs::path& work, const std::vector<std::string>& args) {
  fs::remove_all(work);
  copyInputs(src, work);
  ToolRun run = runToolIn(work, args);
  RunResult r;
  r.status = run.status;
  r.out = maskTimes(run.out);
  r.err = run.err;
  r.debug = maskTimes(fileText(work / "debug.txt"));
  r.output = fileText(work / "output.txt");
  return r;
}

std::vector<std::string> argsOf(const fs::path& dir) {
  std::vector<std::string> args;
  std::ifstream in(dir / "args");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) args.push_back(line);
  return args;
}

// Replaces the value that follows --algorithm, or adds the option.
std::vector<std::string> withAlgorithm(std::vector<std::string> args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--algorithm") {
      args[i + 1] = name;
      return args;
    }
  args.push_back("--algorithm");
  args.push_back(name);
  return args;
}

// The census sample: `records` records drawn with a fixed seed, each quasi-identifier taken from
// another drawn record with probability 0.3, so that many rows are distinct.
void writeCensusSample(const fs::path& dir, int records, int k, const std::string& alpha) {
  fs::path census = fs::path(ALPHAK_EXAMPLES) / "adult";
  fs::create_directories(dir);
  for (const char* f : {"domain.txt", "hierarchy.txt"}) fs::copy(census / f, dir / f);
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(fileText(census / "records.txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream cells(line);
    std::vector<std::string> row;
    std::string c;
    while (cells >> c) row.push_back(c);
    if (!row.empty()) rows.push_back(row);
  }
  std::mt19937 rng(13);
  std::ofstream out(dir / "records.txt");
  for (int r = 0; r < records; ++r) {
    std::vector<std::string> row = rows[rng() % rows.size()];
    for (size_t a = 0; a + 1 < row.size(); ++a)
      if (rng() % 10 < 3) row[a] = rows[rng() % rows.size()][a];
    for (size_t a = 0; a < row.size(); ++a) out << (a ? " " : "") << row[a];
    out << "\n";
  }
  std::ofstream conf(dir / "conf.txt");
  conf << k << "\n" << records << "\n9\nrecords.txt\ndomain.txt\nhierarchy.txt\noutput.txt\n"
       << alpha << "\n1\n8\n";
}

class KDistThreads : public testing::Test {
 protected:
  void SetUp() override {
    tmp = fs::temp_directory_path() / ("alphak-threads-" + std::to_string(getpid()) + "-" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp);
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }

  // Runs `args` in copies of `dir` on one and on eight threads and compares what they wrote.
  // A `sample` is large enough for its loops to be split: the threaded run must have used more
  // than one thread (unless the driver runs no such loop there), and the run must end with a
  // result.
  void expectSameOnThreads(const fs::path& dir, const std::vector<std::string>& args,
                           const std::string& name, bool sample = false, bool loops = true) {
    std::vector<std::string> one = args, eight = args;
    one.insert(one.end(), {"--threads", "1"});
    eight.insert(eight.end(), {"--threads", "8"});
    ScopedEnv grain("ALPHAK_GRAIN", "4");
    const fs::path tally = tmp / "tally";
    ScopedEnv count("ALPHAK_THREADS_TALLY", tally.string());
    fs::remove(tally);
    RunResult a = runIn(dir, tmp / "one", one);
    EXPECT_LE(atoi(fileText(tally).c_str()), 1) << name << ": --threads 1 ran on more threads";
    fs::remove(tally);
    RunResult b;
    {
      OneProcessor pinned;
      b = runIn(dir, tmp / "eight", eight);
    }
    const std::string threads = fileText(tally);
    if (sample && loops) {
      EXPECT_GE(atoi(threads.c_str()), 2) << name << ": the loops ran on " << threads << " threads";
    }
    EXPECT_EQ(a.status, b.status) << name;
    EXPECT_EQ(a.out, b.out) << name;
    EXPECT_EQ(a.err, b.err) << name;
    EXPECT_EQ(a.debug, b.debug) << name;
    EXPECT_EQ(a.output, b.output) << name;
    if (sample) {
      EXPECT_NE(a.debug.find("Distortion"), std::string::npos) << name << "\n" << a.err;
    }
  }

  void expectSameOnCensusSample(const std::string& driver, bool loops = true);

  fs::path tmp;
};

}  // namespace

TEST_F(KDistThreads, ClusteringFixturesAreTheSameOnOneAndEightThreads) {
  int runs = 0;
  for (const auto& entry : fs::directory_iterator(ALPHAK_FIXTURES)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kdist-", 0) != 0) continue;
    for (const char* driver : {"hierarchical", "random"}) {
      expectSameOnThreads(entry.path(), withAlgorithm(argsOf(entry.path()), driver),
                          name + " " + driver);
      ++runs;
    }
  }
  EXPECT_GE(runs, 4);
}

// About 2,600 open tuples: more than one chunk in the distance loops. The written table is
// compared whenever the result can be published.
void KDistThreads::expectSameOnCensusSample(const std::string& driver, bool loops) {
  struct Case {
    const char* name;
    int records, k;
    const char* alpha;
  } cases[] = {{"k 5", 3000, 5, "0.5"}, {"k 2, alpha 1", 3000, 2, "1.0"}};
  for (const Case& c : cases) {
    fs::path dir = tmp / "sample";
    fs::remove_all(dir);
    writeCensusSample(dir, c.records, c.k, c.alpha);
    expectSameOnThreads(dir, {"--algorithm", driver, "--write-output"},
                        std::string(c.name) + " " + driver, true, loops);
  }
}

TEST_F(KDistThreads, HierarchicalOnACensusSampleIsTheSameOnOneAndEightThreads) {
  expectSameOnCensusSample("hierarchical");
}

// The random driver's partner search is one walk through its index, on the calling thread.
TEST_F(KDistThreads, RandomOnACensusSampleIsTheSameOnOneAndEightThreads) {
  expectSameOnCensusSample("random", false);
}

// The full-space search tries the sets of a pass on threads and the last pass's vectors at once.
TEST_F(KDistThreads, FullSpaceIsTheSameOnOneAndEightThreads) {
  int runs = 0;
  for (const auto& entry : fs::directory_iterator(ALPHAK_FIXTURES)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("fullspace-", 0) != 0) continue;
    expectSameOnThreads(entry.path(), withAlgorithm(argsOf(entry.path()), "full-space"), name);
    ++runs;
  }
  EXPECT_GE(runs, 3);
  expectSameOnCensusSample("full-space");
}

// The top-down run counts a tuple of many members by ranges of members on threads; 40,000
// records open with tuples large enough for that, and later iterations specialize many tuples
// at once.
TEST_F(KDistThreads, TopDownOnACensusSampleIsTheSameOnOneAndEightThreads) {
  fs::path dir = tmp / "sample";
  writeCensusSample(dir, 40000, 5, "0.5");
  expectSameOnThreads(dir, {"--algorithm", "top-down", "--write-output"}, "top-down k 5", true);
}
