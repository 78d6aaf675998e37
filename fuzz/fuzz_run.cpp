// Whole runs: the input is cut by "%%" into conf.txt, the domain-size, record and hierarchy
// texts. They go through the readers and the input checks as in the tool; when the checks pass,
// every driver runs on its own copy of the table, within small limits so that one input takes
// milliseconds. Every run must end with one of the tool's exit statuses (a result, or AlphakError
// with status 1), and a result must hold each record in exactly one final tuple, with a written
// table that is a truthful generalization of each record. The clustering drivers run on one thread
// and again on four, with the distance loops cut into chunks of a single partner, and must leave
// the same result, log and error.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>

#include "config.h"
#include "drivers.h"
#include "fuzz_common.h"
#include "fullSpace.h"
#include "inputCheck.h"
#include "kDist.h"
#include "output.h"
#include "progressive.h"
#include "readData.h"
#include "readGen.h"
#include "repair.h"
#include "report.h"
#include "check.h"
#include "threads.h"
#include "topDown.h"

namespace {

constexpr int kMaxRecords = 64;
constexpr int kMaxQuasiIdentifiers = 4;
constexpr int kMaxLevels = 4;


int g_workDir = -1;  // the temporary directory the drivers write "debug.txt" into
int g_homeDir = -1;  // the directory libFuzzer was started in
bool g_verbose = false;  // ALPHAK_FUZZ_VERBOSE set: each outcome on standard error
const char* g_only = nullptr;  // ALPHAK_FUZZ_DRIVER set: the one driver to run

// Runs in the temporary directory, and goes back even when the body throws.
struct InWorkDir {
  InWorkDir() {
    if (fchdir(g_workDir) != 0) fuzz::fail("cannot enter the work directory");
  }
  ~InWorkDir() {
    if (fchdir(g_homeDir) != 0) fuzz::fail("cannot leave the work directory");
  }
};

// The record's raw code of attribute a raised `levels` levels; false when a mapping is missing.
bool raise(const GeneralizedAllTable& table, int a, int code, int levels, int& out) {
  const AttrHierarchy& h = table.attrs[a];
  for (int l = 0; l < levels; ++l) {
    int e = h.levels[l].find(code);
    if (e < 0) return false;
    code = h.levels[l].entries[e].genValue;
  }
  out = code;
  return true;
}

// Checks a finished run: the final tuples against the records, and the V:L table line by line.
void checkResult(const char* driver, const Config& config, const DataSet& original,
                 const DataSet& after, const GeneralizedAllTable& table,
                 const EquivalenceClass& fin) {
  const int n = original.noOfRecord;
  const int sensAttr = config.noOfAttr - 1;
  const std::string who(driver);
  FUZZ_CHECK(fin.noOfTuple == static_cast<int>(fin.tuples.size()), who);

  std::vector<int> holder(n, -1);
  for (int t = 0; t < fin.noOfTuple; ++t) {
    const EquivalenceTuple& tuple = fin[t];
    const std::string where = who + formatMessage(": final tuple %d", t);
    FUZZ_CHECK(tuple.noOfMember == static_cast<int>(tuple.members.size()), where);
    FUZZ_CHECK(tuple.sens.size() == tuple.members.size(), where);
    FUZZ_CHECK(static_cast<int>(tuple.values.size()) == config.noOfAttr, where);
    int sen = 0;
    for (int i = 0; i < tuple.noOfMember; ++i) {
      int r = tuple.members[i];
      FUZZ_CHECK(r >= 0 && r < n, where + formatMessage(" holds record %d", r));
      FUZZ_CHECK(holder[r] < 0, where + formatMessage(" holds record %d, as does tuple %d", r,
                                                      holder[r]));
      holder[r] = t;
      int isSen = original.at(r, sensAttr).value == 1 ? 1 : 0;
      FUZZ_CHECK(tuple.sens[i] == isSen, where + formatMessage(" sensitive flag of record %d", r));
      sen += isSen;
    }
    FUZZ_CHECK(tuple.noOfSen == sen, where + formatMessage(" counts %d sensitive of %d",
                                                           tuple.noOfSen, sen));
  }
  for (int r = 0; r < n; ++r)
    FUZZ_CHECK(holder[r] >= 0, who + formatMessage(": record %d is in no final tuple", r));

  std::string text;
  try {
    text = formatGeneralizedTable(after, fin);
  } catch (const AlphakError& e) {
    fuzz::fail("the table of a consistent result cannot be written", who + ": " + e.what());
  }
  std::vector<std::string> tok = fuzz::tokens(text);
  FUZZ_CHECK(tok.size() == static_cast<size_t>(n) * config.noOfAttr, who);
  for (int r = 0; r < n; ++r) {
    for (int a = 0; a < sensAttr; ++a) {
      const std::string& cell = tok[static_cast<size_t>(r) * config.noOfAttr + a];
      const std::string where = who + formatMessage(": record %d attribute %d cell ", r, a) + cell;
      size_t colon = cell.find(':');
      int v = 0, l = 0, want = 0;
      FUZZ_CHECK(colon != std::string::npos && fuzz::asInt(cell.substr(0, colon), v) &&
                     fuzz::asInt(cell.substr(colon + 1), l),
                 where);
      FUZZ_CHECK(l >= 0 && l < table.attrs[a].noOfLevel, where);
      FUZZ_CHECK(raise(table, a, original.at(r, a).value, l, want) && want == v,
                 where + formatMessage(" but raw code %d raised %d levels is %d",
                                       original.at(r, a).value, l, want));
    }
    int s = 0;
    FUZZ_CHECK(fuzz::asInt(tok[static_cast<size_t>(r) * config.noOfAttr + sensAttr], s) &&
                   s == original.at(r, sensAttr).value,
               who + formatMessage(": record %d sensitive cell", r));
  }

  // The published check decides between exit status 0 and 3; it must see every record.
  PublishedVerdict check = published_check(fin, config);
  FUZZ_CHECK(check.records == n, who);
  FUZZ_CHECK(check.breachingGroups >= 0 && check.breachingGroups <= check.groups, who);
}

// Repairs a copy of the result under both bounds: the repaired table must still hold every record
// once with its own values raised, raise no cell below the driver's, and pass the check whenever
// the repair says it succeeded, which it must wherever the whole table satisfies the bound.
void checkRepair(const char* driver, const Config& config, const DataSet& original,
                 const DataSet& after, const GeneralizedAllTable& table,
                 const EquivalenceClass& fin) {
  const int q = config.noOfAttr - 1;
  long long sensitive = 0;
  for (int r = 0; r < original.noOfRecord; ++r) sensitive += original.at(r, q).value == 1;
  for (AlphaRule rule : {AlphaRule::kCeiling, AlphaRule::kFloor}) {
    const std::string who = std::string(driver) + " repaired, " + alpha_ruleName(rule);
    EquivalenceClass repaired = cloneEquivalenceClass(fin, config);
    RepairResult r = repair_run(repaired, config, table, rule);
    for (int t = 0; t < repaired.noOfTuple; ++t)
      for (int a = 0; a < q; ++a)
        FUZZ_CHECK(repaired[t].values[a].genLevel >= fin[t].values[a].genLevel,
                   who + formatMessage(": tuple %d attribute %d lowered", t, a));
    checkResult(who.c_str(), config, original, after, table, repaired);
    const bool couldAll = original.noOfRecord >= config.k &&
                          sensitive <= alphaBound(original.noOfRecord, config.alpha, rule);
    FUZZ_CHECK(!couldAll || original.noOfRecord == 0 || r.repaired, who + ": not repaired");
    if (!r.repaired) continue;
    FUZZ_CHECK(published_check(repaired, config, rule).breachingGroups == 0, who);
    CheckResult check = check_table(config, original, table, "output.txt",
                                    formatGeneralizedTable(after, repaired), rule);
    FUZZ_CHECK(check.breaches == 0,
               who + ": " + (check.firstBreaches.empty() ? "" : check.firstBreaches[0]));
  }
}

// The log the last run left in the work directory, its time lines dropped.
std::string logText() {
  std::string text, kept;
  InWorkDir in;
  readWholeFile("debug.txt", text);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    if (line.find(" time : ") == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

// The final tuples in their order: id, members and cells.
std::string tuplesText(const EquivalenceClass& fin) {
  std::string s;
  for (const auto& t : fin.tuples) {
    s += formatMessage("%d:", t->id);
    for (int m : t->members) s += formatMessage(" %d", m);
    s += " |";
    for (const AttrValue& v : t->values) s += formatMessage(" %d:%d", v.value, v.genLevel);
    s += "\n";
  }
  return s;
}

// Runs one driver; returns the exit status the tool would give. With `trace`, also what the run
// left: its error or its final tuples, and its log.
int runDriver(const Driver& d, const Config& config, const DataSet& data,
              const GeneralizedAllTable& table, std::string* trace = nullptr) {
  DataSet copy = data;
  EquivalenceClass fin;
  int status = 0;
  srand(1);
  try {
    InWorkDir in;
    status = d.run(copy, config, table, &fin);
  } catch (const AlphakError& e) {
    report_closeOpenLog();
    fuzz::checkMessage(e.what());
    FUZZ_CHECK(e.exitStatus == 1, std::string(d.name) + ": " + e.what());
    if (g_verbose) fprintf(stderr, "%s: status 1: %s", d.name, e.what());
    if (trace) *trace = std::string("error: ") + e.what() + logText();
    return 1;
  } catch (const std::exception& e) {
    fuzz::fail("a driver threw something other than AlphakError",
               std::string(d.name) + ": " + e.what());
  }
  FUZZ_CHECK(status == 0, std::string(d.name) + formatMessage(" returned %d", status));
  if (trace) *trace = tuplesText(fin) + logText();
  checkResult(d.name, config, data, copy, table, fin);
  checkRepair(d.name, config, data, copy, table, fin);
  int outcome = published_check(fin, config).breachingGroups > 0 ? 3 : 0;
  if (g_verbose) fprintf(stderr, "%s: status %d, %d final tuples\n", d.name, outcome, fin.noOfTuple);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_verbose = getenv("ALPHAK_FUZZ_VERBOSE") != nullptr;
  g_only = getenv("ALPHAK_FUZZ_DRIVER");
  // The drivers print their progress to standard output: send it to a sink once.
  int sink = open("/dev/null", O_WRONLY);
  if (sink < 0 || dup2(sink, 1) < 0) fuzz::fail("cannot redirect standard output");
  close(sink);
  // One work directory per process, named by its id. libFuzzer ends with _Exit, so nothing
  // removes it at the end; instead each start removes those of processes that are gone.
  namespace fs = std::filesystem;
  const fs::path tmp = fs::temp_directory_path();
  const std::string prefix = "alphak-fuzz-run-";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(tmp, ec)) {
    std::string name = e.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    int pid = 0;
    if (fuzz::asInt(name.substr(prefix.size()), pid) && pid > 0 && kill(pid, 0) != 0 &&
        errno == ESRCH)
      fs::remove_all(e.path(), ec);
  }
  const fs::path dir = tmp / (prefix + std::to_string(getpid()));
  fs::create_directories(dir, ec);
  g_workDir = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  g_homeDir = open(".", O_RDONLY | O_DIRECTORY);
  if (g_workDir < 0 || g_homeDir < 0) fuzz::fail("cannot open the work directory", dir.string());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<std::string> s = fuzz::splitSections(bytes, size, 4);
  Config config;
  DataSet data;
  GeneralizedAllTable table;
  try {
    config = parseConfig("conf.txt", s[0]);
    if (config.noOfRecord > kMaxRecords || config.noOfAttr - 1 > kMaxQuasiIdentifiers) return -1;
    data = parseData(config, config.domainFile, s[1], config.dataFile, s[2]);
    table = parseGen(config, config.genFile, s[3]);
    for (const AttrHierarchy& h : table.attrs)
      if (h.noOfLevel > kMaxLevels) return -1;
    checkInputs(config, data, table);
  } catch (const AlphakError& e) {
    fuzz::checkMessage(e.what());
    FUZZ_CHECK(e.exitStatus == 1, e.what());
    if (g_verbose) fprintf(stderr, "input: status 1: %s", e.what());
    return 0;
  }
  for (const Driver& d : drivers_all()) {
    if (g_only && std::string(g_only) != d.name) continue;
    const bool clustering = d.run == hierachicalMain || d.run == randomMain;
    std::string one, four;
    if (clustering) threads_set(1);
    int outcome = runDriver(d, config, data, table, clustering ? &one : nullptr);
    FUZZ_CHECK(outcome == 0 || outcome == 1 || outcome == 3, d.name);
    if (!clustering) continue;
    threads_set(4);
    const size_t grain = kDist_grain;
    kDist_grain = 1;
    int again = runDriver(d, config, data, table, &four);
    kDist_grain = grain;
    FUZZ_CHECK(again == outcome, std::string(d.name) + ": another status on four threads");
    FUZZ_CHECK(one == four, std::string(d.name) + ": another result on four threads:\n" + one +
                                "\n---\n" + four);
  }
  return 0;
}
