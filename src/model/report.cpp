/*
 * Runs the frame around an anonymisation run: it vets and opens debug.txt, writes the opening
 * lines around the summary, shows a progress line on standard error, and ends with the distortion,
 * the times and the closing of the log. The open log is shared state: report_openLog records it,
 * and either report_closeLog or, on the fatal path, report_closeOpenLog releases it. A snapshot
 * taken at the start must be kept by the caller and handed to report_finish, which subtracts it
 * from a second one. Progress state is also kept for the whole process, so its clock starts at the
 * first progress call.
 */
#include "report.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <cstdarg>
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "distortion.h"
#include "interrupt.h"
#include "generalization.h"

// The log that the frame opened and has not closed yet; the fatal path closes it.
static FILE* s_openLog = nullptr;

ResourceSnapshot report_snapshot() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  ResourceSnapshot s;
  s.userSec = static_cast<int>(u.ru_utime.tv_sec);
  s.userUsec = static_cast<int>(u.ru_utime.tv_usec);
  s.sysSec = static_cast<int>(u.ru_stime.tv_sec);
  s.sysUsec = static_cast<int>(u.ru_stime.tv_usec);
  return s;
}

namespace {

// Why debug.txt must not be written, or "" when it may: the log is never written through a
// link nor over another file's contents.
std::string logFault(const struct stat& st,
                     const std::vector<std::pair<std::string, std::string>>& files) {
  // The link test works only on a status from lstat, since stat would describe the target.
  // report_openLog passes an fstat status, and there O_NOFOLLOW has already turned links away.
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, which the run never writes its log through";
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file (a device, a FIFO or a socket)";
  // More than one link means another name shares these bytes. The loop only sharpens the message
  // by matching device and inode against the run's own files; with an empty list, or no match, the
  // general refusal below still applies.
  if (st.st_nlink > 1) {
    for (const auto& [path, what] : files) {
      struct stat other {};
      if (stat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino)
        return "is the same file as the " + what + " " + path +
               " (a hard link), which the run's log would overwrite";
    }
    return formatMessage("is a hard link (one of %ju names of one file), whose other names the "
                         "run's log would overwrite", static_cast<uintmax_t>(st.st_nlink));
  }
  return "";
}

void refuseLog(const std::string& fault) {
  throw AlphakError("debug.txt: " + fault +
                    "; remove it (the run writes a new one), or run in another directory.\n");
}

}  // namespace

void report_checkLog(const std::vector<std::pair<std::string, std::string>>& files) {
  struct stat st {};
  // lstat rather than stat, so that a link is reported as a link even when its target is missing
  // or is a regular file.
  if (lstat("debug.txt", &st) != 0) return;  // made by the run
  const std::string fault = logFault(st, files);
  if (!fault.empty()) refuseLog(fault);
  if (access("debug.txt", W_OK) != 0)
    throw AlphakError(formatMessage(
        "debug.txt: cannot be written (%s); remove it (the run writes a new one), or make it "
        "writable.\n",
        strerror(errno)));
}

FILE* report_openLog(bool append) {
  // A caller's own stream (sink_setLog) takes the log as it is: nothing is opened.
  if (sink_log()) {
    // The stream stays the caller's: append has no effect on it, and the closing functions flush
    // it but never close it.
    s_openLog = sink_log();
    return s_openLog;
  }
  // Opened without following a link and without emptying it, so that it is examined before a
  // byte of it changes.
  int fd = open("debug.txt", O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                 (append ? O_APPEND : 0),
                0666);
  // O_NONBLOCK keeps the open from hanging on a FIFO without a reader; it fails at once instead.
  // O_NOFOLLOW makes a link fail with ELOOP, which gets its own message.
  if (fd < 0) {
    if (errno == ELOOP) refuseLog("is a symbolic link, which the run never writes its log through");
    throw AlphakError(formatMessage(
        "debug.txt: cannot be opened for writing (%s); the run needs its debug log: make the "
        "directory writable, or run in a copy of it.\n",
        strerror(errno)));
  }
  // Examines the descriptor, not the path, so the file judged is the one that will be written even
  // if the name was replaced after report_checkLog. Truncation comes only after the file has
  // passed, and is skipped when appending.
  struct stat st {};
  std::string fault = fstat(fd, &st) != 0 ? std::string("cannot be examined") : logFault(st, {});
  if (fault.empty() && !append && ftruncate(fd, 0) != 0)
    fault = formatMessage("cannot be emptied (%s)", strerror(errno));
  if (!fault.empty()) {
    close(fd);
    refuseLog(fault);
  }
  // Non-blocking mode was needed only for the open; the log is written in blocking mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* log = fdopen(fd, append ? "a" : "w");
  // fdopen takes over the descriptor only on success, so a failure has to close it here.
  if (!log) {
    close(fd);
    throw AlphakError("debug.txt: cannot be opened for writing; the run needs its debug log.\n");
  }
  s_openLog = log;
  interrupt_setLog(fd);
  interrupt_testPoint(append ? "log-reopened" : "log-opened");
  return log;
}

int report_closeLog(FILE* log) {
  // The shared pointers are cleared before anything can throw, so report_closeOpenLog will not
  // close the same stream a second time.
  if (log == s_openLog) s_openLog = nullptr;
  if (log == g_debugFilePtr) g_debugFilePtr = nullptr;
  interrupt_setLog(-1);
  // Read before fclose, which ends the stream. An earlier failed write counts even if the final
  // flush succeeds.
  bool failed = ferror(log) != 0;
  if (log == sink_log()) {
    if (fflush(log) != 0 || failed)
      throw AlphakError("debug.txt: writing the debug log failed (is the disk full?).\n");
    return 0;
  }
  if (fclose(log) != 0 || failed)
    throw AlphakError("debug.txt: writing the debug log failed (is the disk full?).\n");
  return 0;
}

// For the fatal path: write errors are ignored rather than thrown, and a call with no open log
// does nothing.
void report_closeOpenLog() {
  if (s_openLog) {
    interrupt_setLog(-1);
    fflush(s_openLog);
    if (s_openLog != sink_log()) fclose(s_openLog);
    if (g_debugFilePtr == s_openLog) g_debugFilePtr = nullptr;
    s_openLog = nullptr;
  }
}

namespace {
// Build returns the summary in whichever form the driver needs. The progress lines come before it
// runs and the heading after it, so a build that throws leaves no heading in the log.
template <class Build>
auto openingLines(FILE* log, Build build) {
  progressf("Random Algorithm....\n");
  progressf("Creating Summary....\n");
  auto summary = build();
  logThenStdout(log, "############## Summary ##################\n");
  return summary;
}
}  // namespace

Summary report_openingLines(FILE* log, const DataSet& data) {
  return openingLines(log, [&] { return createSummary(data); });
}

RecordOrderSummary report_openingLinesInRecordOrder(FILE* log, const DataSet& data) {
  return openingLines(log, [&] { return createRecordOrderSummary(data); });
}

void report_openingLinesAround(FILE* log, const std::function<void()>& summarize) {
  openingLines(log, [&] {
    summarize();
    // A dummy result, because openingLines stores what build returns and cannot store void.
    return 0;
  });
}

void report_printDistortion(FILE* log, const EquivalenceClass& finalEqClass, const Config& config,
                            const GeneralizedAllTable& table) {
  stdoutThenLog(log, "Calculating the distortion...\n");
  resultThenLog(log, "Distortion: %.4f\n", calculateDistortion(finalEqClass, config, table));
}

// The microsecond difference may be negative and then borrows from the seconds: from 1 s 900000 us
// to 3 s 100000 us gives 2 - 0.8 = 1.2 seconds.
void report_printTimes(FILE* log, const ResourceSnapshot& start, const ResourceSnapshot& end) {
  // Differences of the whole seconds and of the microseconds, summed in floating point.
  float user = static_cast<float>((end.userSec - start.userSec) +
                                  (end.userUsec - start.userUsec) * 1e-6);
  float sys = static_cast<float>((end.sysSec - start.sysSec) + (end.sysUsec - start.sysUsec) * 1e-6);
  sink_printf("User time : %f seconds\n", user);
  sink_printf("System time : %f seconds\n\n", sys);
  fprintf(log, "Execution Time\n");
  fprintf(log, "--------------\n");
  fprintf(log, "User time : %f seconds\n", user);
  fprintf(log, "System time : %f seconds\n\n", sys);
}

namespace {
// Whether two descriptors are open on the same terminal.
bool sameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  // Testing one descriptor with isatty is enough, as the other must then match it in device and
  // inode.
  if (isatty(a) != 1 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_rdev == sb.st_rdev && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

struct Progress {
  bool decided = false, enabled = false, shown = false;
  std::chrono::steady_clock::time_point start, last;
  std::chrono::milliseconds after{1000};  // the wait from the first step to the first line
};
Progress s_progress;
}  // namespace

// The first call settles whether progress is shown and starts the clock; later calls only read the
// state. Standard error must be a terminal, and one shared with standard output is accepted only
// when sink_quiet() holds.
bool report_progressDue() {
  Progress& p = s_progress;
  if (!p.decided) {
    p.decided = true;
    // A caller that took the run's standard output (the Python package) shows nothing else.
    p.enabled = sink_out() == stdout && isatty(STDERR_FILENO) == 1 &&
                (sink_quiet() || !sameTerminal(STDOUT_FILENO, STDERR_FILENO));
    p.start = p.last = std::chrono::steady_clock::now();
    // The tool's tests set the wait before the first line (0: from the first step), so that a
    // run of a small table shows it.
    if (const char* ms = getenv("ALPHAK_PROGRESS_AFTER_MS"); ms && *ms)
      p.after = std::chrono::milliseconds(strtoll(ms, nullptr, 10));
  }
  if (!p.enabled) return false;
  auto now = std::chrono::steady_clock::now();
  // With the default wait, the first line comes no earlier than 1000 ms after the first call, and
  // later ones at least 200 ms apart: after a line at 1000 ms, a call at 1150 ms prints nothing
  // and one at 1210 ms does.
  return now - p.start >= p.after && (!p.shown || now - p.last >= std::chrono::milliseconds(200));
}

void report_progress(long long iteration, long long openTuples, long long filedRecords) {
  if (!report_progressDue()) return;
  Progress& p = s_progress;
  p.last = std::chrono::steady_clock::now();
  p.shown = true;
  // The carriage return redraws the line in place, and the trailing spaces cover the end of a
  // slightly longer one before it.
  fprintf(stderr, "\r  iteration %lld, %lld open tuples, %lld records filed   ", iteration, openTuples,
          filedRecords);
  fflush(stderr);
}

void report_progressDone() {
  if (s_progress.shown) {
    // The 70 blanks cover the 45 fixed characters of the line plus up to 25 digits.
    fprintf(stderr, "\r%70s\r", "");
    fflush(stderr);
    s_progress.shown = false;
  }
}

// The progress line is wiped first so that the results do not land on it, and the end snapshot
// precedes the distortion, whose cost is thus left out of the times. The log is closed here and
// must not be used afterwards.
int report_finish(FILE* log, const ResourceSnapshot& start, EquivalenceClass& finalEqClass,
                  const Config& config, const GeneralizedAllTable& table,
                  EquivalenceClass* finalOut, bool senDistortion) {
  report_progressDone();
  const ResourceSnapshot end = report_snapshot();
  report_printDistortion(log, finalEqClass, config, table);
  if (senDistortion) {
    stdoutThenLog(log, "Calculating the sen distortion...\n");
    resultThenLog(log, "Sen Distortion: %.4f\n", calculateSenDistortion(finalEqClass, config, table));
  }
  report_printTimes(log, start, end);
  const int status = report_closeLog(log);
  // Moved last, since the distortions read finalEqClass; if closing the log throws, finalOut stays
  // untouched.
  if (finalOut) *finalOut = std::move(finalEqClass);
  return status;
}
