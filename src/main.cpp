// alphak: anonymises a table of integer-coded records to (alpha, k)-anonymity.
// main is the table of contents: parse the command line, read the inputs, check them, run one
// driver, check the result as it would be published, and map every failure to its exit status.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "check.h"
#include "compare.h"
#include "config.h"
#include "fullSpace.h"
#include "generalization.h"
#include "import.h"
#include "inputCheck.h"
#include "kDist.h"
#include "output.h"
#include "progressive.h"
#include "readData.h"
#include "readGen.h"
#include "report.h"
#include "threads.h"
#include "topDown.h"

namespace {

struct Driver {
  const char* name;
  const char* description;
  DriverFn run;
};

const Driver kDrivers[] = {
    {"top-down", "top-down specialization from the top of every hierarchy (default)",
     topDownAlphaMain},
    {"progressive", "bottom-up generalization of the attribute of highest entropy",
     progressiveMain},
    {"hierarchical", "agglomerative clustering of the globally closest pair of tuples",
     hierachicalMain},
    {"random", "clustering of a randomly chosen tuple with its nearest partner", randomMain},
    {"full-space", "least-distorting full-domain generalization over the level lattice",
     fullSpaceMain},
};

enum ExitStatus { kOk = 0, kFatal = 1, kUsage = 2, kNotAnonymous = 3 };

std::string driverHelp() {
  std::string s = "Algorithms:\n";
  for (const Driver& d : kDrivers) s += "  " + std::string(d.name) + ": " + d.description + "\n";
  return s;
}

const Driver* findDriver(const std::string& name) {
  for (const Driver& d : kDrivers)
    if (name == d.name) return &d;
  return nullptr;
}

struct Options {
  std::string algorithm = "top-down";
  bool writeOutput = false;
  bool stats = false;
  int threads = 0;  // 0: every core the process may use
};

// Says on standard error, before any driver runs, when the table as a whole holds more sensitive
// records than alpha allows, and which alpha would allow them; the run goes on regardless.
void warnTableBreaksAlpha(const Config& config, const DataSet& data) {
  long long n = data.noOfRecord, s = 0;
  if (n < 1) return;
  for (int r = 0; r < data.noOfRecord; ++r) s += data.at(r, data.noOfAttr - 1).value == 1;
  long long bound = ceiling(static_cast<double>(static_cast<long double>(n) * config.alpha));
  if (s <= bound) return;
  // Rounded up, so that an alpha of the printed value is enough.
  double need = std::ceil(static_cast<double>(s) * 10000.0 / static_cast<double>(n)) / 10000.0;
  fprintf(stderr,
          "alphak: the table holds %lld sensitive of %lld records, a share of %.4f: alpha = %g "
          "allows at most %lld; alpha must reach %.4f for the table as a whole.\n",
          s, n, static_cast<double>(s) / static_cast<double>(n), config.alpha, bound, need);
  fflush(stderr);
}

// Runs one anonymisation in the working directory; returns the exit status.
int runTool(const Options& opt, const Driver& driver) {
  Config config = readConfig("conf.txt");
  DataSet data = readData(config);
  GeneralizedAllTable table = readGen(config);
  checkInputs(config, data, table);
  warnTableBreaksAlpha(config, data);

  EquivalenceClass finalEqClass;
  int status = driver.run(data, config, table, &finalEqClass);
  if (status != 0) return status;
  if (opt.stats) {
    fputs(check_formatStats(check_stats(finalEqClass, config, table)).c_str(), stdout);
    fflush(stdout);
  }

  PublishedCheck check = report_checkPublished(finalEqClass, config);
  if (check.breachingGroups > 0) {
    fprintf(stderr,
            "alphak: the result is not (alpha, k)-anonymous: %lld of %lld published groups "
            "(%lld of %lld records) have fewer than k = %d records or more sensitive records "
            "than alpha allows",
            check.breachingGroups, check.groups, check.breachingRecords, check.records, config.k);
    if (check.tableImpossible)
      fprintf(stderr, "; the table itself holds %lld sensitive of %lld records (%.4f), above alpha = %g",
              check.sensitive, check.records,
              static_cast<double>(check.sensitive) / static_cast<double>(check.records),
              config.alpha);
    fprintf(stderr, ".\n");
    if (opt.writeOutput)
      fprintf(stderr, "alphak: %s%s%s not written: the result must not be published.\n",
              config.outputFile.c_str(), std::filesystem::exists(kImportLabelFile) ? " and " : "",
              std::filesystem::exists(kImportLabelFile)
                  ? labelledTableName(config.outputFile).c_str()
                  : "");
    return kNotAnonymous;
  }
  if (opt.writeOutput) writePublishedTables(config, data, finalEqClass);
  return kOk;
}

// Splits "NAME=REST" at the first '='; CLI11 has already checked that there is one.
std::pair<std::string, std::string> splitPair(const std::string& arg) {
  size_t eq = arg.find('=');
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

std::string needsPair(const std::string& arg) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return "expected NAME=VALUE, got '" + arg + "'";
  return std::string();
}

struct ImportCli {
  ImportOptions options;
  std::vector<std::string> hierarchies;
  std::string sensitive;
  std::string delimiter = ";";
  std::string dir;
};

void addImport(CLI::App& app, ImportCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "import",
      "Turn a labelled CSV table and its CSV hierarchies into a working directory: conf.txt, "
      "the integer-coded record, domain-size and hierarchy files, labels.csv and sensitive.csv");
  cmd->add_option("--data", c.options.dataFile, "The table: a header row, then one row per record")
      ->required();
  cmd->add_option("--hierarchy", c.hierarchies,
                  "COLUMN=FILE: a quasi-identifier and its hierarchy (one row per raw value, "
                  "then its generalizations, most general last); repeat in attribute order")
      ->required()
      ->allow_extra_args(false)
      ->check(needsPair);
  cmd->add_option("--sensitive", c.sensitive,
                  "COLUMN=VALUE: records holding VALUE in COLUMN are sensitive")
      ->required()
      ->check(needsPair);
  cmd->add_option("--k", c.options.k, "Least number of records per group")->required();
  cmd->add_option("--alpha", c.options.alpha, "Largest sensitive share per group, in (0, 1]")
      ->required();
  cmd->add_option("--delimiter", c.delimiter,
                  "Field separator of the data and hierarchy files (one character, or \\t)")
      ->capture_default_str();
  cmd->add_option("--output", c.options.outputName,
                  "Name of the anonymised table that --write-output writes")
      ->capture_default_str();
  cmd->add_option("DIR", c.dir, "The working directory to write (created when missing)")
      ->required();
}

int runImport(ImportCli& c) {
  if (c.delimiter == "\\t" || c.delimiter == "tab") c.delimiter = "\t";
  if (c.delimiter.size() != 1)
    throw AlphakError("import: --delimiter '" + c.delimiter + "': give one character\n", kUsage);
  c.options.delimiter = c.delimiter[0];
  for (const std::string& h : c.hierarchies) c.options.hierarchies.push_back(splitPair(h));
  auto [column, value] = splitPair(c.sensitive);
  c.options.sensitiveColumn = column;
  c.options.sensitiveValue = value;
  ImportResult r = import_run(c.options, c.dir);
  for (const std::string& w : r.warnings) fputs(w.c_str(), stderr);
  printf("%s: %d records, %zu quasi-identifiers, %d sensitive (%s = %s)\n", c.dir.c_str(),
         r.noOfRecord, c.options.hierarchies.size(), r.noOfSensitive, column.c_str(),
         value.c_str());
  for (const auto& file : r.files) printf("  wrote %s\n", file.first.c_str());
  return kOk;
}

// Checks the anonymised table of a working directory; exit 1 on any breach.
int runCheck(const std::string& dir) {
  CheckResult r = check_directory(dir);
  fputs(check_formatReport(r).c_str(), stdout);
  return r.breaches == 0 ? kOk : kFatal;
}

struct CompareCli {
  std::string dir = ".";
  double timeLimit = 120;
  std::string format = "table";
};

void addCompare(CLI::App& app, CompareCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "compare",
      "Run every driver on the same inputs, each as its own process in its own temporary copy of "
      "the directory, and print one row per driver: distortion, groups, smallest group, "
      "suppressed records, user time and whether check passes");
  cmd->add_option("DIR", c.dir, "The working directory (default: the current one)");
  cmd->add_option("--time-limit", c.timeLimit, "Seconds of wall-clock time allowed per driver")
      ->check([](const std::string& s) {
        char* end = nullptr;
        double v = strtod(s.c_str(), &end);
        return *end == '\0' && v > 0 ? std::string()
                                      : "the time limit must be a positive number of seconds";
      })
      ->capture_default_str();
  cmd->add_option("--format", c.format, "table (for people) or csv (for machines)")
      ->check(CLI::IsMember({"table", "csv"}))
      ->capture_default_str();
}

int runCompare(const CompareCli& c) {
  std::vector<std::string> names;
  for (const Driver& d : kDrivers) names.push_back(d.name);
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) throw AlphakError("compare: cannot find the tool's own executable\n");
  std::vector<CompareRow> rows = compare_run(c.dir, names, c.timeLimit, exe);
  fputs((c.format == "csv" ? compare_formatCsv(rows) : compare_formatTable(rows)).c_str(), stdout);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "alphak: anonymises the table described by conf.txt in the working directory so that it "
      "satisfies (alpha, k)-anonymity, and reports the distortion and processor time.\n\n"
      "Reads conf.txt and the record, domain-size and hierarchy files it names; writes its "
      "report to standard output and to debug.txt; with --write-output also the anonymised "
      "table to the output file named in conf.txt.\n\n"
      "Exit status: 0 anonymous result, 1 input or run failure, 2 usage error, 3 result that "
      "is not (alpha, k)-anonymous.",
      "alphak"};
  app.footer(driverHelp());
  Options opt;
  app.add_option("--algorithm", opt.algorithm, "The driver to run (see Algorithms)")
      ->check([](const std::string& name) {
        return findDriver(name) ? std::string() : "unknown algorithm '" + name + "'";
      });
  app.add_flag("--write-output", opt.writeOutput,
               "Also write the anonymised table (V:L cells) to the configuration's output file");
  app.add_flag("--stats", opt.stats,
               "After the report, print the utility figures of the published groups (standard "
               "output only)");
  app.add_option("--threads", opt.threads,
                 "Worker threads for the parallel loops (default: every core the process may "
                 "use); the result is the same for any number")
      ->check([](const std::string& s) {
        char* end = nullptr;
        errno = 0;
        long v = strtol(s.c_str(), &end, 10);
        return !s.empty() && *end == '\0' && errno == 0 && v >= 1 && v <= 4096
                   ? std::string()
                   : "--threads takes a whole number from 1 to 4096, not '" + s + "'";
      });
  app.set_version_flag("--version", "alphak 0.1.0");
  app.require_subcommand(0, 1);
  ImportCli importCli;
  addImport(app, importCli);
  std::string checkDir = ".";
  app.add_subcommand("check",
                     "Verify the anonymised table of a working directory against its records and "
                     "hierarchies, without trusting the run that wrote it; exit 1 on any breach")
      ->add_option("DIR", checkDir, "The working directory (default: the current one)");
  CompareCli compareCli;
  addCompare(app, compareCli);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? kOk : kUsage;
  }

  if (opt.threads > 0) threads_set(opt.threads);
  try {
    if (app.got_subcommand("import")) return runImport(importCli);
    if (app.got_subcommand("check")) return runCheck(checkDir);
    if (app.got_subcommand("compare")) return runCompare(compareCli);
    return runTool(opt, *findDriver(opt.algorithm));
  } catch (const AlphakError& e) {
    fputs(e.what(), stdout);
    fflush(stdout);
    report_closeOpenLog();
    return e.exitStatus;
  } catch (const std::bad_alloc&) {
    fputs("alphak: out of memory.\n", stdout);
    fflush(stdout);
    report_closeOpenLog();
    return kFatal;
  }
}
