/*
 * Locks a working directory with a non-blocking flock on a file inside it. The constructor opens
 * that file, checks its type, locks it, confirms that the path still leads to the locked file, and
 * only then writes the process id and keeps the descriptor. Each failure after the open closes the
 * descriptor before throwing, since a constructor that throws runs no destructor. The destructor
 * undoes the steps while the lock is still held.
 */
#include "workLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "error.h"
#include "interrupt.h"

const char* const kWorkLockFile = ".alphak.lock";

// An empty name and "." give the absolute current path, and any other name comes back as given.
// When the current path cannot be read, the result is ".".
std::string workLock_dirName(const std::string& dir) {
  if (!dir.empty() && dir != ".") return dir;
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  return ec ? std::string(".") : cwd;
}

WorkLock::WorkLock(const std::string& dir)
    : path_((std::filesystem::path(dir.empty() ? "." : dir) / kWorkLockFile).string()) {
  const std::string name = workLock_dirName(dir);
  // A lock file removed or replaced between its opening and its locking is another one's: the
  // loop takes the lock of the file that stands at the name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // There is no O_TRUNC, because the file may hold the process id of a running holder, which the
    // message below reads. O_NOFOLLOW makes a symbolic link fail with ELOOP.
    int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
      const int err = errno;
      if (err == ELOOP)
        throw AlphakError(formatMessage(
            "%s: the lock file %s is a symbolic link, which alphak never writes through; "
            "remove it.\n",
            name.c_str(), kWorkLockFile));
      throw AlphakError(formatMessage(
          "%s: cannot write in this directory (%s); alphak writes its files there (debug.txt, "
          "the tables). Make it writable, or copy the working directory to one you can write "
          "and run there.\n",
          name.c_str(), strerror(err)));
    }
    struct stat held {};
    if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      close(fd);
      throw AlphakError(formatMessage("%s: %s is not a regular file; remove it.\n", name.c_str(),
                                      kWorkLockFile));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since pread and close may change errno.
      const int err = errno;
      char text[32] = {};
      ssize_t n = pread(fd, text, sizeof text - 1, 0);
      close(fd);
      if (err != EWOULDBLOCK)
        throw AlphakError(formatMessage("%s: cannot lock %s (%s).\n", name.c_str(), kWorkLockFile,
                                        strerror(err)));
      // An empty file, as when the holder has locked but not yet written, gives 0 and the message
      // without a pid.
      long pid = n > 0 ? strtol(text, nullptr, 10) : 0;
      if (pid > 0)
        throw AlphakError(formatMessage(
            "another alphak command (pid %ld) is writing in %s; wait for it to end, then run "
            "again.\n",
            pid, name.c_str()));
      throw AlphakError(formatMessage(
          "another alphak command is writing in %s; wait for it to end, then run again.\n",
          name.c_str()));
    }
    struct stat now {};
    if (stat(path_.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
      close(fd);
      continue;
    }
    char text[32];
    int len = snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len) {
      const int err = errno;
      // Unlinked before the close, while the lock is still held, as in the destructor.
      unlink(path_.c_str());
      close(fd);
      throw AlphakError(formatMessage(
          "%s: cannot write in this directory (%s); alphak writes its files there (debug.txt, "
          "the tables). Free some space, or run in another directory.\n",
          name.c_str(), strerror(err)));
    }
    fd_ = fd;
    interrupt_setLockFile(path_);
    interrupt_testPoint("locked");
    return;
  }
  throw AlphakError(formatMessage("%s: cannot take the lock %s: it keeps being replaced.\n",
                                  name.c_str(), kWorkLockFile));
}

WorkLock::~WorkLock() {
  if (fd_ < 0) return;
  // Removed while still held, so that no other command takes the lock of a file about to go.
  interrupt_setLockFile("");
  unlink(path_.c_str());
  close(fd_);
}
