// The engine behind the Python package: a table coded from DataFrame columns into exactly the
// inputs that `alphak import` writes and the tool reads, one driver run on them with the tool's
// report, repair and published check, and the check of a labelled table against its original.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "config.h"
#include "equivalence.h"
#include "import.h"
#include "output.h"
#include "publishedGroups.h"
#include "readData.h"
#include "readGen.h"
#include "repair.h"
#include "report.h"

// A column coded by value: per row the number of its distinct value (-1 empty), and the values.
struct CodedColumn {
  std::vector<int> ids;
  std::vector<std::string> values;
  std::vector<long long> firstRow;
  long long firstEmpty = -1;
};

// What a table to anonymise is made of, as the caller gives it.
struct EngineRequest {
  std::string dataName = "data";  // names the table in messages
  std::vector<std::string> columns;          // the quasi-identifiers, in attribute order
  std::vector<std::string> hierarchyNames;   // per quasi-identifier, its hierarchy's name
  std::vector<ImportHierarchy> hierarchies;  // per quasi-identifier
  std::vector<CodedColumn> qi;               // per quasi-identifier, its column
  std::string sensitiveColumn;
  CodedColumn sensitive;                     // empty cells coded as the value ""
  std::vector<std::string> marked;           // the values that make a record sensitive
  std::vector<std::string> missing;          // cell texts that mark a missing value
  int k = 0;
  std::string alpha;  // the token as conf.txt would hold it
};

// The inputs of a run, exactly as the tool would read them from the directory import writes.
struct EngineInput {
  EngineRequest request;
  ImportOptions options;
  std::vector<std::string> otherValues;  // sensitive values that do not mark, by first appearance
  std::vector<char> markedId;            // per distinct sensitive value: 1 when it marks
  int noOfSensitive = 0;
  Config config;
  DataSet data;
  GeneralizedAllTable table;
  // The files of the working directory other than the record file and sensitive.csv.
  std::vector<std::pair<std::string, std::string>> files;
  Labels labels;           // labels.csv as the tool reads it
  ReleaseLabels release;   // the released table's cells, told apart by label
  std::vector<std::string> repeatedLabels;  // labels at two levels of one chain (import warns)
};

// Codes the table and checks it as import and a run do. Throws AlphakError with the tool's
// message (the table named by request.dataName, rows counted from 0) on any input fault.
std::shared_ptr<const EngineInput> engine_prepare(EngineRequest request);

// The names of the drivers, in the tool's order.
std::vector<std::string> engine_drivers();

struct EngineOptions {
  std::string algorithm = "top-down";
  bool repair = false;
  bool strictAlpha = false;
  long long seed = -1;  // -1: the tool's unseeded sequence
  int threads = 0;      // 0: every core
  bool quiet = true;    // the drivers' progress lines left out of the caught output (--quiet)
};

// One finished run.
struct EngineRun {
  std::shared_ptr<const EngineInput> input;
  EngineOptions options;
  AlphaRule rule = AlphaRule::kCeiling;
  EquivalenceClass finalEqClass;  // after the repair, when there was one
  double distortion = 0;          // the driver's, as its report gives it
  double senDistortion = 0;
  bool repaired = false;
  RepairResult repair;
  PublishedStats stats;           // --stats of the published result
  PublishedVerdict check;         // the published check that decides exit 0 or 3
  std::vector<PublishedGroup> breaching;  // the released groups that break the bound
  std::vector<std::string> notes;  // what the tool says on standard error besides failures
  std::string log;       // what the tool prints to standard output (with --quiet when quiet)
  std::string debugLog;  // what it writes to debug.txt
  double userSeconds = 0, systemSeconds = 0;  // processor time of the process during the run
};

// Thrown out of a run that the checkpoint hook stopped.
struct EngineInterrupted {};

// Runs one driver on the input as the tool does (report, repair, statistics, published check),
// with its standard output and debug log caught in memory and the checkpoint hook installed for
// the run. Runs are serialized. Throws AlphakError on a run failure, EngineInterrupted when the
// hook stopped it.
std::unique_ptr<EngineRun> engine_run(std::shared_ptr<const EngineInput> input,
                                      const EngineOptions& options, void (*checkpoint)());

// Returns, per record, the final tuple that holds it. Throws AlphakError unless each record is
// held exactly once.
std::vector<int> engine_holders(const EngineRun& run);

// Returns the files of the working directory of the run: import's files and its record, the V:L
// table, the labelled table, the run record and debug.txt, as `alphak import` and `alphak --write-output`
// write them. Requires: a run whose result passed its published check.
std::vector<std::pair<std::string, std::string>> engine_directoryFiles(const EngineRun& run);

// Checks a labelled table against the input: `cells` per quasi-identifier and record the label
// published, `sensitive` the published sensitive value per record. Each label is read as the
// record's value at the lowest level whose label it is; a label that is no level's of the
// record's value, a sensitive value that differs from the original and a row count that differs
// are breaches of their own. Then the table is checked as `alphak check` checks a V:L table.
CheckResult engine_checkLabelled(const EngineInput& input, const std::vector<CodedColumn>& cells,
                                 const CodedColumn& sensitive, AlphaRule rule);
