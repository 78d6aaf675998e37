// What a command leaves, through the built tool: targets it must not replace refused before any
// driver runs, a debug log that never writes through a link, one writer per directory, signals
// that leave the earlier files as they were, and the temporaries of killed commands removed.
// Signals are raised by the tool itself at named moments (ALPHAK_TEST_SIGNAL), not by timing.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "compare.h"
#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// The names in a directory, sorted.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
  return s;
}

// The files the tool makes for itself while it works: none may outlive a command.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& n : names(dir))
    if (n.rfind(".alphak", 0) == 0 || n.find(".alphak-") != std::string::npos ||
        n.find(".tmp-") != std::string::npos)
      found.push_back(n);
  return found;
}

// Sets ALPHAK_TEST_SIGNAL for the object's lifetime.
struct SignalAt {
  explicit SignalAt(const std::string& hook) { setenv("ALPHAK_TEST_SIGNAL", hook.c_str(), 1); }
  ~SignalAt() { unsetenv("ALPHAK_TEST_SIGNAL"); }
};

class Safety : public ToolDir {
 protected:
  void SetUp() override {
    ToolDir::SetUp();
    work = tmp / "work";
    fs::create_directories(work);
    for (const char* f : {"conf.txt", "records.txt", "domain.txt", "hierarchy.txt"})
      fs::copy_file(fs::path(ALPHAK_EXAMPLES) / "tiny" / f, work / f);
  }
  // A working directory made by import, with labels.csv: both tables are written.
  fs::path imported() {
    writeFile(tmp / "people.csv",
              "sex;zip;disease\nF;140;flu\nM;130;hiv\nF;131;flu\nM;141;flu\nF;130;hiv\n"
              "M;131;cold\n");
    writeFile(tmp / "zip.csv", "130;13*;1**\n131;13*;1**\n140;14*;1**\n141;14*;1**\n");
    writeFile(tmp / "sex.csv", "M\nF\n");
    ChildRun r = tool(tmp, importArgs("labelled"));
    EXPECT_EQ(r.status, 0) << out << err;
    return tmp / "labelled";
  }
  std::vector<std::string> importArgs(const std::string& dir) {
    return {"import", "--data", "people.csv", "--hierarchy", "zip=zip.csv", "--hierarchy",
            "sex=sex.csv", "--sensitive", "disease=hiv", "--k", "2", "--alpha", "0.5", dir};
  }
  fs::path work;
};

TEST_F(Safety, TargetsThatAreNotTheToolsToReplaceStopTheRunBeforeTheDriver) {
  writeFile(tmp / "victim.txt", "the user's own file\n");
  fs::create_directories(work / "a-directory");
  mkfifo((work / "a-fifo").c_str(), 0644);
  fs::create_symlink(tmp / "victim.txt", work / "a-link");
  const std::string tail = "; remove or change it, or name another output file on line 7.\n";
  struct Case {
    const char* name;
    std::string line7, message;
  } cases[] = {
      {"a directory", "a-directory", "the output file a-directory is a directory"},
      {"a FIFO", "a-fifo",
       "the output file a-fifo is not a regular file (a device, a FIFO or a socket)"},
      {"a device", "/dev/null",
       "the output file /dev/null is not a regular file (a device, a FIFO or a socket)"},
      {"a symbolic link", "a-link",
       "the output file a-link is a symbolic link, which alphak never writes through"},
      {"a missing directory", "nowhere/output.txt",
       "the output file nowhere/output.txt is in a directory that does not exist (nowhere)"},
  };
  for (const Case& c : cases) {
    setConfLine(work, 7, c.line7);
    ChildRun r = tool(work, {"--write-output"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(out, "conf.txt: " + c.message + tail) << c.name;
    EXPECT_FALSE(fs::exists(work / "debug.txt")) << c.name << ": no driver ran";
    EXPECT_EQ(leftovers(work), std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(fileText(tmp / "victim.txt"), "the user's own file\n");
  EXPECT_TRUE(fs::is_directory(work / "a-directory"));
  EXPECT_TRUE(fs::is_fifo(work / "a-fifo"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // The labelled table beside labels.csv, a directory: refused before the driver as well.
  fs::path dir = imported();
  fs::create_directories(dir / "output.csv" / "keep");
  EXPECT_EQ(tool(dir, {"--write-output"}).status, 1);
  EXPECT_EQ(out, "conf.txt: the labelled table output.csv is a directory" + tail);
  EXPECT_FALSE(fs::exists(dir / "debug.txt"));

  // report -o aimed at a device, the same.
  EXPECT_EQ(tool(dir, {"report", "-o", "/dev/null"}).status, 1);
  EXPECT_EQ(err, "/dev/null: the page is not a regular file (a device, a FIFO or a socket); "
                 "name another file with -o\n");
}

TEST_F(Safety, TheDebugLogNeverWritesThroughALink) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output"}).status, 0) << out;
  writeFile(tmp / "outside.txt", "a file outside the directory\n");
  std::map<std::string, std::string> before;
  for (const std::string& n : names(dir)) before[n] = fileText(dir / n);
  const std::string linkTail = "; remove it (the run writes a new one), or run in another directory.\n";
  struct Case {
    std::string target, what;
  } cases[] = {
      {"conf.txt", "configuration"},   {"records.txt", "record file"},
      {"domain.txt", "domain-size file"}, {"hierarchy.txt", "hierarchy file"},
      {"labels.csv", "label file"},      {"sensitive.csv", "sensitive-value file"},
      {"sensitive-column.csv", "sensitive-column file"},
      {"output.txt", "output file"},     {"output.csv", "labelled table"},
  };
  for (const Case& c : cases)
    for (bool hard : {false, true}) {
      fs::remove(dir / "debug.txt");
      if (hard)
        fs::create_hard_link(dir / c.target, dir / "debug.txt");
      else
        fs::create_symlink(c.target, dir / "debug.txt");
      ChildRun r = tool(dir, {});
      const std::string name = c.target + (hard ? " (hard link)" : " (symbolic link)");
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(out, hard ? "debug.txt: is the same file as the " + c.what + " " + c.target +
                                " (a hard link), which the run's log would overwrite" + linkTail
                          : "debug.txt: is a symbolic link, which the run never writes its log "
                            "through" + linkTail)
          << name;
      EXPECT_EQ(fileText(dir / c.target), before[c.target]) << name;
    }
  // A link to a file outside the directory, either kind.
  for (bool hard : {false, true}) {
    fs::remove(dir / "debug.txt");
    if (hard)
      fs::create_hard_link(tmp / "outside.txt", dir / "debug.txt");
    else
      fs::create_symlink(tmp / "outside.txt", dir / "debug.txt");
    EXPECT_EQ(tool(dir, {}).status, 1);
    EXPECT_EQ(out, hard ? "debug.txt: is a hard link (one of 2 names of one file), whose other "
                          "names the run's log would overwrite" + linkTail
                        : "debug.txt: is a symbolic link, which the run never writes its log "
                          "through" + linkTail);
    EXPECT_EQ(fileText(tmp / "outside.txt"), "a file outside the directory\n");
  }
  fs::remove(dir / "debug.txt");
  for (const auto& [n, text] : before) {
    if (n != "debug.txt") {
      EXPECT_EQ(fileText(dir / n), text) << n;
    }
  }
  EXPECT_EQ(tool(dir, {}).status, 0) << out;
}

TEST_F(Safety, OneWriterAtATime) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output"}).status, 0) << out;
  std::map<std::string, std::string> before;
  for (const std::string& n : names(dir)) before[n] = fileText(dir / n);
  // The test holds the lock as another command would, with its process id in the file.
  int fd = open((dir / ".alphak.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string pid = std::to_string(getpid());
  ASSERT_EQ(write(fd, (pid + "\n").data(), pid.size() + 1), static_cast<ssize_t>(pid.size() + 1));
  const std::string busy = "another alphak command (pid " + pid + ") is writing in " +
                           dir.string() + "; wait for it to end, then run again.\n";
  struct Case {
    std::vector<std::string> args;
    bool mainRun;  // the run's messages are on standard output, too
  } cases[] = {
      {{}, true},
      {{"--write-output", "--repair"}, true},
      {{"report"}, false},
      {{"compare", "--publish"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool(dir, c.args).status, 1) << c.args.size();
    EXPECT_EQ(err, busy) << c.args.size();
    EXPECT_EQ(out, c.mainRun ? busy : "") << c.args.size();
  }
  std::vector<std::string> again = importArgs("labelled");
  again.insert(again.end() - 1, "--force");
  EXPECT_EQ(tool(tmp, again).status, 1);
  EXPECT_EQ(err, "another alphak command (pid " + pid +
                     ") is writing in labelled; wait for it to end, then run again.\n");
  // Nothing was written, not even debug.txt; check reads and takes no lock.
  for (const auto& [n, text] : before) EXPECT_EQ(fileText(dir / n), text) << n;
  EXPECT_EQ(names(dir).size(), before.size() + 1) << "the lock file";
  EXPECT_EQ(tool(dir, {"check"}).status, 0) << err;
  close(fd);
  fs::remove(dir / ".alphak.lock");
  EXPECT_EQ(tool(dir, {}).status, 0);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

TEST_F(Safety, ASignalLeavesTheEarlierFilesAsTheyWere) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output", "--algorithm", "progressive"}).status, 0) << out;
  const std::string table = fileText(dir / "output.txt"), labelled = fileText(dir / "output.csv");
  struct Case {
    std::string moment;
    bool logOpened;  // debug.txt is this run's, and ends with the interrupted line
  } moments[] = {
      {"locked", false},
      {"log-opened", true},
      {"log-reopened", true},  // the repair's lines after the driver's report
      {"temporaries-written", true},
  };
  const std::pair<const char*, int> signals[] = {{"SIGINT", 130}, {"SIGTERM", 143}, {"SIGHUP", 129}};
  for (const Case& m : moments)
    for (const auto& [sig, status] : signals) {
      const std::string name = m.moment + " " + sig;
      writeFile(dir / "debug.txt", "the earlier run's log\n");
      SignalAt hook(m.moment + "=" + sig);
      ChildRun r = tool(dir, {"--write-output", "--repair"});
      EXPECT_EQ(r.status, status) << name;
      EXPECT_EQ(err, std::string("alphak: interrupted by ") + sig +
                         "; its temporary files are removed and the earlier files left as they "
                         "were.\n")
          << name;
      EXPECT_EQ(fileText(dir / "output.txt"), table) << name;
      EXPECT_EQ(fileText(dir / "output.csv"), labelled) << name;
      const std::string log = fileText(dir / "debug.txt");
      if (m.logOpened) {
        const std::string line = std::string("Interrupted by ") + sig + ": the run did not finish.\n";
        ASSERT_GE(log.size(), line.size()) << name;
        EXPECT_EQ(log.substr(log.size() - line.size()), line) << name;
        EXPECT_EQ(log.find("the earlier run's log"), std::string::npos) << name;
      } else {
        EXPECT_EQ(log, "the earlier run's log\n") << name;
      }
      EXPECT_EQ(leftovers(dir), std::vector<std::string>{}) << name;
    }
}

TEST_F(Safety, ASignalDuringThePublicationsRenamesWaitsForItsEnd) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output", "--algorithm", "full-space"}).status, 0) << out;
  const std::string earlier = fileText(dir / "output.txt");
  SignalAt hook("between-renames=SIGTERM");
  ChildRun r = tool(dir, {"--write-output"});
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(err, "alphak: interrupted by SIGTERM after its files were written in full.\n");
  // Both tables are this run's: the pair was not split.
  EXPECT_NE(fileText(dir / "output.txt"), earlier);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  unsetenv("ALPHAK_TEST_SIGNAL");
  EXPECT_EQ(tool(dir, {"check"}).status, 0) << out << err;
}

TEST_F(Safety, TheNextWriterRemovesWhatAKilledCommandLeft) {
  ASSERT_EQ(tool(work, {"--write-output"}).status, 0) << out;
  const std::string table = fileText(work / "output.txt");
  {
    SignalAt hook("temporaries-written=SIGKILL");
    ChildRun r = tool(work, {"--write-output", "--algorithm", "full-space"});
    EXPECT_EQ(r.signal, SIGKILL);
  }
  std::vector<std::string> left = leftovers(work);
  ASSERT_EQ(left.size(), 3u);  // the lock file and the temporaries of the record and the table
  EXPECT_EQ(left[0], ".alphak.lock");
  EXPECT_EQ(left[1].rfind(".output.run.json.alphak-", 0), 0u) << left[1];
  EXPECT_EQ(left[2].rfind(".output.txt.alphak-", 0), 0u) << left[2];
  EXPECT_EQ(fileText(work / "output.txt"), table);
  // An earlier version's temporary of a table, and a file of the user's that merely looks alike.
  writeFile(work / ".output.txt.tmp-AbC123", "an older version's temporary\n");
  writeFile(work / ".notes.txt.tmp-AbC123", "the user's own\n");

  EXPECT_EQ(tool(work, {}).status, 0);
  EXPECT_EQ(err, "alphak: removed " + left[1] + ", a temporary file that a killed alphak command "
                 "left in " + work.string() + ".\n"
                 "alphak: removed " + left[2] + ", a temporary file that a killed alphak command "
                 "left in " + work.string() + ".\n"
                 "alphak: removed .output.txt.tmp-AbC123, a temporary file that a killed alphak "
                 "command left in " + work.string() + ".\n")
      << "in name order";
  EXPECT_EQ(leftovers(work), std::vector<std::string>{".notes.txt.tmp-AbC123"});
  EXPECT_EQ(fileText(work / "output.txt"), table);
}

TEST_F(Safety, AFailedWriteOnStandardOutputExitsOne) {
  ASSERT_EQ(tool(work, {"--write-output"}).status, 0) << out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--stats"}, std::vector<std::string>{"check"},
        std::vector<std::string>{"--help"}}) {
    ChildRun r = compare_runChild(ALPHAK_BINARY, args, work.string(), 60, "/dev/full",
                                  (tmp / "err").string());
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(fileText(tmp / "err"),
              "alphak: writing to standard output failed (a full device, or a closed file); what "
              "it printed is incomplete.\n")
        << args[0];
  }
}

}  // namespace

namespace {

// Limits the size of files that the child processes started meanwhile may write, as a full disk
// would: a write beyond it fails (SIGXFSZ is ignored, so the write returns an error instead).
struct FileSizeLimit {
  struct rlimit saved {};
  void (*savedHandler)(int);
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    savedHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
  }
};

// The names and contents of the files in a directory (a link by its target), but for the
// standard output and error that ToolDir::tool keeps in its directory.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const std::string& n : names(dir))
    if (n != "out" && n != "err")
      m[n] = fs::is_symlink(dir / n) ? "-> " + fs::read_symlink(dir / n).string()
                                     : fileText(dir / n);
  return m;
}

TEST_F(Safety, ImportIsAllOrNothing) {
  // 300 records: records.txt and sensitive.csv are larger than the limit below.
  std::string people = "sex;zip;disease\n";
  for (int i = 0; i < 300; ++i) people += (i % 2 ? "F;140;flu\n" : "M;131;hiv\n");
  writeFile(tmp / "people.csv", people);
  writeFile(tmp / "zip.csv", "130;13*;1**\n131;13*;1**\n140;14*;1**\n141;14*;1**\n");
  writeFile(tmp / "sex.csv", "M\nF\n");

  // A full disk: nothing at all is written, not even the directory.
  {
    FileSizeLimit full(1000);
    EXPECT_EQ(tool(tmp, importArgs("fresh")).status, 1);
  }
  EXPECT_EQ(err.substr(0, err.find(" (")), "fresh/records.txt: writing failed") << err;
  EXPECT_NE(err.find("nothing written, the directory is as it was.\n"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(tmp / "fresh"));

  // Over an earlier import with --force, on a full disk: the earlier import stays whole.
  ASSERT_EQ(tool(tmp, importArgs("dir")).status, 0) << err;
  ASSERT_EQ(tool(tmp / "dir", {"--write-output"}).status, 0) << out;
  const auto earlier = contents(tmp / "dir");
  std::vector<std::string> force = importArgs("dir");
  force.insert(force.end() - 1, "--force");
  *std::find(force.begin(), force.end(), "2") = "3";  // k: another conf.txt
  {
    FileSizeLimit full(1000);
    EXPECT_EQ(tool(tmp, force).status, 1);
  }
  EXPECT_EQ(contents(tmp / "dir"), earlier);

  // Interrupted with the lock taken, or with its files in temporaries: the same, into an earlier
  // import and into a directory it makes.
  for (const char* moment : {"locked", "temporaries-written"})
    for (const auto& [sig, status] : {std::pair{"SIGINT", 130}, std::pair{"SIGTERM", 143}}) {
      const std::string name = std::string(moment) + " " + sig;
      SignalAt hook(std::string(moment) + "=" + sig);
      EXPECT_EQ(tool(tmp, force).status, status) << name;
      EXPECT_TRUE(contents(tmp / "dir") == earlier) << name;
      EXPECT_EQ(tool(tmp, importArgs("fresh")).status, status) << name;
      EXPECT_FALSE(fs::exists(tmp / "fresh")) << name;
    }

  // --force replaces only the files of the earlier import, unchanged since: a link planted at a
  // name it writes, or a file of the user's there, stops it; neither is written through.
  writeFile(tmp / "outside.csv", "the user's own file\n");
  const std::string tail =
      "; import --force replaces only the files of an earlier import: remove it, or choose "
      "another directory\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string message;
  } cases[] = {
      {"a link", [&] {
         fs::remove(tmp / "dir" / "sensitive-column.csv");
         fs::create_symlink(tmp / "outside.csv", tmp / "dir" / "sensitive-column.csv");
       },
       "dir/sensitive-column.csv is a symbolic link, which alphak never writes through"},
      {"an edited file", [&] { writeFile(tmp / "dir" / "domain.txt", "9 9 2\n"); },
       "dir/domain.txt has changed since alphak wrote it (its digest is not the one "
       "dir/import.record.json holds)"},
  };
  for (const Case& c : cases) {
    const auto clean = contents(tmp / "dir");
    c.plant();
    const auto planted = contents(tmp / "dir");
    EXPECT_EQ(tool(tmp, force).status, 1) << c.name;
    EXPECT_EQ(err, c.message + tail) << c.name;
    EXPECT_EQ(contents(tmp / "dir"), planted) << c.name;
    EXPECT_EQ(fileText(tmp / "outside.csv"), "the user's own file\n");
    fs::remove(tmp / "dir" / "sensitive-column.csv");
    fs::remove(tmp / "dir" / "domain.txt");
    for (const auto& [n, text] : clean) writeFile(tmp / "dir" / n, text);
  }
  // With the earlier import's files as it wrote them, --force also removes the tables of its
  // runs, which belong to its inputs.
  EXPECT_EQ(tool(tmp, force).status, 0) << err;
  EXPECT_NE(out.find("  removed output.txt, written by a run on the earlier import's files\n"
                     "  removed output.csv, written by a run on the earlier import's files\n"
                     "  removed output.run.json, written by a run on the earlier import's files\n"),
            std::string::npos)
      << out;
  for (const char* f : {"output.txt", "output.csv", "output.run.json"})
    EXPECT_FALSE(fs::exists(tmp / "dir" / f)) << f;
  EXPECT_EQ(leftovers(tmp / "dir"), std::vector<std::string>{});
}

TEST_F(Safety, ImportRefusesTablesThatWouldBeItsOwnInputs) {
  imported();
  const auto before = contents(tmp);
  // The raw table and a hierarchy beside the import: a run's labelled table would replace them.
  struct Case {
    std::string output, message;
  } cases[] = {
      {"people.txt", "import: --output people.txt: its labelled table ./people.csv would be the "
                     "input people.csv"},
      {"zip.txt", "import: --output zip.txt: its labelled table ./zip.csv would be the input "
                  "zip.csv"},
      {"people.csv.txt", ""},  // no clash: the labelled table is people.csv.csv
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = importArgs(".");
    args.insert(args.end() - 1, {"--force", "--output", c.output});
    ChildRun r = tool(tmp, args);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.output << ": " << err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.output;
    EXPECT_EQ(err, c.message + ", which the first run with --write-output would replace; choose "
                               "another --output name, or another directory\n")
        << c.output;
    EXPECT_EQ(contents(tmp), before) << c.output;
  }
}

}  // namespace

namespace {

// Points the temporary directory of the commands started meanwhile at `dir`.
struct TempDirAt {
  explicit TempDirAt(const fs::path& dir) {
    fs::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempDirAt() { unsetenv("TMPDIR"); }
};

TEST_F(Safety, ComparesPrivateCopiesHoldOnlyWhatARunReadsAndNeverOutliveIt) {
  const fs::path temp = tmp / "temp";
  TempDirAt at(temp);
  // Beside the inputs: a FIFO, a link to a directory and an unrelated file, none of which a run
  // reads; compare copies none of them.
  mkfifo((work / "a-fifo").c_str(), 0644);
  fs::create_directories(tmp / "elsewhere");
  fs::create_symlink(tmp / "elsewhere", work / "a-link");
  writeFile(work / "unrelated.bin", std::string(1 << 20, 'x'));
  ASSERT_EQ(tool(work, {"compare"}).status, 0) << err;
  EXPECT_NE(out.find("top-down            6.0000"), std::string::npos) << out;
  EXPECT_EQ(names(temp), std::set<std::string>{});

  // A compare killed outright left its copies under its process id: the next one removes them;
  // those of a process still running are left alone.
  const fs::path dead = temp / "alphak-compare-999999999-AbC123";
  const fs::path live = temp / ("alphak-compare-" + std::to_string(getpid()) + "-AbC123");
  for (const fs::path& d : {dead, live}) {
    fs::create_directories(d / "work");
    writeFile(d / "work" / "records.txt", "a copy of the records\n");
  }
  ASSERT_EQ(tool(work, {"compare"}).status, 0) << err;
  EXPECT_EQ(err, "alphak: removed " + dead.string() +
                     ", the private copies of a compare that was killed.\n");
  EXPECT_EQ(names(temp), std::set<std::string>{live.filename().string()});
}

TEST_F(Safety, ASignalToCompareRemovesItsCopiesAndLeavesTheDirectory) {
  const fs::path temp = tmp / "temp";
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output", "--algorithm", "full-space"}).status, 0) << out;
  const auto before = contents(dir);
  TempDirAt at(temp);
  const std::pair<const char*, int> signals[] = {{"SIGINT", 130}, {"SIGTERM", 143}, {"SIGHUP", 129}};
  // With its copies made, and with a driver running that would never end by itself (it waits
  // with its log open): the signal, sent to compare alone, ends it.
  for (const char* moment : {"compare-copied", "compare-child-running,log-opened=pause"})
    for (const auto& [sig, status] : signals) {
      const std::string name = std::string(moment) + " " + sig;
      std::string m = moment;
      SignalAt hook(m.insert(m.find(',') == std::string::npos ? m.size() : m.find(','),
                             std::string("=") + sig));
      EXPECT_EQ(tool(dir, {"compare", "--publish"}).status, status) << name;
      EXPECT_EQ(err, std::string("alphak: compare interrupted by ") + sig +
                         "; its private copies are removed and the directory left as it was.\n")
          << name;
      EXPECT_EQ(names(temp), std::set<std::string>{}) << name;
      EXPECT_EQ(contents(dir), before) << name;
    }
}

TEST_F(Safety, CompareFailsBeforeTheWork) {
  const fs::path temp = tmp / "temp";
  TempDirAt at(temp);
  // A table that --publish could not write: said at once, no driver runs.
  fs::create_directories(work / "output.txt");
  EXPECT_EQ(tool(work, {"compare", "--publish"}).status, 1);
  EXPECT_EQ(err, "conf.txt: the output file output.txt is a directory; remove or change it, or "
                 "name another output file on line 7.\n");
  EXPECT_EQ(names(temp), std::set<std::string>{});
  fs::remove(work / "output.txt");

  // A full temporary directory is named as such.
  std::string records;
  for (int i = 0; i < 200; ++i) records += "0 0 0\n1 1 1\n2 0 0\n3 1 0\n";
  writeFile(work / "records.txt", records);
  setConfLine(work, 2, "800");
  {
    FileSizeLimit full(1000);
    EXPECT_EQ(tool(work, {"compare"}).status, 1);
  }
  EXPECT_EQ(err.substr(0, err.find(" (")),
            "compare: the temporary directory " + temp.string() + " is full")
      << err;
  EXPECT_EQ(names(temp), std::set<std::string>{});
}

}  // namespace

namespace {

TEST_F(Safety, ARunReplacesOrRemovesOnlyTheFilesTheToolWrote) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output"}).status, 0) << out;
  const std::string tail = "; --write-output replaces only the files alphak wrote. Remove it, or "
                           "name another output file on line 7.\n";
  writeFile(tmp / "victim.txt", "the user's own file\n");
  writeFile(tmp / "victim.csv", "the user's own labelled file\n");
  struct Case {
    const char* name;
    std::string line7;
    std::function<void()> prepare;
    std::string message;
  } cases[] = {
      {"files outside the directory", "../victim.txt", [] {},
       "the labelled table ../victim.csv is a file that alphak did not write (no run record "
       "names it)"},
      {"a table edited by hand", "output.txt",
       [&] { writeFile(dir / "output.txt", fileText(dir / "output.txt") + "edited\n"); },
       "the output file output.txt has changed since alphak wrote it (its digest is not the one "
       "output.run.json holds)"},
      {"a labelled table of the user's beside the record", "output.txt",
       [&] { writeFile(dir / "output.csv", "the user's own\n"); },
       "the labelled table output.csv has changed since alphak wrote it (its digest is not the "
       "one output.run.json holds)"},
      {"a record that is not one", "output.txt", [&] { writeFile(dir / "output.run.json", "{}\n"); },
       "the run record output.run.json is not a run record that alphak wrote (it does not read "
       "as one)"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(tool(dir, {"--write-output"}).status, 0) << c.name << out;  // the tool's files again
    setConfLine(dir, 7, c.line7);
    c.prepare();
    const auto before = contents(dir);
    // Both a run that would publish and one that publishes nothing (exit 3) stop before the
    // driver, replacing and removing nothing.
    for (const char* alpha : {"0.5", "1e-20"}) {
      setConfLine(dir, 8, alpha);
      fs::remove(dir / "debug.txt");
      auto now = contents(dir);
      EXPECT_EQ(tool(dir, {"--write-output"}).status, 1) << c.name << " " << alpha;
      EXPECT_EQ(out, "conf.txt: " + c.message + tail) << c.name;
      EXPECT_EQ(contents(dir), now) << c.name << " " << alpha;
    }
    setConfLine(dir, 8, "0.5");
    setConfLine(dir, 7, "output.txt");
    for (const char* f : {"output.txt", "output.csv", "output.run.json"}) fs::remove(dir / f);
  }
  EXPECT_EQ(fileText(tmp / "victim.txt"), "the user's own file\n");
  EXPECT_EQ(fileText(tmp / "victim.csv"), "the user's own labelled file\n");
}

TEST_F(Safety, AKillBetweenTheRenamesIsAnUnfinishedWriteThatTheNextWriterRemoves) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output", "--algorithm", "full-space"}).status, 0) << out;
  const std::string earlierLabelled = fileText(dir / "output.csv");
  {
    SignalAt hook("between-renames=SIGKILL");
    EXPECT_EQ(tool(dir, {"--write-output"}).signal, SIGKILL);
  }
  // The new table stands beside the earlier labelled table and record.
  EXPECT_EQ(fileText(dir / "output.csv"), earlierLabelled);
  const std::string unfinished =
      dir.string() + ": output.txt, output.csv and output.run.json: an unfinished write, not a "
      "result: an alphak command was killed while it published them, between their renames. The "
      "next alphak command that writes in the directory removes them; run --write-output again "
      "to publish.\n";
  for (const char* reader : {"check", "report"}) {
    EXPECT_EQ(tool(dir, {reader}).status, 1) << reader;
    EXPECT_EQ(err, unfinished) << reader;
  }
  EXPECT_FALSE(fs::exists(dir / "report.html"));
  // The next writer, a plain run here, removes the pair and the temporaries.
  EXPECT_EQ(tool(dir, {}).status, 0);
  EXPECT_EQ(err.substr(0, err.find('\n')),
            "alphak: removed output.txt, output.csv and output.run.json, an unfinished write "
            "that a command killed while publishing left in " + dir.string() + ".")
      << err;
  for (const char* f : {"output.txt", "output.csv", "output.run.json"})
    EXPECT_FALSE(fs::exists(dir / f)) << f;
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  EXPECT_EQ(tool(dir, {"--write-output"}).status, 0);
  EXPECT_EQ(tool(dir, {"check"}).status, 0) << out << err;
}

}  // namespace

namespace {

// Runs the tool as a user without the right to write where the directory's modes forbid it: as
// itself, or, when the tests run as root (who may write anywhere), as nobody.
ChildRun asAUser(const fs::path& dir, std::vector<std::string> args, const fs::path& tmp,
                 std::string& out, std::string& err) {
  std::string exe = ALPHAK_BINARY;
  if (geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", exe});
    exe = "/usr/bin/setpriv";
  }
  ChildRun r = compare_runChild(exe, args, dir.string(), 60, (tmp / "out").string(),
                                (tmp / "err").string());
  out = fileText(tmp / "out");
  err = fileText(tmp / "err");
  return r;
}

TEST_F(Safety, AReadOnlyDirectoryStopsAWriterAtOnceAndCompareStillRuns) {
  ASSERT_EQ(tool(work, {"--write-output"}).status, 0) << out;
  fs::remove(work / "debug.txt");
  const fs::path temp = tmp / "temp";
  fs::create_directories(temp);
  fs::permissions(temp, fs::perms::all);
  const auto before = contents(work);
  fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const std::string readOnly =
      work.string() + ": cannot write in this directory (Permission denied); alphak writes its "
      "files there (debug.txt, the tables). Make it writable, or copy the working directory to "
      "one you can write and run there.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--write-output"},
        std::vector<std::string>{"compare", "--publish"}}) {
    EXPECT_EQ(asAUser(work, args, tmp, out, err).status, 1) << args.size();
    EXPECT_EQ(err, readOnly) << args.size();
  }
  // compare without --publish writes nothing in the directory: its copies are its own to write.
  TempDirAt at(temp);
  EXPECT_EQ(asAUser(work, {"compare"}, tmp, out, err).status, 0) << err;
  EXPECT_NE(out.find("top-down            6.0000"), std::string::npos) << out << err;
  EXPECT_EQ(names(temp), std::set<std::string>{});
  fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(contents(work), before);
}

}  // namespace

namespace {

TEST_F(Safety, ReportAndCompareReplaceOnlyThePagesAndRowsTheyWrote) {
  fs::path dir = imported();
  ASSERT_EQ(tool(dir, {"--write-output"}).status, 0) << out;
  writeFile(dir / "report.html", "the user's own page\n");
  EXPECT_EQ(tool(dir, {"report"}).status, 1);
  EXPECT_EQ(err, "report.html is a file that alphak did not write (no record names it); report "
                 "replaces only a page it wrote: remove it, or name another file with -o\n");
  EXPECT_EQ(fileText(dir / "report.html"), "the user's own page\n");
  // compare --report says so before any driver runs.
  EXPECT_EQ(tool(dir, {"compare", "--report"}).status, 1);
  EXPECT_EQ(err, "compare: report.html is a file that alphak did not write (no record names it); "
                 "--report replaces only the files alphak wrote: remove it\n");
  EXPECT_EQ(out, "");

  // A page it wrote is replaced; one edited since is not.
  fs::remove(dir / "report.html");
  ASSERT_EQ(tool(dir, {"report"}).status, 0) << err;
  ASSERT_EQ(tool(dir, {"report"}).status, 0) << err;
  ASSERT_EQ(tool(dir, {"compare", "--report"}).status, 0) << err;
  writeFile(dir / "compare.csv", fileText(dir / "compare.csv") + "edited\n");
  EXPECT_EQ(tool(dir, {"compare", "--report"}).status, 1);
  EXPECT_EQ(err, "compare: compare.csv has changed since alphak wrote it (its digest is not the "
                 "one compare.csv.record.json holds); --report replaces only the files alphak "
                 "wrote: remove it\n");
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
}

}  // namespace
