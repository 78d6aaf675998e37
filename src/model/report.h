// The run report that every driver shares: resource-usage snapshots, the debug log, the
// distortion and time lines.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "readGen.h"
#include "sink.h"

// Signature shared by the five drivers. Returns the status of closing the log (0). When
// `finalOut` is given, the final class is moved into it after the report.
using DriverFn = int (*)(DataSet& data, const Config& config, const GeneralizedAllTable& table,
                         EquivalenceClass* finalOut);

struct ResourceSnapshot {
  int userSec = 0, userUsec = 0, sysSec = 0, sysUsec = 0;
};

// Returns the user and system time of the calling process so far.
ResourceSnapshot report_snapshot();

// Opens "debug.txt" with mode "w" (or "a", to add lines after a driver's report) and remembers it
// as the open log. Throws AlphakError when it cannot be opened.
FILE* report_openLog(bool append = false);
// Refuses, before any driver runs, a debug.txt that the run must not write: a symbolic link, a
// directory or other non-regular file, a hard link (named after the one of `files`, each a path
// and what it is, that it is the same file as), or a file that cannot be written. Throws
// AlphakError.
void report_checkLog(const std::vector<std::pair<std::string, std::string>>& files);
// Closes the open log; returns the close status (0). Throws AlphakError when closing fails.
int report_closeLog(FILE* log);
// Flushes and closes the log if one is still open (the fatal path); never throws.
void report_closeOpenLog();

// Prints the opening lines that the top-down, random and full-space drivers share
// ("Random Algorithm....", "Creating Summary...." to stdout, the summary banner to the log and
// stdout) around building the summary of the data set, and returns the summary.
Summary report_openingLines(FILE* log, const DataSet& data);
// The same lines around the summary in its flat form, members in record order (for a driver that
// never reads the order of a group's members).
RecordOrderSummary report_openingLinesInRecordOrder(FILE* log, const DataSet& data);
// The same lines around `summarize`, for a driver that keeps the summary in its own form.
void report_openingLinesAround(FILE* log, const std::function<void()>& summarize);

// Prints "Calculating the distortion...\n" (a progress line) and "Distortion: %.4f\n" (a
// result line), each to stdout then the log.
void report_printDistortion(FILE* log, const EquivalenceClass& finalEqClass, const Config& config,
                            const GeneralizedAllTable& table);
// Prints the time block: two lines to stdout, four to the log.
void report_printTimes(FILE* log, const ResourceSnapshot& start, const ResourceSnapshot& end);

// Shows one progress line on standard error, overwritten in place, when the run has lasted more
// than a second and the line cannot mix with the report: standard error is a terminal and
// standard output is not the same terminal (it is redirected, or quiet). Never on standard
// output or the log.
// Cheap enough to call every iteration: it redraws at most five times a second.
void report_progress(long long iteration, long long openTuples, long long filedRecords);
// Returns whether report_progress would draw now, for callers whose figures cost a pass to count.
bool report_progressDue();
// Clears the progress line, if one was shown.
void report_progressDone();

// Ends a driver's run: clears the progress line, takes the end snapshot, prints the distortion
// lines (with `senDistortion` also the sensitive distortion lines) and the time block, closes the
// log and moves the final class into *finalOut when given. Returns the close status.
int report_finish(FILE* log, const ResourceSnapshot& start, EquivalenceClass& finalEqClass,
                  const Config& config, const GeneralizedAllTable& table,
                  EquivalenceClass* finalOut, bool senDistortion = false);
