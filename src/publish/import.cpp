/*
 * Turns a data table and its hierarchies into the coded text files of a working directory, and
 * holds the CSV reader and writer this needs. import_run reads the inputs and hands their texts to
 * import_build, which checks them, codes hierarchies and records, and returns file names with
 * contents. Only then does import_run touch the directory, where it takes the lock, checks what is
 * already there, writes temporaries and renames them. Codes are given in order of first
 * appearance, and the records, mappings and labels all depend on the same numbering.
 * import_writeHierarchies is a separate path that only writes built hierarchies as CSV files.
 */
#include "import.h"

#include <csv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "config.h"
#include "interrupt.h"
#include "output.h"
#include "runRecord.h"
#include "safeWrite.h"
#include "workLock.h"

const char* const kImportRecordFile = "records.txt";
// Unlike the other names here, this file is not among those import_files returns. import_run
// writes it after them, to note what the import wrote, and a later --force checks the files
// against it.
const char* const kImportRecord = "import.record.json";
const char* const kImportDomainFile = "domain.txt";
const char* const kImportHierarchyFile = "hierarchy.txt";
const char* const kImportLabelFile = "labels.csv";
const char* const kImportSensitiveFile = "sensitive.csv";
const char* const kImportSensitiveColumnFile = "sensitive-column.csv";

// ---------------------------------------------------------------------------------------------
// CSV

namespace {

// Carries the row being read between libcsv's callbacks. One state serves a whole text, and onRow
// resets everything that belongs to a single row.
struct CsvState {
  CsvRow current;
  size_t fields = 0;     // fields of the current row, also those beyond the cap
  size_t maxFields = 0;  // fields kept per row; the others are only counted
  bool rowOpen = false;  // a field of the current row has been delivered
  int rowStart = 0;      // line on which the row being read began, 0 before it begins
  // Borrowed from the caller of csv_forEachRow, whose function outlives the parse.
  const std::function<void(const CsvRow&, size_t)>* onRow = nullptr;
};

void onField(void* s, size_t len, void* data) {
  CsvState* st = static_cast<CsvState*>(data);
  if (!st->rowOpen) {
    st->rowOpen = true;
    st->current.line = st->rowStart;
  }
  // The count goes up for each field, but the text is kept only below the cap. With a cap of 2, a
  // row of 5 fields keeps 2 and still reports 5.
  if (st->fields++ < st->maxFields)
    st->current.fields.emplace_back(s ? static_cast<const char*>(s) : "", len);
}

// The row is handed on before it is cleared, so the receiver must copy what it wants to keep.
// Setting rowStart back to 0 lets the reading loop note the line of the next row.
void onRow(int, void* data) {
  CsvState* st = static_cast<CsvState*>(data);
  (*st->onRow)(st->current, st->fields);
  st->current.fields.clear();
  st->current.line = 0;
  st->fields = 0;
  st->rowOpen = false;
  st->rowStart = 0;
}

// The parser skips lines of blanks only; such a line starts no row.
bool blankLine(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s[i] != ' ' && s[i] != '\t' && s[i] != '\r' && s[i] != '\n') return false;
  return true;
}

// Ties csv_free to scope, so the parser's buffers are released also when a malformed text makes
// csv_forEachRow throw. The strict options turn stray quotes, and a quote still open at the end,
// into errors instead of accepting them.
struct CsvParser {
  csv_parser p;
  CsvParser() {
    if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0) throw std::bad_alloc();
  }
  ~CsvParser() { csv_free(&p); }
};

}  // namespace

void csv_forEachRow(const std::string& name, const std::string& text, char delim,
                    size_t maxFields, const std::function<void(const CsvRow&, size_t)>& row) {
  CsvParser parser;
  csv_set_delim(&parser.p, static_cast<unsigned char>(delim));
  CsvState st;
  st.maxFields = maxFields;
  st.onRow = &row;
  size_t pos = 0;
  // A UTF-8 byte order mark would otherwise become part of the first column's name, and looking
  // that column up would fail.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  // Feeding one line at a time tells every row the line it begins on.
  int line = 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The chunk includes its line feed. The last line may lack one, and then runs to the end of
    // the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const char* chunk = text.data() + pos;
    size_t n = end - pos;
    // The line is noted only while no row is open, so the further lines of a quoted field leave
    // the row's start alone.
    if (st.rowStart == 0 && !blankLine(chunk, n)) st.rowStart = line;
    // csv_parse returns how many bytes it took, and fewer than given means an error. st.fields
    // counts the finished fields, so the faulty one is the next.
    if (csv_parse(&parser.p, chunk, n, onField, onRow, &st) != n)
      throw AlphakError(formatMessage(
          "%s: line %d, column %zu: malformed quoted field: a quote inside an unquoted field, or "
          "text after a closing quote\n",
          name.c_str(), line, st.fields + 1));
    pos = end;
    ++line;
  }
  // csv_fini also delivers a last row that has no line end. An open quote swallows the rest of the
  // text, so the message gives the line where the row began, not the last line read.
  if (csv_fini(&parser.p, onField, onRow, &st) != 0)
    throw AlphakError(formatMessage("%s: line %d, column %zu: a quoted field is never closed\n",
                                    name.c_str(), st.rowStart, st.fields + 1));
}

// Reads the whole text into memory with no cap on fields. The rows are copied because
// csv_forEachRow reuses its row.
std::vector<CsvRow> csv_parseRows(const std::string& name, const std::string& text, char delim) {
  std::vector<CsvRow> rows;
  csv_forEachRow(name, text, delim, SIZE_MAX,
                 [&rows](const CsvRow& row, size_t) { rows.push_back(row); });
  return rows;
}

// Quotes a field only where a reader would otherwise change it: blanks at either end, which CSV
// readers may trim, and commas, quotes or line ends inside.
std::string csv_quoteField(const std::string& field) {
  bool quote = !field.empty() && (field.front() == ' ' || field.front() == '\t' ||
                                  field.back() == ' ' || field.back() == '\t');
  quote = quote || field.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote) return field;
  // In the worst case each character is a quote that gets doubled, and two enclosing quotes are
  // added, hence 2n + 2. A three-character field with one quote in the middle gets 8 bytes and
  // uses 6; the resize drops the rest.
  std::string out(field.size() * 2 + 2, '\0');
  out.resize(csv_write(out.data(), out.size(), field.data(), field.size()));
  return out;
}

// The separator here is a comma whatever delimiter the inputs used, which fits the characters that
// csv_quoteField looks for.
std::string csv_formatRow(const std::vector<std::string>& fields) {
  // A row of one empty field would be a blank line, which readers skip.
  if (fields.size() == 1 && fields[0].empty()) return "\"\"\n";
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += csv_quoteField(fields[i]);
  }
  out += '\n';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Import

namespace {

// Faults in the options are thrown with the value 2, while the faults found below in the contents
// of files are thrown without it.
[[noreturn]] void usage(const std::string& message) { throw AlphakError(message, 2); }

// Says where a text stops being valid UTF-8, if it does: a file in another encoding would give
// labels that no reader of the published table can trust.
void checkUtf8(const std::string& name, const std::string& text) {
  // The bytes are read as unsigned, because a plain char may be negative from 0x80 up and the
  // range tests would then fail.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  int line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      if (c == '\n') {
        ++line;
        lineStart = i + 1;
      }
      ++i;
      continue;
    }
    // The length of the sequence, and the range of its second byte that excludes overlong
    // forms, surrogates and code points above U+10FFFF.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // A byte that matches no case keeps len at 0 and is refused, such as a continuation byte
    // standing first. In ISO-8859-1 an accented e is 0xE9, which asks for two continuation bytes
    // here, so a comma after it is caught.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    // The length test precedes the reads, so a sequence cut off by the end of the text is refused
    // without reading past it. Only the second byte has a special range; the loop below holds the
    // others to 0x80 to 0xBF.
    bool ok = len > 0 && i + len <= n && s[i + 1] >= lo && s[i + 1] <= hi;
    for (size_t k = 2; ok && k < len; ++k) ok = s[i + k] >= 0x80 && s[i + k] <= 0xBF;
    if (!ok)
      throw AlphakError(formatMessage(
          "%s: line %d: byte %zu of the line (0x%02X) is not valid UTF-8; convert the file to "
          "UTF-8 first, for example with: iconv -f ISO-8859-1 -t UTF-8 %s > converted.csv\n",
          name.c_str(), line, i - lineStart + 1, c, name.c_str()));
    i += len;
  }
}

// Names a delimiter for a message.
std::string delimiterName(char d) { return d == '\t' ? "\\t" : std::string(1, d); }

// Returns the position of the column named `name` in the header; throws when it is missing or
// not unique.
size_t findColumn(const std::string& file, const CsvRow& header, const std::string& name,
                  const char* role, char delim) {
  // The header's size, which is no valid position, stands for "not found yet". The search goes on
  // after a match so that a second column of the same name is noticed.
  size_t found = header.fields.size();
  for (size_t i = 0; i < header.fields.size(); ++i) {
    if (header.fields[i] != name) continue;
    if (found != header.fields.size())
      throw AlphakError(formatMessage(
          "%s: line %d, column %zu: a second column named %s; the %s column must be unique\n",
          file.c_str(), header.line, i + 1, quoteCut(name).c_str(), role));
    found = i;
  }
  if (found == header.fields.size()) {
    std::string names;
    // At most 20 names are listed, so that a very wide table still gives a readable message.
    for (size_t i = 0; i < header.fields.size() && i < 20; ++i)
      names += (i ? ", " : "") + quoteCut(header.fields[i]);
    if (header.fields.size() > 20) names += formatMessage(" and %zu more", header.fields.size() - 20);
    // A header read as one column that holds another common delimiter was split with the
    // wrong one.
    std::string hint;
    // A header "age;zip" read with a comma is one column that holds a semicolon, so the message
    // proposes that delimiter. The delimiter in use is left out of the candidates.
    if (header.fields.size() == 1)
      for (char other : {',', ';', '\t'})
        if (other != delim && header.fields[0].find(other) != std::string::npos) {
          hint = formatMessage("; the header is one column that holds '%s': give --delimiter '%s'",
                               delimiterName(other).c_str(), delimiterName(other).c_str());
          break;
        }
    throw AlphakError(formatMessage(
        "%s: line %d: no column named %s (the %s column); the columns are: %s%s\n", file.c_str(),
        header.line, quoteCut(name).c_str(), role, names.c_str(), hint.c_str()));
  }
  return found;
}

// Checks what can be judged from the options alone, before any text is parsed. The later steps
// rely on it: at least one hierarchy, one text for each, distinct columns and at least one
// sensitive value.
void checkOptions(const ImportOptions& o, size_t hierarchyTexts) {
  if (o.hierarchies.empty()) usage("import: at least one --hierarchy COLUMN=FILE is needed\n");
  if (hierarchyTexts != o.hierarchies.size())
    throw AlphakError("import: one hierarchy text is needed per --hierarchy\n");
  if (o.k < 1) usage(formatMessage("import: --k %d: k must be at least 1\n", o.k));
  Alpha alpha;
  if (!alpha_parse(o.alpha, alpha, nullptr) || !alpha_inRange(alpha))
    usage("import: --alpha " + o.alpha + ": alpha must be a number in (0, 1]\n");
  const std::string& out = o.outputName;
  // import_files writes this name as a line of conf.txt, and the tables are later looked for under
  // it.
  if (out.empty() || out.size() > 2047 || out.find_first_of(" \t\r\n\v\f") != std::string::npos)
    usage("import: --output '" + out +
          "': the output file name must be 1 to 2047 characters without white space\n");
  // Two dots are refused anywhere in the name, so even "a..b" is turned down.
  if (out.find('/') != std::string::npos || out.find("..") != std::string::npos)
    usage("import: --output " + out +
          ": give a file name without a directory part or '..'; the table is written in the "
          "working directory\n");
  if (endsInCsv(out))
    usage("import: --output " + out +
          ": the name must not end in .csv; the labelled table beside it takes the name with the "
          "extension .csv\n");
  // Both the name and the name of its labelled table are compared, so "labels" is refused as well,
  // because its labelled table would be labels.csv.
  for (const char* taken : {"conf.txt", "debug.txt", kImportRecordFile, kImportDomainFile,
                            kImportHierarchyFile, kImportLabelFile, kImportSensitiveFile,
                            kImportSensitiveColumnFile, "compare.csv", "report.html", kImportRecord}) {
    if (out == taken)
      usage("import: --output " + out + ": that name is taken by the working directory\n");
    if (labelledTableName(out) == taken)
      usage("import: --output " + out + ": its labelled table " + labelledTableName(out) +
            " would take the name of the working directory's " + taken + "\n");
  }
  if (o.delimiter == '"' || o.delimiter == '\n' || o.delimiter == '\r' || o.delimiter == '\0')
    usage("import: --delimiter: a quote or a line end cannot separate fields\n");
  // A zero is accepted here, unlike for --delimiter, because it means that no hierarchy delimiter
  // was given; hierarchyDelimiterOf then takes the data's own.
  const char hd = o.hierarchyDelimiter;
  if (hd == '"' || hd == '\n' || hd == '\r')
    usage("import: --hierarchy-delimiter: a quote or a line end cannot separate fields\n");
  if (o.sensitiveValues.empty())
    usage("import: --sensitive COLUMN=VALUE is needed: the value that marks a sensitive record\n");
  // A value given twice would be written twice to sensitive-column.csv and would stand twice in
  // the label of code 1.
  for (size_t i = 0; i < o.sensitiveValues.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (o.sensitiveValues[j] == o.sensitiveValues[i])
        usage("import: --sensitive " + o.sensitiveColumn + "=" + o.sensitiveValues[i] +
              " is given twice\n");
  // Each column has one role and one hierarchy. Comparing with the earlier entries is enough to
  // find any pair of equal names.
  for (size_t i = 0; i < o.hierarchies.size(); ++i) {
    if (o.hierarchies[i].first == o.sensitiveColumn)
      usage("import: column " + o.sensitiveColumn +
            " cannot be both a quasi-identifier and the sensitive column\n");
    for (size_t j = 0; j < i; ++j)
      if (o.hierarchies[j].first == o.hierarchies[i].first)
        usage("import: column " + o.hierarchies[i].first + " is given twice with --hierarchy\n");
  }
}

}  // namespace

namespace {

// The data table as import reads it: its rows (the header first) and where each
// quasi-identifier and the sensitive column stand.
struct Table {
  // Row 0 is the header, so record i is rows[i] counting from 1. column[a] belongs to
  // o.hierarchies[a], and that shared index is the attribute number in the files written.
  std::vector<CsvRow> rows;
  std::vector<size_t> column;
  size_t senColumn = 0;
};

// Reads the data text and finds its columns; throws on a text that is not UTF-8, a malformed
// quote, an empty file, a missing column or a table of its header only.
Table readTable(const ImportOptions& o, const std::string& dataText) {
  // The encoding is checked on the whole text first, so that column names and values quoted in
  // later messages are valid UTF-8.
  checkUtf8(o.dataFile, dataText);
  Table t;
  t.rows = csv_parseRows(o.dataFile, dataText, o.delimiter);
  if (t.rows.empty())
    throw AlphakError(formatMessage(
        "%s: line 1, column 1: the file is empty; the table needs a header row naming its "
        "columns\n",
        o.dataFile.c_str()));
  const CsvRow& header = t.rows[0];
  for (const auto& h : o.hierarchies)
    t.column.push_back(findColumn(o.dataFile, header, h.first, "quasi-identifier", o.delimiter));
  t.senColumn = findColumn(o.dataFile, header, o.sensitiveColumn, "sensitive", o.delimiter);
  if (t.rows.size() == 1)
    throw AlphakError(formatMessage(
        "%s: line %d: the file holds only its header row; the table needs at least one record\n",
        o.dataFile.c_str(), header.line));
  // Records are counted in an int from here on, as in ImportResult, so a larger table is refused
  // before the count is narrowed.
  if (t.rows.size() - 1 > static_cast<size_t>(INT32_MAX))
    throw AlphakError(o.dataFile + ": more records than the tool can count\n");
  return t;
}

bool emptyIsMissing(const ImportOptions& o) {
  return std::find(o.missing.begin(), o.missing.end(), std::string()) != o.missing.end();
}

// Checks, record by record, that each row is as long as the header and that no
// quasi-identifier cell is empty (unless an empty cell marks a missing value).
void checkRecords(const ImportOptions& o, const Table& t) {
  const CsvRow& header = t.rows[0];
  // Once this check has passed, t.column and t.senColumn are valid positions in each row. The code
  // that builds hierarchies and codes records indexes the rows without testing again, so it must
  // run afterwards.
  const bool emptyAllowed = emptyIsMissing(o);
  for (size_t i = 1; i < t.rows.size(); ++i) {
    const CsvRow& row = t.rows[i];
    // The column named is the first one missing: a row of 3 fields under a header of 5 is reported
    // at column 4.
    if (row.fields.size() < header.fields.size())
      throw AlphakError(formatMessage(
          "%s: line %d, column %zu: the row ends after %s, but the header (line %d) has %zu\n",
          o.dataFile.c_str(), row.line, row.fields.size() + 1,
          counted(static_cast<long long>(row.fields.size()), "column").c_str(), header.line,
          header.fields.size()));
    if (row.fields.size() > header.fields.size())
      throw AlphakError(formatMessage(
          "%s: line %d: the row has %zu columns, but the header (line %d) has %zu\n",
          o.dataFile.c_str(), row.line, row.fields.size(), header.line, header.fields.size()));
    // Only quasi-identifier cells are tested below. An empty sensitive cell passes and is treated
    // like any other value of that column.
    if (emptyAllowed) continue;
    for (size_t a = 0; a < t.column.size(); ++a)
      if (row.fields[t.column[a]].empty())
        throw AlphakError(formatMessage(
            "%s: line %d, column %zu (%s): the cell is empty; every quasi-identifier needs a "
            "value (give --missing '' if an empty cell marks a missing value)\n",
            o.dataFile.c_str(), row.line, t.column[a] + 1, o.hierarchies[a].first.c_str()));
  }
}

// Builds the hierarchy of a builder recipe over the distinct values of one column.
HierarchyRows buildFromColumn(const ImportOptions& o, const Table& t, size_t a,
                              const HierarchyRecipe& recipe) {
  // The set holds views into the table's own strings, so the rows must not change while it is in
  // use. Values are collected by first appearance, which gives the builder the same order on each
  // run.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> values;
  for (size_t i = 1; i < t.rows.size(); ++i) {
    const std::string& v = t.rows[i].fields[t.column[a]];
    if (seen.insert(v).second) values.push_back(v);
  }
  return hierarchy_build(o.dataFile, o.hierarchies[a].first, recipe, values, o.missing);
}

// Gives built rows line numbers from 1, so that they can pass through import_codeHierarchy and its
// messages like rows read from a file.
std::vector<CsvRow> rowsOf(HierarchyRows built) {
  std::vector<CsvRow> rows(built.size());
  for (size_t i = 0; i < built.size(); ++i) {
    rows[i].line = static_cast<int>(i + 1);
    rows[i].fields = std::move(built[i]);
  }
  return rows;
}

char hierarchyDelimiterOf(const ImportOptions& o) {
  return o.hierarchyDelimiter ? o.hierarchyDelimiter : o.delimiter;
}

}  // namespace

// A new label gets the number of labels so far as its code, so codes run from 0 without gaps and
// labels[code] leads back to the text. "A", "B", "A" give 0, 1, 0.
int ImportLevel::intern(const std::string& label) {
  auto [it, added] = code.emplace(label, static_cast<int>(labels.size()));
  if (added) labels.push_back(label);
  return it->second;
}

// Each row is one raw value followed by its ancestors, so column l holds the labels of level l.
// The first pass checks the shape of all the rows and the second gives codes and links each value
// to its parent. A row repeated word for word passes without effect.
ImportHierarchy import_codeHierarchy(const std::string& column, const std::string& file,
                                     const std::vector<CsvRow>& rows, bool emptyValueAllowed) {
  if (rows.empty())
    throw AlphakError(formatMessage(
        "%s: line 1, column 1: the file is empty; the hierarchy of column %s needs one row per "
        "raw value\n",
        file.c_str(), column.c_str()));
  // The first row sets the width that the others must have.
  size_t width = rows[0].fields.size();
  bool addTop = false;
  for (const CsvRow& row : rows) {
    size_t n = row.fields.size();
    if (n < width)
      throw AlphakError(formatMessage(
          "%s: line %d, column %zu: the row ends after %s, but line %d has %zu; every row needs "
          "the same number\n",
          file.c_str(), row.line, n + 1, counted(static_cast<long long>(n), "column").c_str(),
          rows[0].line, width));
    if (n > width)
      throw AlphakError(formatMessage(
          "%s: line %d: the row has %zu columns, but line %d has %zu; every row needs the same "
          "number\n",
          file.c_str(), row.line, n, rows[0].line, width));
    // An empty label is accepted only for the raw value itself, and only when an empty cell marks
    // a missing value.
    for (size_t c = 0; c < n; ++c)
      if (row.fields[c].empty() && !(c == 0 && emptyValueAllowed))
        throw AlphakError(formatMessage(
            "%s: line %d, column %zu: the cell is empty; every value of the hierarchy of column "
            "%s needs a label\n",
            file.c_str(), row.line, c + 1, column.c_str()));
    // One row whose last label differs from the first row's is enough. Last labels "North" and
    // "South" lead to an extra level "*" above them, while a column that ends in the same label
    // throughout is left as it is.
    if (row.fields.back() != rows[0].fields.back()) addTop = true;
  }

  // Hierarchies whose last column does not join every value get a single top value above it.
  size_t noOfLevel = width + (addTop ? 1 : 0);
  ImportHierarchy h;
  h.levels.resize(noOfLevel);
  // parent[l][code] is a code of level l + 1. The top level has no parents, so there is one list
  // fewer than there are levels.
  h.parent.resize(noOfLevel - 1);
  std::vector<std::vector<int>> parentLine(noOfLevel - 1);  // where each parent was first seen
  static const std::string kTop = "*";
  for (const CsvRow& row : rows) {
    int below = -1;
    for (size_t l = 0; l < noOfLevel; ++l) {
      const std::string& label = l < width ? row.fields[l] : kTop;
      int code = h.levels[l].intern(label);
      // Codes have no gaps, so a code equal to the list's length belongs to a label just seen for
      // the first time. The entry of -1 keeps the list as long as the level's labels and is
      // replaced when the walk reaches the next level.
      if (l + 1 < noOfLevel && code == static_cast<int>(h.parent[l].size())) {
        h.parent[l].push_back(-1);
        parentLine[l].push_back(0);
      }
      if (l > 0) {
        int& p = h.parent[l - 1][below];
        if (p < 0) {
          p = code;
          parentLine[l - 1][below] = row.line;
        } else if (p != code) {
          throw AlphakError(formatMessage(
              "%s: line %d, column %zu: %s (level %zu) generalizes to %s here but to %s on line "
              "%d; a value must have one parent\n",
              file.c_str(), row.line, l + 1, quoteCut(h.levels[l - 1].labels[below]).c_str(), l - 1,
              quoteCut(label).c_str(), quoteCut(h.levels[l].labels[p]).c_str(),
              parentLine[l - 1][below]));
        }
      }
      // The code just given is the child for the next level up.
      below = code;
    }
  }
  // The domain size is the largest number of labels at any one level, not just the number of raw
  // values.
  for (const ImportLevel& level : h.levels)
    h.domainSize = std::max(h.domainSize, static_cast<int>(level.labels.size()));
  return h;
}

// Finds labels that a value keeps while it generalizes, which would make different levels look
// alike in the labelled table. The result is one text per attribute and label, and it is
// information, not an error.
std::vector<std::string> import_repeatedLabels(const ImportOptions& o,
                                               const std::vector<ImportHierarchy>& h) {
  std::vector<std::string> out;
  for (size_t a = 0; a < h.size(); ++a) {
    // label -> the levels at which it repeats along some chain, in first-found order
    std::vector<std::pair<std::string, std::set<size_t>>> found;
    const size_t levels = h[a].levels.size();
    // The walk starts at each level below the top, since a start at level 0 compares only the raw
    // label and would miss a repeat between two upper levels.
    for (size_t l = 0; l + 1 < levels; ++l)
      for (size_t c = 0; c < h[a].levels[l].labels.size(); ++c) {
        const std::string& label = h[a].levels[l].labels[c];
        size_t code = c;
        for (size_t up = l; up + 1 < levels; ++up) {
          // Moves one level up along the parent links, so a label counts only when it repeats
          // above the same value, not when it merely occurs elsewhere in the hierarchy.
          code = static_cast<size_t>(h[a].parent[up][code]);
          if (h[a].levels[up + 1].labels[code] != label) continue;
          auto it = std::find_if(found.begin(), found.end(),
                                 [&](const auto& f) { return f.first == label; });
          if (it == found.end()) it = found.insert(found.end(), {label, {}});
          // The same levels are met again from other codes and starting points; the set keeps each
          // once and in rising order.
          it->second.insert(l);
          it->second.insert(up + 1);
        }
      }
    // Levels 0, 1 and 3 are written "0, 1 and 3", with "and" before the last.
    for (const auto& [label, at] : found) {
      std::vector<std::string> names;
      for (size_t l : at) names.push_back(std::to_string(l));
      std::string list;
      for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
      out.push_back(o.hierarchies[a].first + " " + quoteCut(label) + " at levels " + list);
    }
  }
  return out;
}

std::string import_repeatedLabelsLine(const std::vector<std::string>& repeated) {
  // An empty line tells the caller that there is nothing to print.
  if (repeated.empty()) return "";
  constexpr size_t kListed = 5;
  std::string s = formatMessage("alphak: %s at two or more levels of one value's hierarchy: ",
                                repeated.size() == 1 ? "a label stands" : "labels stand");
  // With 7 repeated labels, five are written out and the line goes on with "and 2 more".
  for (size_t i = 0; i < repeated.size() && i < kListed; ++i) s += (i ? "; " : "") + repeated[i];
  if (repeated.size() > kListed) s += formatMessage("; and %zu more", repeated.size() - kListed);
  return s + "; records published at those levels read the same in the labelled table and become "
             "one group.\n";
}

std::vector<HierarchyRows> import_buildHierarchies(const ImportOptions& o,
                                                  const std::string& dataText) {
  std::vector<HierarchyRecipe> recipes;
  for (const auto& [column, text] : o.hierarchies) {
    // All recipes are read, and hierarchy files refused, before the table is parsed, so a wrong
    // option is reported ahead of any fault in the data.
    recipes.push_back(hierarchy_parseRecipe("hierarchy:", column, text));
    if (recipes.back().kind == BuilderKind::kFile)
      usage("hierarchy: " + column + "=" + text +
            ": give a builder (intervals:W1,W2,..., mask:N1,N2,..., dates:month,year or top); a "
            "hierarchy file needs no building\n");
  }
  // Tested here because checkOptions does not run on this path.
  if (o.delimiter == '"' || o.delimiter == '\n' || o.delimiter == '\r' || o.delimiter == '\0')
    usage("hierarchy: --delimiter: a quote or a line end cannot separate fields\n");
  // No sensitive column plays a part here: the first quasi-identifier stands in for it.
  ImportOptions columns = o;
  // readTable looks for a sensitive column and fails without one. Naming a quasi-identifier makes
  // that lookup find a column that must exist anyway.
  if (!o.hierarchies.empty()) columns.sensitiveColumn = o.hierarchies[0].first;
  Table t = readTable(columns, dataText);
  // Building reads each record at the column's position, so the row lengths have to be checked
  // first.
  checkRecords(columns, t);
  std::vector<HierarchyRows> built;
  for (size_t a = 0; a < recipes.size(); ++a) built.push_back(buildFromColumn(o, t, a, recipes[a]));
  return built;
}

std::vector<std::string> import_writeHierarchies(const ImportOptions& o, const std::string& dir,
                                                 char delim) {
  namespace fs = std::filesystem;
  // A zero is refused here, since this is the delimiter to write with and not a sign that none was
  // given.
  if (delim == '"' || delim == '\n' || delim == '\r' || delim == '\0')
    usage("hierarchy: --hierarchy-delimiter: a quote or a line end cannot separate fields\n");
  // The column name becomes part of a file name, where a slash would point into another directory
  // and a zero byte would cut the name short.
  for (const auto& h : o.hierarchies)
    if (h.first.find('/') != std::string::npos || h.first.find('\0') != std::string::npos)
      usage("hierarchy: column " + quoteCut(h.first) +
            " cannot name a file hierarchy_COLUMN.csv: it holds a '/'\n");
  std::string dataText;
  if (!readWholeFile(o.dataFile, dataText))
    throw AlphakError(formatMessage("File %s does not exist!\n", o.dataFile.c_str()));
  std::vector<HierarchyRows> built = import_buildHierarchies(o, dataText);

  std::vector<std::string> paths, present;
  for (const auto& h : o.hierarchies) {
    paths.push_back((fs::path(dir) / ("hierarchy_" + h.first + ".csv")).string());
    // This stops the run whatever --force says, since the data would be lost to its own hierarchy
    // file.
    if (sameFile(paths.back(), o.dataFile))
      throw AlphakError(formatMessage(
          "%s: hierarchy would write over this input; choose another directory\n",
          o.dataFile.c_str()));
    std::error_code e;
    // fs::exists follows links and reports a link to nothing as absent, so links are tested
    // separately.
    if (fs::exists(paths.back(), e) || fs::is_symlink(paths.back(), e))
      present.push_back(paths.back());
  }
  // All files in the way are gathered first, so that one message names them together.
  if (!present.empty() && !o.force) {
    std::string names;
    for (size_t i = 0; i < present.size(); ++i) names += (i ? ", " : "") + present[i];
    throw AlphakError(formatMessage(
        "hierarchy: %s already %s; give --force to write over %s, or choose another "
        "--output-dir\n",
        names.c_str(), present.size() == 1 ? "exists" : "exist",
        present.size() == 1 ? "it" : "them"));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw AlphakError(formatMessage("%s: cannot create the directory (%s)\n", dir.c_str(),
                                    ec ? ec.message().c_str() : "not a directory"));
  // All or nothing, under the directory's lock, never through a link.
  WorkLock lock(dir);
  std::vector<std::pair<std::string, std::string>> renames;
  try {
    // A path joins the list only after its temporary was written, so on failure the list holds
    // what has to be discarded. No final name is touched until all the temporaries exist.
    for (size_t i = 0; i < built.size(); ++i)
      renames.push_back({safeWrite_temporary(paths[i], hierarchy_formatCsv(built[i], delim)), paths[i]});
  } catch (const AlphakError&) {
    std::vector<std::string> temps;
    for (const auto& x : renames) temps.push_back(x.first);
    safeWrite_discard(temps);
    throw;
  }
  safeWrite_renameAll(renames);
  return paths;
}

// Composes the contents of the working directory's files without writing anything. The hierarchies
// must be fully coded and in the order of o.hierarchies, because an attribute is known in these
// files by its position.
std::vector<std::pair<std::string, std::string>> import_files(
    const ImportOptions& o, const std::vector<ImportHierarchy>& h, int noOfRecord,
    std::string records, std::string sensitive, const std::vector<std::string>& otherValues) {
  const int q = static_cast<int>(h.size());
  std::string domain;
  for (int a = 0; a < q; ++a) domain += std::to_string(h[a].domainSize) + " ";
  // The sensitive attribute comes last and has the two codes 0 and 1. Two quasi-identifiers with
  // domain sizes 40 and 5 give "40 5 2".
  domain += "2\n";

  // Level counts, one per line, then the mapping lines by attribute, bottom level and code.
  std::string levels, mappings;
  int noOfMapping = 0;
  for (int a = 0; a < q; ++a) {
    levels += std::to_string(h[a].levels.size()) + "\n";
    for (size_t l = 0; l + 1 < h[a].levels.size(); ++l)
      for (size_t c = 0; c < h[a].parent[l].size(); ++c) {
        // Each line holds attribute, level, code, the level above and the parent's code. Code 3 of
        // attribute 0, whose parent at level 1 has code 2, gives "0 0 3 1 2".
        mappings += formatMessage("%d %zu %zu %zu %d\n", a, l, c, l + 1, h[a].parent[l][c]);
        ++noOfMapping;
      }
  }
  // The sensitive attribute has a single level, so it adds a level count but no mapping lines.
  levels += "1\n";
  // The number of mappings stands before the mappings themselves, which is why they are collected
  // apart from the level counts and joined here.
  std::string hierarchy = levels + std::to_string(noOfMapping) + "\n" + mappings;

  std::string labels = "attribute,level,code,label\n";
  for (int a = 0; a < q; ++a)
    for (size_t l = 0; l < h[a].levels.size(); ++l)
      for (size_t c = 0; c < h[a].levels[l].labels.size(); ++c)
        labels += csv_formatRow({o.hierarchies[a].first, std::to_string(l), std::to_string(c),
                                 h[a].levels[l].labels[c]});
  // Code 0 of the sensitive column stands for every other value it holds.
  std::string others;
  // The values are joined with a bar, for example "cold|flu", and csv_formatRow quotes the result
  // where it needs it.
  for (size_t i = 0; i < otherValues.size(); ++i)
    others += (i ? "|" : "") + otherValues[i];
  labels += csv_formatRow({o.sensitiveColumn, "0", "0", others});
  std::string marked;
  for (size_t i = 0; i < o.sensitiveValues.size(); ++i)
    marked += (i ? "|" : "") + o.sensitiveValues[i];
  labels += csv_formatRow({o.sensitiveColumn, "0", "1", marked});
  // A header and then one row per sensitive value, all with the same column name; the report
  // insists on this form when it reads the file back.
  std::string senColumnFile = csv_formatRow({"column", "value"});
  for (const std::string& v : o.sensitiveValues)
    senColumnFile += csv_formatRow({o.sensitiveColumn, v});

  // These values have no names in the file, so their order is the format. The attribute count is q
  // + 1 because it includes the sensitive one.
  std::string conf = formatMessage("%d\n%d\n%d\n%s\n%s\n%s\n%s\n%s\n1\n%d\n", o.k, noOfRecord,
                                   q + 1, kImportRecordFile, kImportDomainFile,
                                   kImportHierarchyFile, o.outputName.c_str(), o.alpha.c_str(), q);
  return {{"conf.txt", conf},
          {kImportRecordFile, std::move(records)},
          {kImportDomainFile, domain},
          {kImportHierarchyFile, hierarchy},
          {kImportLabelFile, labels},
          {kImportSensitiveFile, std::move(sensitive)},
          {kImportSensitiveColumnFile, senColumnFile}};
}

// Works on texts in memory and writes nothing, so a fault found here leaves the directory
// untouched. Each step relies on the one before: options, encodings, columns, hierarchy files,
// record lengths, built hierarchies and then the coding of the records.
ImportResult import_build(const ImportOptions& o, const std::string& dataText,
                          const std::vector<std::string>& hierarchyTexts) {
  checkOptions(o, hierarchyTexts.size());
  const int q = static_cast<int>(o.hierarchies.size());
  std::vector<HierarchyRecipe> recipes;
  for (const auto& [column, text] : o.hierarchies)
    recipes.push_back(hierarchy_parseRecipe("import: --hierarchy", column, text));

  checkUtf8(o.dataFile, dataText);
  // For a builder the option's text is a recipe, so there is no hierarchy text to check.
  for (int a = 0; a < q; ++a)
    if (recipes[a].kind == BuilderKind::kFile)
      checkUtf8(o.hierarchies[a].second, hierarchyTexts[a]);

  Table t = readTable(o, dataText);
  const std::vector<CsvRow>& rows = t.rows;
  const std::vector<size_t>& column = t.column;
  const bool emptyAllowed = emptyIsMissing(o);

  // Hierarchy files are read before the records are checked, the built ones after: they need
  // every cell of their column.
  std::vector<ImportHierarchy> h(q);
  // A hierarchy file read as one column that holds another common delimiter was split with the
  // wrong one: that delimiter, or 0.
  std::vector<char> oneColumnHolds(q, 0);
  const char hd = hierarchyDelimiterOf(o);
  for (int a = 0; a < q; ++a) {
    if (recipes[a].kind != BuilderKind::kFile) continue;
    const std::string& file = o.hierarchies[a].second;
    std::vector<CsvRow> hrows = csv_parseRows(file, hierarchyTexts[a], hd);
    h[a] = import_codeHierarchy(o.hierarchies[a].first, file, hrows, emptyAllowed);
    // One column is allowed, since a top level can be added above it, so this is not an error yet.
    // The delimiter is remembered and mentioned only if values turn out to be missing.
    if (hrows[0].fields.size() == 1)
      for (char other : {',', ';', '\t'})
        if (other != hd && hrows[0].fields[0].find(other) != std::string::npos) {
          oneColumnHolds[a] = other;
          break;
        }
  }
  checkRecords(o, t);
  for (int a = 0; a < q; ++a)
    if (recipes[a].kind != BuilderKind::kFile)
      h[a] = import_codeHierarchy(o.hierarchies[a].first, o.hierarchies[a].second,
                           rowsOf(buildFromColumn(o, t, a, recipes[a])), emptyAllowed);

  ImportResult r;
  r.noOfRecord = static_cast<int>(rows.size() - 1);

  // Values missing from their hierarchy are gathered, each where it first occurs, so that one
  // run lists them all.
  struct Missing {
    int attr;
    int line;
  };
  std::vector<std::pair<std::string, Missing>> missing;
  // Kept per attribute, so a value absent from two hierarchies is reported for both, but only at
  // the first line that holds it in each column.
  std::vector<std::unordered_map<std::string, bool>> seenMissing(q);

  std::string records, sensitive = csv_formatRow({o.sensitiveColumn});
  std::unordered_map<std::string, int> marks;  // records holding each sensitive value
  // Each marked value starts at 0, so that one which occurs in no record can be found after the
  // loop.
  for (const std::string& v : o.sensitiveValues) marks.emplace(v, 0);
  ImportLevel otherValues;  // sensitive values other than the marked ones, by first appearance
  // Room for the longest int with its sign, a space and the closing zero, 13 characters in all.
  char buf[16];
  for (size_t i = 1; i < rows.size(); ++i) {
    const CsvRow& row = rows[i];
    for (int a = 0; a < q; ++a) {
      const std::string& value = row.fields[column[a]];
      // Raw values are looked up at level 0 as exact text, so a difference in case counts as a
      // missing value.
      auto it = h[a].levels[0].code.find(value);
      if (it == h[a].levels[0].code.end()) {
        if (seenMissing[a].emplace(value, true).second)
          missing.push_back({value, {a, row.line}});
        continue;
      }
      // After the first missing value the coded text will be thrown away, so no more codes are
      // added; the loop goes on only to find the remaining missing values.
      if (missing.empty()) records.append(buf, snprintf(buf, sizeof buf, "%d ", it->second));
    }
    const std::string& value = row.fields[t.senColumn];
    // Any of the given sensitive values marks a record, and the published code does not tell which
    // one it was.
    auto mark = marks.find(value);
    bool marked = mark != marks.end();
    if (marked) {
      ++mark->second;
      ++r.noOfSensitive;
    } else {
      otherValues.intern(value);
    }
    // Ends the record's line. Codes 4 and 0 followed by a marked value give "4 0 1". The original
    // value goes to the sensitive file in the same record order.
    records += marked ? "1\n" : "0\n";
    sensitive += csv_formatRow({value});
  }
  if (!missing.empty()) {
    // The list is cut at 20 values, but the first line of the message gives the full count.
    constexpr size_t kListed = 20;
    std::string m = formatMessage(
        "%s: %s %s not occur in the first column of %s hierarchy:\n", o.dataFile.c_str(),
        counted(static_cast<long long>(missing.size()), "value").c_str(),
        missing.size() == 1 ? "does" : "do", missing.size() == 1 ? "its" : "their");
    for (size_t i = 0; i < missing.size() && i < kListed; ++i) {
      const auto& [value, at] = missing[i];
      m += formatMessage("  line %d, column %zu (%s): %s, not in %s\n", at.line,
                         column[at.attr] + 1, o.hierarchies[at.attr].first.c_str(),
                         quoteCut(value).c_str(), o.hierarchies[at.attr].second.c_str());
    }
    if (missing.size() > kListed) m += formatMessage("  ... and %zu more\n", missing.size() - kListed);
    // One hint per hierarchy is enough, however many of its values are missing.
    std::vector<bool> hinted(q, false);
    for (const auto& [value, at] : missing) {
      int a = at.attr;
      if (!oneColumnHolds[a] || hinted[a]) continue;
      hinted[a] = true;
      m += formatMessage(
          "%s reads as one column that holds '%s': give --hierarchy-delimiter '%s' if the "
          "hierarchy files are separated by it\n",
          o.hierarchies[a].second.c_str(), delimiterName(oneColumnHolds[a]).c_str(),
          delimiterName(oneColumnHolds[a]).c_str());
    }
    throw AlphakError(m);
  }
  if (o.k > r.noOfRecord)
    throw AlphakError(formatMessage(
        "import: --k %d is more than the %s of %s: no group of k records can be formed\n", o.k,
        counted(r.noOfRecord, "record").c_str(), o.dataFile.c_str()));
  // Each sensitive value has to occur at least once, otherwise a misspelt one would leave its
  // records coded as not sensitive. The message lists the column's other values to help find the
  // spelling meant.
  for (const std::string& v : o.sensitiveValues) {
    if (marks[v] > 0) continue;
    constexpr size_t kListed = 20;
    std::string held;
    for (size_t i = 0; i < otherValues.labels.size() && i < kListed; ++i)
      held += (i ? ", " : "") + quoteCut(otherValues.labels[i]);
    if (otherValues.labels.size() > kListed)
      held += formatMessage(" and %zu more", otherValues.labels.size() - kListed);
    throw AlphakError(formatMessage(
        "%s: no record holds %s in column %s, so %s; the column holds: %s\n",
        o.dataFile.c_str(), quoteCut(v).c_str(), o.sensitiveColumn.c_str(),
        r.noOfSensitive == 0 ? "no record would be sensitive"
                             : "it would mark no record as sensitive (check its spelling)",
        held.c_str()));
  }

  // Reported beside the files and does not stop the import.
  r.repeatedLabels = import_repeatedLabels(o, h);
  r.files = import_files(o, h, r.noOfRecord, std::move(records), std::move(sensitive),
                         otherValues.labels);
  return r;
}

ImportResult import_run(const ImportOptions& o, const std::string& dir) {
  std::string dataText;
  if (!readWholeFile(o.dataFile, dataText))
    throw AlphakError(formatMessage("File %s does not exist!\n", o.dataFile.c_str()));
  // Runs parallel to o.hierarchies. The entry of a builder stays empty, as there is no file to
  // read for it.
  std::vector<std::string> texts(o.hierarchies.size());
  for (size_t i = 0; i < o.hierarchies.size(); ++i)
    if (!hierarchy_isBuilder(o.hierarchies[i].second) && !readWholeFile(o.hierarchies[i].second, texts[i]))
      throw AlphakError(formatMessage("File %s does not exist!\n", o.hierarchies[i].second.c_str()));
  // Everything is built before the directory is created or changed, so faulty inputs cannot leave
  // a half-made import behind.
  ImportResult r = import_build(o, dataText, texts);

  namespace fs = std::filesystem;
  // Collects the files read, so that the checks below can refuse to write over them. Recipes name
  // no file and are left out.
  std::vector<std::string> inputs = {o.dataFile};
  for (const auto& h : o.hierarchies)
    if (!hierarchy_isBuilder(h.second)) inputs.push_back(h.second);
  // The tables that --write-output will write in the directory may not be inputs either,
  // whatever --force says: the next run would replace them.
  const std::string table = (fs::path(dir) / o.outputName).string();
  const std::string labelled = (fs::path(dir) / labelledTableName(o.outputName)).string();
  for (const std::string& input : inputs)
    for (const auto& [path, what] : {std::pair{table, "table"}, std::pair{labelled, "labelled table"}})
      if (sameFile(path, input))
        throw AlphakError(formatMessage(
            "import: --output %s: its %s %s would be the input %s, which the first run with "
            "--write-output would replace; choose another --output name, or another directory\n",
            o.outputName.c_str(), what, path.c_str(), input.c_str()));

  std::error_code ec;
  // Must be asked before the directory is created, since afterwards there is no telling who made
  // it.
  const bool made = !fs::exists(dir, ec);
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw AlphakError(formatMessage("%s: cannot create the working directory (%s)\n", dir.c_str(),
                                    ec ? ec.message().c_str() : "not a directory"));
  // A directory this import made is removed again when it fails.
  struct Made {
    std::string dir;
    bool keep = false;
    // The interrupt code is told of the directory as well, and the destructor takes that back. For
    // a directory that was already there the name is empty, so nothing is removed.
    explicit Made(std::string d) : dir(std::move(d)) { interrupt_setMadeDirectory(dir); }
    ~Made() {
      interrupt_setMadeDirectory("");
      // rmdir removes only an empty directory, so one that holds files stays even when the import
      // fails.
      if (!keep && !dir.empty()) rmdir(dir.c_str());
    }
  } madeDir(made ? dir : std::string());
  // Declared after madeDir and therefore destroyed before it, so the lock is released before the
  // directory may be removed.
  WorkLock lock(dir);
  std::vector<std::string> names;
  // Leftovers are looked for under the names of import's own files and of the two tables that a
  // run writes here, and this happens under the lock.
  for (const auto& file : r.files) names.push_back(file.first);
  names.push_back(o.outputName);
  names.push_back(labelledTableName(o.outputName));
  r.removedLeftovers = safeWrite_removeLeftovers(dir, names);

  // Nothing is written over an input, nor, without --force, over a file already there.
  std::vector<std::string> present;
  for (const auto& file : r.files) {
    std::string path = (fs::path(dir) / file.first).string();
    for (const std::string& input : inputs)
      if (sameFile(path, input))
        throw AlphakError(formatMessage(
            "%s: import would write its %s over this input; choose another directory\n",
            input.c_str(), file.first.c_str()));
    std::error_code e;
    // symlink_status does not follow links, so a link to nothing still counts as present and is
    // not silently replaced.
    if (fs::exists(fs::symlink_status(path, e))) present.push_back(file.first);
  }
  if (!present.empty() && !o.force) {
    std::string names;
    for (size_t i = 0; i < present.size(); ++i) names += (i ? ", " : "") + present[i];
    throw AlphakError(formatMessage(
        "%s: already holds %s; give --force to write over %s, or choose another directory\n",
        dir.c_str(), names.c_str(), present.size() == 1 ? "it" : "them"));
  }
  // --force replaces only the files of an earlier import that are unchanged since: its record
  // names them. Anything else there (the user's own file, a link, a directory) stops it.
  const std::string record = (fs::path(dir) / kImportRecord).string();
  // This loop also runs with --force, so permission to overwrite does not extend to files that
  // import cannot recognise as its own.
  for (const auto& file : r.files) {
    const std::string path = (fs::path(dir) / file.first).string();
    const std::string notOurs = output_notOurs(record, path, file.first);
    if (!notOurs.empty())
      throw AlphakError(notOurs +
                        "; import --force replaces only the files of an earlier import: remove "
                        "it, or choose another directory\n");
  }
  // With --force, the tables of an earlier import's runs go too: they belong to its inputs.
  std::vector<std::string> stale;
  if (o.force) {
    std::string earlierConf;
    // The earlier conf.txt has to be read now, because the renames below replace it and the names
    // of its tables would be lost.
    if (readWholeFile((fs::path(dir) / "conf.txt").string(), earlierConf)) {
      try {
        const Config earlier = parseConfig("conf.txt", earlierConf);
        for (const std::string& name : {earlier.outputFile, labelledTableName(earlier.outputFile)}) {
          // An earlier table name with a directory part gives an empty path, and such a table is
          // left alone.
          const fs::path p = fs::path(name).has_parent_path() ? fs::path() : fs::path(dir) / name;
          std::error_code e;
          bool written = false;
          // A name that this import writes itself is kept out of the list. Removal comes after the
          // renames, so the new file would otherwise be deleted.
          for (const auto& file : r.files) written = written || file.first == name;
          const Ownership own = p.empty() ? Ownership::kAbsent
                                          : output_tableOwner(dir, earlier.outputFile, name).how;
          // Only tables recorded as written or unfinished by a run are removed; one with any other
          // ownership stays where it is.
          if (!written && (own == Ownership::kWritten || own == Ownership::kUnfinished))
            stale.push_back(p.string());
        }
        const std::string runRecord = (fs::path(dir) / runRecord_name(earlier.outputFile)).string();
        if (!fs::path(earlier.outputFile).has_parent_path() &&
            output_tableOwner(dir, earlier.outputFile, runRecord_name(earlier.outputFile)).how ==
                Ownership::kWritten)
          stale.push_back(runRecord);
      } catch (const AlphakError&) {
        // An earlier conf.txt that does not read names no tables.
      }
    }
  }

  // Every file to a temporary first, the record last; renamed into place only when all are
  // written.
  std::vector<std::pair<std::string, std::string>> renames;
  try {
    for (const auto& [name, text] : r.files) {
      const std::string path = (fs::path(dir) / name).string();
      renames.push_back({safeWrite_temporary(path, text), path});
    }
    // The record covers the same names and contents as the files above and comes last in the list
    // of renames.
    renames.push_back({safeWrite_temporary(record, output_recordOf("import", r.files)), record});
  } catch (const AlphakError& e) {
    std::vector<std::string> temps;
    for (const auto& x : renames) temps.push_back(x.first);
    safeWrite_discard(temps);
    // The wording about nothing being written is cut from the caught message and replaced by one
    // that covers the whole directory. If the phrase is not there, find returns npos and the
    // message is kept whole.
    std::string m = e.what();
    throw AlphakError(m.substr(0, m.find("; nothing written.")) +
                      "; nothing written, the directory is as it was.\n");
  }
  interrupt_testPoint("temporaries-written");
  {
    InterruptHold hold;
    safeWrite_renameAll(renames);
    // The old tables go only after the new files are in place, so a failed rename leaves them
    // where they were. A table that cannot be removed does not fail the import; it is just not
    // listed as removed.
    for (const std::string& p : stale)
      if (unlink(p.c_str()) == 0) r.removedTables.push_back(fs::path(p).filename().string());
  }
  // Set once everything is in place. Any exception before this point leaves it false, and the
  // destructor then tries to remove a directory that this import made.
  madeDir.keep = true;
  return r;
}
