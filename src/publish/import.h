// Import of a labelled CSV table and its CSV hierarchies into a working directory of integer-coded
// files that the tool runs on unchanged; also the CSV reading and quoting the workflow shares.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hierarchyBuilder.h"

// One row of a CSV file and the line on which it stands (from 1).
struct CsvRow {
  int line = 0;
  std::vector<std::string> fields;
};

// Parses CSV text with the given delimiter; quoted fields may hold delimiters, quotes and line
// ends; blank lines are skipped; a leading UTF-8 byte-order mark is dropped. Throws AlphakError
// "<name>: line N, column C: ..." on a malformed quoted field.
std::vector<CsvRow> csv_parseRows(const std::string& name, const std::string& text, char delim);
// Parses CSV text as csv_parseRows does, but hands each row to `row` as it ends instead of
// keeping it: with at most `maxFields` of its fields (the others are counted, not kept), and the
// number of fields it has. Memory stays that of one row, however long the text or a row is.
void csv_forEachRow(const std::string& name, const std::string& text, char delim,
                    size_t maxFields, const std::function<void(const CsvRow&, size_t)>& row);

// Returns one CSV field, quoted when it holds a comma, a quote, a line end or edge blanks.
std::string csv_quoteField(const std::string& field);
// Returns the fields joined by commas and ended by "\n", each quoted as needed (a lone empty
// field too, so that the row is not a blank line).
std::string csv_formatRow(const std::vector<std::string>& fields);

struct ImportOptions {
  std::string dataFile;  // the labelled table, with a header row
  // Quasi-identifiers in the order given: column name and its hierarchy, a CSV file or a
  // builder that hierarchy_isBuilder recognises ("intervals:5,10,20", "top", ...).
  std::vector<std::pair<std::string, std::string>> hierarchies;
  std::string sensitiveColumn;
  // Records holding any of them are coded 1, all others 0; each must be held by a record.
  std::vector<std::string> sensitiveValues;
  // Cell texts that mark a missing value ("?", ""): a value of its own in every quasi-identifier
  // column, which built hierarchies take straight to "*"; without "" an empty cell is a fault.
  std::vector<std::string> missing;
  int k = 0;
  std::string alpha;           // written to conf.txt as given, once it is known to be in (0, 1]
  char delimiter = ';';        // of the data file, and of the hierarchy files unless set below
  char hierarchyDelimiter = 0;  // of the hierarchy files; 0: the data's
  std::string outputName = "output.txt";
  bool force = false;  // write over files of an earlier import in the target directory
};

// The files of a working directory, as texts, in the order they are written.
struct ImportResult {
  std::vector<std::pair<std::string, std::string>> files;  // file name, contents
  int noOfRecord = 0;
  int noOfSensitive = 0;
  // Labels that a hierarchy gives at two or more levels of one value's chain, as "column 'label'
  // at levels 1, 2 and 3", in attribute and level order: records published at those levels read
  // the same in the labelled table, so they become one group.
  std::vector<std::string> repeatedLabels;
  std::vector<std::string> removedLeftovers;  // temporaries a killed command left in the directory
  std::vector<std::string> removedTables;     // an earlier import's tables, removed by --force
};

// Returns the line import prints on standard error about repeated labels, or "" when there are
// none: the first 5, then a count.
std::string import_repeatedLabelsLine(const std::vector<std::string>& repeated);

// Names of the files that import writes besides conf.txt.
extern const char* const kImportRecordFile;     // records.txt
// The record of what import wrote (each file with its digest): --force replaces only those.
extern const char* const kImportRecord;         // import.record.json
extern const char* const kImportDomainFile;     // domain.txt
extern const char* const kImportHierarchyFile;  // hierarchy.txt
extern const char* const kImportLabelFile;      // labels.csv
extern const char* const kImportSensitiveFile;  // sensitive.csv
// The sensitive column and the value that marks a sensitive record: "column,value" and one row.
extern const char* const kImportSensitiveColumnFile;  // sensitive-column.csv

// The labels of one level of a hierarchy, coded from 0 in order of first appearance.
struct ImportLevel {
  std::unordered_map<std::string, int> code;
  std::vector<std::string> labels;

  // Returns the code of `label`, giving it the next code when it is new.
  int intern(const std::string& label);
};

// One quasi-identifier's hierarchy as import codes it.
struct ImportHierarchy {
  std::vector<ImportLevel> levels;       // levels[0] holds the raw values
  std::vector<std::vector<int>> parent;  // parent[l][c]: the level l + 1 code of code c
  int domainSize = 0;                    // the largest number of codes at any level
};

// Codes the rows of the hierarchy of `column`, read from `file` or built for it (one row per raw
// value, then its generalizations, most general last; a top level "*" is added when the last
// column is not one value for all rows). An empty raw value is allowed when it marks a missing
// cell. Throws AlphakError naming the file, line and column of an empty file, rows of unequal
// length, an empty cell or a value with two parents.
ImportHierarchy import_codeHierarchy(const std::string& column, const std::string& file,
                                     const std::vector<CsvRow>& rows, bool emptyValueAllowed);

// Returns the labels that stand at two or more levels of one value's chain, one entry per label
// ("COLUMN 'label' at levels 0 and 1"), for import_repeatedLabelsLine.
std::vector<std::string> import_repeatedLabels(const ImportOptions& options,
                                               const std::vector<ImportHierarchy>& hierarchies);

// Returns the files of a working directory, in the order they are written, for the options'
// k, alpha, output name, sensitive column and values, the hierarchies of the quasi-identifiers
// in order, the texts of the record file and of sensitive.csv, and the sensitive column's other
// values (in order of first appearance), which label its code 0.
std::vector<std::pair<std::string, std::string>> import_files(
    const ImportOptions& options, const std::vector<ImportHierarchy>& hierarchies,
    int noOfRecord, std::string records, std::string sensitive,
    const std::vector<std::string>& otherValues);

// Codes the data text and the hierarchy texts (one per entry of options.hierarchies, in that
// order; ignored, and may be empty, for a builder) into the files of a working directory.
// Throws AlphakError naming the file, line and column of the first fault, except that the
// values missing from their hierarchies are listed together (the first 20 and a count, with a
// hint when a hierarchy file reads as one column holding another delimiter); a file that is not
// UTF-8, an empty cell in a hierarchy or a quasi-identifier column (unless "" marks a missing
// value), a header-only table, a k above the number of records, a sensitive value that no
// record holds and a column that a builder cannot take are faults too.
ImportResult import_build(const ImportOptions& options, const std::string& dataText,
                          const std::vector<std::string>& hierarchyTexts);

// Returns the hierarchies that import would build for options.hierarchies, every one a builder,
// over the columns of the data text (options.dataFile names it in messages; the delimiter and
// the missing-value texts are the options'): the rows that `alphak hierarchy` writes. Throws
// AlphakError as import_build does, and with status 2 for a recipe that is not a builder.
std::vector<HierarchyRows> import_buildHierarchies(const ImportOptions& options,
                                                  const std::string& dataText);

// Reads options.dataFile and writes the hierarchies of import_buildHierarchies into `dir`
// (created when missing), one hierarchy_COLUMN.csv each with the delimiter; returns their paths.
// Throws AlphakError before writing anything when a file is already there (unless
// options.force) or would be the data file.
std::vector<std::string> import_writeHierarchies(const ImportOptions& options,
                                                 const std::string& dir, char delim);

// Reads the files named by the options, builds the working directory in memory and, when no
// fault was found, writes it into `dir` (created when missing), all or nothing: under the
// directory's lock, every file to a temporary, then all renamed into place (a link at a name is
// replaced, never written through). Throws AlphakError, leaving the directory as it was, when
// `dir` already holds a file it would write (unless options.force), when a file it would write
// or a table that a run would write there (options.outputName and its labelled table) is one of
// its inputs (even with options.force), or when a write fails. With options.force the tables
// named by an earlier conf.txt in `dir` are removed with the renames.
ImportResult import_run(const ImportOptions& options, const std::string& dir);
