// The anonymised tables written by --write-output: the V:L table and, in a working directory
// made by import, the same table in labels.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readData.h"
#include "runRecord.h"

// Returns the V:L table text: one line per record in record order. Throws AlphakError when a
// record is not held by exactly one final tuple.
std::string formatGeneralizedTable(const DataSet& data, const EquivalenceClass& finalEqClass);

// The labels of a working directory made by import ("labels.csv").
struct Labels {
  std::vector<std::string> attributes;  // column names, in attribute order
  std::vector<std::map<std::pair<int, int>, std::string>> label;  // per attribute: (level, code)
};

// Parses "attribute,level,code,label" rows; attributes are numbered in order of first
// appearance. Throws AlphakError on a malformed row or when it names other than noOfAttr
// attributes.
Labels parseLabels(const std::string& name, const std::string& text, int noOfAttr);
// Parses the original sensitive values: a header row, then one value per record. Throws
// AlphakError when the count differs from noOfRecord.
std::vector<std::string> parseSensitiveValues(const std::string& name, const std::string& text,
                                              int noOfRecord);
// Returns the labelled table: a header row of the column names, then one row per record in
// record order with each quasi-identifier's generalized label and the original sensitive value.
// Throws AlphakError when a cell has no label.
std::string formatLabelledTable(const DataSet& data, const EquivalenceClass& finalEqClass,
                                const Labels& labels, const std::vector<std::string>& sensitive);
// The files --write-output writes: the V:L table, the labelled table and the run record.
struct PublishTargets {
  std::string table;     // the configuration's outputFile
  std::string labelled;  // the labelled table, written when labels.csv is there
  std::string record;    // the record of the run (runRecord_name of the table)
};

// Who put a file at one of a run's names (the output file, its labelled table, its run record).
enum class Ownership {
  kAbsent,      // nothing there
  kWritten,     // alphak wrote it there and it is unchanged since (its run record says so)
  kUnfinished,  // written by a command killed while publishing (its record is still a temporary)
  kForeign,     // anything else: the user's file, one changed since, a link, a directory
};
struct TableOwner {
  Ownership how = Ownership::kAbsent;
  std::string why;  // for kForeign: what it is, following the name ("has changed since ...")
};
// Returns who put the file `name` (a file name) in `dir`, the run record being that of
// `outputName`.
TableOwner output_tableOwner(const std::string& dir, const std::string& outputName,
                             const std::string& name);
// Returns the names of an unfinished write in `dir` (a command killed between the renames of its
// publication: a table that only its temporary record names, beside the earlier ones), or none.
std::vector<std::string> output_unfinishedWrite(const std::string& dir, const std::string& outputName);
// Removes an unfinished write's files (only a command holding the directory's lock); returns them.
std::vector<std::string> output_removeUnfinishedWrite(const std::string& dir,
                                                      const std::string& outputName);

// The record of a file that a command other than a run writes (the report page, compare.csv):
// the file's path with ".record.json" appended; import keeps one for all of its files.
std::string output_fileRecordName(const std::string& path);
// Returns why the file at `path` must not be replaced, or "" when it is absent or the record at
// `recordPath` names it (as `name`) unchanged; a record there that does not read is a fault too.
// The text starts with the path: "report.html is a file that alphak did not write (...)".
std::string output_notOurs(const std::string& recordPath, const std::string& path,
                           const std::string& name);
// Returns the text of a record of `command` naming each (name, text) with its size and digest.
std::string output_recordOf(const std::string& command,
                            const std::vector<std::pair<std::string, std::string>>& files);

// Returns the targets of --write-output after making sure that none is the same file as an
// input of the run (conf.txt, the record, domain-size and hierarchy files, labels.csv,
// sensitive.csv, sensitive-column.csv, debug.txt) or as another target: files are compared
// themselves, so another spelling of a path, a symbolic link or a hard link is caught. Throws
// AlphakError naming both.
PublishTargets output_checkTargets(const Config& config, const std::string& confPath = "conf.txt");

// labels.csv and sensitive.csv of a working directory made by import, read and checked against
// the table before any driver runs.
struct LabelInputs {
  bool present = false;  // labels.csv is there
  Labels labels;
  std::vector<std::string> sensitive;
};
// Reads them when labels.csv is there (sensitive.csv only `withSensitive`, for writing the
// labelled table). Throws AlphakError when sensitive.csv is missing or either does not fit the
// table.
LabelInputs output_readLabels(const DataSet& data, bool withSensitive = true);

// Writes the V:L table, with labels the labelled table, and with `record` the run record (its
// tables filled in from the texts written), all or nothing: each is formatted and written to a
// temporary file beside its target, and all are renamed into place only when all are complete.
// On any failure no target is left behind. Throws AlphakError on failure.
void writePublishedTables(const PublishTargets& targets, const DataSet& data,
                          const EquivalenceClass& finalEqClass, const LabelInputs& labels,
                          RunRecord* record = nullptr);

// Writes the tables, each (path, text), as one publication, all or nothing: every text goes to
// a temporary file beside its target, and all are renamed into place only when all are
// complete; on any failure no target of this call is left behind. writePublishedTables and
// compare --publish both write through it. Throws AlphakError naming the file that failed.
void writeTables(const std::vector<std::pair<std::string, std::string>>& tables);

// One input of a working directory.
struct WorkingInput {
  std::string path;
  const char* what;   // its name in messages: "record file", "label file", ...
  const char* role;   // its role in a run record: "record file", "labels", ...
  bool fromImport;    // labels.csv, sensitive.csv or sensitive-column.csv, which an import makes
};
// Returns the inputs of a run in `dir`, in this order: conf.txt, the record, domain-size and
// hierarchy files, labels.csv, sensitive.csv and sensitive-column.csv. The configuration's paths
// are taken as they are; the fixed names are taken from `dir`.
std::vector<WorkingInput> workingInputs(const Config& config, const std::string& dir);
// Returns the files of a working directory that a run reads or keeps besides its tables:
// conf.txt, the record, domain-size and hierarchy files, labels.csv, sensitive.csv,
// sensitive-column.csv and debug.txt. The configuration's paths are taken as they are; the fixed
// names are taken from `dir`.
std::vector<std::string> workingInputFiles(const Config& config, const std::string& dir);
// Returns whether `path` exists and is the same file as one of `files` (the files themselves are
// compared, so "./name", symbolic and hard links are caught).
bool isSameFileAsAny(const std::string& path, const std::vector<std::string>& files);
// Removes the tables an earlier run left: the output file, its labelled table and the run record,
// each only when it is a regular file and none of `inputs`. Returns the names removed, in that
// order; those that could not be removed go to *failed, each with the reason.
std::vector<std::string> removeStaleTables(const Config& config,
                                           const std::vector<std::string>& inputs,
                                           std::vector<std::string>* failed = nullptr);
