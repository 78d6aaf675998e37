// Helpers for the tests that run the built tool as a child process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compare.h"
#include "test_util.h"

// One run of the built tool: its exit status (128 + the signal when one ended it) and what it
// wrote to standard output and error.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the built tool in `dir` with `args`; standard output and error go to dir/__stdout and
// dir/__stderr, which are read back and removed.
inline ToolRun runToolIn(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  const std::filesystem::path out = std::filesystem::absolute(dir / "__stdout");
  const std::filesystem::path err = std::filesystem::absolute(dir / "__stderr");
  ChildRun run = compare_runChild(ALPHAK_BINARY, args, dir.string(), 600, out.string(), err.string());
  ToolRun r;
  r.status = run.status >= 0 ? run.status : 128 + run.signal;
  r.out = fileText(out);
  r.err = fileText(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

// A test that runs the built tool: a fresh temporary directory `tmp`, and tool(), which runs the
// tool in a directory within 60 s and keeps its standard output and error in tmp/out and
// tmp/err and in `out` and `err`.
class ToolDir : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = std::filesystem::temp_directory_path() / ("alphak-tool-test-" + std::to_string(getpid()));
    std::filesystem::remove_all(tmp);
    std::filesystem::create_directories(tmp);
  }
  void TearDown() override { std::filesystem::remove_all(tmp); }
  ChildRun tool(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    ChildRun r = compare_runChild(ALPHAK_BINARY, args, dir.string(), 60, (tmp / "out").string(),
                                  (tmp / "err").string());
    out = fileText(tmp / "out");
    err = fileText(tmp / "err");
    return r;
  }
  std::filesystem::path tmp;
  std::string out, err;
};

// Copies the four input files of the working directory `src` (conf.txt, the record, domain-size
// and hierarchy files under their usual names) into `dest`, created if need be: never what a
// run left in `src` (debug.txt, tables, reports).
inline void copyInputs(const std::filesystem::path& src, const std::filesystem::path& dest) {
  std::filesystem::create_directories(dest);
  for (const char* name : {"conf.txt", "records.txt", "domain.txt", "hierarchy.txt"})
    std::filesystem::copy_file(src / name, dest / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// The bundled examples' inputs copied into `dest`: "tiny" or "adult".
inline void copyExample(const std::string& name, const std::filesystem::path& dest) {
  copyInputs(std::filesystem::path(ALPHAK_EXAMPLES) / name, dest);
}

#include "runRecord.h"

// Writes tables as a run of the tool would leave them, each (name, text) in `dir`, with the run
// record of `outputName` naming them, so that the tool takes them for its own.
inline void writeAsTheTool(const std::filesystem::path& dir, const std::string& outputName,
                           const std::vector<std::pair<std::string, std::string>>& tables) {
  RunRecord record;
  record.driver = "top-down";
  for (const auto& [name, text] : tables) {
    std::ofstream(dir / name, std::ios::binary) << text;
    record.tables.push_back(runRecord_fileOfText(name, "table", text));
  }
  std::ofstream(dir / runRecord_name(outputName), std::ios::binary) << runRecord_format(record);
}

// Replaces line `n` (from 1) of conf.txt in `dir`.
inline void setConfLine(const std::filesystem::path& dir, int n, const std::string& value) {
  std::string text = fileText(dir / "conf.txt"), out;
  size_t pos = 0;
  for (int line = 1; pos < text.size(); ++line) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out += (line == n ? value : text.substr(pos, end - pos)) + "\n";
    pos = end + 1;
  }
  writeFile(dir / "conf.txt", out);
}
