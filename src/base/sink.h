// The output sink of a run: where its standard-output text goes, the handle of its debug log,
// and the quiet switch that keeps progress lines off standard output. The model and the drivers
// print only through it, so that a caller (the tool, a test, the Python package) decides where
// their lines land.
#pragma once

#include <cstdio>
#include <string_view>

// Process-wide handle of "debug.txt"; set by the drivers that the merge steps print through.
extern FILE* g_debugFilePtr;

// Returns the stream that takes what a run prints to standard output (stdout unless redirected).
FILE* sink_out();
// Sends what a run prints to standard output to `out` instead (nullptr: back to stdout).
void sink_setOut(FILE* out);

// Sends the run's debug log to the open stream `log` instead of the file "debug.txt" (nullptr:
// back to the file). The stream is the caller's: opening the log starts nothing new on it and
// closing the log only flushes it, so that a driver's log and the repair's lines after it follow
// one another.
void sink_setLog(FILE* log);
// Returns the stream set by sink_setLog, or nullptr.
FILE* sink_log();

// The hook that a run calls at the head of each of its steps (a tuple specialized, an iteration,
// a merge, a set of attributes searched), on whatever thread takes the step: a caller stops the
// run there by throwing from it. No hook by default.
using SinkCheckpoint = void (*)();
void sink_setCheckpoint(SinkCheckpoint hook);
extern SinkCheckpoint g_sinkCheckpoint;
inline void sink_checkpoint() {
  if (g_sinkCheckpoint) g_sinkCheckpoint();
}

// Turns the drivers' progress lines on standard output off (--quiet) or on; the log gets them
// either way, and the report's result lines, the messages and the statistics are not affected.
void sink_setQuiet(bool quiet);
// Returns whether progress lines are kept off standard output.
bool sink_quiet();

// Writes progress text to the sink's standard output, unless quiet.
void sink_progress(std::string_view text);
// Writes one formatted progress line to standard output, unless quiet.
void progressf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes one formatted line to the sink's standard output, quiet or not (diagnostic dumps).
void sink_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The two below are for progress lines: their standard output part is left out when quiet.
// Writes one formatted line to the log, then to standard output.
void logThenStdout(FILE* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes one formatted line to standard output, then to the log.
void stdoutThenLog(FILE* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes one result line to standard output, then to the log, with or without --quiet.
void resultThenLog(FILE* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
