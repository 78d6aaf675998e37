// Run configuration: the parameters read from "conf.txt", and the one error type of the tool.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "alpha.h"
#include "error.h"

// Longest path buffer; a path must be at most MAXSTR - 1 characters long.
extern int MAXSTR;

struct Config {
  int k = 0;           // least number of members of an acceptable tuple
  int noOfRecord = 0;  // records read from the record file
  int noOfAttr = 0;    // attributes per record; the last one is the sensitive attribute
  std::string dataFile;
  std::string domainFile;
  std::string genFile;
  std::string outputFile;
  Alpha alpha;  // exactly the decimal number written
  int noOfSenAttr = 0;
  std::vector<int> senAttrList;
};

// Returns a new, unset configuration.
Config new_config();

// Parses the text of a configuration file; `name` is used in messages. Throws AlphakError on a
// token that does not scan, a missing value, a path longer than MAXSTR - 1 or a value out of range.
Config parseConfig(const std::string& name, const std::string& text);

// Reads and parses the configuration file at `path`. Throws "File %s does not exist!\n" when it
// cannot be opened.
Config readConfig(const std::string& path);

// Returns whether a name ends in ".csv", in any case: an output name that does would be its own
// labelled table.
bool endsInCsv(const std::string& name);
// Returns the name of the labelled table that goes with the output file: the output name with its
// extension replaced by ".csv" ("output.txt" -> "output.csv", "pub" -> "pub.csv", "d/t.txt" ->
// "d/t.csv"). Requires: a name that does not end in ".csv".
std::string labelledTableName(const std::string& outputFile);
// Returns whether two paths name the same file: the files themselves when both exist (so another
// spelling, a symbolic link or a hard link is caught), else the paths with every existing part
// resolved.
bool sameFile(const std::string& a, const std::string& b);

// Reads a whole regular file into `text`. Returns false when there is no file at the path (the
// caller says what that means); throws AlphakError naming the path when there is one that is not
// a regular file (a FIFO, a device, a directory: refused before it is read, so that nothing
// blocks) or that cannot be read ("cannot be read (Permission denied)").
bool readWholeFile(const std::string& path, std::string& text);
// Opens a regular file for reading: returns its descriptor, or -1 with errno set when there is no
// file or it cannot be opened; throws AlphakError when the path names something else.
int openRegularFile(const std::string& path);
// The messages of readWholeFile: a path that is not a regular file (its st_mode) and a file that
// cannot be read (errno).
std::string notRegularMessage(const std::string& path, unsigned mode);
std::string unreadableMessage(const std::string& path, int error);

// Throws AlphakError "<name>: line N, column C: a NUL byte ..." at the first NUL byte of the
// text: the input files are plain text, and a NUL would otherwise end the text for any reader
// that takes it as a C string.
void rejectNulBytes(const std::string& name, const std::string& text);

// Reads white-space separated tokens from a text, as the scan formats of the input files do, and
// reports every fault with the file name and line.
class Scanner {
 public:
  Scanner(const std::string& name, const std::string& text) : name_(name), text_(text) {}
  // Skips white space; returns false at the end of the text.
  bool skipSpace();
  // Reads one decimal int (optional sign); `what` names the value in messages.
  int readInt(const char* what);
  // Reads one token of non-blank characters.
  std::string readToken(const char* what);
  // Reads one alpha token, held exactly.
  Alpha readAlpha(const char* what);
  // Number of bytes not yet read (an upper bound for what can still be read).
  size_t remaining() const { return text_.size() - pos_; }
  int line() const { return line_; }
  const std::string& name() const { return name_; }
  // Throws AlphakError "<file>: line N: <message>".
  [[noreturn]] void fail(const std::string& message) const;

 private:
  [[noreturn]] void failEnd(const char* what) const;
  const std::string& name_;
  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
};
