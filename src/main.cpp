// alphak: anonymises a table of integer-coded records to (alpha, k)-anonymity.
// main is the table of contents: parse the command line, read the inputs, check them, run one
// driver, check the result as it would be published, and map every failure to its exit status.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/stat.h>
#include <new>
#include <optional>
#include <string>

#include "check.h"
#include "compare.h"
#include "config.h"
#include "distortion.h"
#include "fullSpace.h"
#include "generalization.h"
#include "htmlReport.h"
#include "import.h"
#include "inputCheck.h"
#include "interrupt.h"
#include "kDist.h"
#include "output.h"
#include "progressive.h"
#include "publishedGroups.h"
#include "readData.h"
#include "readGen.h"
#include "repair.h"
#include "safeWrite.h"
#include "report.h"
#include "runRecord.h"
#include "threads.h"
#include "topDown.h"
#include "workLock.h"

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

std::string driverNames() {
  std::string s;
  for (const Driver& d : kDrivers) s += (s.empty() ? "" : ", ") + std::string(d.name);
  return s;
}

struct Options {
  std::string algorithm = "top-down";
  bool writeOutput = false;
  bool stats = false;
  bool strictAlpha = false;
  bool quiet = false;
  bool repair = false;
  int threads = 0;  // 0: every core the process may use
  std::string seed;  // empty: the generator is never seeded
  int riskSize = kDefaultRiskSize;  // --stats counts the records in groups below this size
};

// The tables of an earlier run, once the output names are known not to be inputs: a run with
// --write-output that does not publish removes them, so that none is taken for its result.
std::optional<Config> g_unpublished;

// Returns "a", "a and b", or "a, b and c".
std::string joinNames(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

// Removes the earlier tables, if armed, and says so on standard error.
void removeUnpublishedTables() {
  if (!g_unpublished) return;
  std::vector<std::string> failed;
  std::vector<std::string> removed =
      removeStaleTables(*g_unpublished, workingInputFiles(*g_unpublished, "."), &failed);
  g_unpublished.reset();
  if (!removed.empty())
    fprintf(stderr, "alphak: removed %s of an earlier run: this run publishes no table.\n",
            joinNames(removed).c_str());
  for (const std::string& f : failed)
    fprintf(stderr,
            "alphak: cannot remove %s of an earlier run; it is not this run's result: remove it "
            "before publishing it.\n",
            f.c_str());
  fflush(stderr);
}

// The lock of the working directory a command writes in, held until it ends.
std::optional<WorkLock> g_lock;

// The name of conf.txt's output file in `dir`, as conf.txt gives it ("" when it does not read).
std::string outputNameIn(const std::string& dir) {
  try {
    return readConfig((std::filesystem::path(dir.empty() ? "." : dir) / "conf.txt").string())
        .outputFile;
  } catch (const AlphakError&) {
    return "";
  }
}

// Stops a reader of `dir` at an unfinished write: tables that a command killed while publishing
// left beside the earlier ones are no result.
void refuseUnfinishedWrite(const std::string& dir) {
  const std::string output = outputNameIn(dir);
  if (output.empty()) return;
  const std::vector<std::string> pair = output_unfinishedWrite(dir, output);
  if (pair.empty()) return;
  throw AlphakError(formatMessage(
      "%s: %s: an unfinished write, not a result: an alphak command was killed while it "
      "published them, between their renames. The next alphak command that writes in the "
      "directory removes them; run --write-output again to publish.\n",
      workLock_dirName(dir).c_str(), joinNames(pair).c_str()));
}

// Takes the lock of `dir` and removes what a command killed outright left there: an unfinished
// write of the tables named `outputName` (when given), and its temporaries.
void lockWorkingDirectory(const std::string& dir, const std::vector<std::string>& tables,
                          const std::string& outputName = "") {
  g_lock.emplace(dir);
  if (!outputName.empty()) {
    const std::vector<std::string> removed = output_removeUnfinishedWrite(dir, outputName);
    if (!removed.empty())
      fprintf(stderr,
              "alphak: removed %s, an unfinished write that a command killed while publishing "
              "left in %s.\n",
              joinNames(removed).c_str(), workLock_dirName(dir).c_str());
  }
  std::vector<std::string> dirs = {dir};
  for (const std::string& t : tables) {
    std::string parent = std::filesystem::path(t).parent_path().string();
    if (!parent.empty() && parent != dir &&
        std::find(dirs.begin(), dirs.end(), parent) == dirs.end())
      dirs.push_back(parent);
  }
  for (const std::string& d : dirs)
    for (const std::string& name : safeWrite_removeLeftovers(d, tables))
      fprintf(stderr, "alphak: removed %s, a temporary file that a killed alphak command "
                      "left in %s.\n",
              name.c_str(), workLock_dirName(d).c_str());
  fflush(stderr);
}

// Ends a command's use of standard output: a write that failed (a full device, a closed file)
// turns its status into 1, with a message on standard error.
int finishStdout(int status) {
  const bool failed = fflush(stdout) != 0 || ferror(stdout) != 0;
  if (!failed) return status;
  // The first failed write may lie far back (stdio keeps no errno for it): no reason is given.
  fprintf(stderr, "alphak: writing to standard output failed (a full device, or a closed "
                  "file); what it printed is incomplete.\n");
  fflush(stderr);
  return kFatal;
}

// Says on standard error, before any driver runs, when the table as one group breaks the bound:
// the run goes on regardless. Under the ceiling bound groups may still hold the records within
// their rounding or by suppression; under the floor bound no result can.
void warnTableBreaksAlpha(const Config& config, const DataSet& data, AlphaRule rule) {
  long long n = data.noOfRecord, s = 0;
  if (n < 1) return;
  for (int r = 0; r < data.noOfRecord; ++r) s += data.at(r, data.noOfAttr - 1).value == 1;
  if (s <= alphaBound(n, config.alpha, rule)) return;
  const double share = static_cast<double>(s) / static_cast<double>(n);
  if (rule == AlphaRule::kFloor)
    fprintf(stderr,
            "alphak: the table holds %lld sensitive of %lld records, a share of %.4f, above "
            "alpha = %s: no result can satisfy alpha with at most floor(n x alpha) sensitive "
            "records per group.\n",
            s, n, share, config.alpha.text.c_str());
  else
    fprintf(stderr,
            "alphak: the table holds %lld sensitive of %lld records, a share of %.4f, above "
            "alpha = %s: groups can publish them only within the rounding of ceiling(n x alpha) "
            "or by suppression.\n",
            s, n, share, config.alpha.text.c_str());
  fflush(stderr);
}

// Repairs the driver's result and prints the repair's lines after the driver's report, to
// standard output and at the end of debug.txt.
RepairResult repairAndReport(EquivalenceClass& finalEqClass, const Config& config,
                             const GeneralizedAllTable& table, AlphaRule rule,
                             const ReleaseLabels& labels) {
  RepairResult r = repair_run(finalEqClass, config, table, rule, labels);
  FILE* log = report_openLog(true);
  resultThenLog(log, "Repair: %lld of %lld published groups (%lld of %lld records) break (alpha, k%s)\n",
                r.breachingGroups, r.groups, r.breachingRecords, r.records,
                rule == AlphaRule::kFloor ? ", strict" : "");
  resultThenLog(log, "Repair: %lld merges\n", r.merges);
  resultThenLog(log, "Distortion after repair: %.4f\n", r.distortion);
  fflush(stdout);
  report_closeLog(log);
  return r;
}

// Blocks of the table's size come from the heap and go back to it: a run frees and allocates
// such arrays many times, and a fresh mapping for each would fault in every page again. The heap
// grows in steps of 32 MiB.
void useHeapWell() {
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 32 << 20);
}

// Asks for the rest of the heap's current step in huge pages, where the system gives them on
// request: a run touches a few MiB, and faulting them in 4 KiB pages costs a run on one thread a
// sixth of its processor time on the census. Only for a run on one thread: with threads, a huge
// page's fault, which may first compact memory, holds up the faults of every other thread.
void useHugePages() {
  void* first = malloc(1 << 20);  // below the mapping threshold: within the heap's step
  const uintptr_t huge = uintptr_t{2} << 20;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(first) + huge - 1) & ~(huge - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0));
  if (first && end > from) madvise(reinterpret_cast<void*>(from), end - from, MADV_HUGEPAGE);
  free(first);
}

// Ends a finished run with its exit status at once. Its output is flushed and its files are
// closed; what it holds in memory goes back with the process instead of being freed piece by
// piece, which costs a run on the census a tenth of its time. Builds that look for leaks return
// as usual, so that the leak check still sees the run.
void endRun(int status) {
#if !defined(__SANITIZE_ADDRESS__)
  status = finishStdout(status);
  g_lock.reset();
  fflush(stderr);
  _exit(status);
#else
  (void)status;
#endif
}

// Returns the first line of an exit-3 run: which conditions break (alpha, k), with counts.
std::string notAnonymousLine(const PublishedVerdict& v, const Config& config, AlphaRule rule) {
  std::string s = formatMessage(
      "alphak: the result is not (alpha, k)-anonymous: %lld of %lld published groups (%lld of "
      "%lld records) break it:",
      v.breachingGroups, v.groups, v.breachingRecords, v.records);
  if (v.smallGroups > 0)
    s += formatMessage(" %lld %s fewer than k = %d records", v.smallGroups,
                       v.smallGroups == 1 ? "has" : "have", config.k);
  if (v.overBoundGroups > 0)
    s += formatMessage("%s %lld %s more sensitive records than %s(n x alpha) allows",
                       v.smallGroups > 0 ? ";" : "", v.overBoundGroups,
                       v.overBoundGroups == 1 ? "holds" : "hold", alpha_ruleName(rule));
  if (v.tableImpossible)
    s += formatMessage("; the table itself holds %lld sensitive of %lld records (%.4f), above "
                       "alpha = %s",
                       v.sensitive, v.records,
                       static_cast<double>(v.sensitive) / static_cast<double>(v.records),
                       config.alpha.text.c_str());
  return s + ".\n";
}

// Returns the line that says what would make a result publishable when the records as one group
// break the bound, which no merging of groups can mend: a larger alpha, or, under --strict-alpha,
// the ceiling bound where that admits the table.
std::string whatWouldLine(const PublishedVerdict& v, const Config& config, const DataSet& data,
                          AlphaRule rule) {
  const bool ceilingAdmits =
      data.noOfRecord > 0 && v.sensitive <= alphaBound(v.records, config.alpha, AlphaRule::kCeiling);
  if (rule == AlphaRule::kFloor && ceilingAdmits)
    return formatMessage(
        "alphak: no merging of groups (--repair) can make it publishable: all %lld records as one "
        "group hold more than floor(%lld x alpha) = %lld sensitive ones. The ceiling bound (without "
        "--strict-alpha) admits the table, or a larger alpha would.\n",
        v.records, v.records, alphaBound(v.records, config.alpha, rule));
  return formatMessage(
      "alphak: no merging of groups (--repair) can make it publishable: all %lld records as one "
      "group hold more than %s(%lld x alpha) = %lld sensitive ones. A larger alpha would: the "
      "table's sensitive share is %.4f.\n",
      v.records, alpha_ruleName(rule), v.records, alphaBound(v.records, config.alpha, rule),
      static_cast<double>(v.sensitive) / static_cast<double>(v.records));
}

// Returns the record of this run, its inputs with their digests; the caller fills in the results.
RunRecord runRecordOf(const Options& opt, const Driver& driver, const Config& config,
                      AlphaRule rule, bool withLabels) {
  RunRecord r;
  r.version = ALPHAK_VERSION;
  r.driver = driver.name;
  r.repair = opt.repair;
  r.strictAlpha = opt.strictAlpha;
  r.seed = opt.seed;
  r.k = config.k;
  r.alpha = config.alpha.text;
  r.bound = alpha_ruleName(rule);
  r.date = htmlReport_date(getenv("SOURCE_DATE_EPOCH"), time(nullptr));
  const std::pair<std::string, const char*> inputs[] = {
      {"conf.txt", "configuration"},
      {config.dataFile, "record file"},
      {config.domainFile, "domain-size file"},
      {config.genFile, "hierarchy file"},
      {kImportLabelFile, "labels"},
      {kImportSensitiveFile, "original sensitive values"},
      {kImportSensitiveColumnFile, "sensitive column and value"},
  };
  for (const auto& [name, role] : inputs) {
    std::error_code ec;
    const bool labelFile = name == kImportLabelFile || name == kImportSensitiveFile ||
                           name == kImportSensitiveColumnFile;
    if (labelFile && (!withLabels || !std::filesystem::is_regular_file(name, ec))) continue;
    r.inputs.push_back(runRecord_fileAt(name, name, role));
  }
  return r;
}

// Runs one anonymisation in the working directory; returns the exit status.
int runTool(const Options& opt, const Driver& driver) {
  if (threads_count() == 1) useHugePages();
  const AlphaRule rule = opt.strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling;
  Config config = readConfig("conf.txt");
  const std::string labelledName = labelledTableName(config.outputFile);
  lockWorkingDirectory(".", {config.outputFile, labelledName, runRecord_name(config.outputFile)},
                       config.outputFile);
  PublishTargets targets;
  if (opt.writeOutput) {
    targets = output_checkTargets(config);
    g_unpublished = config;
  }
  report_checkLog({{"conf.txt", "configuration"},
                   {config.dataFile, "record file"},
                   {config.domainFile, "domain-size file"},
                   {config.genFile, "hierarchy file"},
                   {kImportLabelFile, "label file"},
                   {kImportSensitiveFile, "sensitive-value file"},
                   {kImportSensitiveColumnFile, "sensitive-column file"},
                   {config.outputFile, "output file"},
                   {labelledName, "labelled table"}});
  DataSet data = readData(config);
  if (data.ignoredValues > 0) {
    fprintf(stderr,
            "alphak: %s holds %lld value%s after the %d records of %d attributes that conf.txt "
            "announces; %s ignored.\n",
            config.dataFile.c_str(), data.ignoredValues, data.ignoredValues == 1 ? "" : "s",
            config.noOfRecord, config.noOfAttr, data.ignoredValues == 1 ? "it is" : "they are");
    fflush(stderr);
  }
  GeneralizedAllTable table = readGen(config);
  checkInputs(config, data, table);
  // With labels.csv, the released rows are the labelled ones: every verdict groups by them.
  const LabelInputs labels = output_readLabels(data, opt.writeOutput);
  const ReleaseLabels release = labels.present
                                    ? published_labelClasses(labels.labels, config.noOfAttr - 1)
                                    : ReleaseLabels();
  warnTableBreaksAlpha(config, data, rule);

  // Only the random driver draws numbers; without --seed its sequence is the unseeded one.
  if (!opt.seed.empty()) srand(static_cast<unsigned>(std::stoul(opt.seed)));
  EquivalenceClass finalEqClass;
  int status = driver.run(data, config, table, &finalEqClass);
  if (status != 0) return status;
  const double driverDistortion =
      opt.writeOutput ? calculateDistortion(finalEqClass, config, table) : 0;
  RepairResult repaired;
  if (opt.repair) repaired = repairAndReport(finalEqClass, config, table, rule, release);
  if (opt.stats) {
    fputs(check_formatStats(check_stats(finalEqClass, config, table, rule, release, opt.riskSize))
              .c_str(),
          stdout);
    fflush(stdout);
  }

  const PublishedVerdict check = published_check(finalEqClass, config, rule, release);
  const std::string aboveAlpha = published_aboveAlphaLine(check, config.alpha, rule);
  if (check.breachingGroups > 0) {
    fputs(notAnonymousLine(check, config, rule).c_str(), stderr);
    if (!aboveAlpha.empty()) fprintf(stderr, "alphak: %s\n", aboveAlpha.c_str());
    if (check.tableImpossible) {
      if (opt.repair)
        fprintf(stderr,
                "alphak: the repair made %lld merges and cannot do more: what remains breaks "
                "(alpha, k) even as one group.\n",
                repaired.merges);
      fputs(whatWouldLine(check, config, data, rule).c_str(), stderr);
    } else if (opt.repair) {
      fprintf(stderr,
              "alphak: the repair made %lld merges and cannot do more: what remains breaks "
              "(alpha, k) even as one group.\n",
              repaired.merges);
    } else {
      fprintf(stderr,
              "alphak: --repair can make the result publishable: it merges the groups that break "
              "(alpha, k), raising their cells.\n");
    }
    if (opt.writeOutput)
      fprintf(stderr, "alphak: %s%s not written: the result must not be published.\n",
              targets.table.c_str(), labels.present ? (" and " + targets.labelled).c_str() : "");
    fflush(stderr);
    removeUnpublishedTables();
    endRun(kNotAnonymous);
    return kNotAnonymous;
  }
  if (!aboveAlpha.empty()) {
    fflush(stdout);
    fprintf(stderr, "alphak: %s\n", aboveAlpha.c_str());
    fflush(stderr);
  }
  if (opt.writeOutput) {
    RunRecord record = runRecordOf(opt, driver, config, rule, labels.present);
    record.distortion = driverDistortion;
    record.repaired = opt.repair;
    record.repairedDistortion = repaired.distortion;
    record.groups = check.groups;
    record.check = "passed";
    writePublishedTables(targets, data, finalEqClass, labels, &record);
  }
  g_unpublished.reset();
  endRun(kOk);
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
  std::vector<std::string> sensitive;
  std::string delimiter = ";";
  std::string hierarchyDelimiter;
  std::string dir;
};

// Reads a delimiter option: one character, or "\t" or "tab" for a tab.
char delimiterOf(const char* command, const char* option, std::string text) {
  if (text == "\\t" || text == "tab") text = "\t";
  if (text.size() != 1)
    throw AlphakError(std::string(command) + ": " + option + " '" + text +
                          "': give one character\n",
                      kUsage);
  return text[0];
}

const char* const kHierarchySpecHelp =
    "a hierarchy CSV file (one row per raw value, then its generalizations, most general "
    "last), or a builder over the column's values: intervals:W1,W2,...[@START] (numeric "
    "brackets of those widths, aligned at START, default 0), mask:N1,N2,... (the rightmost N "
    "characters of codes of one length replaced by *), dates:month,year,decade (any of them, "
    "in that order, over YYYY-MM-DD), or top (the values, then *)";

void addImport(CLI::App& app, ImportCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "import",
      "Turn a labelled CSV table and its CSV hierarchies into a working directory: conf.txt, "
      "the integer-coded record, domain-size and hierarchy files, labels.csv and sensitive.csv");
  cmd->add_option("--data", c.options.dataFile, "The table: a header row, then one row per record")
      ->required();
  cmd->add_option("--hierarchy", c.hierarchies,
                  std::string("COLUMN=SPEC: a quasi-identifier and its hierarchy, ") +
                      kHierarchySpecHelp + "; repeat in attribute order")
      ->required()
      ->allow_extra_args(false)
      ->check(needsPair);
  cmd->add_option("--sensitive", c.sensitive,
                  "COLUMN=VALUE: records holding VALUE in COLUMN are sensitive; repeat for "
                  "more values of the same column")
      ->required()
      ->allow_extra_args(false)
      ->check(needsPair);
  cmd->add_option("--missing", c.options.missing,
                  "TEXT: cells holding it are missing values, a value of their own in every "
                  "quasi-identifier column, that built hierarchies take straight to * (repeat: "
                  "--missing '?' --missing '')")
      ->allow_extra_args(false);
  cmd->add_option("--k", c.options.k, "Least number of records per group")->required();
  cmd->add_option("--alpha", c.options.alpha, "Largest sensitive share per group, in (0, 1]")
      ->required();
  cmd->add_option("--delimiter", c.delimiter,
                  "Field separator of the data and hierarchy files (one character, or \\t)")
      ->capture_default_str();
  cmd->add_option("--hierarchy-delimiter", c.hierarchyDelimiter,
                  "Field separator of the hierarchy files, when it is not the data's");
  cmd->add_option("--output", c.options.outputName,
                  "Name of the anonymised table that --write-output writes")
      ->capture_default_str();
  cmd->add_option("DIR", c.dir, "The working directory to write (created when missing)")
      ->required();
  cmd->add_flag("--force", c.options.force,
                "Write over the files of an earlier import in DIR (never over an input)");
}

int runImport(ImportCli& c) {
  c.options.delimiter = delimiterOf("import", "--delimiter", c.delimiter);
  if (!c.hierarchyDelimiter.empty())
    c.options.hierarchyDelimiter =
        delimiterOf("import", "--hierarchy-delimiter", c.hierarchyDelimiter);
  for (const std::string& h : c.hierarchies) c.options.hierarchies.push_back(splitPair(h));
  std::string values;
  for (const std::string& s : c.sensitive) {
    auto [column, value] = splitPair(s);
    if (!c.options.sensitiveColumn.empty() && column != c.options.sensitiveColumn)
      throw AlphakError("import: --sensitive names two columns, " + c.options.sensitiveColumn +
                            " and " + column +
                            "; records have one sensitive attribute: give several values of one "
                            "column\n",
                        kUsage);
    c.options.sensitiveColumn = column;
    c.options.sensitiveValues.push_back(value);
    values += (values.empty() ? "" : ", ") + value;
  }
  ImportResult r = import_run(c.options, c.dir);
  for (const std::string& name : r.removedLeftovers)
    fprintf(stderr, "alphak: removed %s, a temporary file that a killed alphak command left in %s.\n",
            name.c_str(), c.dir.c_str());
  printf("%s: %s, %s, %d sensitive (%s = %s)\n", c.dir.c_str(),
         counted(r.noOfRecord, "record").c_str(),
         counted(static_cast<long long>(c.options.hierarchies.size()), "quasi-identifier").c_str(),
         r.noOfSensitive, c.options.sensitiveColumn.c_str(), values.c_str());
  for (const auto& file : r.files) printf("  wrote %s\n", file.first.c_str());
  for (const std::string& name : r.removedTables)
    printf("  removed %s, written by a run on the earlier import's files\n", name.c_str());
  fflush(stdout);
  fputs(import_repeatedLabelsLine(r.repeatedLabels).c_str(), stderr);
  return kOk;
}

struct HierarchyCli {
  ImportOptions options;
  std::vector<std::string> specs;
  std::string delimiter = ";";
  std::string hierarchyDelimiter;
  std::string dir = ".";
};

void addHierarchy(CLI::App& app, HierarchyCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "hierarchy",
      "Write the hierarchies that import would build from the data, one hierarchy_COLUMN.csv "
      "each, for review and hand edits: importing with the files gives the same working "
      "directory as importing with the builders");
  cmd->add_option("--data", c.options.dataFile, "The table: a header row, then one row per record")
      ->required();
  cmd->add_option("SPEC", c.specs,
                  "COLUMN=BUILDER: intervals:W1,W2,...[@START], mask:N1,N2,..., "
                  "dates:month,year,decade or top (see import --help)")
      ->required()
      ->check(needsPair);
  cmd->add_option("--missing", c.options.missing,
                  "TEXT: cells holding it are missing values, taken straight to * (repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--delimiter", c.delimiter,
                  "Field separator of the data file (one character, or \\t)")
      ->capture_default_str();
  cmd->add_option("--hierarchy-delimiter", c.hierarchyDelimiter,
                  "Field separator of the written files (default: the data's)");
  cmd->add_option("--output-dir", c.dir, "Where to write the files (created when missing)")
      ->capture_default_str();
  cmd->add_flag("--force", c.options.force, "Write over hierarchy files already there");
}

int runHierarchy(HierarchyCli& c) {
  c.options.delimiter = delimiterOf("hierarchy", "--delimiter", c.delimiter);
  char out = c.hierarchyDelimiter.empty()
                 ? c.options.delimiter
                 : delimiterOf("hierarchy", "--hierarchy-delimiter", c.hierarchyDelimiter);
  for (const std::string& spec : c.specs) {
    c.options.hierarchies.push_back(splitPair(spec));
    for (size_t j = 0; j + 1 < c.options.hierarchies.size(); ++j)
      if (c.options.hierarchies[j].first == c.options.hierarchies.back().first)
        throw AlphakError("hierarchy: column " + c.options.hierarchies.back().first +
                              " is given twice\n",
                          kUsage);
  }
  for (const std::string& path : import_writeHierarchies(c.options, c.dir, out))
    printf("wrote %s\n", path.c_str());
  return kOk;
}

// Checks the anonymised table of a working directory; exit 1 on any breach.
int runCheck(const std::string& dir, bool strictAlpha, int riskSize) {
  refuseUnfinishedWrite(dir);
  CheckResult r =
      check_directory(dir, strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling, riskSize);
  fputs(check_formatReport(r).c_str(), stdout);
  return r.breaches == 0 ? kOk : kFatal;
}

struct CompareCli {
  std::string dir = ".";
  bool strictAlpha = false;
  bool report = false;
  double timeLimit = 120;
  std::string format = "table";
  bool publish = false;
  bool repair = false;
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
  cmd->add_flag("--strict-alpha", c.strictAlpha,
                "Run every driver with --strict-alpha and check its table by floor(n x alpha)");
  cmd->add_option("--format", c.format, "table (for people) or csv (for machines)")
      ->check(CLI::IsMember({"table", "csv"}))
      ->capture_default_str();
  cmd->add_flag("--repair", c.repair,
                "Run every driver with --repair: the rows show the distortion after the repair "
                "(the CSV form both the driver's and the repaired one)");
  cmd->add_flag("--publish", c.publish,
                "Then write the least distorted result that passed check into DIR (its output "
                "file and labelled table) and name its driver; when none passed, write nothing, "
                "remove the tables of an earlier run and exit 3");
  cmd->add_flag("--report", c.report,
                "After the rows, write them to compare.csv in DIR and write the report page "
                "DIR/report.html, which charts them");
}

// The date of a report page: SOURCE_DATE_EPOCH when set, so that pages can be reproduced.
std::string reportDate() { return htmlReport_date(getenv("SOURCE_DATE_EPOCH"), time(nullptr)); }

// Returns the exit status of a written page: 3 when its table fails check.
int reportStatus(const ReportData& d, const std::string& target) {
  if (!d.hasTable || d.check.breaches == 0) return kOk;
  fprintf(stderr,
          "alphak: %s fails check (%lld breach%s): the page %s says so at its top; the table "
          "must not be published.\n",
          d.tableName.c_str(), d.check.breaches, d.check.breaches == 1 ? "" : "es",
          target.c_str());
  return kNotAnonymous;
}

int runCompare(const CompareCli& c) {
  std::vector<std::string> names;
  for (const Driver& d : kDrivers) names.push_back(d.name);
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) throw AlphakError("compare: cannot find the tool's own executable\n");
  const AlphaRule rule = c.strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling;
  // Only a compare that writes in the directory takes its lock; what --report would replace is
  // checked before any driver runs.
  if (c.report)
    for (const std::string& file : {htmlReport_compareFile(c.dir), htmlReport_defaultTarget(c.dir)}) {
      const std::string notOurs = output_notOurs(
          output_fileRecordName(file), file, std::filesystem::path(file).filename().string());
      if (!notOurs.empty())
        throw AlphakError("compare: " + notOurs +
                          "; --report replaces only the files alphak wrote: remove it\n");
    }
  if (c.publish || c.report) {
    const Config raw = check_readConfig(c.dir);
    lockWorkingDirectory(c.dir,
                         {raw.outputFile, labelledTableName(raw.outputFile),
                          runRecord_name(raw.outputFile), htmlReport_compareFile(c.dir),
                          htmlReport_defaultTarget(c.dir)},
                         outputNameIn(c.dir));
  }
  Publication pub;
  std::vector<CompareRow> rows =
      compare_run(c.dir, names, c.timeLimit, exe, rule, c.publish ? &pub : nullptr, c.repair);
  fputs((c.format == "csv" ? compare_formatCsv(rows) : compare_formatTable(rows)).c_str(), stdout);
  fflush(stdout);
  // Once, under the rows (beside them for machines, so that the rows stay a table).
  const std::string above =
      compare_formatAboveAlpha(rows, check_readConfig(c.dir).alpha.text, rule);
  fputs(above.c_str(), c.format == "csv" ? stderr : stdout);
  fflush(c.format == "csv" ? stderr : stdout);
  int status = kOk;
  if (c.publish) {
    // The CSV rows stay a table for machines; the verdict goes beside them.
    FILE* verdict = c.format == "csv" ? stderr : stdout;
    if (pub.driver.empty()) {
      fprintf(verdict, "Published nothing: no driver's result passed check.\n");
      fflush(verdict);
      if (!pub.removed.empty())
        fprintf(stderr, "alphak: removed %s of an earlier run.\n", joinNames(pub.removed).c_str());
      status = kNotAnonymous;
    } else {
      fprintf(verdict, "Published the result of %s (distortion %.4f): %s\n", pub.driver.c_str(),
              pub.distortion, joinNames(pub.written).c_str());
      fflush(verdict);
      if (!pub.removed.empty())
        fprintf(stderr, "alphak: removed %s of an earlier run: this result has no labelled table.\n",
                joinNames(pub.removed).c_str());
    }
  }
  if (!c.report) return status;
  // After --publish, so that the page shows the table it published.
  const std::string date = reportDate();
  const std::string csv = htmlReport_compareFile(c.dir);
  const Config config = check_readConfig(c.dir);
  std::vector<std::string> taken = workingInputFiles(config, c.dir);
  taken.push_back(config.outputFile);
  taken.push_back(labelledTableName(config.outputFile));
  taken.push_back(runRecord_name(config.outputFile));
  for (const std::string& file : taken)
    if (sameFile(csv, file))
      throw AlphakError(formatMessage("%s: compare --report would write over %s\n", csv.c_str(),
                                      file.c_str()));
  const std::string rowsText = compare_formatCsv(rows);
  writeTables({{csv, rowsText},
               {output_fileRecordName(csv),
                output_recordOf("compare", {{std::filesystem::path(csv).filename().string(), rowsText}})}});
  const std::string target = htmlReport_defaultTarget(c.dir);
  ReportData d = htmlReport_write(c.dir, target, rule, date);
  fprintf(stderr, "alphak: wrote %s and %s\n", csv.c_str(), target.c_str());
  return std::max(status, reportStatus(d, target));
}

// Checks a whole number in min .. max for an option.
CLI::Validator wholeNumber(unsigned long long min, unsigned long long max) {
  return CLI::Validator(
      [=](std::string& s) {
        char* end = nullptr;
        errno = 0;
        unsigned long long v = strtoull(s.c_str(), &end, 10);
        bool ok = !s.empty() && s[0] >= '0' && s[0] <= '9' && *end == '\0' && errno == 0 &&
                  v >= min && v <= max;
        return ok ? std::string()
                  : formatMessage("expected a whole number from %llu to %llu, not %s",
                                  min, max, quoteCut(s).c_str());
      },
      "");
}

// Adds --risk-size N: the group size below which --stats, check and report count records at risk.
CLI::Option* addRiskSize(CLI::App* app, int& size) {
  return app
      ->add_option("--risk-size", size,
                   "Count the records in groups of fewer than N records as at risk of "
                   "re-identification (default 10)")
      ->type_name("N")
      ->check(wholeNumber(1, 1 << 30));
}

struct ReportCli {
  std::string dir = ".";
  std::string output;  // default: report.html in dir
  bool strictAlpha = false;
  int riskSize = kDefaultRiskSize;
};

void addReport(CLI::App& app, ReportCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "report",
      "Write one self-contained HTML page about the anonymised table of a working directory: "
      "the parameters, the figures of --stats and check, charts of group sizes, sensitive "
      "shares and the detail kept per quasi-identifier, the drivers compared (from compare.csv), "
      "and the input files with their SHA-256 digests. Trusts nothing of the run that wrote "
      "the table; exit 3 when the table fails check (the page says so at its top). The page "
      "is dated by SOURCE_DATE_EPOCH when it is set, so that the same files give the same page");
  cmd->add_option("DIR", c.dir, "The working directory (default: the current one)");
  cmd->add_option("-o,--output", c.output, "The page to write (default: report.html in DIR)");
  cmd->add_flag("--strict-alpha", c.strictAlpha,
                "Judge groups by floor(n x alpha) sensitive records instead of ceiling");
  addRiskSize(cmd, c.riskSize);
}

int runReport(const ReportCli& c) {
  const std::string target = c.output.empty() ? htmlReport_defaultTarget(c.dir) : c.output;
  const std::string targetDir = std::filesystem::path(target).parent_path().string();
  // Before the lock's clean-up, which removes the temporaries an unfinished write is known by.
  refuseUnfinishedWrite(c.dir);
  lockWorkingDirectory(targetDir.empty() ? "." : targetDir, {target});
  ReportData d = htmlReport_write(c.dir, target,
                                  c.strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling,
                                  reportDate(), c.riskSize);
  printf("Wrote %s\n", target.c_str());
  fflush(stdout);
  return reportStatus(d, target);
}

// Whether two descriptors are open on the same file (a redirection of both to one file).
bool sameFile(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Prints a fatal message. The main run's messages go to standard output, and also to standard
// error when standard output is not a terminal, so that a redirected run still shows why it
// stopped; the subcommands' go to standard error. A missing conf.txt adds a hint on what to do.
void printFatal(const std::string& message, bool mainRun) {
  if (mainRun) {
    fputs(message.c_str(), stdout);
    fflush(stdout);
    if (isatty(STDOUT_FILENO) != 1 && !sameFile(STDOUT_FILENO, STDERR_FILENO))
      fputs(message.c_str(), stderr);
  } else {
    fputs(message.c_str(), stderr);
  }
  const std::string missingConf = "conf.txt does not exist!\n";
  if (message.rfind("File ", 0) == 0 && message.size() >= missingConf.size() &&
      message.compare(message.size() - missingConf.size(), missingConf.size(), missingConf) == 0)
    fputs("alphak: run in a working directory (one that holds conf.txt), give -C DIR, or make "
          "one with alphak import (see alphak import --help).\n",
          stderr);
  fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  useHeapWell();
  CLI::App app{
      "alphak: anonymises the table described by conf.txt in the working directory so that it "
      "satisfies (alpha, k)-anonymity, and reports the distortion and processor time.\n\n"
      "Reads conf.txt and the record, domain-size and hierarchy files it names; writes its "
      "report to standard output and to debug.txt; with --write-output also the anonymised "
      "table to the output file named in conf.txt.\n\n"
      "Exit status: 0 anonymous result, 1 input or run failure, 2 usage error, 3 result that "
      "is not (alpha, k)-anonymous.",
      "alphak"};
  Options opt;
  std::string workDir;
  app.add_option("-C", workDir,
                 "Run in DIR, as if started there; may come before a subcommand "
                 "(alphak -C DIR check)")
      ->type_name("DIR");
  // The options of the run itself; before a subcommand they are a usage error.
  std::vector<CLI::Option*> runOptions;
  runOptions.push_back(
      app.add_option("--algorithm", opt.algorithm, "The driver to run (see Algorithms)")
          ->check([](const std::string& name) {
            return findDriver(name) ? std::string()
                                    : "unknown algorithm " + quoteCut(name) +
                                          "; the algorithms are: " + driverNames();
          }));
  runOptions.push_back(app.add_flag(
      "--write-output", opt.writeOutput,
      "Also write the anonymised table (V:L cells) to the configuration's output file"));
  runOptions.push_back(
      app.add_flag("--stats", opt.stats,
                   "After the report, print the utility figures of the published groups "
                   "(standard output only)"));
  runOptions.push_back(app.add_flag(
      "--strict-alpha", opt.strictAlpha,
      "Publish only groups whose sensitive share is at most alpha: a group of n may hold "
      "floor(n x alpha) sensitive records instead of ceiling(n x alpha) (at alpha 0.5 a "
      "group of 5 may hold 2, not 3). The drivers run as always; a result that breaks "
      "the stricter bound is not published (exit 3)"));
  runOptions.push_back(app.add_flag(
      "--quiet", opt.quiet,
      "Leave the drivers' progress lines (iterations, merges, class dumps) off standard output; "
      "the result lines, --stats and every message stay, and debug.txt is written as always"));
  runOptions.push_back(
      app.add_option("--threads", opt.threads,
                     "Worker threads for the parallel loops (default: every core the process may "
                     "use); the result is the same for any number")
          ->check(wholeNumber(1, 4096)));
  runOptions.push_back(
      app.add_option("--seed", opt.seed,
                     "Seed the random driver's generator with N (srand); without it the "
                     "generator is never seeded and every run picks the same sequence")
          ->type_name("N")
          ->check(wholeNumber(0, 4294967295ULL)));
  runOptions.push_back(addRiskSize(&app, opt.riskSize));
  runOptions.push_back(app.add_flag(
      "--repair", opt.repair,
      "Make the result publishable: after the driver's report, merge the published groups that "
      "break (alpha, k) with the groups that cost the least distortion, only ever raising "
      "cells, and report what that cost"));
  app.set_version_flag("--version", "alphak " ALPHAK_VERSION);
  app.require_subcommand(0, 1);
  ImportCli importCli;
  addImport(app, importCli);
  HierarchyCli hierarchyCli;
  addHierarchy(app, hierarchyCli);
  std::string checkDir = ".";
  bool checkStrict = false;
  CLI::App* checkCmd = app.add_subcommand(
      "check",
      "Verify the anonymised table of a working directory without trusting the run that wrote "
      "it: reads DIR/conf.txt and the record, domain-size and hierarchy files it names, then "
      "checks the output file named on its line 7 (every cell against its record's value, every "
      "group against k and alpha) and, when labels.csv is there, the labelled table beside it; "
      "exit 1 on any breach");
  checkCmd->add_option("DIR", checkDir, "The working directory (default: the current one)");
  checkCmd->add_flag("--strict-alpha", checkStrict,
                     "Judge groups by floor(n x alpha) sensitive records instead of ceiling");
  int checkRiskSize = kDefaultRiskSize;
  addRiskSize(checkCmd, checkRiskSize);
  CompareCli compareCli;
  addCompare(app, compareCli);
  ReportCli reportCli;
  addReport(app, reportCli);
  // Set after the subcommands, which would otherwise inherit it.
  app.footer(driverHelp());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return finishStdout(code == 0 ? kOk : kUsage);
  }

  const bool mainRun = app.get_subcommands().empty();
  if (!mainRun)
    for (const CLI::Option* o : runOptions)
      if (o->count() > 0) {
        fprintf(stderr,
                "alphak: %s is an option of the run, not of %s; give it without a "
                "subcommand\nRun with --help for more information.\n",
                o->get_name().c_str(), app.get_subcommands()[0]->get_name().c_str());
        return kUsage;
      }
  if (opt.threads > 0) threads_set(opt.threads);
  // For the tool's tests: the threads the loops ran on, and chunks small enough to split the
  // distance loops of a small table, whose other drivers then take threads too.
  if (const char* tally = getenv("ALPHAK_THREADS_TALLY"); tally && *tally) threads_tallyStart(tally);
  if (const char* grain = getenv("ALPHAK_GRAIN"); grain && atoll(grain) > 0) {
    kDist_grain = static_cast<size_t>(atoll(grain));
    threads_smallRecords = 0;
  }
  sink_setQuiet(opt.quiet);
  interrupt_install();
  int status = kOk;
  try {
    if (!workDir.empty() && chdir(workDir.c_str()) != 0)
      throw AlphakError(formatMessage("alphak: -C %s: cannot run there: %s\n", workDir.c_str(),
                                      strerror(errno)));
    if (app.got_subcommand("import")) status = runImport(importCli);
    else if (app.got_subcommand("hierarchy")) status = runHierarchy(hierarchyCli);
    else if (app.got_subcommand("check")) status = runCheck(checkDir, checkStrict, checkRiskSize);
    else if (app.got_subcommand("compare")) status = runCompare(compareCli);
    else if (app.got_subcommand("report")) status = runReport(reportCli);
    else {
      struct Run {
        const Options& opt;
        const Driver& driver;
      } run{opt, *findDriver(opt.algorithm)};
      status = threads_run(
          [](void* r) {
            Run& run = *static_cast<Run*>(r);
            return runTool(run.opt, run.driver);
          },
          &run);
    }
  } catch (const AlphakError& e) {
    report_closeOpenLog();
    printFatal(e.what(), mainRun);
    if (!e.note.empty()) {
      fputs(e.note.c_str(), stderr);
      fflush(stderr);
    }
    removeUnpublishedTables();
    status = e.exitStatus;
  } catch (const std::bad_alloc&) {
    report_closeOpenLog();
    printFatal("alphak: out of memory.\n", mainRun);
    removeUnpublishedTables();
    status = kFatal;
  }
  status = finishStdout(status);
  g_lock.reset();
  return status;
}
