// Verification of an anonymised table against its inputs, and the utility figures of a published
// result: what a user looks at before releasing a table.
#pragma once

#include <string>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "output.h"
#include "readData.h"
#include "readGen.h"

// Breaches listed by name in the report; the rest are only counted.
constexpr int kCheckShown = 10;

// The result of checking a V:L table line by line and group by group.
struct CheckResult {
  std::string tableName;         // the anonymised table that was checked
  int k = 0;
  std::string alphaText;         // alpha as written in conf.txt
  AlphaRule rule = AlphaRule::kCeiling;  // the bound the groups were judged by
  long long records = 0;         // records in the table
  long long groups = 0;          // groups of identical quasi-identifier cells
  long long smallestGroup = 0;   // 0 when there is no group
  long long shareSensitive = 0;  // the largest sensitive share of a group, as a fraction
  long long shareRecords = 0;
  long long breaches = 0;
  std::vector<std::string> firstBreaches;  // the first kCheckShown, each "<table>: ..."
};

// Checks the text of an anonymised table against the inputs without trusting the run that wrote
// it: one line per record; every cell V:L is the record's own value raised L levels through the
// hierarchy; the last field is the record's sensitive code; every group of identical
// quasi-identifier cells has at least k records and at most bound(n) sensitive ones under
// `rule`, counted from the record file. Requires: inputs that passed checkInputs.
CheckResult check_table(const Config& config, const DataSet& data,
                        const GeneralizedAllTable& table, const std::string& tableName,
                        const std::string& tableText, AlphaRule rule = AlphaRule::kCeiling);

// The inputs of a working directory, with the configuration's paths made relative to the
// current directory.
struct WorkingInputs {
  Config config;
  DataSet data;
  GeneralizedAllTable table;
};

// Reads "conf.txt" in `dir` and the files it names (relative paths are taken from `dir`) and
// checks them as a run would. Throws AlphakError on the first fault.
WorkingInputs check_readInputs(const std::string& dir);

// Checks the labelled table text `csvText` against the V:L table text and the labels: a header of
// the column names, one row per record, each quasi-identifier's label the label of the V:L
// cell, the sensitive column equal to `sensitive`. Adds each mismatch to `result` as a breach.
void check_labelled(const DataSet& data, const std::string& tableText, const Labels& labels,
                    const std::vector<std::string>& sensitive, const std::string& csvName,
                    const std::string& csvText, CheckResult& result);

// Reads the inputs of `dir`, then checks its anonymised table and, when the labelled table is
// there, that table too. Throws AlphakError on faulty
// inputs or when the table does not exist.
CheckResult check_directory(const std::string& dir, AlphaRule rule = AlphaRule::kCeiling);

// Returns the report: the summary figures, then the first breaches and the verdict.
std::string check_formatReport(const CheckResult& result);

// Utility figures of a result, on its published groups (final tuples with identical
// quasi-identifier cells count as one group).
struct PublishedStats {
  long long records = 0;
  long long groups = 0;
  long long smallestGroup = 0;   // 0 when there is no group
  double cAvg = 0;               // (records / groups) / k; 0 when there is no group
  long long discernibility = 0;  // sum of squared group sizes
  long long suppressed = 0;      // records with every quasi-identifier at its top level
  double distortion = 0;         // as the run report gives it
  AlphaRule rule = AlphaRule::kCeiling;  // the bound the groups are judged by
  long long breachingGroups = 0;  // groups with fewer than k records or above the bound
};

// Returns the figures of the final class.
PublishedStats check_stats(const EquivalenceClass& finalEqClass, const Config& config,
                           const GeneralizedAllTable& table, AlphaRule rule = AlphaRule::kCeiling);
// Returns the figures as the lines that --stats prints.
std::string check_formatStats(const PublishedStats& stats);
