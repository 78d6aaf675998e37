// One writer at a time in a working directory: every command that writes there holds an
// exclusive lock (flock) on the lock file ".alphak.lock" in it for its whole length, and a second
// one stops at once, having written nothing. The lock file holds the holder's process id, for the
// message, and is removed when the holder ends.
#pragma once

#include <string>

// The lock file's name within a working directory.
extern const char* const kWorkLockFile;

// Holds the lock of a directory for its lifetime.
class WorkLock {
 public:
  // Takes the lock of `dir` (which must exist). Throws AlphakError, exit status 1, when another
  // command holds it ("another alphak command (pid N) is writing in DIR") or when the directory
  // cannot be written.
  explicit WorkLock(const std::string& dir);
  ~WorkLock();
  WorkLock(const WorkLock&) = delete;
  WorkLock& operator=(const WorkLock&) = delete;

 private:
  std::string path_;
  int fd_ = -1;
};

// Returns the directory as a message names it: the current one by its absolute path.
std::string workLock_dirName(const std::string& dir);
