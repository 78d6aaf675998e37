// The page `alphak report` writes: what a working directory publishes and what it cost, as one
// self-contained HTML file with inline SVG charts. It trusts nothing of the run that wrote the
// table: every figure is recomputed from the files, by the functions behind check and --stats.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "compare.h"

// Labels shown per level in the level chart: the most published ones.
constexpr int kReportLabels = 4;

// One file the page is tied to.
struct ReportFile {
  std::string name;  // as conf.txt or the working directory names it
  std::string role;  // what it is to the run, e.g. "record file"
  long long size = 0;
  std::string sha256;
};

// One quasi-identifier of the published table.
struct ReportAttribute {
  std::string name;                // from labels.csv, else "attribute N"
  std::vector<long long> records;  // records published at each level, from 0 to the top
  // Per level, the labels (or codes) most published there with their records, most first, at
  // most kReportLabels.
  std::vector<std::vector<std::pair<std::string, long long>>> topLabels;
  double distortion = 0;  // this attribute's part of the distortion
};

// Everything the page shows.
struct ReportData {
  std::string dir;      // the working directory's own name (its last component, also for ".")
  std::string date;     // "YYYY-MM-DD HH:MM:SS UTC"
  std::string version;  // of the tool
  int k = 0;
  Alpha alpha;
  AlphaRule rule = AlphaRule::kCeiling;
  long long records = 0;           // in the record file
  long long sensitiveRecords = 0;  // records whose sensitive code is 1
  std::vector<std::string> quasiIdentifiers;  // names, in attribute order
  bool hasLabels = false;           // labels.csv was there
  bool hasSensitiveColumn = false;  // import recorded the sensitive column and value
  std::string sensitiveColumn, sensitiveValue;
  bool hasTable = false;  // the anonymised table is there; without it only compare.csv is shown
  std::string tableName;  // the anonymised table, as conf.txt names it
  CheckResult check;      // the check of that table (and of its labelled twin)
  std::vector<ReportAttribute> attributes;
  bool hasCompare = false;  // compare.csv is there
  std::vector<CompareCsvRow> compare;
  std::vector<ReportFile> files;
};

// Returns what produced the table, from its run record: the driver and the options that change
// the result, or "unknown (no run record)".
std::string htmlReport_producedBy(const CheckResult& check);

// Returns the page's date: `sourceDateEpoch` (the SOURCE_DATE_EPOCH of the environment, for
// reproducible pages) when given, else `now`, as "YYYY-MM-DD HH:MM:SS UTC". Throws AlphakError
// when `sourceDateEpoch` is not a whole number of seconds.
std::string htmlReport_date(const char* sourceDateEpoch, std::time_t now);

// Reads `dir` as check does (conf.txt and the files it names, the anonymised table, labels.csv,
// sensitive.csv, sensitive-column.csv, compare.csv) and gathers the page's figures under `rule`.
// Throws AlphakError on faulty inputs, and when there is neither a table nor compare.csv.
ReportData htmlReport_gather(const std::string& dir, AlphaRule rule,
                             int riskSize = kDefaultRiskSize);

// Returns the banner at the top of the page: in red with the first breaches when the table
// fails check, else the verdict that it passed.
std::string htmlReport_banner(const CheckResult& check);

// Returns the page.
std::string htmlReport_page(const ReportData& data);

// Returns the page's name when none is given: report.html in `dir`.
std::string htmlReport_defaultTarget(const std::string& dir);
// Returns the name of the comparison the page charts: compare.csv in `dir`.
std::string htmlReport_compareFile(const std::string& dir);

// Gathers the figures of `dir` and writes the page to `target`, never over a file the directory
// reads or publishes (checked on the files themselves), through a temporary file renamed into
// place. Returns the figures. Throws AlphakError on any failure, before writing anything.
ReportData htmlReport_write(const std::string& dir, const std::string& target, AlphaRule rule,
                            const std::string& date, int riskSize = kDefaultRiskSize);
