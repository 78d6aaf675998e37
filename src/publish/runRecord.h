// The record of a run, written beside the tables it produced: what produced them (tool, driver,
// options, inputs with their digests) and what was written (each table with its digest), as
// JSON. It tells later commands which files the tool wrote and whether they are unchanged since.
#pragma once

#include <string>
#include <vector>

// One file named by the record: an input the run read, or a table it wrote.
struct RunRecordFile {
  std::string name;  // as the working directory names it (conf.txt's spelling for its paths)
  std::string role;  // what it is to the run, e.g. "record file", "anonymised table"
  long long size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

struct RunRecord {
  std::string version;      // of the tool that wrote it
  std::string driver;       // e.g. "top-down"
  bool repair = false;      // --repair
  bool strictAlpha = false; // --strict-alpha
  std::string seed;         // --seed as given; empty when the generator was never seeded
  int k = 0;
  std::string alpha;        // as written in conf.txt
  std::string bound;        // "ceiling" or "floor"
  std::string date;         // "YYYY-MM-DD HH:MM:SS UTC" (SOURCE_DATE_EPOCH where set)
  std::vector<RunRecordFile> inputs;
  std::vector<RunRecordFile> tables;
  double distortion = 0;    // the driver's own
  bool repaired = false;    // a repair ran; repairedDistortion is its result
  double repairedDistortion = 0;
  long long groups = 0;     // published groups of the written result
  std::string check;        // the verdict of the published check: "passed"
};

// Returns the record's name for an output file: its extension replaced by ".run.json"
// ("output.txt" -> "output.run.json", "pub" -> "pub.run.json"), in the same directory.
std::string runRecord_name(const std::string& tableName);

// Returns the entry of a file whose contents are `text` (a table about to be written).
RunRecordFile runRecord_fileOfText(const std::string& name, const std::string& role,
                                   const std::string& text);
// Returns the entry of the file at `path`, named `name`. Throws AlphakError when it cannot be read.
RunRecordFile runRecord_fileAt(const std::string& path, const std::string& name,
                               const std::string& role);

// Returns the record as JSON text (one object, keys in a fixed order, ending in a newline).
std::string runRecord_format(const RunRecord& record);

// Parses the JSON text of a record. Throws AlphakError naming `name` when the text is not JSON
// or lacks a field of the record, or a field has the wrong type.
RunRecord runRecord_parse(const std::string& name, const std::string& text);

// Reads the record at `path` into *out; returns false when there is no such file. Throws
// AlphakError when it is there but faulty.
bool runRecord_read(const std::string& path, RunRecord* out);

// Returns whether the file at `path` is the one `file` names: same size and SHA-256 digest.
// A missing or unreadable file is not.
bool runRecord_unchanged(const RunRecordFile& file, const std::string& path);

// Returns the tables of the record that differ from the files in `dir` (missing, or another
// size or digest), by their names in the record.
std::vector<std::string> runRecord_changedTables(const RunRecord& record, const std::string& dir);
