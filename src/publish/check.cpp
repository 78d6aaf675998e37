/*
 * Judges a written V:L table from its text alone, against the records, the hierarchies and the
 * (alpha, k) limits. check_readDirectory loads the inputs, has check_table compare the cells and
 * form the groups, then has check_labelled compare the CSV form if one exists. Both add to one
 * CheckResult, where faults in the tables are counted as breaches instead of thrown, with only the
 * first few messages kept. check_figures computes the statistics both for a checked table and for
 * a class still in memory, and the format functions turn them into text.
 */
#include "check.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

#include "distortion.h"
#include "generalization.h"
#include "import.h"
#include "inputCheck.h"
#include "output.h"

namespace {

// Tally of the lines that share one row of cells. firstLine counts from 1 and later fixes the
// order in which groups are reported.
struct Group {
  long long records = 0;
  long long sensitive = 0;
  int firstLine = 0;
};

// Quasi-identifier cells flattened to value, level, value, level, ...
using Cells = std::vector<int>;

// Reads a code as the tool writes it, the whole of `s`: "0", or decimal digits without a leading
// zero up to INT_MAX. Another spelling of the same number ("04", "+4") would make two groups
// of one for a reader who compares the text, so it is no code.
bool parseCode(std::string_view s, int& out) {
  // At most ten digits keeps v far inside long long, so the sum below cannot overflow.
  // "2147483648" passes this test and is refused by the INT_MAX comparison instead.
  if (s.empty() || s.size() > 10 || (s[0] == '0' && s.size() > 1)) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

// Reads a cell V:L, the whole of `token`.
bool parseCell(std::string_view token, int& value, int& level) {
  // Only the first colon splits the cell. In "3:1:2" the level part is "1:2", which parseCode
  // refuses because of its colon.
  size_t colon = token.find(':');
  return colon != std::string_view::npos && parseCode(token.substr(0, colon), value) &&
         parseCode(token.substr(colon + 1), level);
}

// Names a byte for a message.
std::string byteName(unsigned char c) {
  if (c == 0) return "a NUL byte";
  if (c == '\r') return "a carriage return";
  if (c == '\t') return "a tab";
  if (c >= 32 && c < 127) return formatMessage("'%c'", c);
  return formatMessage("the byte 0x%02x", c);
}

// Splits one line of a V:L table (without its line end) into its fields. Every byte is read:
// a line is fields of digits and ':' separated by single blanks. Returns "" and the fields, or
// the fault, naming the byte (from 1) where it is.
std::string splitLine(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  size_t start = 0;
  // The loop runs one step past the end and treats that step as a blank, so the last field is
  // closed by the same branch as the others.
  for (size_t i = 0; i <= line.size(); ++i) {
    const bool ends = i == line.size();
    const unsigned char c = ends ? ' ' : static_cast<unsigned char>(line[i]);
    if (c == ' ') {
      // A blank at the start of a field means a leading, doubled or trailing blank. An empty line
      // is let through with no fields and fails the caller's field count. For "1:0 " the fault is
      // found at i = 4, which is already the position of the trailing blank counted from 1, so
      // nothing is added.
      if (i == start && !(ends && line.empty()))
        return formatMessage("byte %zu (field %zu): %s; fields are separated by single blanks",
                             i + (ends ? 0 : 1), fields.size() + 1,
                             ends ? "the line ends in a blank" : "a blank where a field begins");
      if (i > start) fields.push_back(line.substr(start, i - start));
      start = i + 1;
    } else if (!((c >= '0' && c <= '9') || c == ':')) {
      return formatMessage("byte %zu (field %zu): %s; a line holds only cells V:L and the "
                           "sensitive code, in decimal digits, separated by single blanks",
                           i + 1, fields.size() + 1, byteName(c).c_str());
    }
  }
  return "";
}

// Raises a raw code `levels` levels, one mapping at a time; stops where no mapping goes on.
AttrValue raise(const AttrHierarchy& h, int raw, int levels) {
  // The result keeps the level actually reached. When a mapping is missing that level is lower
  // than the one asked for, and check_table sees the difference.
  AttrValue cell{raw, 0};
  // levels[i] maps level i to level i + 1, so the top level has no mapping to apply and the second
  // condition stops there.
  while (cell.genLevel < levels && cell.genLevel < h.noOfLevel - 1) {
    const GeneralizedLevelTable& t = h.levels[cell.genLevel];
    if (t.find(cell.value) < 0) break;
    generalizeDimension(cell, t);
  }
  return cell;
}

// Works on the caller's result through a reference. The count rises for every breach, while
// messages stop at kCheckShown, so a badly broken table cannot fill memory with text.
struct Breaches {
  CheckResult& r;
  void add(const std::string& message) {
    ++r.breaches;
    if (static_cast<int>(r.firstBreaches.size()) < kCheckShown)
      r.firstBreaches.push_back(r.tableName + ": " + message);
  }
};

}  // namespace

// Works in two stages. The lines are first checked one by one against their records and tallied by
// their cells; the groups are then put in order, given their losses, turned into their released
// form and held against k and alpha. A faulty line adds breaches and the reading goes on, so one
// run reports on the whole table.
CheckResult check_table(const Config& config, const DataSet& data,
                        const GeneralizedAllTable& table, const std::string& tableName,
                        const std::string& tableText, AlphaRule rule,
                        const ReleaseLabels& labels, int riskSize) {
  CheckResult r;
  r.tableName = tableName;
  r.k = config.k;
  r.alphaText = config.alpha.text;
  r.rule = rule;
  r.records = data.noOfRecord;
  Breaches breach{r};
  const int q = data.noOfAttr - 1;

  std::map<Cells, Group> groups;
  int line = 0;
  size_t pos = 0;
  // These are views into tableText, refilled for each line, so they must not be kept after the
  // text is gone.
  std::vector<std::string_view> fields;
  const std::string_view all(tableText);
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    const bool unended = end == std::string_view::npos;
    if (unended) end = all.size();
    const std::string_view text = all.substr(pos, end - pos);
    // After a final line end, pos equals the size and the loop stops, so no empty extra line is
    // counted.
    pos = end + 1;
    ++line;
    if (unended)
      breach.add(formatMessage("line %d: the last line has no line end; every line ends in one",
                               line));
    int rec = line - 1;
    if (rec >= data.noOfRecord) {
      breach.add(formatMessage("line %d: one line more than the %d records of %s", line,
                               data.noOfRecord, config.dataFile.c_str()));
      // Surplus lines each count as a breach and must not reach data.at, which has no record for
      // them.
      continue;
    }
    const std::string fault = splitLine(text, fields);
    if (!fault.empty()) {
      breach.add(formatMessage("line %d, %s", line, fault.c_str()));
      // A line that cannot be split joins no group, so the group sizes below cover only lines
      // whose cells could be read. It still counts in `line` and is not reported as missing later.
      continue;
    }
    if (static_cast<int>(fields.size()) != q + 1) {
      breach.add(formatMessage("line %d: %s, but a record has %s V:L and the sensitive value",
                               line, counted(static_cast<long long>(fields.size()), "field").c_str(),
                               counted(q, "cell").c_str()));
      continue;
    }
    // Attribute a takes slots 2a and 2a + 1. The vector is the key of the group map, so two lines
    // share a group only when all values and all levels agree.
    Cells cells(2 * q);
    bool parsed = true;
    for (int a = 0; a < q && parsed; ++a) {
      parsed = parseCell(fields[a], cells[2 * a], cells[2 * a + 1]);
      if (!parsed)
        breach.add(formatMessage("line %d, column %d: %s is not a cell V:L", line, a + 1,
                                 quoteCut(std::string(fields[a])).c_str()));
    }
    if (!parsed) continue;

    for (int a = 0; a < q; ++a) {
      int v = cells[2 * a], l = cells[2 * a + 1];
      const AttrHierarchy& h = table.attrs[a];
      int raw = data.at(rec, a).value;
      if (l < 0 || l >= h.noOfLevel) {
        breach.add(formatMessage("line %d, column %d: cell %d:%d has level %d, outside the "
                                 "levels 0 .. %d of attribute %d",
                                 line, a + 1, v, l, l, h.noOfLevel - 1, a));
        // Moves on to the next attribute, not the next line; the line still joins a group.
        continue;
      }
      AttrValue want = raise(h, raw, l);
      // Both parts must agree. If raw value 12 maps to 3 and then to 5, level 2 must read 5:2. If
      // 3 had no mapping, the raise would stop at 3:1 and a cell claiming level 2 would be a
      // breach whatever its value.
      if (want.genLevel != l || want.value != v)
        breach.add(formatMessage("line %d, column %d: cell %d:%d, but record %d's value %d "
                                 "raised %d level%s is %d:%d",
                                 line, a + 1, v, l, rec, raw, l, l == 1 ? "" : "s", want.value,
                                 want.genLevel));
    }
    int senOut = 0;
    int senRecord = data.at(rec, q).value;
    // The parse result is tested by itself because a failed parse leaves senOut at 0, which would
    // otherwise match a record that holds 0.
    if (!parseCode(fields[q], senOut) || senOut != senRecord)
      breach.add(formatMessage("line %d, column %d: sensitive value %s, but record %d holds %d",
                               line, q + 1, quoteCut(std::string(fields[q])).c_str(), rec,
                               senRecord));

    // Groups are what a reader of the table sees, so they are formed from the published cells
    // even where a cell is wrong; the sensitive count comes from the record file.
    Group& g = groups[cells];
    // The map creates an empty Group on first use, so zero records marks the first line of this
    // group.
    if (g.records == 0) g.firstLine = line;
    ++g.records;
    // Only the code 1 counts as sensitive.
    g.sensitive += senRecord == 1;
  }
  for (int rec = line; rec < data.noOfRecord; ++rec)
    breach.add(formatMessage("line %d is missing: %s has %s", rec + 1, config.dataFile.c_str(),
                             counted(data.noOfRecord, "record").c_str()));

  // The map sorts by cell values, but the report follows the table, so the groups are reordered by
  // first line. No two groups share a first line, which makes the order definite. The pointers
  // stay valid because the map is not changed any more.
  std::vector<std::pair<const Cells*, const Group*>> ordered;
  for (const auto& [cells, g] : groups) ordered.push_back({&cells, &g});
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second->firstLine < b.second->firstLine; });
  r.coded.reserve(ordered.size());
  for (const auto& [cells, g] : ordered) {
    PublishedGroup p;
    p.cells.resize(q);
    for (int a = 0; a < q; ++a) p.cells[a] = {(*cells)[2 * a], (*cells)[2 * a + 1]};
    p.records = g->records;
    p.sensitive = g->sensitive;
    // Back from a line counted from 1 to a record index counted from 0.
    p.firstRecord = g->firstLine - 1;
    r.coded.push_back(std::move(p));
  }
  // Must come before published_release, which is handed the coded groups as this call leaves them.
  published_addLoss(r.coded, table);
  r.labelled = labels.present();
  r.published = published_release(r.coded, labels);
  const std::string csvName = labelledTableName(tableName);
  for (const PublishedGroup& g : r.published) {
    const int line = g.firstRecord + 1;
    // A labelled group is what a reader of the labelled table sees: named by its labels.
    const std::string what =
        r.labelled ? formatMessage("labelled group %s (first on line %d, line %d of %s)",
                                   published_rowText(labels, g.cells).c_str(), line, line + 1,
                                   csvName.c_str())
                   : formatMessage("group %s (first on line %d)",
                                   published_rowText(labels, g.cells).c_str(), line);
    // The largest sensitive count this group may hold under the chosen rule. A group below k is
    // reported for its size only, so each group adds at most one breach here.
    long long bound = alphaBound(g.records, config.alpha, rule);
    if (g.records < config.k)
      breach.add(formatMessage("%s: %lld record%s, fewer than k = %d", what.c_str(), g.records,
                               g.records == 1 ? "" : "s", config.k));
    else if (g.sensitive > bound)
      breach.add(formatMessage("%s: %lld sensitive of %lld records, more than %s(%lld x alpha) = "
                               "%lld",
                               what.c_str(), g.sensitive, g.records, alpha_ruleName(rule),
                               g.records, bound));
  }
  r.stats = check_figures(r.published, config, rule, riskSize);
  return r;
}

// Resolves the relative paths in conf.txt against the checked directory, not the one the process
// runs in. With dir "run1", "data.txt" becomes "run1/data.txt", while absolute paths stay as
// written. An empty dir or "." leaves names alone, so messages show them as the configuration
// does.
Config check_readConfig(const std::string& dir) {
  namespace fs = std::filesystem;
  bool here = dir.empty() || dir == ".";
  auto inDir = [&](const std::string& p) {
    return here || fs::path(p).is_absolute() ? p : (fs::path(dir) / p).string();
  };
  Config c = readConfig(inDir("conf.txt"));
  for (std::string* p : {&c.dataFile, &c.domainFile, &c.genFile, &c.outputFile}) *p = inDir(*p);
  return c;
}

// The configuration comes first because it names the other files, and checkInputs comes last
// because it needs all three. `c` refers to in.config itself, so the caller receives the same
// configuration that the readers were given.
WorkingInputs check_readInputs(const std::string& dir) {
  WorkingInputs in;
  in.config = check_readConfig(dir);
  Config& c = in.config;
  in.data = readData(c);
  in.table = readGen(c);
  checkInputs(c, in.data, in.table);
  return in;
}

void check_labelled(const DataSet& data, const std::string& tableText, const Labels& labels,
                    const std::vector<std::string>& sensitive, const std::string& csvName,
                    const std::string& csvText, CheckResult& r) {
  const int q = data.noOfAttr - 1;
  // Shares the message limit with the breaches of the V:L table: if those have used it up,
  // breaches here are only counted.
  auto add = [&](const std::string& m) {
    ++r.breaches;
    if (static_cast<int>(r.firstBreaches.size()) < kCheckShown)
      r.firstBreaches.push_back(csvName + ": " + m);
  };
  // Rows are compared one at a time as the parser ends them, each with its line of the V:L
  // table, so that neither table is held a second time; a row's fields beyond the q + 1 it
  // should have are counted, not kept. The breaches of the rows are kept aside: the count of
  // rows, known at the end, is named before them.
  std::vector<std::string> rowBreaches;
  long long rowBreachCount = 0;
  auto addRow = [&](const std::string& m) {
    ++rowBreachCount;
    if (static_cast<int>(rowBreaches.size()) < kCheckShown) rowBreaches.push_back(m);
  };
  const std::string_view table(tableText);
  size_t tablePos = 0;
  std::vector<std::string_view> fields;
  long long rows = 0;
  bool headerOk = true;
  try {
    csv_forEachRow(csvName, csvText, ',', static_cast<size_t>(q) + 1,
                   [&](const CsvRow& row, size_t noOfFields) {
      const long long index = rows++;
      if (index == 0) {
        // The count is compared as well because row.fields is cut at q + 1 entries, so a header
        // with an extra column could otherwise look equal.
        headerOk = noOfFields == labels.attributes.size() && row.fields == labels.attributes;
        return;
      }
      // Row `index` belongs to record index - 1. Rows past the last record are counted above but
      // not compared, since `sensitive` has no entry for them.
      if (!headerOk || index > data.noOfRecord) return;
      const int rec = static_cast<int>(index) - 1;
      // The V:L line of this record; lines that do not parse were reported already.
      std::string_view line;
      // The V:L line is taken before the column count is tested. If a row with a wrong count
      // returned first, every later row would be compared with the line of another record.
      bool hasLine = tablePos < table.size();
      if (hasLine) {
        size_t end = table.find('\n', tablePos);
        if (end == std::string_view::npos) end = table.size();
        line = table.substr(tablePos, end - tablePos);
        tablePos = end + 1;
      }
      if (noOfFields != static_cast<size_t>(q) + 1) {
        addRow(formatMessage("row %d (line %d): %s, not %d", rec + 1, row.line,
                             counted(static_cast<long long>(noOfFields), "column").c_str(), q + 1));
        return;
      }
      // When the V:L line is absent or does not split, the cell comparisons are skipped, but the
      // sensitive value is still compared because it does not depend on that line.
      const bool cellsOk = hasLine && splitLine(line, fields).empty() &&
                           static_cast<int>(fields.size()) == q + 1;
      for (int a = 0; a < q; ++a) {
        int v = 0, l = 0;
        if (!cellsOk || !parseCell(fields[a], v, l)) continue;
        // The key is level first, then value, the reverse of the V:L text. A cell without a label
        // is a breach even if the CSV field is empty, which is why the lookup is tested apart from
        // the text.
        auto it = labels.label[a].find({l, v});
        const std::string want = it == labels.label[a].end() ? std::string() : it->second;
        if (it == labels.label[a].end() || row.fields[a] != want)
          addRow(formatMessage("row %d (line %d), column %d: %s, but the cell %d:%d of %s is "
                               "labelled %s",
                               rec + 1, row.line, a + 1, quoteCut(row.fields[a]).c_str(), v, l,
                               r.tableName.c_str(), quoteCut(want).c_str()));
      }
      if (row.fields[q] != sensitive[rec])
        addRow(formatMessage("row %d (line %d), column %d: sensitive value %s, but %s holds %s",
                             rec + 1, row.line, q + 1, quoteCut(row.fields[q]).c_str(),
                             kImportSensitiveFile, quoteCut(sensitive[rec]).c_str()));
    });
  } catch (const AlphakError& e) {
    // The parser's message may already start with the file name and end in a line end. Both are
    // removed because add puts the name in front and the report ends each line itself.
    std::string m = e.what();
    if (!m.empty() && m.back() == '\n') m.pop_back();
    if (m.compare(0, csvName.size() + 2, csvName + ": ") == 0) m = m.substr(csvName.size() + 2);
    add(m);
    return;
  }
  // With no rows at all the header was never compared and headerOk is still true, so the row count
  // is tested too.
  if (rows == 0 || !headerOk) {
    add("line 1: the header is not the column names of labels.csv");
    return;
  }
  const long long dataRows = rows - 1;
  if (dataRows != data.noOfRecord)
    add(formatMessage("holds %s after its header, but the table has %s",
                      counted(dataRows, "row").c_str(), counted(data.noOfRecord, "record").c_str()));
  for (const std::string& m : rowBreaches) add(m);
  r.breaches += rowBreachCount - static_cast<long long>(rowBreaches.size());
}

// Loads a directory and checks what it finds, returning early when there is nothing further to
// compare. Bad inputs throw, while disagreements between the tables become breaches in d.result.
// With forReport, a missing table is not an error: the caller gets the inputs and labels with
// hasTable false and must test that before using the result.
CheckedDirectory check_readDirectory(const std::string& dir, AlphaRule rule, bool forReport,
                                     int riskSize) {
  CheckedDirectory d;
  d.inputs = check_readInputs(dir);
  // Refers into `d`, so the inputs are not copied.
  const WorkingInputs& in = d.inputs;
  namespace fs = std::filesystem;
  bool here = dir.empty() || dir == ".";
  auto inDir = [&](const char* name) { return here ? std::string(name) : (fs::path(dir) / name).string(); };
  std::string labelText;
  auto readLabels = [&] {
    d.hasLabels = readWholeFile(inDir(kImportLabelFile), labelText);
    if (d.hasLabels) d.labels = parseLabels(inDir(kImportLabelFile), labelText, in.data.noOfAttr);
  };
  // With labels.csv, the groups are judged as the labelled table releases them.
  readLabels();
  std::string text;
  d.hasTable = readWholeFile(in.config.outputFile, text);
  if (!d.hasTable) {
    if (!forReport)
      throw AlphakError(formatMessage(
          "%s: there is no anonymised table to check; run the tool with --write-output first\n",
          in.config.outputFile.c_str()));
    return d;
  }
  const int q = in.data.noOfAttr - 1;
  d.result = check_table(in.config, in.data, in.table, in.config.outputFile, text, rule,
                         d.hasLabels ? published_labelClasses(d.labels, q) : ReleaseLabels(), riskSize);
  // Also a reference, so the breaches and notes added below land in the returned directory.
  CheckResult& r = d.result;
  // The record of the run that wrote the tables, where there is one: the tables are checked
  // whatever it says, but one that is not the table it records is worth a line.
  const std::string recordName = runRecord_name(in.config.outputFile);
  // Differences from the record become notes, which do not raise the breach count and so cannot
  // fail the check.
  r.hasRecord = runRecord_read(recordName, &r.record);
  if (r.hasRecord)
    for (const std::string& changed : runRecord_changedTables(r.record, here ? "." : dir))
      r.notes.push_back(formatMessage(
          "Note: %s differs from the table recorded in %s (another size or SHA-256): it is not "
          "the table that run wrote; the table itself is what is checked.",
          changed.c_str(), recordName.c_str()));
  std::string csvName = labelledTableName(in.config.outputFile), csvText;
  // Without a labelled table the result of the V:L check stands alone.
  if (!readWholeFile(csvName, csvText)) return d;
  // The labelled table, when there is one, must say what the V:L table says.
  std::string sensitiveText;
  if (!d.hasLabels || !readWholeFile(inDir(kImportSensitiveFile), sensitiveText)) {
    // A labelled table with nothing to compare it against counts as a breach, so it cannot pass
    // unexamined.
    ++r.breaches;
    if (static_cast<int>(r.firstBreaches.size()) < kCheckShown)
      r.firstBreaches.push_back(csvName + ": there is no " + kImportLabelFile + " and " +
                                kImportSensitiveFile + " to check it against");
    return d;
  }
  std::vector<std::string> sensitive =
      parseSensitiveValues(inDir(kImportSensitiveFile), sensitiveText, in.data.noOfRecord);
  check_labelled(in.data, text, d.labels, sensitive, csvName, csvText, r);
  return d;
}

// Passes forReport as false, so a directory without a table throws here and does not return an
// empty result.
CheckResult check_directory(const std::string& dir, AlphaRule rule, int riskSize) {
  return check_readDirectory(dir, rule, false, riskSize).result;
}

// The average is groups over records because the 1/n risks of a group's n records add up to 1.
// Groups of 2, 3 and 5 with a risk size of 5 give a highest risk of 0.5000, an average of 3 / 10 =
// 0.3000, and 5 records (50.00%) in groups below 5. With no records all three figures are 0, not a
// division by zero.
std::string check_formatRisk(const PublishedStats& st, const char* indent) {
  const double highest = st.smallestGroup > 0 ? 1.0 / static_cast<double>(st.smallestGroup) : 0;
  const double average =
      st.records > 0 ? static_cast<double>(st.groups) / static_cast<double>(st.records) : 0;
  const double atRisk =
      st.records > 0 ? 100.0 * static_cast<double>(st.recordsAtRisk) / static_cast<double>(st.records) : 0;
  return formatMessage("%sHighest re-identification risk (prosecutor, 1 / smallest group): %.4f\n",
                       indent, highest) +
         formatMessage("%sAverage re-identification risk (groups / records): %.4f\n", indent,
                       average) +
         formatMessage("%sRecords in groups of fewer than %d: %lld (%.2f%%)\n", indent,
                       st.riskSize, st.recordsAtRisk, atRisk);
}

// The verdict at the end rests on the breach count alone; the notes and the line on alpha are
// printed without affecting it.
std::string check_formatReport(const CheckResult& r) {
  std::string s = formatMessage("Checked %s (k = %d, alpha = %s, bound %s(n x alpha))\n",
                                r.tableName.c_str(), r.k, r.alphaText.c_str(),
                                alpha_ruleName(r.rule));
  const PublishedStats& st = r.stats;
  s += formatMessage("Records: %lld\n", r.records);
  s += formatMessage("Groups: %lld\n", st.groups);
  s += formatMessage("Smallest group: %lld\n", st.smallestGroup);
  double share = st.shareRecords > 0 ? static_cast<double>(st.shareSensitive) / st.shareRecords : 0;
  s += formatMessage("Largest sensitive share: %.4f (%lld of %lld)\n", share, st.shareSensitive,
                     st.shareRecords);
  s += check_formatRisk(st, "");
  const std::string above = published_aboveAlphaLine(st.verdict, st.alpha, st.rule);
  if (!above.empty()) s += above + "\n";
  for (const std::string& note : r.notes) s += note + "\n";
  s += formatMessage("Breaches: %lld\n", r.breaches);
  for (const std::string& b : r.firstBreaches) s += "  " + b + "\n";
  // The two numbers differ only when messages were dropped at the limit.
  if (r.breaches > static_cast<long long>(r.firstBreaches.size()))
    s += formatMessage("  ... and %lld more\n",
                       r.breaches - static_cast<long long>(r.firstBreaches.size()));
  s += r.breaches == 0
           ? formatMessage("Passed: every cell is its record's value and every group is (alpha, "
                           "k)-anonymous, at most %s(n x alpha) sensitive records per group of n.\n",
                           alpha_ruleName(r.rule))
           : "Failed: the table must not be published.\n";
  return s;
}

// Takes everything from the groups in one pass, then asks published_judge for the verdict on alpha
// and k. With no groups the loop adds nothing and the average size is left at its initial value.
PublishedStats check_figures(const std::vector<PublishedGroup>& groups, const Config& config,
                             AlphaRule rule, int riskSize) {
  PublishedStats st;
  st.rule = rule;
  st.riskSize = riskSize;
  st.alpha = config.alpha;
  st.groups = static_cast<long long>(groups.size());
  for (const PublishedGroup& g : groups) {
    const long long n = g.records;
    st.records += n;
    // Each record is charged the size of its group, so groups of 2, 3 and 5 give 4 + 9 + 25 = 38.
    st.discernibility += n * n;
    // Zero means no group has been seen yet; without that test the minimum would stay at 0.
    if (st.smallestGroup == 0 || n < st.smallestGroup) st.smallestGroup = n;
    // s / n above the largest so far, compared without rounding.
    if (st.shareRecords == 0 || g.sensitive * st.shareRecords > st.shareSensitive * n) {
      // Going from 1 of 3 to 2 of 5, the test compares 2 x 3 = 6 with 1 x 5 = 5, so 2 of 5 takes
      // over. Equal shares keep the earlier group.
      st.shareSensitive = g.sensitive;
      st.shareRecords = n;
    }
    st.suppressed += g.suppressed;
    st.distortion += g.distortion;
    // Adds records, not groups, and a group of exactly riskSize is not at risk.
    if (n < riskSize) st.recordsAtRisk += n;
  }
  st.verdict = published_judge(groups, config, rule);
  st.breachingGroups = st.verdict.breachingGroups;
  st.breachingRecords = st.verdict.breachingRecords;
  // For 10 records in 3 groups with k = 2 the result is 10 / 3 / 2 = 1.6667; a value of 1 means
  // the groups average exactly k.
  if (st.groups > 0 && config.k > 0)
    st.cAvg = static_cast<double>(st.records) / static_cast<double>(st.groups) / config.k;
  return st;
}

// Builds the groups from the class in memory without reading a file, then uses the same
// check_figures as check_table, so both sets of figures are defined alike.
PublishedStats check_stats(const EquivalenceClass& finalEqClass, const Config& config,
                           const GeneralizedAllTable& table, AlphaRule rule,
                           const ReleaseLabels& labels, int riskSize) {
  return check_figures(published_groupsOfClass(finalEqClass, config, table, labels), config, rule,
                       riskSize);
}

std::string check_formatStats(const PublishedStats& st) {
  std::string s = "Statistics of the published table:\n";
  s += formatMessage("  Groups: %lld\n", st.groups);
  s += formatMessage("  Smallest group: %lld\n", st.smallestGroup);
  s += formatMessage("  Average group size / k (C_avg): %.4f\n", st.cAvg);
  s += formatMessage("  Discernibility (sum of squared group sizes): %lld\n", st.discernibility);
  s += formatMessage("  Suppressed records (every quasi-identifier at the top): %lld\n",
                     st.suppressed);
  s += formatMessage("  Distortion: %.4f\n", st.distortion);
  s += formatMessage("  Groups breaking (alpha, k), at most %s(n x alpha) sensitive: %lld\n",
                     alpha_ruleName(st.rule), st.breachingGroups);
  s += check_formatRisk(st, "  ");
  // An empty string means there is nothing to say about alpha, and no blank line is left for it.
  const std::string above = published_aboveAlphaLine(st.verdict, st.alpha, st.rule);
  if (!above.empty()) s += "  " + above + "\n";
  return s;
}
