/*
 * Turns a finished partition into the texts of the published tables and guards their way to disk.
 * The coded and the labelled table are formatted wholly in memory from the same record-to-tuple
 * map, then pass with the run record through writeTables, which makes temporaries first and
 * renames them afterwards. Before that, output_checkTargets refuses targets that coincide with an
 * input or with each other, or that alphak did not write. Ownership is judged by holding a file
 * against its entry in the run record, or in record temporaries that a killed command left; the
 * functions that remove files rely on the same judgement.
 */
#include "output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

#include "import.h"
#include "interrupt.h"
#include "safeWrite.h"
#include "textOut.h"

// Returns, per record, the final tuple that holds it. Throws AlphakError unless every record is
// held exactly once.
static std::vector<int> recordHolders(const DataSet& data, const EquivalenceClass& finalEqClass) {
  // -1 marks a record that no tuple has claimed yet, so a second claim shows as a value of 0 or
  // more and a forgotten record as a remaining -1.
  std::vector<int> holder(data.noOfRecord, -1);
  for (int t = 0; t < finalEqClass.noOfTuple; ++t) {
    const EquivalenceTuple& tuple = finalEqClass[t];
    for (int i = 0; i < tuple.noOfMember; ++i) {
      int r = tuple.members[i];
      // The range is tested before the number is used as an index into holder.
      if (r < 0 || r >= data.noOfRecord)
        throw AlphakError(formatMessage(
            "Internal fault: a final tuple holds record %d, which does not exist; nothing written.\n", r));
      if (holder[r] >= 0)
        throw AlphakError(formatMessage(
            "Internal fault: record %d is held by two final tuples; nothing written.\n", r));
      holder[r] = t;
    }
  }
  for (int r = 0; r < data.noOfRecord; ++r)
    if (holder[r] < 0)
      throw AlphakError(formatMessage(
          "Internal fault: record %d is in no final tuple; nothing written.\n", r));
  return holder;
}

// Writes one line per record, in record order: each quasi-identifier cell as value:genLevel and a
// blank, then the record's own sensitive value. A tuple with value 3 at level 1 and value 0 at
// level 2, holding a record whose sensitive value is 1, gives "3:1 0:2 1".
std::string formatGeneralizedTable(const DataSet& data, const EquivalenceClass& finalEqClass) {
  std::vector<int> holder = recordHolders(data, finalEqClass);
  const int q = data.noOfAttr - 1;
  // Every record of a tuple starts with the tuple's cells: format them once per tuple.
  TextBuffer cells;
  // Offsets into the shared cell text, with one entry more than there are tuples, so that tuple t
  // is the slice from cellsAt[t] to cellsAt[t + 1], the last tuple included. Two tuples of 8
  // characters each give 0, 8, 16.
  std::vector<size_t> cellsAt(static_cast<size_t>(finalEqClass.noOfTuple) + 1, 0);
  for (int t = 0; t < finalEqClass.noOfTuple; ++t) {
    cellsAt[t] = cells.size();
    const EquivalenceTuple& tuple = finalEqClass[t];
    for (int a = 0; a < q; ++a) {
      cells.putInt(tuple.values[a].value);
      cells.put(':');
      cells.putInt(tuple.values[a].genLevel);
      cells.put(' ');
    }
  }
  cellsAt[finalEqClass.noOfTuple] = cells.size();
  const std::string_view all = cells.view();

  // Adds up the size of the whole table before the buffer is made: the tuple's slice, the digits
  // of the sensitive value and 1 for the line end. The line "3:1 0:2 1" counts 8 + 1 + 1 = 10. The
  // sum must be kept in step with what the loop below puts.
  size_t length = 0;
  for (int r = 0; r < data.noOfRecord; ++r)
    length += cellsAt[holder[r] + 1] - cellsAt[holder[r]] + text_intLength(data.at(r, q).value) + 1;
  TextBuffer out(length);
  for (int r = 0; r < data.noOfRecord; ++r) {
    const int t = holder[r];
    out.put(all.substr(cellsAt[t], cellsAt[t + 1] - cellsAt[t]));
    out.putInt(data.at(r, q).value);
    out.put('\n');
  }
  return out.take();
}

// Reads a whole number from 0 to INT_MAX and leaves `out` untouched on failure. The test of the
// first character refuses the leading blanks and signs that strtol would accept, so "12" gives 12
// while "", " 3", "+3" and "3x" give false.
static bool parseCount(const std::string& s, int& out) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would make a
  // good number look bad.
  errno = 0;
  long v = strtol(s.c_str(), &end, 10);
  // The whole field: a NUL inside it ends strtol's scan but not the field.
  if (end != s.c_str() + s.size() || errno != 0 || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Groups the rows by attribute in order of first appearance, so that label[a] belongs to
// attributes[a]. formatLabelledTable uses the same a for the table's columns, which relies on the
// file naming the attributes in column order. The count to match is noOfAttr, so the sensitive
// column needs rows here as well.
Labels parseLabels(const std::string& name, const std::string& text, int noOfAttr) {
  std::vector<CsvRow> rows = csv_parseRows(name, text, ',');
  const std::vector<std::string> header = {"attribute", "level", "code", "label"};
  if (rows.empty() || rows[0].fields != header)
    throw AlphakError(formatMessage("%s: line %d: the header must be attribute,level,code,label\n",
                                    name.c_str(), rows.empty() ? 1 : rows[0].line));
  Labels labels;
  for (size_t i = 1; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    // The column reported is the first one missing or the first one too many: a row of 2 fields
    // gives column 3, a row of 6 gives column 5.
    if (row.fields.size() != 4)
      throw AlphakError(formatMessage("%s: line %d, column %zu: the row has %zu columns, not 4\n",
                                      name.c_str(), row.line, std::min<size_t>(row.fields.size(), 4) + 1,
                                      row.fields.size()));
    int level = 0, code = 0;
    if (!parseCount(row.fields[1], level))
      throw AlphakError(formatMessage("%s: line %d, column 2: %s is not a level\n", name.c_str(),
                                      row.line, quoteCut(row.fields[1]).c_str()));
    if (!parseCount(row.fields[2], code))
      throw AlphakError(formatMessage("%s: line %d, column 3: %s is not a code\n", name.c_str(),
                                      row.line, quoteCut(row.fields[2]).c_str()));
    // The search ends at the size of the list when the name is new; a new attribute then gets its
    // entry in both vectors at once, which keeps them the same length.
    size_t a = 0;
    while (a < labels.attributes.size() && labels.attributes[a] != row.fields[0]) ++a;
    if (a == labels.attributes.size()) {
      labels.attributes.push_back(row.fields[0]);
      labels.label.emplace_back();
    }
    // emplace keeps the entry already there and reports false, so a repeated pair of level and
    // code is a fault instead of silently replacing the first label.
    if (!labels.label[a].emplace(std::make_pair(level, code), row.fields[3]).second)
      throw AlphakError(formatMessage("%s: line %d: a second label for %s, level %d, code %d\n",
                                      name.c_str(), row.line, row.fields[0].c_str(), level, code));
  }
  if (static_cast<int>(labels.attributes.size()) != noOfAttr)
    throw AlphakError(formatMessage("%s: labels %zu attributes, but the table has %d\n", name.c_str(),
                                    labels.attributes.size(), noOfAttr));
  return labels;
}

// Takes the first row as the header, whatever it says, and each later row as the value of the next
// record: the second row belongs to record 0. The formatter indexes the result by record, hence
// the demand for exactly noOfRecord values.
std::vector<std::string> parseSensitiveValues(const std::string& name, const std::string& text,
                                              int noOfRecord) {
  std::vector<std::string> values;
  long long rows = 0;
  // At most one field per row is kept, but the callback still gets the true number of fields, so a
  // row that is too wide is noticed without being stored.
  csv_forEachRow(name, text, ',', 1, [&](const CsvRow& row, size_t noOfFields) {
    if (rows++ == 0) return;
    if (noOfFields != 1)
      throw AlphakError(formatMessage("%s: line %d, column 2: one value per line expected\n",
                                      name.c_str(), row.line));
    values.push_back(row.fields[0]);
  });
  // The test for no rows at all catches an empty file even when the table has no records, where
  // the counts alone would agree at 0.
  if (rows == 0 || static_cast<int>(values.size()) != noOfRecord)
    throw AlphakError(formatMessage(
        "%s: holds %s after its header, but the table has %s\n", name.c_str(),
        counted(static_cast<long long>(values.size()), "value").c_str(),
        counted(noOfRecord, "record").c_str()));
  return values;
}

// Writes the attribute names as header, then per record the labels of its tuple's cells and the
// record's own text from `sensitive`. The caller must pass one sensitive text per record and
// labels for every column, as parseSensitiveValues and parseLabels ensure by their counts.
std::string formatLabelledTable(const DataSet& data, const EquivalenceClass& finalEqClass,
                                const Labels& labels, const std::vector<std::string>& sensitive) {
  std::vector<int> holder = recordHolders(data, finalEqClass);
  const int q = data.noOfAttr - 1;
  TextBuffer out;
  out.put(csv_formatRow(labels.attributes));
  if (q < 1) {
    // A row of the sensitive value alone has csv_formatRow's rule for an empty field.
    for (int r = 0; r < data.noOfRecord; ++r) out.put(csv_formatRow({sensitive[r]}));
    return out.take();
  }
  // The labelled cells of a tuple, up to and with the comma before the sensitive value, are
  // formatted when its first record (in record order) is reached, so a missing label is
  // reported for the same record and attribute as a record-by-record walk would.
  std::vector<std::string> cells(finalEqClass.noOfTuple);
  std::vector<char> made(finalEqClass.noOfTuple, 0);
  for (int r = 0; r < data.noOfRecord; ++r) {
    const int t = holder[r];
    if (!made[t]) {
      const EquivalenceTuple& tuple = finalEqClass[t];
      std::string& row = cells[t];
      for (int a = 0; a < q; ++a) {
        const AttrValue& cell = tuple.values[a];
        // The key is (level, code), in the order in which parseLabels stored it; the coded table
        // prints the same two numbers the other way round, as code:level.
        auto it = labels.label[a].find({cell.genLevel, cell.value});
        if (it == labels.label[a].end())
          throw AlphakError(formatMessage(
              "%s: no label for %s at level %d, code %d (record %d); nothing written.\n",
              kImportLabelFile, labels.attributes[a].c_str(), cell.genLevel, cell.value, r));
        row += csv_quoteField(it->second);
        row += ',';
      }
      made[t] = 1;
    }
    out.put(cells[t]);
    // The sensitive value is added per record, outside the shared cells, because records of one
    // tuple may differ in it.
    out.put(csv_quoteField(sensitive[r]));
    out.put('\n');
  }
  return out.take();
}

namespace {

namespace fs = std::filesystem;

// Refuses, before any driver runs, a target that --write-output could not replace or must not.
void checkWritable(const std::string& confPath, const char* what, const std::string& target) {
  const std::string fault = safeWrite_targetFault(target);
  if (!fault.empty())
    throw AlphakError(formatMessage(
        "%s: the %s %s %s; remove or change it, or name another output file on line 7.\n",
        confPath.c_str(), what, target.c_str(), fault.c_str()));
}

}  // namespace

namespace {

// The records that may name a file at `name` in `dir`: the run record beside the tables, and the
// records in temporaries that a command killed while publishing left (it renames its record
// last, so its record is still a temporary when the tables already stand).
struct Records {
  // hasRecord stays false both when there is no record and when it could not be read, so a damaged
  // record vouches for no table.
  bool hasRecord = false, recordFaulty = false;
  RunRecord record;
  // Both vectors grow together: the path at an index belongs to the record at that index.
  std::vector<RunRecord> unfinished;
  std::vector<std::string> unfinishedPaths;
};

// Collects the evidence for ownership without throwing on a malformed record. For a record file
// named R, the leftovers looked for are the files beside it whose names start with ".R.alphak-".
Records recordsFor(const std::string& dir, const std::string& outputName) {
  Records r;
  const std::string recordName = runRecord_name(outputName);
  // outputName may have a directory part of its own, so the directory to scan is taken from the
  // joined path and not from `dir`.
  const fs::path recordPath = fs::path(dir.empty() ? "." : dir) / recordName;
  try {
    r.hasRecord = runRecord_read(recordPath.string(), &r.record);
  } catch (const AlphakError&) {
    r.recordFaulty = true;
  }
  const fs::path parent = recordPath.parent_path();
  const std::string prefix = "." + recordPath.filename().string() + ".alphak-";
  std::error_code ec;
  // The error_code forms make a directory that is missing or cannot be listed end the loop,
  // leaving just the leftovers found so far.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.rfind(prefix, 0) != 0 || !safeWrite_isTemporaryName(n, {})) continue;
    RunRecord temp;
    try {
      if (runRecord_read(it->path().string(), &temp)) {
        r.unfinished.push_back(temp);
        r.unfinishedPaths.push_back(it->path().string());
      }
    } catch (const AlphakError&) {
      // A temporary cut short names nothing.
    }
  }
  return r;
}

// The result points into `record`, so it holds only while that record lives and its tables are
// unchanged; null means that the name is not listed.
const RunRecordFile* entryFor(const RunRecord& record, const std::string& name) {
  for (const RunRecordFile& t : record.tables)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace

// Judges by content as well as by name: a table belongs to alphak when a record lists it and
// runRecord_unchanged confirms the file. The finished record is asked first, then the leftover
// ones. `name` and `outputName` are both relative to `dir`, and each reason is worded to follow
// the file's name in a message.
TableOwner output_tableOwner(const std::string& dir, const std::string& outputName,
                             const std::string& name) {
  const std::string path = dir.empty() || dir == "." ? name : (fs::path(dir) / name).string();
  struct stat st {};
  // lstat does not follow links, so a link whose target is gone still counts as present rather
  // than absent.
  if (lstat(path.c_str(), &st) != 0) return {Ownership::kAbsent, ""};
  const Records r = recordsFor(dir, outputName);
  const std::string recordName = runRecord_name(outputName);
  // The run record has no entry for itself, so being readable as a record is the test that it
  // gets.
  if (name == recordName) {
    if (r.hasRecord) return {Ownership::kWritten, ""};
    return {Ownership::kForeign, "is not a run record that alphak wrote (it does not read as one)"};
  }
  // Standing before the digest tests, this refuses a link even when it leads to an unchanged
  // table.
  if (!S_ISREG(st.st_mode)) return {Ownership::kForeign, "is not a regular file"};
  if (r.hasRecord) {
    const RunRecordFile* e = entryFor(r.record, name);
    if (e && runRecord_unchanged(*e, path)) return {Ownership::kWritten, ""};
  }
  // A command killed between its renames may leave new tables beside an older record or none. That
  // record does not fit them, but the leftover temporary does, which tells them from tables
  // changed by hand.
  for (const RunRecord& u : r.unfinished) {
    const RunRecordFile* e = entryFor(u, name);
    if (e && runRecord_unchanged(*e, path)) return {Ownership::kUnfinished, ""};
  }
  // From here on the file is foreign; what is left is to choose the reason, first for a file that
  // the record names but that no longer matches.
  if (r.hasRecord && entryFor(r.record, name))
    return {Ownership::kForeign, "has changed since alphak wrote it (its digest is not the one " +
                                     recordName + " holds)"};
  if (r.hasRecord)
    return {Ownership::kForeign, "is a file that alphak did not write (" + recordName +
                                     " does not name it)"};
  return {Ownership::kForeign, "is a file that alphak did not write (no run record names it)"};
}

// Returns nothing unless at least one of the two tables is vouched for by a leftover record alone.
// If a command was killed after renaming the output table, that one is unfinished while the
// labelled table may still match the old record; both are then listed, since they stem from
// different runs. Absent and foreign files are left out.
std::vector<std::string> output_unfinishedWrite(const std::string& dir, const std::string& outputName) {
  std::vector<std::string> pair;
  bool unfinished = false;
  for (const std::string& name : {outputName, labelledTableName(outputName)}) {
    const TableOwner o = output_tableOwner(dir, outputName, name);
    unfinished = unfinished || o.how == Ownership::kUnfinished;
    if (o.how == Ownership::kWritten || o.how == Ownership::kUnfinished) pair.push_back(name);
  }
  if (!unfinished) return {};
  // A readable record beside the tables goes on the list too, after them, as it does not describe
  // the unfinished table.
  if (output_tableOwner(dir, outputName, runRecord_name(outputName)).how == Ownership::kWritten)
    pair.push_back(runRecord_name(outputName));
  return pair;
}

// The list is complete before the first unlink, because ownership is worked out from the very
// files that are removed here. A name whose unlink fails is left out of the result, so the caller
// can tell by comparing.
std::vector<std::string> output_removeUnfinishedWrite(const std::string& dir,
                                                      const std::string& outputName) {
  const std::vector<std::string> pair = output_unfinishedWrite(dir, outputName);
  std::vector<std::string> removed;
  for (const std::string& name : pair) {
    const std::string path = dir.empty() || dir == "." ? name : (fs::path(dir) / name).string();
    if (unlink(path.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

std::string output_fileRecordName(const std::string& path) { return path + ".record.json"; }

// Returns "" when `path` may be written, else the reason why not. `name` is the file as the record
// lists it, `path` where it stands on disk. Unlike output_tableOwner, this consults one given
// record and no leftovers.
std::string output_notOurs(const std::string& recordPath, const std::string& path,
                           const std::string& name) {
  struct stat st {};
  // Presence is noted apart from readability, so that a damaged record is refused while a missing
  // one is not a fault in itself.
  const bool recordThere = lstat(recordPath.c_str(), &st) == 0;
  RunRecord record;
  bool readable = false;
  try {
    readable = runRecord_read(recordPath, &record);
  } catch (const AlphakError&) {
  }
  if (recordThere && !readable)
    return recordPath + " is not a record that alphak wrote (it does not read as one)";
  // An absent target is free to write, but only after the record's place was checked, since a
  // foreign file there is a reason to refuse as well.
  if (lstat(path.c_str(), &st) != 0) return "";
  const std::string fault = safeWrite_targetFault(path);
  if (!fault.empty()) return path + " " + fault;
  if (!readable) return path + " is a file that alphak did not write (no record names it)";
  const RunRecordFile* e = entryFor(record, name);
  if (!e)
    return path + " is a file that alphak did not write (" + recordPath + " does not name it)";
  if (!runRecord_unchanged(*e, path))
    return path + " has changed since alphak wrote it (its digest is not the one " + recordPath +
           " holds)";
  return "";
}

// The entries are made from the texts in memory, so the record can be formatted before any of the
// files exists and be written together with them.
std::string output_recordOf(const std::string& command,
                            const std::vector<std::pair<std::string, std::string>>& files) {
  RunRecord record;
  record.version = ALPHAK_VERSION;
  record.driver = command;
  for (const auto& [name, text] : files) record.tables.push_back(runRecord_fileOfText(name, "written", text));
  return runRecord_format(record);
}

// Writes nothing; throws on the first fault and otherwise returns the three target paths. Clashes
// with inputs come first, then clashes among the targets, then whether each can be replaced, and
// last whether alphak owns what stands there.
PublishTargets output_checkTargets(const Config& config, const std::string& confPath) {
  PublishTargets t{config.outputFile, labelledTableName(config.outputFile),
                   runRecord_name(config.outputFile)};
  std::vector<std::pair<std::string, const char*>> inputs;
  // The first entry of workingInputs is conf.txt; it is replaced by the path of the configuration
  // actually given. This relies on that entry staying first.
  for (const WorkingInput& in : workingInputs(config, "."))
    inputs.push_back({inputs.empty() ? confPath : in.path, in.what});
  // workingInputs does not list the run log, so it is added by hand to keep a table from being
  // named debug.txt.
  inputs.push_back({"debug.txt", "run log"});
  auto refuse = [&](const char* what, const std::string& target, const char* inputWhat,
                    const std::string& input) {
    throw AlphakError(formatMessage(
        "%s: the %s %s is the same file as the %s %s; --write-output would overwrite it. Name "
        "another output file on line 7.\n",
        confPath.c_str(), what, target.c_str(), inputWhat, input.c_str()));
  };
  for (const auto& [input, what] : inputs) {
    if (sameFile(t.table, input)) refuse("output file", t.table, what, input);
    if (sameFile(t.labelled, input)) refuse("labelled table", t.labelled, what, input);
    if (sameFile(t.record, input)) refuse("run record", t.record, what, input);
  }
  // Two targets that are one file would leave a single text where two are expected.
  if (sameFile(t.table, t.labelled))
    refuse("output file", t.table, "labelled table", t.labelled);
  if (sameFile(t.record, t.table)) refuse("run record", t.record, "output file", t.table);
  if (sameFile(t.record, t.labelled)) refuse("run record", t.record, "labelled table", t.labelled);
  checkWritable(confPath, "output file", t.table);
  // The labelled table is written only beside labels.csv.
  const fs::path confDir = fs::path(confPath).parent_path();
  std::error_code ec;
  const bool labelled = fs::exists(confDir / kImportLabelFile, ec);
  if (labelled) checkWritable(confPath, "labelled table", t.labelled);
  // A file is replaced only when alphak wrote it there and it is unchanged since.
  const std::string dir = confDir.empty() ? "." : confDir.string();
  // Ownership is looked up relative to the configuration's directory: with work/conf.txt and
  // work/output.txt, dir is "work" and the name "output.txt". The step works on the path text
  // alone and does not touch the disk.
  const std::string name = fs::path(config.outputFile).lexically_relative(dir).string();
  const std::string own = confDir.empty() ? config.outputFile : name;
  // The run record is checked first, because the verdict on both tables depends on it: a foreign
  // file in its place is then reported itself, rather than as tables that no record names. Absent
  // and unfinished targets pass.
  for (const auto& [target, what, check] :
       {std::tuple{runRecord_name(own), "run record", true},
        std::tuple{labelledTableName(own), "labelled table", labelled},
        std::tuple{own, "output file", true}}) {
    if (!check) continue;
    const TableOwner o = output_tableOwner(dir, own, target);
    if (o.how == Ownership::kForeign)
      throw AlphakError(formatMessage(
          "%s: the %s %s %s; --write-output replaces only the files alphak wrote. Remove it, "
          "or name another output file on line 7.\n",
          confPath.c_str(), what, (confDir / target).lexically_normal().c_str(), o.why.c_str()));
  }
  return t;
}

// Without labels.csv the result has present false, which is not an error. Once it is there,
// sensitive.csv is required if `withSensitive` is set. Both files are read before either is
// parsed, so a missing sensitive.csv is reported ahead of a fault inside labels.csv.
LabelInputs output_readLabels(const DataSet& data, bool withSensitive) {
  LabelInputs in;
  std::string labelText, sensitiveText;
  in.present = readWholeFile(kImportLabelFile, labelText);
  if (!in.present) return in;
  // in.sensitive stays empty on this path, so the result must not go to formatLabelledTable, which
  // reads one entry per record.
  if (!withSensitive) {
    in.labels = parseLabels(kImportLabelFile, labelText, data.noOfAttr);
    return in;
  }
  if (!readWholeFile(kImportSensitiveFile, sensitiveText))
    throw AlphakError(formatMessage("File %s does not exist!\n", kImportSensitiveFile));
  in.labels = parseLabels(kImportLabelFile, labelText, data.noOfAttr);
  in.sensitive = parseSensitiveValues(kImportSensitiveFile, sensitiveText, data.noOfRecord);
  return in;
}

// The order in `files` matters: the output table is at index 0 and the labelled table, if any, at
// 1, where the record's entries pick up their texts. The run record comes last. With a null
// `record` the tables are written without one.
void writePublishedTables(const PublishTargets& targets, const DataSet& data,
                          const EquivalenceClass& finalEqClass, const LabelInputs& labels,
                          RunRecord* record) {
  // Every text first: a table whose labels are missing stops the run before anything is written.
  std::vector<std::pair<std::string, std::string>> files;  // target, text
  files.push_back({targets.table, formatGeneralizedTable(data, finalEqClass)});
  if (labels.present)
    files.push_back({targets.labelled,
                     formatLabelledTable(data, finalEqClass, labels.labels, labels.sensitive)});
  if (record) {
    // Entries from an earlier use are dropped, so that the record names just the tables written
    // now.
    record->tables.clear();
    record->tables.push_back(runRecord_fileOfText(targets.table, "anonymised table", files[0].second));
    if (labels.present)
      record->tables.push_back(runRecord_fileOfText(targets.labelled, "labelled table", files[1].second));
    // The record is formatted after its entries are in place, since this text is what reaches the
    // disk.
    files.push_back({targets.record, runRecord_format(*record)});
  }
  writeTables(files);
}

// Works in two phases: each text goes to a temporary first, and the renames begin when all
// temporaries exist. A failure in the first phase therefore leaves every target as it was; the
// temporaries made so far are discarded and the exception goes on to the caller.
void writeTables(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::pair<std::string, std::string>> renames;  // temporary, target
  try {
    // A temporary joins the list once its path is returned, so after a failure at the third file
    // the list holds the first two.
    for (const auto& [target, text] : files)
      renames.push_back({safeWrite_temporary(target, text), target});
  } catch (...) {
    std::vector<std::string> temps;
    for (const auto& r : renames) temps.push_back(r.first);
    safeWrite_discard(temps);
    throw;
  }
  // At this point all temporaries stand and no target has been replaced, so an interruption here
  // shows the state between the two phases.
  interrupt_testPoint("temporaries-written");
  safeWrite_renameAll(renames);
}

// The fixed names are joined to `dir`, while the three paths from the configuration are used as
// they are. The configuration must remain the first entry, because output_checkTargets puts its
// own path in that place.
std::vector<WorkingInput> workingInputs(const Config& config, const std::string& dir) {
  namespace fs = std::filesystem;
  auto inDir = [&](const char* name) {
    return dir.empty() || dir == "." ? std::string(name) : (fs::path(dir) / name).string();
  };
  return {{inDir("conf.txt"), "configuration", "configuration", false},
          {config.dataFile, "record file", "record file", false},
          {config.domainFile, "domain-size file", "domain-size file", false},
          {config.genFile, "hierarchy file", "hierarchy file", false},
          {inDir(kImportLabelFile), "label file", "labels", true},
          {inDir(kImportSensitiveFile), "sensitive-value file", "original sensitive values", true},
          {inDir(kImportSensitiveColumnFile), "sensitive-column file",
           "sensitive column and value", true}};
}

// Adds debug.txt, as output_checkTargets does, since workingInputs leaves it out.
std::vector<std::string> workingInputFiles(const Config& config, const std::string& dir) {
  std::vector<std::string> files;
  for (const WorkingInput& in : workingInputs(config, dir)) files.push_back(in.path);
  files.push_back(dir.empty() || dir == "." ? std::string("debug.txt")
                                            : (std::filesystem::path(dir) / "debug.txt").string());
  return files;
}

// fs::equivalent compares the files themselves, so links and different spellings of one path
// match. A pair that cannot be examined counts as different.
bool isSameFileAsAny(const std::string& path, const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  for (const std::string& f : files) {
    std::error_code ec;
    if (fs::equivalent(path, f, ec) && !ec) return true;
  }
  return false;
}

// Returns the names removed. A removal that fails does not throw: it is noted in `failed`, if
// given, and the loop goes on.
std::vector<std::string> removeStaleTables(const Config& config,
                                           const std::vector<std::string>& inputs,
                                           std::vector<std::string>* failed) {
  namespace fs = std::filesystem;
  std::vector<std::string> removed;
  // The run record must come last: output_tableOwner needs it to recognise the two tables, and
  // removing it first would make them look foreign and leave them behind.
  for (const std::string& name : {config.outputFile, labelledTableName(config.outputFile),
                                  runRecord_name(config.outputFile)}) {
    std::error_code ec;
    // Only a regular file can be a table: a link, a directory or a device is never removed.
    if (!fs::is_regular_file(fs::symlink_status(name, ec)) || isSameFileAsAny(name, inputs))
      continue;
    // Nor a file that alphak did not write there, or one changed since.
    const fs::path parent = fs::path(config.outputFile).parent_path();
    // The configured path is split, because ownership is looked up by directory and bare file
    // name: "out/t.txt" gives "out" and "t.txt", and a path without a directory gives ".".
    const std::string dir = parent.empty() ? "." : parent.string();
    const TableOwner o = output_tableOwner(dir, fs::path(config.outputFile).filename().string(),
                                           fs::path(name).filename().string());
    // Tables left by an unfinished write pass this test and are removed as well.
    if (o.how == Ownership::kForeign) continue;
    if (fs::remove(name, ec) && !ec)
      removed.push_back(name);
    else if (failed)
      failed->push_back(name + " (" + ec.message() + ")");
  }
  return removed;
}
