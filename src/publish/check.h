// Verification of an anonymised table against its inputs, and the utility figures of a published
// result: what a user looks at before releasing a table.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "output.h"
#include "publishedGroups.h"
#include "runRecord.h"
#include "readData.h"
#include "readGen.h"

// Breaches listed by name in the report; the rest are only counted.
constexpr int kCheckShown = 10;
// Groups below this size count as records at risk, unless --risk-size names another.
constexpr int kDefaultRiskSize = 10;

// Utility figures of a result, on its published groups.
struct PublishedStats {
  long long records = 0;         // records in the groups
  long long groups = 0;
  long long smallestGroup = 0;   // 0 when there is no group
  double cAvg = 0;               // (records / groups) / k; 0 when there is no group
  long long discernibility = 0;  // sum of squared group sizes
  long long suppressed = 0;      // records with every quasi-identifier at its top level
  double distortion = 0;         // as the run report gives it
  long long shareSensitive = 0;  // the largest sensitive share of a group, as a fraction
  long long shareRecords = 0;
  AlphaRule rule = AlphaRule::kCeiling;  // the bound the groups are judged by
  long long breachingGroups = 0;  // groups with fewer than k records or above the bound
  long long breachingRecords = 0;
  Alpha alpha;                    // the alpha the groups were judged by
  PublishedVerdict verdict;       // the verdict on the groups
  // Re-identification risk: under the prosecutor model the highest is 1 / the smallest group,
  // the average groups / records; and the records in groups of fewer than riskSize records.
  int riskSize = kDefaultRiskSize;
  long long recordsAtRisk = 0;
};

// Returns the figures of released groups (published_release). Requires: groups in order of their
// first record (the distortion is summed in that order).
PublishedStats check_figures(const std::vector<PublishedGroup>& groups, const Config& config,
                             AlphaRule rule, int riskSize = kDefaultRiskSize);

// The result of checking a V:L table line by line and group by group.
struct CheckResult {
  std::string tableName;         // the anonymised table that was checked
  int k = 0;
  std::string alphaText;         // alpha as written in conf.txt
  AlphaRule rule = AlphaRule::kCeiling;  // the bound the groups were judged by
  long long records = 0;         // records in the table
  // The groups as the table publishes them (cells as written, sensitive records counted from
  // the record file), in order of their first line, and their figures: `coded` by identical V:L
  // cells, `published` as released (with labels, cells whose labels are equal count as one).
  std::vector<PublishedGroup> coded;
  std::vector<PublishedGroup> published;
  bool labelled = false;         // the groups were released under labels.csv
  PublishedStats stats;
  long long breaches = 0;
  std::vector<std::string> firstBreaches;  // the first kCheckShown, each "<table>: ..."
  // Lines about the run record beside the table: a table that is not the one it records.
  std::vector<std::string> notes;
  bool hasRecord = false;  // the run record was there and `record` holds it
  RunRecord record;
};

// Checks the text of an anonymised table against the inputs without trusting the run that wrote
// it: one line per record; every cell V:L is the record's own value raised L levels through the
// hierarchy; the last field is the record's sensitive code; every group of identical
// quasi-identifier cells has at least k records and at most bound(n) sensitive ones under
// `rule`, counted from the record file. With `labels`, the groups are those of the released rows
// (cells whose labels are equal count as one), named by their labels. Requires: inputs that
// passed checkInputs.
CheckResult check_table(const Config& config, const DataSet& data,
                        const GeneralizedAllTable& table, const std::string& tableName,
                        const std::string& tableText, AlphaRule rule = AlphaRule::kCeiling,
                        const ReleaseLabels& labels = ReleaseLabels(),
                        int riskSize = kDefaultRiskSize);

// The inputs of a working directory, with the configuration's paths made relative to the
// current directory.
struct WorkingInputs {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
};

// Reads "conf.txt" in `dir`, with its paths made relative to the current directory (relative
// paths are taken from `dir`). Throws AlphakError when it is missing or faulty.
Config check_readConfig(const std::string& dir);

// Reads "conf.txt" in `dir` and the files it names (relative paths are taken from `dir`) and
// checks them as a run would. Throws AlphakError on the first fault.
WorkingInputs check_readInputs(const std::string& dir);

// Checks the labelled table text `csvText` against the V:L table text and the labels: a header of
// the column names, one row per record, each quasi-identifier's label the label of the V:L
// cell, the sensitive column equal to `sensitive`. Adds each mismatch to `result` as a breach.
void check_labelled(const DataSet& data, const std::string& tableText, const Labels& labels,
                    const std::vector<std::string>& sensitive, const std::string& csvName,
                    const std::string& csvText, CheckResult& result);

// A working directory as check reads it: the inputs, the check of the anonymised table and the
// labels of a directory made by import.
struct CheckedDirectory {
  WorkingInputs inputs;
  bool hasTable = false;  // the anonymised table was there and `result` is its check
  CheckResult result;
  bool hasLabels = false;  // labels.csv was read
  Labels labels;
};

// Reads the inputs of `dir`, then checks its anonymised table and, when the labelled table is
// there, that table too. For the report page (`forReport`), labels.csv is read whenever it is
// there and a missing table is no error; otherwise labels.csv is read only to check the labelled
// table. Throws AlphakError on faulty inputs or, unless `forReport`, when the table does not exist.
CheckedDirectory check_readDirectory(const std::string& dir, AlphaRule rule, bool forReport,
                                     int riskSize = kDefaultRiskSize);

// Returns the check of check_readDirectory.
CheckResult check_directory(const std::string& dir, AlphaRule rule = AlphaRule::kCeiling,
                            int riskSize = kDefaultRiskSize);

// Returns the report: the summary figures, then the first breaches and the verdict.
std::string check_formatReport(const CheckResult& result);

// Returns the figures of the released groups of the final class.
PublishedStats check_stats(const EquivalenceClass& finalEqClass, const Config& config,
                           const GeneralizedAllTable& table, AlphaRule rule = AlphaRule::kCeiling,
                           const ReleaseLabels& labels = ReleaseLabels(),
                           int riskSize = kDefaultRiskSize);
// Returns the three lines of re-identification risk, each after `indent`.
std::string check_formatRisk(const PublishedStats& stats, const char* indent);
// Returns the figures as the lines that --stats prints.
std::string check_formatStats(const PublishedStats& stats);
