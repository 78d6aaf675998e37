/*
 * Writes text to a hidden temporary in the target's own directory and later renames it over the
 * target, so a reader of the target's name never meets a half-written file. A caller gets one
 * temporary per file from safeWrite_temporary, then passes the pairs to safeWrite_renameAll, or
 * the temporaries to safeWrite_discard to give up. Each temporary stays registered with the
 * interrupt code until it is renamed or removed. Leftovers are found by name alone, so the pattern
 * made here and the one recognized must change together.
 */
#include "safeWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "error.h"
#include "interrupt.h"

namespace fs = std::filesystem;

namespace {

const char kMarker[] = ".alphak-";

bool isRandomSuffix(const std::string& s) {
  if (s.size() != 6) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

}  // namespace

std::string safeWrite_temporary(const std::string& target, std::string_view text, unsigned mode) {
  const fs::path dir = fs::path(target).parent_path();
  // Target "out/a.csv" gives "out/.a.csv.alphak-XXXXXX"; mkstemp then overwrites the six X in
  // place, so `pattern` becomes the real name.
  const std::string base = "." + fs::path(target).filename().string() + kMarker + "XXXXXX";
  std::string pattern = (dir / base).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw AlphakError(formatMessage("%s: cannot be opened for writing (%s); nothing written.\n",
                                    target.c_str(), strerror(errno)));
  interrupt_addTemporary(pattern);
  bool ok = true;
  int err = 0;
  // write may take only part of the text, so `done` advances by what it took. A return of 0 counts
  // as a full disk, since retrying it could loop forever.
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
    else err = n < 0 ? errno : ENOSPC;
  }
  // A new file gets the permissions an ordinary fopen would give it.
  mode_t mask = umask(0);
  // The umask can be read only by setting it, hence the immediate restore. mkstemp creates files
  // as 0600; with mask 022, mode 0666 becomes 0644.
  umask(mask);
  if (ok && fchmod(fd, static_cast<mode_t>(mode) & ~mask) != 0) ok = false, err = errno;
  // close can report a late write error; an earlier error is kept because it is the cause.
  if (close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) {
    safeWrite_discard({pattern});
    throw AlphakError(formatMessage("%s: writing failed (%s; is the disk full?); nothing written.\n",
                                    target.c_str(), strerror(err)));
  }
  return pattern;
}

std::string safeWrite_targetFault(const std::string& target) {
  struct stat st {};
  // lstat looks at the link itself, where stat would report on the file behind it.
  if (lstat(target.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return "is a symbolic link, which alphak never writes through";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "is not a regular file (a device, a FIFO or a socket)";
    // A rename needs rights on the directory, not on the file, so without this test a read-only
    // file would be replaced.
    if (access(target.c_str(), W_OK) != 0)
      return formatMessage("cannot be replaced (%s)", strerror(errno));
  } else if (errno != ENOENT) {
    return formatMessage("cannot be examined (%s)", strerror(errno));
  }
  const fs::path parent = fs::path(target).parent_path();
  const std::string dir = parent.empty() ? "." : parent.string();
  struct stat ds {};
  if (stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
    return "is in a directory that does not exist (" + dir + ")";
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return formatMessage("is in a directory that cannot be written (%s: %s)", dir.c_str(),
                         strerror(errno));
  return "";
}

void safeWrite_discard(const std::vector<std::string>& temporaries) {
  for (const std::string& tmp : temporaries) {
    unlink(tmp.c_str());
    interrupt_dropTemporary(tmp);
  }
}

void safeWrite_renameAll(const std::vector<std::pair<std::string, std::string>>& renames) {
  InterruptHold hold;
  // A signal that came before the hold ends the command before the first rename.
  if (interrupt_pending() != 0) {
    // Returns normally with no target touched, so a caller learns of the signal only from
    // interrupt_pending().
    std::vector<std::string> temps;
    for (const auto& r : renames) temps.push_back(r.first);
    safeWrite_discard(temps);
    return;
  }
  for (size_t i = 0; i < renames.size(); ++i) {
    if (rename(renames[i].first.c_str(), renames[i].second.c_str()) == 0) {
      interrupt_dropTemporary(renames[i].first);
      if (i + 1 < renames.size()) interrupt_testPoint("between-renames");
      continue;
    }
    // Saved first, because the unlink calls below may change errno.
    const int err = errno;
    // Undo: no file of this publication may stand without the others.
    for (size_t j = 0; j < i; ++j) unlink(renames[j].second.c_str());
    // Starts at i: the temporaries before it no longer exist under their old names.
    for (size_t j = i; j < renames.size(); ++j) safeWrite_discard({renames[j].first});
    throw AlphakError(formatMessage("%s: cannot be replaced (%s); nothing written.\n",
                                    renames[i].second.c_str(), strerror(err)));
  }
  if (!renames.empty()) interrupt_noteWritten();
}

bool safeWrite_isTemporaryName(const std::string& name, const std::vector<std::string>& tables) {
  if (name.size() < 2 || name[0] != '.') return false;
  // The last marker counts, so a target whose own name contains the marker still works; `marker >
  // 1` demands a nonempty target name.
  const size_t marker = name.rfind(kMarker);
  if (marker != std::string::npos && marker > 1 &&
      isRandomSuffix(name.substr(marker + strlen(kMarker))))
    return true;
  const size_t old = name.rfind(".tmp-");
  if (old == std::string::npos || !isRandomSuffix(name.substr(old + 5))) return false;
  // In ".a.csv.tmp-aB3x9Z" `old` is 6, so the target is the 5 characters "a.csv".
  const std::string target = name.substr(1, old - 1);
  for (const std::string& t : tables)
    if (fs::path(t).filename().string() == target) return true;
  return false;
}

std::vector<std::string> safeWrite_removeLeftovers(const std::string& dir,
                                                   const std::vector<std::string>& tables) {
  std::vector<std::string> removed;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!safeWrite_isTemporaryName(name, tables)) continue;
    std::error_code e;
    // is_regular_file follows links, so links need their own test.
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    if (unlink(it->path().c_str()) == 0) removed.push_back(name);
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}
