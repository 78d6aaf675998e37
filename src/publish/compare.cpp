#include "compare.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "check.h"
#include "config.h"
#include "import.h"
#include "interrupt.h"
#include "output.h"
#include "runRecord.h"

namespace fs = std::filesystem;

ChildRun compare_runChild(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& dir, double limitSeconds, const std::string& outPath,
                          const std::string& errPath) {
  // Everything the child needs is prepared before the fork: after it only system calls are made.
  std::vector<std::string> argStore;
  argStore.push_back(exe);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  fflush(stdout);
  fflush(stderr);

  pid_t pid = fork();
  if (pid < 0)
    throw AlphakError(formatMessage("compare: cannot start %s: %s\n", exe.c_str(), strerror(errno)));
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }

  ChildRun run;
  int wstatus = 0;
  struct rusage usage {};
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(limitSeconds));
  // Poll: the child is the only one this process waits for, and a few milliseconds of delay in
  // noticing its end do not matter next to the run itself.
  while (true) {
    pid_t done = wait4(pid, &wstatus, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR)
      throw AlphakError(formatMessage("compare: lost the child process: %s\n", strerror(errno)));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
      }
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  run.userSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6;
  run.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return run;
}

namespace {

// What the comparison reads from a run's standard output and error, line by line as they come:
// nothing else of them is kept.
struct RunText {
  bool distortion = false, groups = false, smallest = false, suppressed = false;
  double distortionValue = 0;
  bool repaired = false;  // "Distortion after repair:" was printed
  double repairedValue = 0;
  long long groupsValue = 0, smallestValue = 0, suppressedValue = 0;
  std::string lastOut;   // the last non-empty line of standard output
  std::string firstErr;  // the first line of standard error
  bool sawErr = false;
  std::string notAnonymous;  // the line saying why the result is not (alpha, k)-anonymous
};

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

void readOutLine(RunText& t, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) t.lastOut = line;
  if (!t.distortion && startsWith(line, "Distortion: ")) {
    t.distortion = true;
    t.distortionValue = strtod(line.c_str() + 12, nullptr);
  }
  if (startsWith(line, "Distortion after repair: ")) {
    t.repaired = true;
    t.repairedValue = strtod(line.c_str() + 25, nullptr);
  }
  size_t colon = line.rfind(": ");
  if (colon == std::string::npos) return;
  long long value = strtoll(line.c_str() + colon + 2, nullptr, 10);
  if (startsWith(line, "  Groups: ")) {
    t.groups = true;
    t.groupsValue = value;
  } else if (startsWith(line, "  Smallest group: ")) {
    t.smallest = true;
    t.smallestValue = value;
  } else if (startsWith(line, "  Suppressed records")) {
    t.suppressed = true;
    t.suppressedValue = value;
  }
}

void readErrLine(RunText& t, const std::string& line) {
  if (!t.sawErr) t.firstErr = line;
  t.sawErr = true;
  if (t.notAnonymous.empty() && startsWith(line, "alphak: the result is not")) t.notAnonymous = line;
}

// Splits what a pipe gives into lines; a line is kept up to 64 KiB, the rest of it dropped.
struct LineReader {
  std::string partial;
  bool cut = false;
  template <class F>
  void feed(const char* data, size_t n, F&& onLine) {
    constexpr size_t kLongest = 64 << 10;
    for (size_t i = 0; i < n; ++i) {
      if (data[i] == '\n') {
        onLine(partial);
        partial.clear();
        cut = false;
      } else if (partial.size() < kLongest) {
        partial += data[i];
      } else {
        cut = true;
      }
    }
  }
  template <class F>
  void finish(F&& onLine) {
    if (!partial.empty()) onLine(partial);
    partial.clear();
  }
};

// The signal that interrupted the comparison, as an error that unwinds it (its private copies
// go with the unwinding) and ends it with 128 + the signal.
[[noreturn]] void throwInterrupted(int sig) {
  throw AlphakError(formatMessage(
                        "alphak: compare interrupted by %s; its private copies are removed and "
                        "the directory left as it was.\n",
                        interrupt_signalName(sig)),
                    interrupt_status(sig));
}

// Runs one driver as its own process in `dir`, reading its standard output and error through
// pipes into `text`, and kills it past `limitSeconds`. A signal to the comparison ends the child
// at once (the handler kills it) and is thrown once the child is gone.
ChildRun runDriver(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& dir, double limitSeconds, RunText& text) {
  std::vector<std::string> argStore;
  argStore.push_back(exe);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw AlphakError("compare: cannot make a pipe\n");
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    throw AlphakError("compare: cannot make a pipe\n");
  }
  fflush(stdout);
  fflush(stderr);
  // The child must not run the comparison's handlers between the fork and the exec.
  sigset_t block, saved;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0 ||
        chdir(dir.c_str()) != 0)
      _exit(126);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  const int forkErr = errno;
  if (pid > 0) interrupt_setChild(pid);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw AlphakError(formatMessage("compare: cannot start %s: %s\n", exe.c_str(), strerror(forkErr)));
  }
  interrupt_testPoint("compare-child-running");

  ChildRun run;
  const auto started = std::chrono::steady_clock::now();
  auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(limitSeconds));
  LineReader outLines, errLines;
  auto onOut = [&](const std::string& line) { readOutLine(text, line); };
  auto onErr = [&](const std::string& line) { readErrLine(text, line); };
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[1 << 16];
  while (open > 0) {
    if (!run.timedOut && std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      run.timedOut = true;
    }
    int ready = poll(fds, 2, 50);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (i == 0) outLines.feed(buf, static_cast<size_t>(n), onOut);
      else errLines.feed(buf, static_cast<size_t>(n), onErr);
    }
  }
  for (struct pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  outLines.finish(onOut);
  errLines.finish(onErr);
  int wstatus = 0;
  struct rusage usage {};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  run.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  interrupt_setChild(0);
  if (interrupt_pending() != 0) throwInterrupted(interrupt_pending());
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
  run.userSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6;
  return run;
}

// Drops the blanks around a message and the tool's name in front of it.
std::string trimMessage(std::string m) {
  size_t b = m.find_first_not_of(" \t");
  size_t e = m.find_last_not_of(" \t");
  m = b == std::string::npos ? "" : m.substr(b, e - b + 1);
  if (startsWith(m, "alphak: ")) m = m.substr(8);
  return m;
}

const char kTempPrefix[] = "alphak-compare-";

// Says what a failure to write in the temporary directory means, a full one included.
[[noreturn]] void throwTempFault(const std::string& what, int err) {
  const std::string tmp = fs::temp_directory_path().string();
  if (err == ENOSPC || err == EDQUOT || err == EFBIG)
    throw AlphakError(formatMessage(
        "compare: the temporary directory %s is full (%s: %s); free space there, or set TMPDIR "
        "to a directory with room for a copy of the inputs\n",
        tmp.c_str(), what.c_str(), strerror(err)));
  throw AlphakError(formatMessage("compare: %s in the temporary directory %s: %s\n", what.c_str(),
                                  tmp.c_str(), strerror(err)));
}

// Removes the private copies of comparisons killed outright: directories of this user named
// after a process that no longer runs.
void removeDeadCopies() {
  std::error_code ec;
  const fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    const long pid = strtol(name.c_str() + strlen(kTempPrefix), nullptr, 10);
    struct stat st {};
    if (pid <= 0 || lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code e;
    fs::remove_all(it->path(), e);
    if (!e)
      fprintf(stderr, "alphak: removed %s, the private copies of a compare that was killed.\n",
              it->path().c_str());
  }
}

std::string makeTempRoot() {
  removeDeadCopies();
  std::string pattern =
      (fs::temp_directory_path() / (kTempPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
  // mkdtemp makes it 0700: the copies of the records are the user's alone.
  if (!mkdtemp(pattern.data())) throwTempFault("cannot create a directory", errno);
  return pattern;
}

// Removes the temporary copies however the comparison ends.
struct TempRoot {
  std::string path = makeTempRoot();
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Copies the file `from` to `to` (mode 0600), only a regular file, never a link as a link.
void copyInput(const std::string& from, const std::string& to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0)
    throw AlphakError(formatMessage("File %s does not exist!\n", from.c_str()));
  if (!S_ISREG(st.st_mode))
    throw AlphakError(formatMessage(
        "compare: %s is not a regular file (a directory, a device or a FIFO); a run reads only "
        "regular files\n",
        from.c_str()));
  std::string text;
  if (!readWholeFile(from, text))
    throw AlphakError(formatMessage("compare: cannot read %s\n", from.c_str()));
  std::error_code ec;
  fs::create_directories(fs::path(to).parent_path(), ec);
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throwTempFault("cannot copy " + from, errno);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      close(fd);
      throwTempFault("cannot copy " + from, err);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) throwTempFault("cannot copy " + from, errno);
}

// Whether a path of conf.txt stays within the directory, so that the copy can keep it as it is.
bool staysWithin(const std::string& path) {
  if (path.empty() || fs::path(path).is_absolute()) return false;
  for (const auto& part : fs::path(path))
    if (part == "..") return false;
  return true;
}

// A path of the configuration as seen from the current directory, for a run in `dir`.
std::string inDir(const std::string& dir, const std::string& path) {
  return dir.empty() || dir == "." || fs::path(path).is_absolute() ? path
                                                                   : (fs::path(dir) / path).string();
}

// Moves the tables of a passing run out of its copy, replacing those kept before; returns whether
// the labelled table was there.
bool keepTables(const std::string& work, const std::string& outputName, const fs::path& kept) {
  std::error_code ec;
  fs::remove_all(kept, ec);
  fs::create_directories(kept, ec);
  std::string table = inDir(work, outputName), labelled = labelledTableName(table);
  fs::rename(table, kept / "table", ec);
  if (ec)
    throw AlphakError(formatMessage("compare: cannot keep %s: %s\n", table.c_str(),
                                    ec.message().c_str()));
  // Without labels.csv the run writes no labelled table.
  bool withLabels = fs::exists(fs::path(work) / kImportLabelFile) && fs::exists(labelled);
  if (withLabels) {
    fs::rename(labelled, kept / "labelled", ec);
    if (ec)
      throw AlphakError(formatMessage("compare: cannot keep %s: %s\n", labelled.c_str(),
                                      ec.message().c_str()));
  }
  // The run's record goes with its tables.
  const std::string record = runRecord_name(table);
  if (fs::exists(record)) {
    fs::rename(record, kept / "record", ec);
    if (ec)
      throw AlphakError(formatMessage("compare: cannot keep %s: %s\n", record.c_str(),
                                      ec.message().c_str()));
  }
  return withLabels;
}

std::string keptText(const fs::path& p) {
  std::string text;
  if (!readWholeFile(p.string(), text))
    throw AlphakError(formatMessage("compare: cannot read %s\n", p.c_str()));
  return text;
}

// Writes the kept tables into the directory, or removes the stale ones when nothing passed.
void publishBest(const WorkingInputs& in, const std::string& dir, const fs::path& kept,
                 bool withLabels, Publication& pub) {
  const std::string& table = in.config.outputFile;
  std::string labelled = labelledTableName(table), record = runRecord_name(table);
  std::vector<std::string> inputs = workingInputFiles(in.config, dir);
  if (pub.driver.empty()) {
    pub.removed = removeStaleTables(in.config, inputs);
    return;
  }
  for (const std::string& target : {table, labelled, record})
    if (isSameFileAsAny(target, inputs))
      throw AlphakError(formatMessage(
          "compare: %s is also an input of the directory; nothing published\n", target.c_str()));
  std::vector<std::pair<std::string, std::string>> tables = {{table, keptText(kept / "table")}};
  if (withLabels) tables.push_back({labelled, keptText(kept / "labelled")});
  if (fs::exists(kept / "record")) tables.push_back({record, keptText(kept / "record")});
  if (interrupt_pending() != 0) throwInterrupted(interrupt_pending());
  writeTables(tables);
  if (interrupt_pending() != 0) throwInterrupted(interrupt_pending());
  for (const auto& t : tables) pub.written.push_back(t.first);
  // An earlier run's record beside a result that has none would be taken for this result's.
  std::error_code rec;
  if (!fs::exists(kept / "record") && fs::is_regular_file(fs::symlink_status(record, rec)) &&
      fs::remove(record, rec))
    pub.removed.push_back(record);
  // A labelled table beside a result that has none would be taken for this result's.
  std::error_code ec;
  if (!withLabels && fs::exists(fs::symlink_status(labelled, ec)) && fs::remove(labelled, ec))
    pub.removed.push_back(labelled);
}

}  // namespace

std::vector<CompareRow> compare_run(const std::string& dir, const std::vector<std::string>& drivers,
                                    double limitSeconds, const std::string& exe, AlphaRule rule,
                                    Publication* publish, bool repair) {
  // Faulty inputs fail once here instead of once per driver.
  WorkingInputs in = check_readInputs(dir);
  const Config raw = readConfig(inDir(dir, "conf.txt"));  // paths as conf.txt gives them
  // A table that --publish could not write stops the comparison before any driver runs.
  if (publish) output_checkTargets(in.config, inDir(dir, "conf.txt"));
  // A signal ends the child at once and unwinds the comparison, which removes its copies.
  interrupt_setDeferred(true);
  struct Undefer {
    ~Undefer() { interrupt_setDeferred(false); }
  } undefer;
  TempRoot root;
  const fs::path kept = fs::path(root.path) / "published";
  // One private copy of what a run reads, used by every driver in turn: conf.txt, the files it
  // names, and the label files. Paths that leave the directory are given local names in a
  // conf.txt written for the copy.
  const fs::path work = fs::path(root.path) / "work";
  Config local = raw;
  const bool verbatim = staysWithin(raw.dataFile) && staysWithin(raw.domainFile) &&
                        staysWithin(raw.genFile) && staysWithin(raw.outputFile);
  if (!verbatim) {
    local.dataFile = "records.txt";
    local.domainFile = "domain.txt";
    local.genFile = "hierarchy.txt";
    local.outputFile = fs::path(raw.outputFile).filename().string();
  }
  {
    std::error_code ec;
    fs::create_directories(work, ec);
    if (ec) throwTempFault("cannot create a directory", ec.value());
    if (verbatim) {
      copyInput(inDir(dir, "conf.txt"), (work / "conf.txt").string());
    } else {
      std::string conf = formatMessage("%d\n%d\n%d\n%s\n%s\n%s\n%s\n%s\n%d\n", raw.k,
                                       raw.noOfRecord, raw.noOfAttr, local.dataFile.c_str(),
                                       local.domainFile.c_str(), local.genFile.c_str(),
                                       local.outputFile.c_str(), raw.alpha.text.c_str(),
                                       raw.noOfSenAttr);
      for (int a : raw.senAttrList) conf += std::to_string(a) + "\n";
      writeTables({{(work / "conf.txt").string(), conf}});
    }
    copyInput(inDir(dir, raw.dataFile), (work / local.dataFile).string());
    copyInput(inDir(dir, raw.domainFile), (work / local.domainFile).string());
    copyInput(inDir(dir, raw.genFile), (work / local.genFile).string());
    for (const char* name : {kImportLabelFile, kImportSensitiveFile, kImportSensitiveColumnFile}) {
      const std::string from = inDir(dir, name);
      if (fs::exists(from, ec)) copyInput(from, (work / name).string());
    }
  }
  interrupt_testPoint("compare-copied");
  if (interrupt_pending() != 0) throwInterrupted(interrupt_pending());
  const std::string& outputName = local.outputFile;
  Config copied = local;
  for (std::string* p : {&copied.dataFile, &copied.domainFile, &copied.genFile, &copied.outputFile})
    *p = inDir(work.string(), *p);
  bool keptLabels = false;
  bool tty = isatty(STDERR_FILENO) == 1;
  std::vector<CompareRow> rows;
  for (size_t i = 0; i < drivers.size(); ++i) {
    const std::string& driver = drivers[i];
    if (tty) fprintf(stderr, "\r  running %s (%zu of %zu)...%20s", driver.c_str(), i + 1,
                     drivers.size(), "");
    std::vector<std::string> args = {"--algorithm", driver, "--write-output", "--stats"};
    if (rule == AlphaRule::kFloor) args.push_back("--strict-alpha");
    if (repair) args.push_back("--repair");
    RunText text;
    ChildRun run = runDriver(exe, args, work.string(), limitSeconds, text);

    CompareRow row;
    row.driver = driver;
    row.userSeconds = run.userSeconds;
    row.wallSeconds = run.wallSeconds;
    row.hasFigures = text.distortion && text.groups && text.smallest && text.suppressed;
    row.driverDistortion = text.distortionValue;
    row.repaired = text.repaired;
    row.distortion = text.repaired ? text.repairedValue : text.distortionValue;
    row.groups = text.groupsValue;
    row.smallestGroup = text.smallestValue;
    row.suppressed = text.suppressedValue;
    if (run.timedOut) {
      row.hasFigures = false;
      row.message = formatMessage("stopped at the time limit of %g s", limitSeconds);
    } else if (run.signal != 0) {
      row.hasFigures = false;
      row.message = formatMessage("killed by signal %d (%s)", run.signal, strsignal(run.signal));
    } else if (run.status == 0) {
      try {
        CheckResult check = check_directory(work.string(), rule);
        row.check = check.breaches == 0 ? "passed" : "failed";
        row.aboveAlphaGroups = check.stats.verdict.aboveAlphaGroups;
        row.aboveShareSensitive = check.stats.verdict.aboveShareSensitive;
        row.aboveShareRecords = check.stats.verdict.aboveShareRecords;
        if (check.breaches > 0) {
          // The copy's path means nothing to the user; name the table by its file name.
          std::string first = check.firstBreaches[0];
          std::string prefix = check.tableName + ": ";
          if (startsWith(first, prefix.c_str())) first = first.substr(prefix.size());
          std::string copyPath = work.string() + "/";
          for (size_t at; (at = first.find(copyPath)) != std::string::npos;)
            first.erase(at, copyPath.size());
          row.message = formatMessage("%s, the first: %s", counted(check.breaches, "breach", "breaches").c_str(),
                                      first.c_str());
        }
      } catch (const AlphakError& e) {
        row.check = "failed";
        row.message = e.what();
        if (!row.message.empty() && row.message.back() == '\n') row.message.pop_back();
      }
    } else {
      // A result that breaks (alpha, k) says why on standard error; every other failure
      // ends standard output with its message.
      const std::string& why = run.status == 3 && !text.notAnonymous.empty() ? text.notAnonymous
                               : text.lastOut.empty()                        ? text.firstErr
                                                                             : text.lastOut;
      row.message = formatMessage("exit %d: %s", run.status, trimMessage(why).c_str());
    }
    if (publish && row.check == "passed" && row.hasFigures &&
        (publish->driver.empty() || row.distortion < publish->distortion)) {
      publish->driver.clear();  // the tables kept before are gone once keeping starts
      keptLabels = keepTables(work.string(), outputName, kept);
      publish->driver = driver;
      publish->distortion = row.distortion;
    }
    // The next driver's check must see what it writes, not this driver's tables.
    std::error_code ec;
    for (const std::string& f : {copied.outputFile, labelledTableName(copied.outputFile),
                                 runRecord_name(copied.outputFile), (work / "debug.txt").string()})
      fs::remove(f, ec);
    rows.push_back(row);
  }
  if (tty) fprintf(stderr, "\r%70s\r", "");
  if (publish) publishBest(in, dir, kept, keptLabels, *publish);
  return rows;
}

std::string compare_formatTable(const std::vector<CompareRow>& rows) {
  std::string s = formatMessage("%-13s %12s %8s %9s %11s %9s %9s  %-7s %s\n", "driver",
                                "distortion", "groups", "smallest", "suppressed", "user s",
                                "wall s", "check", "message");
  for (const CompareRow& r : rows) {
    std::string figures =
        r.hasFigures ? formatMessage("%12.4f %8lld %9lld %11lld", r.distortion, r.groups,
                                     r.smallestGroup, r.suppressed)
                     : formatMessage("%12s %8s %9s %11s", "-", "-", "-", "-");
    s += formatMessage("%-13s %s %9.2f %9.2f  %-7s %s", r.driver.c_str(), figures.c_str(),
                       r.userSeconds, r.wallSeconds, r.check.c_str(), r.message.c_str());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    s += "\n";
  }
  return s;
}

std::string compare_formatCsv(const std::vector<CompareRow>& rows) {
  // With repaired rows, the driver's distortion and the repaired one stand side by side.
  bool repaired = false;
  for (const CompareRow& r : rows) repaired = repaired || r.repaired;
  std::vector<std::string> header = {"driver", "distortion", "groups", "smallest_group",
                                     "suppressed", "user_seconds", "wall_seconds", "check",
                                     "message"};
  if (repaired) {
    header[1] = "driver_distortion";
    header.insert(header.begin() + 2, "repaired_distortion");
  }
  std::string s = csv_formatRow(header);
  for (const CompareRow& r : rows) {
    std::vector<std::string> f = {r.driver, "", "", "", ""};
    if (r.hasFigures) {
      f[1] = formatMessage("%.4f", r.repaired ? r.driverDistortion : r.distortion);
      f[2] = std::to_string(r.groups);
      f[3] = std::to_string(r.smallestGroup);
      f[4] = std::to_string(r.suppressed);
    }
    if (repaired)
      f.insert(f.begin() + 2, r.hasFigures && r.repaired ? formatMessage("%.4f", r.distortion) : "");
    f.push_back(formatMessage("%.2f", r.userSeconds));
    f.push_back(formatMessage("%.2f", r.wallSeconds));
    f.push_back(r.check);
    f.push_back(r.message);
    s += csv_formatRow(f);
  }
  return s;
}

std::string compare_formatAboveAlpha(const std::vector<CompareRow>& rows, const std::string& alpha,
                                     AlphaRule rule) {
  if (rule != AlphaRule::kCeiling) return "";
  std::string list;
  for (const CompareRow& r : rows) {
    if (r.check != "passed" || r.aboveAlphaGroups == 0) continue;
    list += formatMessage("%s%s %lld of %lld groups (up to %.4f, %lld of %lld)",
                          list.empty() ? "" : "; ", r.driver.c_str(), r.aboveAlphaGroups, r.groups,
                          static_cast<double>(r.aboveShareSensitive) /
                              static_cast<double>(r.aboveShareRecords),
                          r.aboveShareSensitive, r.aboveShareRecords);
  }
  if (list.empty()) return "";
  return "Sensitive shares above alpha = " + alpha + " that the ceiling bound allows: " + list +
         "; --strict-alpha publishes none above alpha.\n";
}

namespace {

// Reads a number the way compare wrote it; an empty field is no figure.
bool csvNumber(const std::string& name, const CsvRow& row, size_t column, double& out) {
  if (column >= row.fields.size())
    throw AlphakError(formatMessage("%s: line %d: %zu columns, fewer than the header's\n",
                                    name.c_str(), row.line, row.fields.size()));
  const std::string& field = row.fields[column];
  if (field.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = strtod(field.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(out) || out < 0)
    throw AlphakError(formatMessage("%s: line %d, column %zu: '%s' is not a figure\n", name.c_str(),
                                    row.line, column + 1, field.substr(0, 80).c_str()));
  return true;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::vector<CompareCsvRow> compare_parseCsv(const std::string& name, const std::string& text) {
  std::vector<CsvRow> rows = csv_parseRows(name, text, ',');
  if (rows.empty()) throw AlphakError(formatMessage("%s: the file is empty\n", name.c_str()));
  const std::vector<std::string>& header = rows[0].fields;
  const size_t none = header.size();
  size_t driver = none, distortion = none, own = none, repaired = none, seconds = none,
         wall = none, check = none, message = none;
  for (size_t c = 0; c < header.size(); ++c) {
    const std::string h = lower(header[c]);
    if (h == "driver") driver = c;
    else if (h == "distortion") distortion = c;
    else if (h == "driver_distortion") own = c;
    else if (h.find("repair") != std::string::npos && h.find("distortion") != std::string::npos)
      repaired = c;
    else if (h == "user_seconds") seconds = c;
    else if (h == "wall_seconds") wall = c;
    else if (h == "check") check = c;
    else if (h == "message") message = c;
  }
  if (own != none) distortion = own;
  for (auto [column, what] : {std::pair{driver, "driver"}, std::pair{distortion, "distortion"},
                              std::pair{seconds, "user_seconds"}})
    if (column == none)
      throw AlphakError(formatMessage("%s: line %d: the header has no column %s\n", name.c_str(),
                                      rows[0].line, what));
  std::vector<CompareCsvRow> out;
  for (size_t i = 1; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    CompareCsvRow r;
    if (driver >= row.fields.size())
      throw AlphakError(formatMessage("%s: line %d: %zu columns, fewer than the header's\n",
                                      name.c_str(), row.line, row.fields.size()));
    r.driver = row.fields[driver];
    r.hasDistortion = csvNumber(name, row, distortion, r.distortion);
    if (repaired != none) r.repaired = csvNumber(name, row, repaired, r.repairedDistortion);
    csvNumber(name, row, seconds, r.userSeconds);
    if (wall != none) r.hasWall = csvNumber(name, row, wall, r.wallSeconds);
    if (check < row.fields.size()) r.check = row.fields[check];
    if (message < row.fields.size()) r.message = row.fields[message];
    out.push_back(std::move(r));
  }
  return out;
}
