/*
 * Carries a coded table through one anonymisation run in memory and gives back the results and the
 * texts of the working directory. engine_prepare validates the request and builds a shared,
 * constant input; engine_run takes that input, runs one driver under a process-wide lock and keeps
 * a reference to the input in its result. engine_holders and engine_directoryFiles then read a
 * finished run, while engine_checkLabelled needs only the input and a published table. The checks
 * in engine_prepare come first because the later code indexes by the coded ids without testing
 * them again. Faults in the input are reported by throwing AlphakError.
 */
#include "engine.h"

#include <oneapi/tbb/info.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "distortion.h"
#include "drivers.h"
#include "fullSpace.h"
#include "htmlReport.h"
#include "inputCheck.h"
#include "kDist.h"
#include "output.h"
#include "progressive.h"
#include "runRecord.h"
#include "sink.h"
#include "textOut.h"
#include "threads.h"
#include "topDown.h"

std::vector<std::string> engine_drivers() {
  std::vector<std::string> names;
  for (const Driver& d : drivers_all()) names.push_back(d.name);
  return names;
}

std::shared_ptr<const EngineInput> engine_prepare(EngineRequest request) {
  auto in = std::make_shared<EngineInput>();
  in->request = std::move(request);
  // Refers to the stored request, not to the parameter, which has just been moved from.
  const EngineRequest& s = in->request;
  const int q = static_cast<int>(s.columns.size());
  const long long n = static_cast<long long>(s.sensitive.ids.size());
  const char* data = s.dataName.c_str();
  // Record numbers are held as int from here on, so the casts of n below depend on this limit.
  if (n > INT32_MAX) throw AlphakError(s.dataName + ": more records than the tool can count\n");

  // An empty quasi-identifier cell, the first in row order.
  long long emptyRow = -1;
  int emptyAttr = -1;
  // The strict comparison keeps the leftmost column when two columns have their first empty cell
  // in the same row. First empties at rows 7, 3 and 3 report row 3 of the second column.
  for (int a = 0; a < q; ++a)
    if (s.qi[a].firstEmpty >= 0 && (emptyRow < 0 || s.qi[a].firstEmpty < emptyRow))
      emptyRow = s.qi[a].firstEmpty, emptyAttr = a;
  if (emptyRow >= 0)
    throw AlphakError(formatMessage(
        "%s: row %lld, column %s: the cell is empty; every quasi-identifier needs a value "
        "(give missing=[\"\"] if an empty cell marks a missing value)\n",
        data,
        emptyRow, s.columns[emptyAttr].c_str()));

  // Each distinct value's raw code; the values missing from their hierarchies are listed
  // together, each where it first occurs.
  struct Missing {
    long long row;
    int attr;
    int id;
  };
  std::vector<Missing> missing;
  std::vector<std::vector<int>> rawCode(q);
  for (int a = 0; a < q; ++a) {
    // Level 0 holds the raw values, so a cell must match one of its labels exactly.
    const ImportLevel& raw = s.hierarchies[a].levels[0];
    rawCode[a].resize(s.qi[a].values.size());
    for (size_t id = 0; id < s.qi[a].values.size(); ++id) {
      auto it = raw.code.find(s.qi[a].values[id]);
      rawCode[a][id] = it == raw.code.end() ? -1 : it->second;
      // One entry per distinct value and column, however many rows hold it; firstRow supplies the
      // row for the message.
      if (it == raw.code.end()) missing.push_back({s.qi[a].firstRow[id], a, static_cast<int>(id)});
    }
  }
  if (!missing.empty()) {
    // The entries were gathered column by column; sorting puts them in reading order of the table,
    // so row 3 of column 1 comes before row 7 of column 0.
    std::sort(missing.begin(), missing.end(), [](const Missing& x, const Missing& y) {
      return x.row != y.row ? x.row < y.row : x.attr < y.attr;
    });
    constexpr size_t kListed = 20;
    std::string m = formatMessage(
        "%s: %s %s not occur in the first column of %s hierarchy:\n", data,
        counted(static_cast<long long>(missing.size()), "value").c_str(),
        missing.size() == 1 ? "does" : "do", missing.size() == 1 ? "its" : "their");
    for (size_t i = 0; i < missing.size() && i < kListed; ++i) {
      const Missing& x = missing[i];
      m += formatMessage("  row %lld, column %s: %s, not in %s\n", x.row, s.columns[x.attr].c_str(),
                         quoteCut(s.qi[x.attr].values[x.id]).c_str(),
                         s.hierarchyNames[x.attr].c_str());
    }
    if (missing.size() > kListed) m += formatMessage("  ... and %zu more\n", missing.size() - kListed);
    throw AlphakError(m);
  }
  if (s.k > n)
    throw AlphakError(formatMessage(
        "%s: k = %d is more than the %s of the table: no group of k records can be formed\n",
        data, s.k, counted(n, "record").c_str()));

  // The sensitive column: a record is sensitive when its value is one of the marked ones.
  in->markedId.assign(s.sensitive.values.size(), 0);
  for (size_t id = 0; id < s.sensitive.values.size(); ++id) {
    in->markedId[id] =
        std::find(s.marked.begin(), s.marked.end(), s.sensitive.values[id]) != s.marked.end();
    // The distinct values are numbered by first appearance, so otherValues keeps that order too.
    if (!in->markedId[id]) in->otherValues.push_back(s.sensitive.values[id]);
  }
  // Each id is used as an index, so the sensitive column must be coded with its empty cells as the
  // value "", never as -1.
  for (long long r = 0; r < n; ++r) in->noOfSensitive += in->markedId[s.sensitive.ids[r]];
  // Every marked value must be held by a record, as import demands.
  for (const std::string& v : s.marked) {
    // A marked value that no record holds is refused even when other marked values do occur; the
    // message tells the two cases apart by noOfSensitive.
    if (std::find(s.sensitive.values.begin(), s.sensitive.values.end(), v) !=
        s.sensitive.values.end())
      continue;
    constexpr size_t kListed = 20;
    std::string held;
    for (size_t i = 0; i < in->otherValues.size() && i < kListed; ++i)
      held += (i ? ", " : "") + quoteCut(in->otherValues[i]);
    if (in->otherValues.size() > kListed)
      held += formatMessage(" and %zu more", in->otherValues.size() - kListed);
    throw AlphakError(formatMessage(
        "%s: no record holds %s in column %s, so %s; the column holds: %s\n", data,
        quoteCut(v).c_str(), s.sensitiveColumn.c_str(),
        in->noOfSensitive == 0 ? "no record would be sensitive"
                               : "it would mark no record as sensitive (check its spelling)",
        held.c_str()));
  }

  // The working directory's files, and the inputs read from them as the tool reads them.
  ImportOptions& o = in->options;
  o.dataFile = s.dataName;
  for (int a = 0; a < q; ++a) o.hierarchies.push_back({s.columns[a], s.hierarchyNames[a]});
  o.sensitiveColumn = s.sensitiveColumn;
  o.sensitiveValues = s.marked;
  o.missing = s.missing;
  o.k = s.k;
  o.alpha = s.alpha;
  // The two empty strings stand where engine_directoryFiles later passes the record and sensitive
  // texts. Only entries 0, 3 and 4 are read below, so the order in which import_files returns its
  // files matters here.
  in->files = import_files(o, s.hierarchies, static_cast<int>(n), "", "", in->otherValues);
  // Parsing the generated texts, rather than filling the structures directly, gives the run the
  // same configuration, table and labels as reading the written files would.
  in->config = parseConfig("conf.txt", in->files[0].second);
  in->table = parseGen(in->config, kImportHierarchyFile, in->files[3].second);
  in->labels = parseLabels(kImportLabelFile, in->files[4].second, q + 1);
  in->release = published_labelClasses(in->labels, q);
  in->repeatedLabels = import_repeatedLabels(o, s.hierarchies);

  DataSet& d = in->data;
  d.noOfRecord = static_cast<int>(n);
  d.noOfAttr = q + 1;
  for (int a = 0; a < q; ++a) d.domainSize.push_back(s.hierarchies[a].domainSize);
  // The sensitive column comes last, at index q, and holds just 0 or 1.
  d.domainSize.push_back(2);
  // The storage width is worked out from the domain sizes, so the sensitive column's size must be
  // added before this call.
  d.reset(static_cast<int>(n), q + 1, dataSet_bytesForDomains(d.domainSize));
  for (int a = 0; a < q; ++a) {
    const int* ids = s.qi[a].ids.data();
    const int* code = rawCode[a].data();
    // Neither lookup can meet -1: the empty cells and the values absent from the hierarchies have
    // already ended in an exception above.
    for (int r = 0; r < static_cast<int>(n); ++r) d.setValue(r, a, code[ids[r]]);
  }
  for (int r = 0; r < static_cast<int>(n); ++r) d.setValue(r, q, in->markedId[s.sensitive.ids[r]]);
  checkInputs(in->config, d, in->table);
  return in;
}

namespace {

// The run's standard output and debug log, caught in memory for the run and handed back after.
class CaughtOutput {
 public:
  // The two strings are held by reference and filled by the destructor, so they must outlive this
  // object and are not to be read before it is gone.
  CaughtOutput(std::string& out, std::string& log, bool quiet, void (*checkpoint)())
      : outText_(out), logText_(log) {
    out_ = open_memstream(&outBuf_, &outLen_);
    log_ = open_memstream(&logBuf_, &logLen_);
    if (!out_ || !log_) throw std::bad_alloc();
    sink_setOut(out_);
    sink_setLog(log_);
    sink_setQuiet(quiet);
    sink_setCheckpoint(checkpoint);
  }
  // Runs on a normal end and when a driver throws, so the output caught so far is handed over in
  // both cases. The sinks are detached before the streams are closed, so that the process is not
  // left pointing at closed files.
  ~CaughtOutput() {
    sink_setCheckpoint(nullptr);
    report_closeOpenLog();
    g_debugFilePtr = nullptr;
    sink_setOut(nullptr);
    sink_setLog(nullptr);
    sink_setQuiet(false);
    // A memory stream's buffer pointer and length are dependable only after a flush or close, so
    // the strings are assigned after both fclose calls. The buffers then belong to this object and
    // are released with free.
    fclose(out_);
    fclose(log_);
    outText_.assign(outBuf_, outLen_);
    logText_.assign(logBuf_, logLen_);
    free(outBuf_);
    free(logBuf_);
  }

 private:
  std::string& outText_;
  std::string& logText_;
  // The streams were given the addresses of these members and update them while writing, so the
  // object must stay in place for its whole life.
  char *outBuf_ = nullptr, *logBuf_ = nullptr;
  size_t outLen_ = 0, logLen_ = 0;
  FILE *out_ = nullptr, *log_ = nullptr;
};

std::mutex g_runs;

}  // namespace

std::unique_ptr<EngineRun> engine_run(std::shared_ptr<const EngineInput> input,
                                      const EngineOptions& options, void (*checkpoint)()) {
  // Looked up before the lock is taken, so an unknown name fails without waiting for another run.
  const Driver* driver = drivers_find(options.algorithm);
  if (!driver) throw AlphakError("unknown algorithm " + quoteCut(options.algorithm) + "\n", 2);

  // The drivers share the process's output sink, log and generator: one run at a time.
  std::lock_guard<std::mutex> lock(g_runs);
  auto run = std::make_unique<EngineRun>();
  run->input = input;
  run->options = options;
  run->rule = options.strictAlpha ? AlphaRule::kFloor : AlphaRule::kCeiling;
  const Config& config = input->config;
  const GeneralizedAllTable& table = input->table;

  // Only the hierarchical driver changes the table (it generalizes cells before clustering);
  // it gets a copy, the others read the input's own.
  std::unique_ptr<DataSet> copy;
  if (driver->run == hierachicalMain) copy = std::make_unique<DataSet>(input->data);
  // The cast lets the drivers that take no copy work on the shared input. A driver that writes to
  // its data must get a copy above, or its changes would reach other runs on the same input.
  DataSet& data = copy ? *copy : const_cast<DataSet&>(input->data);

  threads_set(options.threads > 0 ? options.threads : tbb::info::default_concurrency());
  const ResourceSnapshot start = report_snapshot();
  {
    // The block around this object sets its life: at the closing brace the log strings are filled
    // and the sinks detached, before the statistics below are made.
    CaughtOutput caught(run->log, run->debugLog, options.quiet, checkpoint);
    // Unseeded, the tool's generator gives the sequence of seed 1: so does every run here,
    // whatever runs came before it in the process.
    srand(static_cast<unsigned>(options.seed >= 0 ? options.seed : 1));
    driver->run(data, config, table, &run->finalEqClass);
    // Both distortions are taken before the repair, because repair_run works on the same
    // finalEqClass; the value after the repair is kept apart in run->repair.
    run->distortion = calculateDistortion(run->finalEqClass, config, table);
    run->senDistortion = calculateSenDistortion(run->finalEqClass, config, table);
    if (options.repair) {
      run->repaired = true;
      run->repair = repair_run(run->finalEqClass, config, table, run->rule, input->release);
      const RepairResult& r = run->repair;
      FILE* log = report_openLog(true);
      resultThenLog(log,
                    "Repair: %lld of %lld published groups (%lld of %lld records) break (alpha, k%s)\n",
                    r.breachingGroups, r.groups, r.breachingRecords, r.records,
                    run->rule == AlphaRule::kFloor ? ", strict" : "");
      resultThenLog(log, "Repair: %lld merges\n", r.merges);
      resultThenLog(log, "Distortion after repair: %.4f\n", r.distortion);
      report_closeLog(log);
    }
  }
  const ResourceSnapshot end = report_snapshot();
  // The microsecond difference may be negative and corrects the whole seconds: from 1 s 900000 to
  // 3 s 100000 gives 2 - 0.8 = 1.2 seconds.
  run->userSeconds = (end.userSec - start.userSec) + (end.userUsec - start.userUsec) * 1e-6;
  run->systemSeconds = (end.sysSec - start.sysSec) + (end.sysUsec - start.sysUsec) * 1e-6;

  // From here on finalEqClass is the repaired result when a repair was asked for, so the
  // statistics, the verdict and the breaching groups describe what is published.
  run->stats = check_stats(run->finalEqClass, config, table, run->rule, input->release);
  run->check = published_check(run->finalEqClass, config, run->rule, input->release);
  // The groups are built for this loop alone, so those that break the rule can be moved out
  // instead of copied.
  for (PublishedGroup& g :
       published_groupsOfClass(run->finalEqClass, config, table, input->release))
    if (published_breaks(g.records, g.sensitive, config, run->rule))
      run->breaching.push_back(std::move(g));
  const std::string above = published_aboveAlphaLine(run->check, config.alpha, run->rule);
  if (!above.empty()) run->notes.push_back(above);
  return run;
}

std::vector<int> engine_holders(const EngineRun& run) {
  const int n = run.input->data.noOfRecord;
  // -1 means not yet held. With 3 records and the tuples {0, 2} and {1} the result is 0, 1, 0.
  std::vector<int> holder(n, -1);
  const EquivalenceClass& c = run.finalEqClass;
  for (int t = 0; t < c.noOfTuple; ++t)
    for (int i = 0; i < c[t].noOfMember; ++i) {
      const int r = c[t].members[i];
      // The range is tested before holder[r] is read. A record met a second time already has a
      // tuple number of 0 or more and is refused; the loop below finds those never met.
      if (r < 0 || r >= n || holder[r] >= 0)
        throw AlphakError(formatMessage("Internal fault: record %d is not held once\n", r));
      holder[r] = t;
    }
  for (int r = 0; r < n; ++r)
    if (holder[r] < 0) throw AlphakError(formatMessage("Internal fault: record %d is in no tuple\n", r));
  return holder;
}

std::vector<std::pair<std::string, std::string>> engine_directoryFiles(const EngineRun& run) {
  const EngineInput& in = *run.input;
  const DataSet& data = in.data;
  const int q = data.noOfAttr - 1;
  // The size counts three characters for each quasi-identifier, such as two digits and a space,
  // and two for the flag and the line end: 8 per record when q is 2.
  TextBuffer records(static_cast<size_t>(data.noOfRecord) * (3 * q + 2));
  for (int r = 0; r < data.noOfRecord; ++r) {
    for (int a = 0; a < q; ++a) {
      records.putInt(data.value(r, a));
      records.put(' ');
    }
    records.put(data.value(r, q) == 1 ? "1\n" : "0\n");
  }
  std::vector<std::string> sensitive(data.noOfRecord);
  TextBuffer sensitiveCsv;
  sensitiveCsv.put(csv_formatRow({in.request.sensitiveColumn}));
  for (int r = 0; r < data.noOfRecord; ++r) {
    // The original text is looked up again through its id, since the data set keeps only the 0 or
    // 1 flag; the labelled table needs the text as well.
    sensitive[r] = in.request.sensitive.values[in.request.sensitive.ids[r]];
    sensitiveCsv.put(csv_formatRow({sensitive[r]}));
  }
  // Repeats the call made in engine_prepare, now with the record and sensitive texts filled in.
  std::vector<std::pair<std::string, std::string>> files =
      import_files(in.options, in.request.hierarchies, data.noOfRecord, records.take(),
                   sensitiveCsv.take(), in.otherValues);
  const std::string table = in.config.outputFile, labelled = labelledTableName(table);
  const std::string tableText = formatGeneralizedTable(data, run.finalEqClass);
  const std::string labelledText = formatLabelledTable(data, run.finalEqClass, in.labels, sensitive);

  // The record the tool writes beside the tables: what produced them, with the digests.
  RunRecord record;
  record.version = ALPHAK_VERSION;
  record.driver = run.options.algorithm;
  record.repair = run.options.repair;
  record.strictAlpha = run.options.strictAlpha;
  record.seed = run.options.seed >= 0 ? std::to_string(run.options.seed) : "";
  record.k = in.config.k;
  record.alpha = in.config.alpha.text;
  record.bound = alpha_ruleName(run.rule);
  record.date = htmlReport_date(getenv("SOURCE_DATE_EPOCH"), time(nullptr));
  // import_files gives the inputs in the order of workingInputs.
  const std::vector<WorkingInput> inputs = workingInputs(in.config, ".");
  // Names and roles are paired by position, so this loop must run while files still holds just the
  // import files; the entries added below have no counterpart in inputs.
  for (size_t i = 0; i < files.size(); ++i)
    record.inputs.push_back(runRecord_fileOfText(files[i].first, inputs[i].role, files[i].second));
  record.tables.push_back(runRecord_fileOfText(table, "anonymised table", tableText));
  record.tables.push_back(runRecord_fileOfText(labelled, "labelled table", labelledText));
  record.distortion = run.distortion;
  record.repaired = run.repaired;
  // Means something only when record.repaired is true; without a repair it is whatever a fresh
  // RepairResult holds.
  record.repairedDistortion = run.repair.distortion;
  record.groups = run.check.groups;
  // Written without looking at run.check, so the caller must have made sure that the run passed.
  record.check = "passed";

  // Import's record of the files it wrote, after them, as import writes it.
  files.push_back({kImportRecord, output_recordOf("import", files)});
  files.push_back({table, tableText});
  files.push_back({labelled, labelledText});
  files.push_back({runRecord_name(table), runRecord_format(record)});
  files.push_back({"debug.txt", run.debugLog});
  return files;
}

CheckResult engine_checkLabelled(const EngineInput& in, const std::vector<CodedColumn>& cells,
                                 const CodedColumn& sensitive, AlphaRule rule) {
  const DataSet& data = in.data;
  const int q = data.noOfAttr - 1;
  const int n = data.noOfRecord;
  std::vector<std::string> mine;
  long long breaches = 0;
  // Counts each breach but keeps the text of only the first kCheckShown, so a badly wrong table
  // does not fill memory with messages.
  auto breach = [&](const std::string& m) {
    ++breaches;
    if (mine.size() < static_cast<size_t>(kCheckShown)) mine.push_back("table: " + m);
  };
  bool rowsMatch = sensitive.ids.size() == static_cast<size_t>(n);
  for (const CodedColumn& c : cells) rowsMatch = rowsMatch && c.ids.size() == static_cast<size_t>(n);
  // The row loop below indexes the columns by record number, so a differing length ends the check
  // here with a single breach.
  if (!rowsMatch) {
    CheckResult r;
    r.tableName = "table";
    r.k = in.config.k;
    r.alphaText = in.config.alpha.text;
    r.rule = rule;
    r.breaches = 1;
    r.firstBreaches.push_back(formatMessage("table: holds %zu rows, but the original holds %s",
                                            sensitive.ids.size(), counted(n, "record").c_str()));
    return r;
  }

  // Per attribute, each raw code's codes at every level, and each published label's code at
  // every level (-1 where the level has no such label).
  TextBuffer text;
  // Both are flat arrays with L entries for each code or label: with 3 levels, code 4 at level 2
  // is at 4 * 3 + 2 = 14.
  std::vector<std::vector<int>> chain(q), labelCode(q);
  std::vector<int> noOfLevel(q);
  for (int a = 0; a < q; ++a) {
    const ImportHierarchy& h = in.request.hierarchies[a];
    const int L = static_cast<int>(h.levels.size());
    noOfLevel[a] = L;
    const size_t raw = h.levels[0].labels.size();
    chain[a].resize(raw * L);
    for (size_t c = 0; c < raw; ++c) {
      int code = static_cast<int>(c);
      for (int l = 0; l < L; ++l) {
        chain[a][c * L + l] = code;
        // parent[l] leads from a code at level l to its code at level l + 1; the top level has no
        // parent, hence the test.
        if (l + 1 < L) code = h.parent[l][code];
      }
    }
    // Labels are looked up once per distinct value instead of once per row, which leaves only
    // integer comparisons for the row loop.
    labelCode[a].assign(cells[a].values.size() * L, -1);
    for (size_t id = 0; id < cells[a].values.size(); ++id)
      for (int l = 0; l < L; ++l) {
        auto it = h.levels[l].code.find(cells[a].values[id]);
        if (it != h.levels[l].code.end()) labelCode[a][id * L + l] = it->second;
      }
  }
  for (int r = 0; r < n; ++r) {
    for (int a = 0; a < q; ++a) {
      const int L = noOfLevel[a];
      const int raw = data.value(r, a);
      const int id = cells[a].ids[r];
      int level = -1;
      // Climbs from level 0 and stops at the first match, so a label that repeats higher up is
      // read at its lowest level. An empty cell skips the loop and keeps level at -1.
      for (int l = 0; id >= 0 && l < L && level < 0; ++l)
        if (labelCode[a][static_cast<size_t>(id) * L + l] == chain[a][static_cast<size_t>(raw) * L + l])
          level = l;
      if (level < 0) {
        const std::string& value = in.request.hierarchies[a].levels[0].labels[raw];
        if (id < 0)
          breach(formatMessage("row %d, column %s: the cell is empty", r,
                               in.request.columns[a].c_str()));
        else
          breach(formatMessage("row %d, column %s: %s is not the record's value %s at any level "
                               "of its hierarchy",
                               r, in.request.columns[a].c_str(),
                               quoteCut(cells[a].values[id]).c_str(), quoteCut(value).c_str()));
        // The breach is already counted; taking the raw value instead gives the row a readable
        // cell, so that the rest of the table can still be checked.
        level = 0;
      }
      // Writes the code and its level: a raw code 4 with the chain 4, 1, 0 whose label matched at
      // level 1 becomes "1:1".
      text.putInt(chain[a][static_cast<size_t>(raw) * L + level]);
      text.put(':');
      text.putInt(level);
      text.put(' ');
    }
    // The flag comes from the original data, not from the published value; a difference between
    // the two is reported separately just below.
    text.putInt(data.value(r, q));
    text.put('\n');
    // An empty published cell is compared as "", the same text the original column uses for an
    // empty cell, so two empty cells agree.
    const std::string& published = sensitive.ids[r] >= 0 ? sensitive.values[sensitive.ids[r]] : "";
    const std::string& original = in.request.sensitive.values[in.request.sensitive.ids[r]];
    if (published != original)
      breach(formatMessage("row %d, column %s: %s, but the original holds %s", r,
                           in.request.sensitiveColumn.c_str(), quoteCut(published).c_str(),
                           quoteCut(original).c_str()));
  }
  CheckResult result =
      check_table(in.config, data, in.table, "table", text.take(), rule, in.release);
  // The total covers both kinds of breach, though the list of messages is cut to kCheckShown. The
  // ones found here come first, so they push out those of check_table when there are too many.
  result.breaches += breaches;
  mine.insert(mine.end(), result.firstBreaches.begin(), result.firstBreaches.end());
  if (mine.size() > static_cast<size_t>(kCheckShown)) mine.resize(kCheckShown);
  result.firstBreaches = std::move(mine);
  return result;
}
