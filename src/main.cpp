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
#include "drivers.h"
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
#include "commands.h"

namespace {

std::string driverHelp() {
  std::string s = "Algorithms:\n";
  for (const Driver& d : drivers_all())
    s += "  " + std::string(d.name) + ": " + d.description + "\n";
  return s;
}

std::string driverNames() {
  std::string s;
  for (const Driver& d : drivers_all()) s += (s.empty() ? "" : ", ") + std::string(d.name);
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
  for (const WorkingInput& in : workingInputs(config, ".")) {
    std::error_code ec;
    if (in.fromImport && (!withLabels || !std::filesystem::is_regular_file(in.path, ec))) continue;
    r.inputs.push_back(runRecord_fileAt(in.path, in.path, in.role));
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
  std::vector<std::pair<std::string, std::string>> logNeighbours;
  for (const WorkingInput& in : workingInputs(config, "."))
    logNeighbours.push_back({in.path, in.what});
  logNeighbours.push_back({config.outputFile, "output file"});
  logNeighbours.push_back({labelledName, "labelled table"});
  report_checkLog(logNeighbours);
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
            return drivers_find(name) ? std::string()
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
  std::vector<std::string> drivers;
  for (const Driver& d : drivers_all()) drivers.push_back(d.name);
  std::shared_ptr<Subcommands> subcommands = commands_add(app, drivers);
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
    if (!mainRun) status = commands_run(app, *subcommands);
    else {
      struct Run {
        const Options& opt;
        const Driver& driver;
      } run{opt, *drivers_find(opt.algorithm)};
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
