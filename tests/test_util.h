// Shared helpers for the unit and end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"

// The tiny example's inputs (the values of examples/tiny): attribute 0 has codes 0..3 paired at
// level 1 under one root at level 2, attribute 1 has codes 0..1 under a root at level 1,
// attribute 2 is sensitive.
inline const char* const kTinyHierarchy =
    "3 2 1\n8\n0 0 0 1 0\n0 0 1 1 0\n0 0 2 1 1\n0 0 3 1 1\n0 1 0 2 0\n0 1 1 2 0\n1 0 0 1 0\n"
    "1 0 1 1 0\n";
inline const char* const kTinyRecords = "0 0 1\n1 0 0\n1 1 0\n2 0 1\n3 0 0\n3 1 0\n2 1 1\n0 1 0\n";

// Parses a configuration from inline text.
inline Config makeConfig(const std::string& text) { return parseConfig("conf.txt", text); }

// Returns alpha read exactly from its token, as conf.txt gives it.
inline Alpha alphaOf(const std::string& token) {
  Alpha a;
  if (!alpha_parse(token, a, nullptr)) ADD_FAILURE() << "alpha token " << token;
  return a;
}

// Returns alpha for a double written with 17 significant digits: the decimal a test means when
// it writes 0.5, 0.25 or 1e-20 (and a near neighbour of 0.1).
inline Alpha alphaOf(double value) {
  char text[64];
  snprintf(text, sizeof text, "%.17g", value);
  // Drop the noise digits of values like 0.1 = 0.10000000000000001.
  for (int digits = 1; digits <= 17; ++digits) {
    char shorter[64];
    snprintf(shorter, sizeof shorter, "%.*g", digits, value);
    if (strtod(shorter, nullptr) == value) return alphaOf(std::string(shorter));
  }
  return alphaOf(std::string(text));
}

// A configuration with the given k, alpha and attributes; the last attribute is sensitive.
inline Config makeConfig(int k, const Alpha& alpha, int noOfRecord, int noOfAttr) {
  Config c = new_config();
  c.k = k;
  c.alpha = alpha;
  c.noOfRecord = noOfRecord;
  c.noOfAttr = noOfAttr;
  c.dataFile = "records.txt";
  c.domainFile = "domain.txt";
  c.genFile = "hierarchy.txt";
  c.outputFile = "output.txt";
  c.noOfSenAttr = 1;
  c.senAttrList = {noOfAttr - 1};
  return c;
}
inline Config makeConfig(int k, double alpha, int noOfRecord, int noOfAttr) {
  return makeConfig(k, alphaOf(alpha), noOfRecord, noOfAttr);
}
inline Config makeConfig(int k, const char* alpha, int noOfRecord, int noOfAttr) {
  return makeConfig(k, alphaOf(std::string(alpha)), noOfRecord, noOfAttr);
}

// Parses a data set from inline domain and record texts.
inline DataSet makeData(const Config& c, const std::string& domain, const std::string& records) {
  return parseData(c, "domain.txt", domain, "records.txt", records);
}

// Stores the codes, row-major, as the data set's cells at level 0 (its noOfRecord and noOfAttr
// set, its domainSize filled).
inline void setCodes(DataSet& d, const std::vector<int>& codes) {
  d.reset(d.noOfRecord, d.noOfAttr, dataSet_bytesForDomains(d.domainSize));
  for (int r = 0; r < d.noOfRecord; ++r)
    for (int a = 0; a < d.noOfAttr; ++a) d.setValue(r, a, codes[static_cast<size_t>(r) * d.noOfAttr + a]);
}

// Parses a hierarchy from inline text.
inline GeneralizedAllTable makeTable(const Config& c, const std::string& text) {
  return parseGen(c, "hierarchy.txt", text);
}

// Builds a tuple with the given quasi-identifier cells (value, level pairs), members and flags.
inline EquivalenceTuple makeTuple(std::vector<AttrValue> values, std::vector<int> members,
                                  std::vector<int> sens, int id = 0) {
  EquivalenceTuple t;
  t.values = std::move(values);
  t.members = std::move(members);
  t.sens = std::move(sens);
  t.noOfMember = static_cast<int>(t.members.size());
  t.noOfSen = 0;
  for (int s : t.sens) t.noOfSen += (s == 1);
  t.id = id;
  return t;
}

// Checks the invariants of a tuple: counts match the arrays.
inline void expectTupleConsistent(const EquivalenceTuple& t) {
  EXPECT_EQ(t.noOfMember, static_cast<int>(t.members.size()));
  EXPECT_EQ(t.members.size(), t.sens.size());
  int s = 0;
  for (int f : t.sens) s += (f == 1);
  EXPECT_EQ(t.noOfSen, s);
}

// Runs `f` and returns the message of the AlphakError it throws, or "<no error>". The exit status
// of input errors is 1; a different one is reported in the returned text.
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const AlphakError& e) {
    if (e.exitStatus != 1) return std::string(e.what()) + "<status " + std::to_string(e.exitStatus) + ">";
    return e.what();
  }
  return "<no error>";
}

// A fresh temporary directory, removed with everything in it when the object goes away.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "alphak-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes `text` to the file `name` in the directory and returns its full path.
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name, std::ios::binary) << text;
    return file(name);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Returns the whole text of a file, or "" when it cannot be read.
inline std::string fileText(const std::filesystem::path& p) {
  std::string text;
  if (std::filesystem::is_directory(p)) return text;  // the reader refuses one
  readWholeFile(p.string(), text);
  return text;
}

// Returns the text with the time lines' figures masked, as runs compare them.
inline std::string maskTimes(const std::string& s) {
  static const std::regex re("(User|System) time : [-0-9.einfa]+ seconds");
  return std::regex_replace(s, re, "$1 time : <t> seconds");
}

// Writes `text` to the file `p`, replacing it; `executable` makes it a script others can run.
inline void writeFile(const std::filesystem::path& p, const std::string& text,
                      bool executable = false) {
  FILE* f = fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr) << p;
  fwrite(text.data(), 1, text.size(), f);  // every byte, a NUL too
  fclose(f);
  if (executable) chmod(p.c_str(), 0755);
}

// Sets an environment variable while the object lives, and then restores what it was; the
// tool's runs started meanwhile inherit it.
struct ScopedEnv {
  std::string name;
  bool had = false;
  std::string before;
  ScopedEnv(const std::string& n, const std::string& value) : name(n) {
    if (const char* v = getenv(name.c_str())) {
      had = true;
      before = v;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had)
      setenv(name.c_str(), before.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Makes `dir` the working directory for the lifetime of the object.
struct InDirectory {
  std::filesystem::path previous = std::filesystem::current_path();
  explicit InDirectory(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
  ~InDirectory() { std::filesystem::current_path(previous); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;
};
