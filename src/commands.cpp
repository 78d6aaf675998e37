/*
 * Defines the subcommands import, hierarchy, check, compare and report, and runs the one the user
 * chose. commands_add binds the CLI11 options to the fields of one shared Subcommands object, the
 * parse fills them, and commands_run passes them to the matching run function, which returns an
 * exit status or throws AlphakError. The report command, and compare when it publishes or reports,
 * first call lockWorkingDirectory, which keeps the lock in g_lock and clears away what killed
 * commands left. Both check and report refuse a directory whose tables were only half published.
 */
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/stat.h>
#include <new>
#include <optional>
#include <string>

#include "check.h"
#include "compare.h"
#include "config.h"
#include "distortion.h"
#include "fullSpace.h"
#include "generalization.h"
#include "htmlReport.h"
#include "import.h"
#include "inputCheck.h"
#include "interrupt.h"
#include "kDist.h"
#include "output.h"
#include "progressive.h"
#include "publishedGroups.h"
#include "readData.h"
#include "readGen.h"
#include "repair.h"
#include "safeWrite.h"
#include "report.h"
#include "runRecord.h"
#include "threads.h"
#include "topDown.h"
#include "workLock.h"


// Returns "a", "a and b", or "a, b and c".
std::string joinNames(const std::vector<std::string>& names) {
  // The separator is chosen before each name is added: none for the first, " and " for the last, a
  // comma otherwise. With two names the second is also the last, so it gets " and " and no comma.
  // An empty list gives an empty string.
  std::string s;
  for (size_t i = 0; i < names.size(); ++i)
    s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return s;
}

// The lock of the working directory a command writes in, held until it ends.
std::optional<WorkLock> g_lock;

// The name of conf.txt's output file in `dir`, as conf.txt gives it ("" when it does not read).
std::string outputNameIn(const std::string& dir) {
  // An unreadable configuration is not reported here: the empty name makes refuseUnfinishedWrite
  // return and lockWorkingDirectory skip its first clean-up, which leaves the fault to whatever
  // reads the file next. Exceptions other than AlphakError pass through.
  try {
    return readConfig((std::filesystem::path(dir.empty() ? "." : dir) / "conf.txt").string())
        .outputFile;
  } catch (const AlphakError&) {
    return "";
  }
}

// Stops a reader of `dir` at an unfinished write: tables that a command killed while publishing
// left beside the earlier ones are no result.
void refuseUnfinishedWrite(const std::string& dir) {
  // Without an output name there is nothing to look for, so a directory whose conf.txt does not
  // read passes this check.
  const std::string output = outputNameIn(dir);
  if (output.empty()) return;
  const std::vector<std::string> pair = output_unfinishedWrite(dir, output);
  if (pair.empty()) return;
  throw AlphakError(formatMessage(
      "%s: %s: an unfinished write, not a result: an alphak command was killed while it "
      "published them, between their renames. The next alphak command that writes in the "
      "directory removes them; run --write-output again to publish.\n",
      workLock_dirName(dir).c_str(), joinNames(pair).c_str()));
}

// Takes the lock of `dir` and removes what a command killed outright left there: an unfinished
// write of the tables named `outputName` (when given), and its temporaries.
void lockWorkingDirectory(const std::string& dir, const std::vector<std::string>& tables,
                          const std::string& outputName) {
  // The lock comes before all removals: a temporary file counts as left behind only when no other
  // command is at work in the directory. If another command holds the lock, this throws and
  // nothing has been removed.
  g_lock.emplace(dir);
  // This must run before safeWrite_removeLeftovers below, because an unfinished write is
  // recognised by its temporaries, and once they are gone the half-published tables would look
  // like a result.
  if (!outputName.empty()) {
    const std::vector<std::string> removed = output_removeUnfinishedWrite(dir, outputName);
    if (!removed.empty())
      fprintf(stderr,
              "alphak: removed %s, an unfinished write that a command killed while publishing "
              "left in %s.\n",
              joinNames(removed).c_str(), workLock_dirName(dir).c_str());
  }
  // Tables may lie outside dir, so each further parent directory is searched once too. With dir
  // "work", the table "work/a.csv" adds nothing, "out/b.csv" adds "out", and a bare "c.csv" has an
  // empty parent and is skipped. Paths are compared as text, so "out" and "./out" count as two.
  // Only dir itself is locked.
  std::vector<std::string> dirs = {dir};
  for (const std::string& t : tables) {
    std::string parent = std::filesystem::path(t).parent_path().string();
    if (!parent.empty() && parent != dir &&
        std::find(dirs.begin(), dirs.end(), parent) == dirs.end())
      dirs.push_back(parent);
  }
  for (const std::string& d : dirs)
    for (const std::string& name : safeWrite_removeLeftovers(d, tables))
      fprintf(stderr, "alphak: removed %s, a temporary file that a killed alphak command "
                      "left in %s.\n",
              name.c_str(), workLock_dirName(d).c_str());
  fflush(stderr);
}

// Ends a command's use of standard output: a write that failed (a full device, a closed file)
// turns its status into 1, with a message on standard error.
int finishStdout(int status) {
  // Both tests are needed: fflush reports a failure in writing what is still buffered, while
  // ferror remembers one from an earlier write whose buffer is long gone.
  const bool failed = fflush(stdout) != 0 || ferror(stdout) != 0;
  if (!failed) return status;
  // The first failed write may lie far back (stdio keeps no errno for it): no reason is given.
  fprintf(stderr, "alphak: writing to standard output failed (a full device, or a closed "
                  "file); what it printed is incomplete.\n");
  fflush(stderr);
  // This replaces whatever status the command had, including one that reported a failed check.
  return kFatal;
}

// Whether two descriptors are open on the same file (a redirection of both to one file).
bool sameFile(int a, int b) {
  // Device and inode number together identify a file. If either descriptor is closed, fstat fails
  // and the answer is false.
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Checks a whole number in min .. max for an option.
CLI::Validator wholeNumber(unsigned long long min, unsigned long long max) {
  // The limits are captured by copy because the validator is called during the parse, after this
  // function has returned. As CLI11 expects, an empty result accepts the value and any other text
  // is the error message.
  return CLI::Validator(
      [=](std::string& s) {
        char* end = nullptr;
        errno = 0;
        unsigned long long v = strtoull(s.c_str(), &end, 10);
        // The first character must be a digit because strtoull itself would skip leading blanks
        // and accept a sign, turning "-1" into a huge number. The test of *end refuses "10x", and
        // errno catches a number too large for the type, which is why it is cleared before the
        // call.
        bool ok = !s.empty() && s[0] >= '0' && s[0] <= '9' && *end == '\0' && errno == 0 &&
                  v >= min && v <= max;
        return ok ? std::string()
                  : formatMessage("expected a whole number from %llu to %llu, not %s",
                                  min, max, quoteCut(s).c_str());
      },
      "");
}

// Adds --risk-size N: the group size below which --stats, check and report count records at risk.
CLI::Option* addRiskSize(CLI::App* app, int& size) {
  // The upper limit, 2^30, keeps the value within an int. The default is whatever the caller's
  // field already holds, so the field has to be initialised before the parse.
  return app
      ->add_option("--risk-size", size,
                   "Count the records in groups of fewer than N records as at risk of "
                   "re-identification (default 10)")
      ->type_name("N")
      ->check(wholeNumber(1, 1 << 30));
}

namespace {

// Splits "NAME=REST" at the first '='; CLI11 has already checked that there is one.
std::pair<std::string, std::string> splitPair(const std::string& arg) {
  // Only the first '=' separates, so the value may contain more of them: "Note=a=b" gives "Note"
  // and "a=b". Callers rely on needsPair having accepted the text.
  size_t eq = arg.find('=');
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

// The name must not be empty, but the value may be: "Disease=" passes and stands for an empty cell
// value, while "=flu" is refused. runImport depends on this, since it takes an empty column name
// to mean that none has been seen yet.
std::string needsPair(const std::string& arg) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return "expected NAME=VALUE, got '" + arg + "'";
  return std::string();
}

// Holds the import options as typed. Fields that need no conversion are bound straight into
// options, while the pairs and delimiters stay as text here until runImport splits and checks
// them.
struct ImportCli {
  ImportOptions options;
  std::vector<std::string> hierarchies;
  std::vector<std::string> sensitive;
  std::string delimiter = ";";
  std::string hierarchyDelimiter;
  std::string dir;
};

// Reads a delimiter option: one character, or "\t" or "tab" for a tab.
char delimiterOf(const char* command, const char* option, std::string text) {
  // The comparison is with the two typed characters backslash and t, which a shell passes on
  // unchanged. The length is counted in bytes, so a separator that takes several bytes in UTF-8 is
  // refused, as is an empty one.
  if (text == "\\t" || text == "tab") text = "\t";
  if (text.size() != 1)
    throw AlphakError(std::string(command) + ": " + option + " '" + text +
                          "': give one character\n",
                      kUsage);
  return text[0];
}

const char* const kHierarchyHelp =
    "a hierarchy CSV file (one row per raw value, then its generalizations, most general "
    "last), or a builder over the column's values: intervals:W1,W2,...[@START] (numeric "
    "brackets of those widths, aligned at START, default 0), mask:N1,N2,... (the rightmost N "
    "characters of codes of one length replaced by *), dates:month,year,decade (any of them, "
    "in that order, over YYYY-MM-DD), or top (the values, then *)";

// CLI11 keeps references to the fields of c and writes to them during the parse, so c has to stay
// at the same address until runImport has used it.
void addImport(CLI::App& app, ImportCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "import",
      "Turn a labelled CSV table and its CSV hierarchies into a working directory: conf.txt, "
      "the integer-coded record, domain-size and hierarchy files, labels.csv and sensitive.csv");
  cmd->add_option("--data", c.options.dataFile, "The table: a header row, then one row per record")
      ->required();
  // Without allow_extra_args(false), an option bound to a vector takes all the values that follow
  // it: in "--hierarchy Age=top work" it would swallow the directory "work" as a second hierarchy.
  // The same holds for --sensitive and --missing below.
  cmd->add_option("--hierarchy", c.hierarchies,
                  std::string("COLUMN=HIERARCHY: a quasi-identifier and its hierarchy, ") +
                      kHierarchyHelp + "; repeat in attribute order")
      ->required()
      ->allow_extra_args(false)
      ->check(needsPair);
  cmd->add_option("--sensitive", c.sensitive,
                  "COLUMN=VALUE: records holding VALUE in COLUMN are sensitive; repeat for "
                  "more values of the same column")
      ->required()
      ->allow_extra_args(false)
      ->check(needsPair);
  cmd->add_option("--missing", c.options.missing,
                  "TEXT: cells holding it are missing values, a value of their own in every "
                  "quasi-identifier column, that built hierarchies take straight to * (repeat: "
                  "--missing '?' --missing '')")
      ->allow_extra_args(false);
  cmd->add_option("--k", c.options.k, "Least number of records per group")->required();
  cmd->add_option("--alpha", c.options.alpha, "Largest sensitive share per group, in (0, 1]")
      ->required();
  cmd->add_option("--delimiter", c.delimiter,
                  "Field separator of the data and hierarchy files (one character, or \\t)")
      ->capture_default_str();
  cmd->add_option("--hierarchy-delimiter", c.hierarchyDelimiter,
                  "Field separator of the hierarchy files, when it is not the data's");
  cmd->add_option("--output", c.options.outputName,
                  "Name of the anonymised table that --write-output writes")
      ->capture_default_str();
  cmd->add_option("DIR", c.dir, "The working directory to write (created when missing)")
      ->required();
  cmd->add_flag("--force", c.options.force,
                "Write over the files of an earlier import in DIR (never over an input)");
}

// Turns the typed texts into ImportOptions, runs the import and prints a summary. Usage errors in
// the delimiters and the sensitive pairs are thrown before import_run is called, so they leave the
// directory untouched.
int runImport(ImportCli& c) {
  c.options.delimiter = delimiterOf("import", "--delimiter", c.delimiter);
  if (!c.hierarchyDelimiter.empty())
    c.options.hierarchyDelimiter =
        delimiterOf("import", "--hierarchy-delimiter", c.hierarchyDelimiter);
  // The order of the command line is kept, because it becomes the attribute order of the working
  // directory.
  for (const std::string& h : c.hierarchies) c.options.hierarchies.push_back(splitPair(h));
  std::string values;
  for (const std::string& s : c.sensitive) {
    auto [column, value] = splitPair(s);
    // On the first pass sensitiveColumn is still empty and any column is accepted. "Disease=flu"
    // followed by "Disease=cold" collects two values and the text "flu, cold" for the summary,
    // while "Disease=flu" followed by "Job=clerk" stops here.
    if (!c.options.sensitiveColumn.empty() && column != c.options.sensitiveColumn)
      throw AlphakError("import: --sensitive names two columns, " + c.options.sensitiveColumn +
                            " and " + column +
                            "; records have one sensitive attribute: give several values of one "
                            "column\n",
                        kUsage);
    c.options.sensitiveColumn = column;
    c.options.sensitiveValues.push_back(value);
    values += (values.empty() ? "" : ", ") + value;
  }
  ImportResult r = import_run(c.options, c.dir);
  for (const std::string& name : r.removedLeftovers)
    fprintf(stderr, "alphak: removed %s, a temporary file that a killed alphak command left in %s.\n",
            name.c_str(), c.dir.c_str());
  printf("%s: %s, %s, %d sensitive (%s = %s)\n", c.dir.c_str(),
         counted(r.noOfRecord, "record").c_str(),
         counted(static_cast<long long>(c.options.hierarchies.size()), "quasi-identifier").c_str(),
         r.noOfSensitive, c.options.sensitiveColumn.c_str(), values.c_str());
  for (const auto& file : r.files) printf("  wrote %s\n", file.first.c_str());
  for (const std::string& name : r.removedTables)
    printf("  removed %s, written by a run on the earlier import's files\n", name.c_str());
  // Flushed so that the summary comes before the line on standard error when both go to the same
  // place.
  fflush(stdout);
  fputs(import_repeatedLabelsLine(r.repeatedLabels).c_str(), stderr);
  return kOk;
}

// Has its own ImportOptions, of which the hierarchy command fills only the data file, the missing
// texts, the force flag, the delimiter and the hierarchies.
struct HierarchyCli {
  ImportOptions options;
  std::vector<std::string> builders;
  std::string delimiter = ";";
  std::string hierarchyDelimiter;
  std::string dir = ".";
};

void addHierarchy(CLI::App& app, HierarchyCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "hierarchy",
      "Write the hierarchies that import would build from the data, one hierarchy_COLUMN.csv "
      "each, for review and hand edits: importing with the files gives the same working "
      "directory as importing with the builders");
  cmd->add_option("--data", c.options.dataFile, "The table: a header row, then one row per record")
      ->required();
  // The builders are positional and the directory is an option, the reverse of import, so this
  // vector may take every bare argument.
  cmd->add_option("BUILDER", c.builders,
                  "COLUMN=BUILDER: intervals:W1,W2,...[@START], mask:N1,N2,..., "
                  "dates:month,year,decade or top (see import --help)")
      ->required()
      ->check(needsPair);
  cmd->add_option("--missing", c.options.missing,
                  "TEXT: cells holding it are missing values, taken straight to * (repeatable)")
      ->allow_extra_args(false);
  cmd->add_option("--delimiter", c.delimiter,
                  "Field separator of the data file (one character, or \\t)")
      ->capture_default_str();
  cmd->add_option("--hierarchy-delimiter", c.hierarchyDelimiter,
                  "Field separator of the written files (default: the data's)");
  cmd->add_option("--output-dir", c.dir, "Where to write the files (created when missing)")
      ->capture_default_str();
  cmd->add_flag("--force", c.options.force, "Write over hierarchy files already there");
}

int runHierarchy(HierarchyCli& c) {
  c.options.delimiter = delimiterOf("hierarchy", "--delimiter", c.delimiter);
  // The separator of the written files. It falls back to the one already checked for the data
  // file, so "\t" given once serves both.
  char out = c.hierarchyDelimiter.empty()
                 ? c.options.delimiter
                 : delimiterOf("hierarchy", "--hierarchy-delimiter", c.hierarchyDelimiter);
  for (const std::string& builder : c.builders) {
    c.options.hierarchies.push_back(splitPair(builder));
    // Compares the newest builder with all the earlier ones. Each column gets one file named after
    // it, so "Age=top" beside "Age=mask:1" would ask for two different contents of the same file.
    // The loop ends before anything is written.
    for (size_t j = 0; j + 1 < c.options.hierarchies.size(); ++j)
      if (c.options.hierarchies[j].first == c.options.hierarchies.back().first)
        throw AlphakError("hierarchy: column " + c.options.hierarchies.back().first +
                              " is given twice\n",
                          kUsage);
  }
  // The paths are printed after the call has returned, so an exception from it leaves no "wrote"
  // lines behind.
  for (const std::string& path : import_writeHierarchies(c.options, c.dir, out))
    printf("wrote %s\n", path.c_str());
  return kOk;
}

// Checks the anonymised table of a working directory; exit 1 on any breach.
int runCheck(const std::string& dir, bool strictAlpha, int riskSize) {
  // The check only reads, so it takes no lock. It has to stop at a half-published pair first,
  // which would otherwise be judged as if it were a finished result.
  refuseUnfinishedWrite(dir);
  // The two rules differ when n x alpha is not whole: for 5 records and alpha 0.5 the product is
  // 2.5, so the ceiling allows 3 sensitive records and the floor only 2.
  CheckResult r =
      check_directory(dir, strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling, riskSize);
  fputs(check_formatReport(r).c_str(), stdout);
  // A breach gives kFatal here, whereas compare and report use kNotAnonymous for a table that
  // fails.
  return r.breaches == 0 ? kOk : kFatal;
}

struct CompareCli {
  std::string dir = ".";
  bool strictAlpha = false;
  bool report = false;
  double timeLimit = 120;
  std::string format = "table";
  bool publish = false;
  bool repair = false;
};

void addCompare(CLI::App& app, CompareCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "compare",
      "Run every driver on the same inputs, each as its own process in its own temporary copy of "
      "the directory, and print one row per driver: distortion, groups, smallest group, "
      "suppressed records, user time and whether check passes");
  cmd->add_option("DIR", c.dir, "The working directory (default: the current one)");
  cmd->add_option("--time-limit", c.timeLimit, "Seconds of wall-clock time allowed per driver")
      ->check([](const std::string& s) {
        // An empty text converts to 0 and NaN compares false, so v > 0 refuses both along with
        // zero and negative numbers. The test of *end refuses trailing text such as "20s".
        char* end = nullptr;
        double v = strtod(s.c_str(), &end);
        return *end == '\0' && v > 0 ? std::string()
                                      : "the time limit must be a positive number of seconds";
      })
      ->capture_default_str();
  cmd->add_flag("--strict-alpha", c.strictAlpha,
                "Run every driver with --strict-alpha and check its table by floor(n x alpha)");
  cmd->add_option("--format", c.format, "table (for people) or csv (for machines)")
      ->check(CLI::IsMember({"table", "csv"}))
      ->capture_default_str();
  cmd->add_flag("--repair", c.repair,
                "Run every driver with --repair: the rows show the distortion after the repair "
                "(the CSV form both the driver's and the repaired one)");
  cmd->add_flag("--publish", c.publish,
                "Then write the least distorted result that passed check into DIR (its output "
                "file and labelled table) and name its driver; when none passed, write nothing, "
                "remove the tables of an earlier run and exit 3");
  cmd->add_flag("--report", c.report,
                "After the rows, write them to compare.csv in DIR and write the report page "
                "DIR/report.html, which charts them");
}

// The date of a report page: SOURCE_DATE_EPOCH when set, so that pages can be reproduced.
std::string reportDate() { return htmlReport_date(getenv("SOURCE_DATE_EPOCH"), time(nullptr)); }

// Returns the exit status of a written page: 3 when its table fails check.
int reportStatus(const ReportData& d, const std::string& target) {
  // A page without a table is no failure. The page has been written by the time this runs, so a
  // breach changes only the exit status and adds a message.
  if (!d.hasTable || d.check.breaches == 0) return kOk;
  fprintf(stderr,
          "alphak: %s fails check (%lld breach%s): the page %s says so at its top; the table "
          "must not be published.\n",
          d.tableName.c_str(), d.check.breaches, d.check.breaches == 1 ? "" : "es",
          target.c_str());
  return kNotAnonymous;
}

// Runs in a fixed order: refuse foreign files, take the lock, run the drivers, print the rows,
// report what was published, then write compare.csv and the page. A plain compare with neither
// --publish nor --report stops after the rows and takes no lock.
int runCompare(const CompareCli& c, const std::vector<std::string>& names) {
  std::error_code ec;
  // Each driver is a separate process of this same executable, started for a temporary copy of the
  // directory. The resolved absolute path works from any directory, which a relative command name
  // would not.
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) throw AlphakError("compare: cannot find the tool's own executable\n");
  const AlphaRule rule = c.strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling;
  // Only a compare that writes in the directory takes its lock; what --report would replace is
  // checked before any driver runs.
  if (c.report)
    for (const std::string& file : {htmlReport_compareFile(c.dir), htmlReport_defaultTarget(c.dir)}) {
      // An empty answer means that the file may be replaced; otherwise the text says why not and
      // becomes the error message.
      const std::string notOurs = output_notOurs(
          output_fileRecordName(file), file, std::filesystem::path(file).filename().string());
      if (!notOurs.empty())
        throw AlphakError("compare: " + notOurs +
                          "; --report replaces only the files alphak wrote: remove it\n");
    }
  if (c.publish || c.report) {
    // Read ahead of the lock because the names of the output file and the files derived from it
    // tell the clean-up which temporaries to look for.
    const Config raw = check_readConfig(c.dir);
    lockWorkingDirectory(c.dir,
                         {raw.outputFile, labelledTableName(raw.outputFile),
                          runRecord_name(raw.outputFile), htmlReport_compareFile(c.dir),
                          htmlReport_defaultTarget(c.dir)},
                         outputNameIn(c.dir));
  }
  Publication pub;
  std::vector<CompareRow> rows =
      compare_run(c.dir, names, c.timeLimit, exe, rule, c.publish ? &pub : nullptr, c.repair);
  // Flushed at once, so that the rows stand before anything that follows on standard error.
  fputs((c.format == "csv" ? compare_formatCsv(rows) : compare_formatTable(rows)).c_str(), stdout);
  fflush(stdout);
  // Once, under the rows (beside them for machines, so that the rows stay a table).
  const std::string above =
      compare_formatAboveAlpha(rows, check_readConfig(c.dir).alpha.text, rule);
  fputs(above.c_str(), c.format == "csv" ? stderr : stdout);
  fflush(c.format == "csv" ? stderr : stdout);
  int status = kOk;
  if (c.publish) {
    // The CSV rows stay a table for machines; the verdict goes beside them.
    FILE* verdict = c.format == "csv" ? stderr : stdout;
    // An empty driver name is the sign that no result passed. The function does not return here: a
    // requested report is still written, and the status is carried to the end.
    if (pub.driver.empty()) {
      fprintf(verdict, "Published nothing: no driver's result passed check.\n");
      fflush(verdict);
      if (!pub.removed.empty())
        fprintf(stderr, "alphak: removed %s of an earlier run.\n", joinNames(pub.removed).c_str());
      status = kNotAnonymous;
    } else {
      fprintf(verdict, "Published the result of %s (distortion %.4f): %s\n", pub.driver.c_str(),
              pub.distortion, joinNames(pub.written).c_str());
      fflush(verdict);
      // A table can be removed even after a successful publication: an old labelled table beside
      // the new result would describe different groups.
      if (!pub.removed.empty())
        fprintf(stderr, "alphak: removed %s of an earlier run: this result has no labelled table.\n",
                joinNames(pub.removed).c_str());
    }
  }
  if (!c.report) return status;
  // After --publish, so that the page shows the table it published.
  const std::string date = reportDate();
  const std::string csv = htmlReport_compareFile(c.dir);
  const Config config = check_readConfig(c.dir);
  // conf.txt chooses the names of the files, so one of them could be compare.csv itself. The
  // page's rows must not replace an input or the table just published, and the comparison is made
  // before the write.
  std::vector<std::string> taken = workingInputFiles(config, c.dir);
  taken.push_back(config.outputFile);
  taken.push_back(labelledTableName(config.outputFile));
  taken.push_back(runRecord_name(config.outputFile));
  for (const std::string& file : taken)
    if (sameFile(csv, file))
      throw AlphakError(formatMessage("%s: compare --report would write over %s\n", csv.c_str(),
                                      file.c_str()));
  // Formatted once and used twice, so that the file and the record kept of it describe exactly the
  // same bytes. Both go to writeTables in a single call.
  const std::string rowsText = compare_formatCsv(rows);
  writeTables({{csv, rowsText},
               {output_fileRecordName(csv),
                output_recordOf("compare", {{std::filesystem::path(csv).filename().string(), rowsText}})}});
  const std::string target = htmlReport_defaultTarget(c.dir);
  // Runs after compare.csv is in place, because the page takes its comparison of the drivers from
  // that file.
  ReportData d = htmlReport_write(c.dir, target, rule, date);
  fprintf(stderr, "alphak: wrote %s and %s\n", csv.c_str(), target.c_str());
  // The larger status wins. When no driver passed, the earlier tables are removed and the page may
  // have no table to fault, so reportStatus alone would return kOk and hide the failed
  // publication.
  return std::max(status, reportStatus(d, target));
}

struct ReportCli {
  std::string dir = ".";
  // Stays empty when the option is not given, because the default depends on dir, which is known
  // only after the parse.
  std::string output;  // default: report.html in dir
  bool strictAlpha = false;
  int riskSize = kDefaultRiskSize;
};

void addReport(CLI::App& app, ReportCli& c) {
  CLI::App* cmd = app.add_subcommand(
      "report",
      "Write one self-contained HTML page about the anonymised table of a working directory: "
      "the parameters, the figures of --stats and check, charts of group sizes, sensitive "
      "shares and the detail kept per quasi-identifier, the drivers compared (from compare.csv), "
      "and the input files with their SHA-256 digests. Trusts nothing of the run that wrote "
      "the table; exit 3 when the table fails check (the page says so at its top). The page "
      "is dated by SOURCE_DATE_EPOCH when it is set, so that the same files give the same page");
  cmd->add_option("DIR", c.dir, "The working directory (default: the current one)");
  cmd->add_option("-o,--output", c.output, "The page to write (default: report.html in DIR)");
  cmd->add_flag("--strict-alpha", c.strictAlpha,
                "Judge groups by floor(n x alpha) sensitive records instead of ceiling");
  addRiskSize(cmd, c.riskSize);
}

int runReport(const ReportCli& c) {
  const std::string target = c.output.empty() ? htmlReport_defaultTarget(c.dir) : c.output;
  // The lock belongs to the directory that is written, which need not be the one reported on: with
  // "-o out/page.html" it is "out", while DIR is only read. A bare "page.html" has an empty
  // parent, which stands for the current directory.
  const std::string targetDir = std::filesystem::path(target).parent_path().string();
  // Before the lock's clean-up, which removes the temporaries an unfinished write is known by.
  refuseUnfinishedWrite(c.dir);
  // No output name is passed, so this call removes only temporaries and never a published table.
  lockWorkingDirectory(targetDir.empty() ? "." : targetDir, {target});
  ReportData d = htmlReport_write(c.dir, target,
                                  c.strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling,
                                  reportDate(), c.riskSize);
  printf("Wrote %s\n", target.c_str());
  // Flushed before reportStatus may write its warning to standard error.
  fflush(stdout);
  return reportStatus(d, target);
}

}  // namespace

// Storage for the options of all the subcommands, with the defaults they have when not given.
// CLI11 holds references into it, so it must not be copied or moved between the parse and the run.
struct Subcommands {
  std::vector<std::string> drivers;
  ImportCli importCli;
  HierarchyCli hierarchyCli;
  std::string checkDir = ".";
  bool checkStrict = false;
  int checkRiskSize = kDefaultRiskSize;
  CompareCli compareCli;
  ReportCli reportCli;
};

// The object is made on the heap and shared so that its address stays the same after the return.
// The caller must keep the pointer until the parse and commands_run are done, or the options would
// write into freed memory. The driver names are stored for compare, which runs each of them.
std::shared_ptr<Subcommands> commands_add(CLI::App& app, const std::vector<std::string>& drivers) {
  auto s = std::make_shared<Subcommands>();
  s->drivers = drivers;
  addImport(app, s->importCli);
  addHierarchy(app, s->hierarchyCli);
  CLI::App* checkCmd = app.add_subcommand(
      "check",
      "Verify the anonymised table of a working directory without trusting the run that wrote "
      "it: reads DIR/conf.txt and the record, domain-size and hierarchy files it names, then "
      "checks the output file named on its line 7 (every cell against its record's value, every "
      "group against k and alpha) and, when labels.csv is there, the labelled table beside it; "
      "exit 1 on any breach");
  checkCmd->add_option("DIR", s->checkDir, "The working directory (default: the current one)");
  checkCmd->add_flag("--strict-alpha", s->checkStrict,
                     "Judge groups by floor(n x alpha) sensitive records instead of ceiling");
  addRiskSize(checkCmd, s->checkRiskSize);
  addCompare(app, s->compareCli);
  addReport(app, s->reportCli);
  return s;
}

// To be called after the parse, since got_subcommand reports what the parse found. The result -1
// is not an exit status: it tells the caller that none of these subcommands was given.
int commands_run(const CLI::App& app, Subcommands& s) {
  if (app.got_subcommand("import")) return runImport(s.importCli);
  if (app.got_subcommand("hierarchy")) return runHierarchy(s.hierarchyCli);
  if (app.got_subcommand("check")) return runCheck(s.checkDir, s.checkStrict, s.checkRiskSize);
  if (app.got_subcommand("compare")) return runCompare(s.compareCli, s.drivers);
  if (app.got_subcommand("report")) return runReport(s.reportCli);
  return -1;
}
