// Comparison of the drivers on one working directory: each driver runs as its own process in its
// own temporary copy of the directory, under a time limit, and its result is checked.
#pragma once

#include <string>
#include <vector>

#include "alpha.h"

// How one child process ended.
struct ChildRun {
  int status = -1;         // exit status when the child exited, else -1
  int signal = 0;          // the signal that ended it, when it did not exit
  bool timedOut = false;   // stopped at the time limit
  double userSeconds = 0;  // processor time the child spent in user mode
  double wallSeconds = 0;  // wall-clock time from its start to its end
};

// Runs `exe` with `args` in `dir`, its standard output and error written to the files `outPath`
// and `errPath`, and kills it when it runs longer than `limitSeconds` of wall-clock time.
// Throws AlphakError when the process cannot be created.
ChildRun compare_runChild(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir, double limitSeconds, const std::string& outPath,
                          const std::string& errPath);

// One driver's row of the comparison.
struct CompareRow {
  std::string driver;
  bool hasFigures = false;  // the run printed its report and statistics
  double distortion = 0;        // after the repair when the run repaired its result
  bool repaired = false;        // the run printed its distortion after repair
  double driverDistortion = 0;  // the driver's own, before any repair
  long long groups = 0;
  long long smallestGroup = 0;
  long long suppressed = 0;
  double userSeconds = 0;
  double wallSeconds = 0;
  std::string check = "-";  // "passed", "failed", or "-" when there is no table to check
  // From the check of a passing table: its groups that hold a sensitive share above alpha within
  // the ceiling bound, and the largest such share as a fraction.
  long long aboveAlphaGroups = 0;
  long long aboveShareSensitive = 0, aboveShareRecords = 0;
  std::string message;      // why the run or the check failed; empty when both passed
};

// What compare --publish did in the directory.
struct Publication {
  std::string driver;                // whose result was published; empty when none passed check
  double distortion = 0;             // of that result
  std::vector<std::string> written;  // the tables written, as paths
  std::vector<std::string> removed;  // tables of an earlier run that were removed
};

// Runs every named driver of `exe` on a copy of `dir` with --write-output and --stats (and
// --strict-alpha under the floor rule), each within `limitSeconds`, checks each written table
// under `rule`, and returns one row per driver in the given order. The inputs are read and
// checked once first. With `publish`, the tables of the least
// distorted result that passed check (the first in driver order on a tie) are then written into
// `dir`; when none passed, the tables of an earlier run there are removed, never one that is
// also an input. Throws AlphakError on faulty inputs, when the copies cannot be made, or when
// the tables to publish would write over an input.
std::vector<CompareRow> compare_run(const std::string& dir, const std::vector<std::string>& drivers,
                                    double limitSeconds, const std::string& exe,
                                    AlphaRule rule = AlphaRule::kCeiling,
                                    Publication* publish = nullptr, bool repair = false);

// Returns the rows as an aligned table for people.
std::string compare_formatTable(const std::vector<CompareRow>& rows);
// Returns the rows as CSV with a header row, for machines.
std::string compare_formatCsv(const std::vector<CompareRow>& rows);
// Returns the line under the rows that names, per driver whose table passed check, its groups
// with a sensitive share above alpha that the ceiling bound allows; "" when there are none or the
// bound is the floor.
std::string compare_formatAboveAlpha(const std::vector<CompareRow>& rows, const std::string& alpha,
                                     AlphaRule rule);

// One row of compare.csv as the report page reads it back.
struct CompareCsvRow {
  std::string driver;
  bool hasDistortion = false;  // the run printed its figures
  double distortion = 0;       // the driver's own distortion
  bool repaired = false;       // a repaired distortion is given (compare --repair)
  double repairedDistortion = 0;
  double userSeconds = 0;
  std::string check;
  std::string message;
  bool hasWall = false;  // a wall_seconds column gave the wall-clock time
  double wallSeconds = 0;
};

// Parses the CSV form of compare: a header that names at least the columns driver, distortion and
// user_seconds, then one row per driver; a column named like "repaired_distortion" (its name holds
// "repair" and "distortion") gives the distortion after repair, a column "driver_distortion",
// when there is one, the driver's own, and a column "wall_seconds" the wall-clock time. Throws AlphakError naming the file, line and column of a
// fault.
std::vector<CompareCsvRow> compare_parseCsv(const std::string& name, const std::string& text);
