/*
 * Sends a run's printed text to one process-wide stream, looked up at each call, so a redirection
 * or a quiet switch applies from the next line on. The stored streams are borrowed: nothing here
 * opens or closes them. The functions that also write a log use the one passed to them, not the
 * one sink_setLog stored.
 */
#include "sink.h"

#include <cstdarg>

#include "textOut.h"

FILE* g_debugFilePtr = nullptr;

static FILE* s_out = nullptr;
static bool s_quiet = false;

FILE* sink_out() { return s_out ? s_out : stdout; }
void sink_setOut(FILE* out) { s_out = out; }

static FILE* s_log = nullptr;
void sink_setLog(FILE* log) { s_log = log; }
FILE* sink_log() { return s_log; }

SinkCheckpoint g_sinkCheckpoint = nullptr;
void sink_setCheckpoint(SinkCheckpoint hook) { g_sinkCheckpoint = hook; }

void sink_setQuiet(bool quiet) { s_quiet = quiet; }
bool sink_quiet() { return s_quiet; }

void sink_progress(std::string_view text) {
  if (!s_quiet) text_write(sink_out(), text);
}

void progressf(const char* fmt, ...) {
  if (s_quiet) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(sink_out(), fmt, ap);
  va_end(ap);
}

void sink_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vfprintf(sink_out(), fmt, ap);
  va_end(ap);
}

void logThenStdout(FILE* log, const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  // The first vfprintf uses up its argument list, so the second output needs a copy taken
  // beforehand.
  va_copy(ap2, ap);
  vfprintf(log, fmt, ap);
  if (!s_quiet) vfprintf(sink_out(), fmt, ap2);
  va_end(ap2);
  va_end(ap);
}

void stdoutThenLog(FILE* log, const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  if (!s_quiet) vfprintf(sink_out(), fmt, ap);
  vfprintf(log, fmt, ap2);
  va_end(ap2);
  va_end(ap);
}

void resultThenLog(FILE* log, const char* fmt, ...) {
  va_list ap, ap2;
  va_start(ap, fmt);
  va_copy(ap2, ap);
  vfprintf(sink_out(), fmt, ap);
  vfprintf(log, fmt, ap2);
  va_end(ap2);
  va_end(ap);
}
