// End-to-end: runs the built tool in a temporary copy of every directory under tests/fixtures/
// and compares its exit status, standard output, "debug.txt" and written table with the
// expected files there. Time lines are masked on both sides.
//
// A fixture directory holds the tool's input files and:
//   args                  optional, one command-line argument per line
//   expected_status       optional, the exit status (default 0)
//   expected_stdout       standard output
//   expected_debug.txt    optional, "debug.txt" after the run
//   expected_stderr       optional, standard error
//   expected_output.txt   optional, the configuration's output file after the run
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
  ToolRun r = runToolIn(tmp, readArgs(src / "args"));

  int wantStatus = 0;
  if (fs::exists(src / "expected_status")) wantStatus = std::stoi(fileText(src / "expected_status"));
  EXPECT_EQ(r.status, wantStatus) << "stderr: " << r.err;
  EXPECT_EQ(maskTimes(r.out), maskTimes(fileText(src / "expected_stdout")));
  if (fs::exists(src / "expected_debug.txt")) {
    ASSERT_TRUE(fs::exists(tmp / "debug.txt"));
    EXPECT_EQ(maskTimes(fileText(tmp / "debug.txt")), maskTimes(fileText(src / "expected_debug.txt")));
  }
  if (fs::exists(src / "expected_stderr")) {
    EXPECT_EQ(r.err, fileText(src / "expected_stderr"));
  }
  if (fs::exists(src / "expected_output.txt")) {
    fs::path out = tmp / outputFileOf(tmp);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(fileText(out), fileText(src / "expected_output.txt"));
  }
}

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  if (fs::exists(ALPHAK_FIXTURES))
    for (const auto& entry : fs::directory_iterator(ALPHAK_FIXTURES))
      if (entry.is_directory() && fs::exists(entry.path() / "expected_stdout"))
        names.push_back(entry.path().filename().string());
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
