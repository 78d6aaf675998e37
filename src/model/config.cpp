/*
 * Turns a configuration file into a checked Config, and holds the file helpers this needs.
 * readConfig loads the text through readWholeFile, which relies on openRegularFile to refuse
 * anything but a regular file, and parseConfig then pulls the values out in a fixed order. The
 * Scanner methods share one position and one line counter, so each read starts where the last one
 * stopped. Bad input is reported by throwing AlphakError with a finished message; readWholeFile
 * alone turns a missing file into a false result, leaving the caller to decide what that means.
 */
#include "config.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int MAXSTR = 2048;

// Two existing paths are compared by file identity, so a link and its target count as the same
// file. If either is missing, for instance an output not written yet, the normalized absolute
// paths are compared instead.
bool sameFile(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code ea, eb;
  if (fs::exists(a, ea) && fs::exists(b, eb)) {
    std::error_code e;
    bool same = fs::equivalent(a, b, e);
    return !e && same;
  }
  fs::path pa = fs::weakly_canonical(fs::absolute(a, ea), ea);
  fs::path pb = fs::weakly_canonical(fs::absolute(b, eb), eb);
  return !ea && !eb && pa == pb;
}

static std::string fileKindName(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string notRegularMessage(const std::string& path, unsigned mode) {
  return formatMessage("%s: is %s, not a regular file; only regular files are read\n",
                       path.c_str(), fileKindName(mode).c_str());
}

std::string unreadableMessage(const std::string& path, int error) {
  return formatMessage("%s: cannot be read (%s)\n", path.c_str(), strerror(error));
}

// Returns a descriptor the caller must close, or -1 with errno still holding the reason from stat
// or open. A path of the wrong kind throws instead.
int openRegularFile(const std::string& path) {
  // The kind is known before the file is opened, so that opening a device does nothing; the
  // open itself does not wait for a FIFO's writer, and the kind is taken again from the open
  // file in case the path was replaced in between.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) throw AlphakError(notRegularMessage(path, st.st_mode));
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const unsigned mode = st.st_mode;
    close(fd);
    throw AlphakError(notRegularMessage(path, mode));
  }
  return fd;
}

bool readWholeFile(const std::string& path, std::string& text) {
  int fd = openRegularFile(path);
  if (fd < 0) {
    // errno still comes from the failed stat or open, so no call that could change it may be put
    // in between.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw AlphakError(unreadableMessage(path, errno));
  }
  text.clear();
  // Read in one piece at the size it has, then whatever follows (a file that grew meanwhile).
  struct stat st {};
  // The size is only a hint for the first allocation; the loop below reads until read returns 0,
  // whatever stat reported.
  if (fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  int error = 0;
  while (true) {
    if (text.capacity() > text.size()) {
      const size_t had = text.size();
      // Growing to the existing capacity does not reallocate, so read can write straight into the
      // string. The second resize cuts it back to the bytes received, or to the old length at end
      // of file or on an error.
      text.resize(text.capacity());
      const ssize_t n = read(fd, text.data() + had, text.size() - had);
      text.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      break;
    }
    // With no spare capacity left, the stack buffer probes for the end, so a file that exactly
    // filled the string does not force a larger allocation. If data does arrive, append may leave
    // new spare room, and the next pass reads directly again.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    break;
  }
  close(fd);
  // The saved code is used because close may overwrite errno.
  if (error != 0) throw AlphakError(unreadableMessage(path, error));
  return true;
}

void rejectNulBytes(const std::string& name, const std::string& text) {
  const void* at = memchr(text.data(), '\0', text.size());
  if (at == nullptr) return;
  const size_t pos = static_cast<size_t>(static_cast<const char*>(at) - text.data());
  long long line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < pos; ++i)
    if (text[i] == '\n') ++line, lineStart = i + 1;
  throw AlphakError(formatMessage(
      "%s: line %lld, column %zu: a NUL byte; the file must be plain text\n", name.c_str(), line,
      pos - lineStart + 1));
}

static bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Returns whether any text is left. Line breaks are counted only here, and tokens never contain
// one, so after a token is read line_ is still the line it stands on.
bool Scanner::skipSpace() {
  while (pos_ < text_.size() && isSpace(text_[pos_])) {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
  return pos_ < text_.size();
}

void Scanner::fail(const std::string& message) const {
  throw AlphakError(formatMessage("%s: line %d: %s\n", name_.c_str(), line_, message.c_str()));
}

void Scanner::failEnd(const char* what) const {
  throw AlphakError(
      formatMessage("%s: the file ends before %s\n", name_.c_str(), what));
}

// Shortens a token for a message so that a huge token cannot flood the terminal.
static std::string shown(const std::string& token) {
  // Every byte outside printable ASCII becomes a question mark, so one multi-byte character shows
  // as several.
  std::string t = token.size() > 40 ? token.substr(0, 40) + "..." : token;
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
  return t;
}

std::string Scanner::readToken(const char* what) {
  if (!skipSpace()) failEnd(what);
  size_t start = pos_;
  while (pos_ < text_.size() && !isSpace(text_[pos_])) ++pos_;
  return text_.substr(start, pos_ - start);
}

int Scanner::readInt(const char* what) {
  if (!skipSpace()) failEnd(what);
  size_t start = pos_;
  bool neg = false;
  if (text_[pos_] == '+' || text_[pos_] == '-') {
    neg = text_[pos_] == '-';
    ++pos_;
  }
  long long v = 0;
  size_t digits = 0;
  bool overflow = false;
  while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
    v = v * 10 + (text_[pos_] - '0');
    // Holding v at 2^31 keeps the next multiplication by ten far inside 64 bits however long the
    // digit run is. Exactly 2147483648 does not set the flag, because with a minus sign it is a
    // valid int; without one the range check below rejects it.
    if (v > 2147483648LL) overflow = true, v = 2147483648LL;
    ++pos_;
    ++digits;
  }
  // The digits must run up to white space or the end of the text, so "12abc" and a lone sign are
  // refused.
  bool clean = digits > 0 && (pos_ == text_.size() || isSpace(text_[pos_]));
  if (!clean) {
    while (pos_ < text_.size() && !isSpace(text_[pos_])) ++pos_;
    fail(formatMessage("%s: \"%s\" is not an integer", what,
                       shown(text_.substr(start, pos_ - start)).c_str()));
  }
  if (neg) v = -v;
  if (overflow || v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
    fail(formatMessage("%s: %s does not fit in a 32-bit integer", what,
                       shown(text_.substr(start, pos_ - start)).c_str()));
  return static_cast<int>(v);
}

// Only the syntax is checked here; parseConfig tests the range once everything has been read.
Alpha Scanner::readAlpha(const char* what) {
  std::string tok = readToken(what);
  Alpha a;
  std::string why;
  if (!alpha_parse(tok, a, &why))
    fail(formatMessage("%s: \"%s\" %s", what, shown(tok).c_str(), why.c_str()));
  return a;
}

Config new_config() { return Config{}; }

bool endsInCsv(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return tail == ".csv";
}

// Only the last extension is replaced: "out.txt" and "out" both give "out.csv". A name already
// ending in ".csv" would map to itself, and the table would collide with the output file, which is
// why parseConfig refuses it.
std::string labelledTableName(const std::string& outputFile) {
  std::filesystem::path p(outputFile);
  p.replace_extension(".csv");
  return p.string();
}

// Values carry no keywords and are known by position alone, so the order of the reads below is the
// file format.
Config parseConfig(const std::string& name, const std::string& text) {
  rejectNulBytes(name, text);
  Scanner in(name, text);
  Config c = new_config();
  c.k = in.readInt("k");
  c.noOfRecord = in.readInt("noOfRecord");
  c.noOfAttr = in.readInt("noOfAttr");
  std::string* paths[] = {&c.dataFile, &c.domainFile, &c.genFile, &c.outputFile};
  const char* pathNames[] = {"dataFile", "domainFile", "genFile", "outputFile"};
  for (int i = 0; i < 4; ++i) {
    *paths[i] = in.readToken(pathNames[i]);
    if (static_cast<long long>(paths[i]->size()) > MAXSTR - 1)
      in.fail(formatMessage("%s is %zu characters long; at most %d are allowed", pathNames[i],
                            paths[i]->size(), MAXSTR - 1));
  }
  if (endsInCsv(c.outputFile))
    in.fail(formatMessage("outputFile %s ends in .csv; the labelled table beside the output file "
                          "takes its name with the extension .csv, so give another name",
                          shown(c.outputFile).c_str()));
  c.alpha = in.readAlpha("alpha");
  c.noOfSenAttr = in.readInt("noOfSenAttr");
  // Checked before the list is read, which also guarantees that senAttrList[0] exists for the test
  // further down.
  if (c.noOfSenAttr < 1)
    in.fail(formatMessage("noOfSenAttr is %d; at least one sensitive attribute is needed",
                          c.noOfSenAttr));
  for (int i = 0; i < c.noOfSenAttr; ++i) c.senAttrList.push_back(in.readInt("senAttrList"));

  // Values that the algorithms cannot work with.
  auto bad = [&](const std::string& m) {
    // The scanner has moved past the offending value by now, so these messages give the file name
    // but no line number.
    throw AlphakError(formatMessage("%s: %s\n", name.c_str(), m.c_str()));
  };
  if (c.k < 1) bad(formatMessage("k is %d; it must be at least 1", c.k));
  // A negative alpha was parsed to a zero significand and fails here along with zero; 1.5 is held
  // as 15 / 10 and fails because 15 exceeds 10.
  if (!alpha_inRange(c.alpha))
    bad(formatMessage("alpha is %s; it must lie in (0, 1]", shown(c.alpha.text).c_str()));
  if (c.noOfAttr < 2)
    bad(formatMessage("noOfAttr is %d; at least one quasi-identifier and the sensitive "
                      "attribute are needed",
                      c.noOfAttr));
  if (c.noOfRecord < 0) bad(formatMessage("noOfRecord is %d; it cannot be negative", c.noOfRecord));
  for (int i = 0; i < c.noOfSenAttr; ++i)
    if (c.senAttrList[i] < 0 || c.senAttrList[i] >= c.noOfAttr)
      bad(formatMessage("senAttrList entry %d is %d; attributes run from 0 to %d", i,
                        c.senAttrList[i], c.noOfAttr - 1));
  if (c.senAttrList[0] != c.noOfAttr - 1)
    bad(formatMessage("the sensitive attribute (first senAttrList entry) is %d; it must be the "
                      "last attribute, %d",
                      c.senAttrList[0], c.noOfAttr - 1));
  return c;
}

// Here a missing file is an error, unlike in readWholeFile.
Config readConfig(const std::string& path) {
  std::string text;
  if (!readWholeFile(path, text))
    throw AlphakError(formatMessage("File %s does not exist!\n", path.c_str()));
  return parseConfig(path, text);
}
