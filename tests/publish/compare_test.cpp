// The comparison of the drivers, and the users' workflow run through the built tool: import,
// anonymise with the labelled output, check, and the progress line on a terminal.
#include "compare.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "check.h"
#include "import.h"
#include "tool_util.h"

namespace fs = std::filesystem;

namespace {

// Comparisons run the built tool in copies of a working directory.
class CompareDir : public ToolDir {};

TEST_F(CompareDir, ChildRunsInItsDirectoryAndReportsHowItEnded) {
  fs::create_directories(tmp / "work");
  std::string out = (tmp / "out").string(), err = (tmp / "err").string();
  ChildRun r = compare_runChild("/bin/sh", {"-c", "pwd; echo oops >&2; exit 7"},
                                (tmp / "work").string(), 10, out, err);
  EXPECT_EQ(r.status, 7);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(fileText(out), fs::canonical(tmp / "work").string() + "\n");
  EXPECT_EQ(fileText(err), "oops\n");

  r = compare_runChild("/bin/sh", {"-c", "kill -SEGV $$"}, tmp.string(), 10, out, err);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.signal, SIGSEGV);

  auto start = std::chrono::steady_clock::now();
  r = compare_runChild("/bin/sh", {"-c", "exec sleep 3600"}, tmp.string(), 0.3, out, err);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  // Stopped at the limit, not at the end of the hour, however loaded the machine.
  EXPECT_LT(waited, 600.0);
}

// Every driver on the tiny example: each one that exits 0 must publish a table that check passes.
TEST_F(CompareDir, RunsEveryDriverAndChecksWhatItPublishes) {
  std::vector<std::string> drivers = {"top-down", "progressive", "hierarchical", "random",
                                      "full-space"};
  copyExample("tiny", tmp / "tiny");
  std::vector<CompareRow> rows = compare_run((tmp / "tiny").string(), drivers, 600, ALPHAK_BINARY);
  ASSERT_EQ(rows.size(), drivers.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const CompareRow& r = rows[i];
    EXPECT_EQ(r.driver, drivers[i]);
    if (r.check == "passed") {
      EXPECT_TRUE(r.hasFigures) << r.driver;
      EXPECT_GE(r.smallestGroup, 2) << r.driver;  // k = 2
      EXPECT_EQ(r.message, "") << r.driver;
    } else {
      EXPECT_NE(r.message, "") << r.driver << " shows no reason for its failure";
    }
  }
  // The top-down result of the tiny example, worked out by hand: four groups of two.
  EXPECT_EQ(rows[0].check, "passed") << rows[0].message;
  EXPECT_EQ(rows[0].groups, 4);
  EXPECT_DOUBLE_EQ(rows[0].distortion, 6.0);
  EXPECT_EQ(rows[0].suppressed, 0);
}

// With --repair every driver's row shows the distortion after the repair, its CSV form both.
TEST_F(CompareDir, RepairedRowsShowBothDistortions) {
  std::vector<std::string> drivers = {"top-down", "random"};
  copyExample("tiny", tmp / "tiny");
  std::vector<CompareRow> rows = compare_run((tmp / "tiny").string(), drivers, 600,
                                             ALPHAK_BINARY, AlphaRule::kCeiling, nullptr, true);
  ASSERT_EQ(rows.size(), 2u);
  for (const CompareRow& r : rows) {
    EXPECT_EQ(r.check, "passed") << r.driver << ": " << r.message;
    EXPECT_TRUE(r.repaired) << r.driver;
    EXPECT_GE(r.distortion, r.driverDistortion) << r.driver << ": a repair only raises cells";
  }
  EXPECT_DOUBLE_EQ(rows[0].driverDistortion, 6.0);
  EXPECT_DOUBLE_EQ(rows[0].distortion, 6.0);  // nothing to repair
  const std::string csv = compare_formatCsv(rows);
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "driver,driver_distortion,repaired_distortion,groups,smallest_group,suppressed,"
            "user_seconds,wall_seconds,check,message");
  EXPECT_EQ(csv.find("\ntop-down,6.0000,6.0000,4,2,0,"), csv.find('\n')) << csv;
  std::vector<CompareCsvRow> back = compare_parseCsv("compare.csv", csv);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].repaired);
  EXPECT_DOUBLE_EQ(back[0].repairedDistortion, 6.0);
}

// --publish writes the least distorted result that passed check, the first driver on a tie, and
// removes a labelled table that the published result does not have.
TEST_F(CompareDir, PublishesTheLeastDistortedResultThatPassed) {
  fs::path dir = tmp / "tiny";
  copyExample("tiny", dir);
  writeFile(dir / "output.csv", "stale\n");
  Publication pub;
  std::vector<CompareRow> rows =
      compare_run(dir.string(), {"top-down", "progressive", "full-space"}, 600, ALPHAK_BINARY, AlphaRule::kCeiling, &pub);
  ASSERT_EQ(rows.size(), 3u);
  // Top-down's 6.0 is beaten by progressive's 4.0, which full-space only ties.
  EXPECT_DOUBLE_EQ(rows[0].distortion, 6.0);
  EXPECT_DOUBLE_EQ(rows[1].distortion, 4.0);
  EXPECT_DOUBLE_EQ(rows[2].distortion, 4.0);
  EXPECT_EQ(pub.driver, "progressive");
  EXPECT_DOUBLE_EQ(pub.distortion, 4.0);
  EXPECT_EQ(pub.written, (std::vector<std::string>{(dir / "output.txt").string(),
                                                 (dir / "output.run.json").string()}));
  EXPECT_EQ(pub.removed, (std::vector<std::string>{(dir / "output.csv").string()}));

  // The published table is the one the driver writes, and it passes check.
  fs::path own = tmp / "own";
  fs::copy(dir, own);
  fs::remove(own / "output.txt");
  ASSERT_EQ(tool(own, {"--algorithm", "progressive", "--write-output"}).status, 0);
  EXPECT_EQ(fileText(dir / "output.txt"), fileText(own / "output.txt"));
  EXPECT_EQ(check_directory(dir.string()).breaches, 0);
}

// --quiet leaves on standard output only the result lines, for every driver; the log is the same.
TEST_F(CompareDir, QuietKeepsOnlyTheResultLinesOfEveryDriver) {
  fs::path dir = tmp / "tiny";
  copyExample("tiny", dir);
  auto masked = [](const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(pos, end - pos);
      pos = end;
      if (line.find(" time : ") != std::string::npos) line = line.substr(0, line.find(':')) + "\n";
      out += line;
    }
    return out;
  };
  for (const char* driver : {"top-down", "progressive", "hierarchical", "random", "full-space"}) {
    ASSERT_EQ(tool(dir, {"--algorithm", driver, "--stats"}).status, 0) << driver;
    std::string full = fileText(tmp / "out"), debug = fileText(dir / "debug.txt");
    ASSERT_EQ(tool(dir, {"--algorithm", driver, "--stats", "--quiet"}).status, 0) << driver;
    std::string quiet = fileText(tmp / "out");
    // The result lines: the distortions, the time block with its closing blank line, --stats.
    std::string want;
    size_t pos = 0;
    bool inStats = false, afterTimes = false;
    while (pos < full.size()) {
      size_t end = full.find('\n', pos) + 1;
      std::string line = full.substr(pos, end - pos);
      pos = end;
      inStats = inStats || line.rfind("Statistics of the published table:", 0) == 0;
      bool result = inStats || line.rfind("Distortion: ", 0) == 0 ||
                    line.rfind("Sen Distortion: ", 0) == 0 || line.rfind("User time : ", 0) == 0 ||
                    line.rfind("System time : ", 0) == 0 || (afterTimes && line == "\n");
      afterTimes = line.rfind("System time : ", 0) == 0;
      if (result) want += line;
    }
    EXPECT_EQ(masked(quiet), masked(want)) << driver;
    EXPECT_EQ(masked(fileText(dir / "debug.txt")), masked(debug)) << driver;
  }
}

// The census table with the drivers that finish on it in seconds: each publishes a table that
// passes check, with the figures of its result. (The two clustering drivers take minutes there.)
TEST_F(CompareDir, CensusResultsPassCheck) {
  copyExample("adult", tmp / "adult");
  std::vector<CompareRow> rows = compare_run((tmp / "adult").string(),
                                             {"top-down", "progressive", "full-space"}, 600,
                                             ALPHAK_BINARY);
  struct Want {
    const char* driver;
    double distortion;
    long long groups, smallest, suppressed;
  } want[] = {
      {"top-down", 64582.4167, 3563, 5, 0},
      {"progressive", 73233.6667, 3066, 5, 5744},
      {"full-space", 165891.0, 20, 14, 0},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    const CompareRow& r = rows[i];
    const Want& w = want[i];
    EXPECT_EQ(r.driver, w.driver);
    EXPECT_EQ(r.check, "passed") << r.driver << ": " << r.message;
    EXPECT_EQ(r.message, "") << r.driver;
    EXPECT_NEAR(r.distortion, w.distortion, 5e-5) << r.driver;
    EXPECT_EQ(r.groups, w.groups) << r.driver;
    EXPECT_EQ(r.smallestGroup, w.smallest) << r.driver;
    EXPECT_EQ(r.suppressed, w.suppressed) << r.driver;
  }
}

// A driver that fails, one that hangs and one that is not anonymous each show so in their row,
// and the others still run.
TEST_F(CompareDir, ShowsFailuresTimeLimitsAndBreachesInTheirRows) {
  fs::path fake = tmp / "fake-alphak";
  writeFile(fake,
            "#!/bin/sh\n"
            "case \"$2\" in\n"
            "  stub) echo 'Starting.....'; echo 'stub: not built yet'; exit 1 ;;\n"
            "  hang) exec sleep 30 ;;\n"
            "esac\n"
            "exec '" ALPHAK_BINARY "' \"$@\"\n",
            true);
  // Three of four records are sensitive: beyond alpha = 0.5 for any grouping with k = 2.
  fs::path dir = tmp / "table";
  fs::create_directories(dir);
  writeFile(dir / "conf.txt", "2\n4\n2\nrecords.txt\ndomain.txt\nhierarchy.txt\noutput.txt\n0.5\n1\n1\n");
  writeFile(dir / "records.txt", "0 1\n1 1\n0 0\n1 1\n");
  writeFile(dir / "domain.txt", "2 2\n");
  writeFile(dir / "hierarchy.txt", "2 1\n2\n0 0 0 1 0\n0 0 1 1 0\n");

  // Tables of an earlier run, which --publish removes when no result passes.
  writeAsTheTool(dir, "output.txt",
                 {{"output.txt", "0:1 1\n0:1 1\n0:1 0\n0:1 1\n"}, {"output.csv", "stale\n"}});
  // The time limit stops the driver that hangs; it is a second, so it binds that one alone.
  std::vector<CompareRow> hung = compare_run(dir.string(), {"hang"}, 1, fake.string());
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_EQ(hung[0].message, "stopped at the time limit of 1 s");
  EXPECT_EQ(hung[0].check, "-");
  EXPECT_FALSE(hung[0].hasFigures);

  // The others with a limit no run of four records reaches, however loaded the machine.
  Publication pub;
  std::vector<CompareRow> rows = compare_run(dir.string(), {"stub", "top-down", "progressive"},
                                             600, fake.string(), AlphaRule::kCeiling, &pub);
  EXPECT_EQ(pub.driver, "");
  EXPECT_TRUE(pub.written.empty());
  EXPECT_EQ(pub.removed, (std::vector<std::string>{(dir / "output.txt").string(),
                                                   (dir / "output.csv").string(),
                                                   (dir / "output.run.json").string()}));
  EXPECT_FALSE(fs::exists(dir / "output.txt"));
  EXPECT_FALSE(fs::exists(dir / "output.csv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].message, "exit 1: stub: not built yet");
  EXPECT_FALSE(rows[0].hasFigures);
  EXPECT_EQ(rows[1].message.rfind("exit 3: the result is not (alpha, k)-anonymous: ", 0), 0u)
      << rows[1].message;
  EXPECT_TRUE(rows[1].hasFigures);  // the figures of a result that must not be published
  EXPECT_EQ(rows[1].check, "-");
  EXPECT_EQ(rows[2].message, "exit 1: This data set cannot satisfy the alpha K anonymity!");

  // Through the tool: --publish with no result that passed exits 3 and writes no table.
  writeAsTheTool(dir, "output.txt", {{"output.txt", "0:1 1\n0:1 1\n0:1 0\n0:1 1\n"}});
  ChildRun r = tool(dir, {"compare", "--publish"});
  EXPECT_EQ(r.status, 3) << out << err;
  EXPECT_FALSE(fs::exists(dir / "output.txt"));

}

TEST(CompareFormat, AlignsFiguresAndLeavesDashesWhereThereAreNone) {
  CompareRow ok;
  ok.driver = "top-down";
  ok.hasFigures = true;
  ok.distortion = 12.5;
  ok.groups = 40;
  ok.smallestGroup = 5;
  ok.suppressed = 3;
  ok.userSeconds = 1.234;
  ok.wallSeconds = 0.5;
  ok.check = "passed";
  CompareRow failed;
  failed.driver = "random";
  failed.userSeconds = 120.5;
  failed.wallSeconds = 120;
  failed.message = "stopped at the time limit of 120 s";
  EXPECT_EQ(compare_formatTable({ok, failed}),
            "driver          distortion   groups  smallest  suppressed    user s    wall s  check   "
            "message\n"
            "top-down           12.5000       40         5           3      1.23      0.50  passed\n"
            "random                   -        -         -           -    120.50    120.00  -       "
            "stopped at the time limit of 120 s\n");
  EXPECT_EQ(compare_formatCsv({ok, failed}),
            "driver,distortion,groups,smallest_group,suppressed,user_seconds,wall_seconds,check,"
            "message\n"
            "top-down,12.5000,40,5,3,1.23,0.50,passed,\n"
            "random,,,,,120.50,120.00,-,stopped at the time limit of 120 s\n");
  // The wall-clock time reads back; a comparison written without it has none.
  std::vector<CompareCsvRow> back = compare_parseCsv("compare.csv", compare_formatCsv({ok, failed}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back[0].hasWall);
  EXPECT_DOUBLE_EQ(back[0].wallSeconds, 0.5);
  EXPECT_FALSE(compare_parseCsv("c.csv", "driver,distortion,user_seconds\nx,1,2\n")[0].hasWall);
}

TEST(CompareFormat, SharesAboveAlphaOnceUnderTheRows) {
  CompareRow a, b, c;
  a.driver = "top-down";
  a.check = "passed";
  a.groups = 3563;
  a.aboveAlphaGroups = 466;
  a.aboveShareSensitive = 3;
  a.aboveShareRecords = 5;
  b = a;
  b.driver = "random";
  b.check = "-";  // not published: not named
  c = a;
  c.driver = "full-space";
  c.aboveAlphaGroups = 0;
  EXPECT_EQ(compare_formatAboveAlpha({a, b, c}, "0.5", AlphaRule::kCeiling),
            "Sensitive shares above alpha = 0.5 that the ceiling bound allows: top-down 466 of "
            "3563 groups (up to 0.6000, 3 of 5); --strict-alpha publishes none above alpha.\n");
  EXPECT_EQ(compare_formatAboveAlpha({b, c}, "0.5", AlphaRule::kCeiling), "");
  EXPECT_EQ(compare_formatAboveAlpha({a}, "0.5", AlphaRule::kFloor), "");
}

TEST(CompareFormat, CsvReadsBackWithOrWithoutARepairedDistortion) {
  CompareRow ok;
  ok.driver = "top-down";
  ok.hasFigures = true;
  ok.distortion = 12.5;
  ok.userSeconds = 1.234;
  ok.check = "passed";
  CompareRow failed;
  failed.driver = "random";
  failed.message = "exit 3: the result is not (alpha, k)-anonymous";
  std::vector<CompareCsvRow> rows =
      compare_parseCsv("compare.csv", compare_formatCsv({ok, failed}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].driver, "top-down");
  EXPECT_TRUE(rows[0].hasDistortion);
  EXPECT_DOUBLE_EQ(rows[0].distortion, 12.5);
  EXPECT_FALSE(rows[0].repaired);
  EXPECT_DOUBLE_EQ(rows[0].userSeconds, 1.23);
  EXPECT_EQ(rows[0].check, "passed");
  EXPECT_FALSE(rows[1].hasDistortion);
  EXPECT_EQ(rows[1].message, "exit 3: the result is not (alpha, k)-anonymous");

  // With --repair: the driver's own distortion and the one after repair, in either naming.
  for (const char* header :
       {"driver,driver_distortion,repaired_distortion,user_seconds,check\n",
        "driver,distortion,repaired_distortion,user_seconds,check\n",
        "driver,driver_distortion,distortion_after_repair,user_seconds,check\n"}) {
    rows = compare_parseCsv("compare.csv", std::string(header) +
                                               "random,28410.4167,38700.0000,9.00,passed\n"
                                               "top-down,64582.4167,,0.09,passed\n");
    ASSERT_EQ(rows.size(), 2u) << header;
    EXPECT_DOUBLE_EQ(rows[0].distortion, 28410.4167) << header;
    EXPECT_TRUE(rows[0].repaired) << header;
    EXPECT_DOUBLE_EQ(rows[0].repairedDistortion, 38700) << header;
    EXPECT_FALSE(rows[1].repaired) << header;
  }

  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {"", "compare.csv: the file is empty\n"},
      {"driver,user_seconds\n", "compare.csv: line 1: the header has no column distortion\n"},
      {"driver,distortion,user_seconds\nx,12.5\n",
       "compare.csv: line 2: 2 columns, fewer than the header's\n"},
      {"driver,distortion,user_seconds\nx,much,1\n",
       "compare.csv: line 2, column 2: 'much' is not a figure\n"},
      {"driver,distortion,user_seconds\nx,1,-2\n",
       "compare.csv: line 2, column 3: '-2' is not a figure\n"},
  };
  for (const Bad& b : bad) {
    try {
      compare_parseCsv("compare.csv", b.text);
      ADD_FAILURE() << "accepted: " << b.text;
    } catch (const AlphakError& e) {
      EXPECT_EQ(std::string(e.what()), b.message) << b.text;
    }
  }
}

// compare --report keeps its rows in compare.csv and charts them on the page.
TEST_F(CompareDir, ReportWritesTheRowsAndThePage) {
  copyExample("tiny", tmp / "tiny");
  ChildRun r = tool(tmp, {"compare", "--report", "tiny"});
  ASSERT_EQ(r.status, 0) << fileText(tmp / "out") << fileText(tmp / "err");
  std::string rows = fileText(tmp / "out");
  EXPECT_EQ(rows.rfind("driver ", 0), 0u) << rows;
  EXPECT_EQ(fileText(tmp / "err"), "alphak: wrote tiny/compare.csv and tiny/report.html\n");
  std::vector<CompareCsvRow> csv =
      compare_parseCsv("compare.csv", fileText(tmp / "tiny" / "compare.csv"));
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[0].driver, "top-down");
  EXPECT_DOUBLE_EQ(csv[0].distortion, 6);
  std::string page = fileText(tmp / "tiny" / "report.html");
  EXPECT_NE(page.find("<svg id=\"chart-compare\""), std::string::npos);
  // No table was written into the directory: the page says so and shows the comparison alone.
  EXPECT_NE(page.find("There is no anonymised table output.txt"), std::string::npos);
}

// The four steps as a user takes them: import the CSV files, anonymise with the labelled output,
// check, compare.
TEST_F(CompareDir, WorkflowFromCsvToACheckedLabelledTable) {
  writeFile(tmp / "people.csv",
            "sex;zip;name;disease\nF;140;ann;flu\nM;130;bob;hiv\nF;131;cy;flu\nM;141;dan;flu\n"
            "F;130;eve;hiv\nM;131;fay;cold\n");
  writeFile(tmp / "zip.csv", "130;13*;1**\n131;13*;1**\n140;14*;1**\n141;14*;1**\n");
  writeFile(tmp / "sex.csv", "M\nF\n");
  ChildRun r = tool(tmp, {"import", "--data", "people.csv", "--hierarchy", "zip=zip.csv",
                          "--hierarchy", "sex=sex.csv", "--sensitive", "disease=hiv", "--k", "2",
                          "--alpha", "0.5", "work"});
  ASSERT_EQ(r.status, 0) << fileText(tmp / "out");
  fs::path work = tmp / "work";

  r = tool(work, {"--write-output"});
  ASSERT_EQ(r.status, 0) << fileText(tmp / "out") << fileText(tmp / "err");
  std::string labelled = fileText(work / "output.csv");
  std::string table = fileText(work / "output.txt");
  // One labelled row per V:L line, with the original sensitive values in record order.
  ASSERT_EQ(labelled.substr(0, labelled.find('\n') + 1), "zip,sex,disease\n");
  std::vector<std::string> sensitive = {"flu", "hiv", "flu", "flu", "hiv", "cold"};
  size_t pos = labelled.find('\n') + 1;
  for (const std::string& s : sensitive) {
    size_t end = labelled.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string row = labelled.substr(pos, end - pos);
    EXPECT_EQ(row.substr(row.rfind(',') + 1), s) << row;
    pos = end + 1;
  }
  EXPECT_EQ(pos, labelled.size());

  r = tool(work, {"check"});
  EXPECT_EQ(r.status, 0) << fileText(tmp / "out");
  // A table edited after the run fails the check.
  writeFile(work / "output.txt", table.substr(0, table.find('\n') + 1));
  r = tool(work, {"check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(fileText(tmp / "out").find("line 2 is missing"), std::string::npos);

  r = tool(work, {"compare", "--format", "csv"});
  EXPECT_EQ(r.status, 0) << fileText(tmp / "err");
  std::string csv = fileText(tmp / "out");
  EXPECT_EQ(csv.rfind("driver,distortion,groups,smallest_group,suppressed,user_seconds,"
                      "wall_seconds,check,message\ntop-down,",
                      0),
            0u)
      << csv;
  EXPECT_NE(csv.find("\nfull-space,"), std::string::npos) << csv;

  // Publishing from the comparison writes both tables again and names the driver.
  fs::remove(work / "output.txt");
  fs::remove(work / "output.csv");
  r = tool(work, {"compare", "--publish"});
  EXPECT_EQ(r.status, 0) << fileText(tmp / "err");
  std::string rows = fileText(tmp / "out");
  EXPECT_NE(rows.find("\nPublished the result of "), std::string::npos) << rows;
  EXPECT_NE(rows.find(": output.txt, output.csv and output.run.json\n"), std::string::npos) << rows;
  EXPECT_TRUE(fs::exists(work / "output.csv"));
  r = tool(work, {"check"});
  EXPECT_EQ(r.status, 0) << fileText(tmp / "out");
}

// The progress line goes to standard error when it is a terminal and cannot mix with the report:
// standard output is redirected, or quiet. Never to standard output or the log. The tool's tests
// set the wait before the first line (ALPHAK_PROGRESS_AFTER_MS), so that the tiny table's run
// shows it from its first step.
struct TerminalRun {
  std::string terminal;  // what the terminal received
  int status = -1;
};

TerminalRun runOnTerminal(const std::string& dir, const std::string& out, bool stdoutToTerminal,
                          const char* afterMs, std::vector<std::string> args) {
  TerminalRun r;
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return r;
  }
  std::string bin = ALPHAK_BINARY;
  std::vector<char*> argv = {bin.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int o = stdoutToTerminal ? slave : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || dup2(o, 1) < 0 || dup2(slave, 2) < 0 || chdir(dir.c_str()) != 0) _exit(120);
    close(master);
    setenv("ALPHAK_PROGRESS_AFTER_MS", afterMs, 1);
    execv(bin.c_str(), argv.data());
    _exit(121);
  }
  close(slave);
  char buf[1 << 16];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) r.terminal.append(buf, n);  // EIO once it exits
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST_F(CompareDir, ProgressLineOnlyWhereItCannotMixWithTheReport) {
  copyExample("tiny", tmp / "tiny");
  const std::string dir = (tmp / "tiny").string(), out = (tmp / "out").string();
  const std::string line = "  iteration 1, 8 open tuples, 0 records filed   ";
  const std::vector<std::string> progressive = {"--algorithm", "progressive"};
  const std::vector<std::string> quiet = {"--algorithm", "progressive", "--quiet"};
  struct Case {
    const char* name;
    bool stdoutToTerminal;
    const char* afterMs;
    std::vector<std::string> args;
    bool line;
  } cases[] = {
      {"standard output redirected", false, "0", progressive, true},
      {"quiet on the terminal itself", true, "0", quiet, true},
      {"report and progress on the same terminal", true, "0", progressive, false},
      {"a run shorter than the wait", false, "3600000", progressive, false},
  };
  std::string debug;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(out);
    TerminalRun r = runOnTerminal(dir, out, c.stdoutToTerminal, c.afterMs, c.args);
    ASSERT_EQ(r.status, 0) << r.terminal;
    EXPECT_EQ(r.terminal.find(line) != std::string::npos, c.line) << r.terminal;
    // The line is overwritten in place and cleared before the result lines.
    if (c.line) {
      EXPECT_EQ(r.terminal.find("\r" + line), 0u) << r.terminal;
      const size_t clear = r.terminal.find("\r" + std::string(70, ' ') + "\r");
      EXPECT_NE(clear, std::string::npos) << r.terminal;
      EXPECT_GT(clear, r.terminal.rfind("records filed")) << r.terminal;
    }
    const std::string report = c.stdoutToTerminal ? r.terminal : fileText(out);
    EXPECT_NE(report.find("Distortion: 4.0000"), std::string::npos) << report;
    EXPECT_EQ(report.find("Iteration") == std::string::npos, c.args == quiet) << report;
    if (!c.stdoutToTerminal) {
      EXPECT_EQ(report.find("records filed"), std::string::npos);
    }
    const std::string log = fileText(tmp / "tiny" / "debug.txt");
    EXPECT_EQ(log.find("records filed"), std::string::npos);
    // The log is the same whatever the terminal gets.
    const std::string masked = log.substr(0, log.find("Execution Time"));
    if (debug.empty()) debug = masked;
    EXPECT_EQ(masked, debug);
  }
}

}  // namespace
