// End-to-end: runs the built tool in a temporary copy of every directory under tests/fixtures/
// and compares its exit status, standard output, "debug.txt" and written table with the
// expected files there. Time lines are masked on both sides.
//
// A fixture directory holds the tool's input files and states every stream and the table:
//   args                  optional, one command-line argument per line
//   expected_status       optional, the exit status (default 0)
//   expected_stdout       standard output
//   expected_stderr       standard error
//   expected_debug.txt    "debug.txt" after the run; without it the run must leave none
//   expected_output.txt   the configuration's output file after the run; without it the run
//                         must leave that file as it was (absent when the fixture has none)
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> readArgs(const fs::path& p) {
  std::vector<std::string> args;
  if (!fs::exists(p)) return args;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) args.push_back(line);
  return args;
}

std::string outputFileOf(const fs::path& dir) {
  // The seventh token of conf.txt names the output file.
  std::ifstream in(dir / "conf.txt");
  std::string tok;
  for (int i = 0; i < 7 && (in >> tok); ++i) {
  }
  return tok;
}

class Fixture : public ::testing::TestWithParam<std::string> {};

TEST_P(Fixture, MatchesExpectedOutput) {
  fs::path src = fs::path(ALPHAK_FIXTURES) / GetParam();
  fs::path tmp = fs::temp_directory_path() /
                 ("alphak-e2e-" + GetParam() + "-" + std::to_string(getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  // Removed however the test ends, a failed assertion included.
  struct RemoveOnExit {
    fs::path dir;
    ~RemoveOnExit() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{tmp};
  for (const auto& entry : fs::directory_iterator(src)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("expected_", 0) == 0 || name == "args") continue;
    fs::copy(entry.path(), tmp / name, fs::copy_options::recursive);
  }
  for (const char* required : {"expected_stdout", "expected_stderr"})
    EXPECT_TRUE(fs::exists(src / required)) << GetParam() << " states no " << required;
  const std::string table = fs::exists(tmp / "conf.txt") ? outputFileOf(tmp) : "";
  const bool tableBefore = !table.empty() && fs::exists(tmp / table);
  const std::string tableText = tableBefore ? fileText(tmp / table) : "";
  ToolRun r = runToolIn(tmp, readArgs(src / "args"));

  int wantStatus = 0;
  if (fs::exists(src / "expected_status")) wantStatus = std::stoi(fileText(src / "expected_status"));
  EXPECT_EQ(r.status, wantStatus) << "stderr: " << r.err;
  EXPECT_EQ(maskTimes(r.out), maskTimes(fileText(src / "expected_stdout")));
  EXPECT_EQ(r.err, fileText(src / "expected_stderr"));
  if (fs::exists(src / "expected_debug.txt")) {
    ASSERT_TRUE(fs::exists(tmp / "debug.txt"));
    EXPECT_EQ(maskTimes(fileText(tmp / "debug.txt")), maskTimes(fileText(src / "expected_debug.txt")));
  } else {
    EXPECT_FALSE(fs::exists(tmp / "debug.txt")) << "a debug.txt that the fixture does not state";
  }
  if (fs::exists(src / "expected_output.txt")) {
    ASSERT_FALSE(table.empty()) << "an expected table without conf.txt naming it";
    ASSERT_TRUE(fs::exists(tmp / table));
    EXPECT_EQ(fileText(tmp / table), fileText(src / "expected_output.txt"));
  } else if (!table.empty()) {
    EXPECT_EQ(fs::exists(tmp / table), tableBefore) << table;
    if (tableBefore) {
      EXPECT_EQ(fileText(tmp / table), tableText) << table;
    }
  }
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ALPHAK_FIXTURES, ec))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string caseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Fixtures, Fixture, ::testing::ValuesIn(fixtureNames()), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Fixture);

// A missing or empty fixtures folder would run no fixture at all.
TEST(Fixtures, TheFolderHoldsFixtures) {
  ASSERT_TRUE(fs::is_directory(ALPHAK_FIXTURES)) << ALPHAK_FIXTURES;
  EXPECT_FALSE(fixtureNames().empty()) << ALPHAK_FIXTURES;
}

namespace {

// Runs the tool in a fresh copy of the fixture's inputs; returns what it wrote, times masked.
std::string runMasked(const fs::path& src, const fs::path& work, std::vector<std::string> args) {
  fs::remove_all(work);
  copyInputs(src, work);
  ToolRun r = runToolIn(work, args);
  return std::to_string(r.status) + "\n" + maskTimes(r.out) + r.err +
         maskTimes(fileText(work / "debug.txt")) + fileText(work / "output.txt");
}

}  // namespace

// --seed 1 gives the sequence of an unseeded run; another seed, here, another result.
TEST(Seed, OneIsTheSameAsNoSeed) {
  const fs::path src = fs::path(ALPHAK_FIXTURES) / "kdist-random-seed";
  TempDir tmp;
  const std::vector<std::string> args = {"--algorithm", "random", "--write-output"};
  auto with = [&](const char* seed) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--seed", seed});
    return a;
  };
  const std::string none = runMasked(src, tmp.path / "w", args);
  EXPECT_EQ(runMasked(src, tmp.path / "w", with("1")), none);
  EXPECT_NE(runMasked(src, tmp.path / "w", with("5")), none);
}
