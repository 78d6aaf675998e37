#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fixed slots, so that the handler reads them without taking a lock or allocating.
constexpr int kSlots = 64;
constexpr size_t kPathMax = 4096;
struct Slot {
  std::atomic<bool> used{false};
  char path[kPathMax];
};
Slot s_temps[kSlots];
Slot s_lock;
Slot s_madeDir;  // a directory the command made: removed again when it is still empty
std::atomic<int> s_log{-1};
std::atomic<bool> s_logWritten{false};  // the run wrote debug.txt and closed it
std::atomic<pid_t> s_child{0};
std::atomic<int> s_holds{0};
std::atomic<int> s_pending{0};
std::atomic<bool> s_deferred{false};
std::atomic<bool> s_ending{false};
std::atomic<bool> s_written{false};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void writeAll(int fd, const char* text) {
  size_t n = strlen(text);
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

// Only async-signal-safe calls from here on: the handler runs it.
[[noreturn]] void endNow(int sig) {
  if (s_ending.exchange(true)) {
    // Another thread is ending the process already.
    for (;;) pause();
  }
  pid_t child = s_child.load();
  if (child > 0) kill(child, SIGKILL);
  for (Slot& s : s_temps)
    if (s.used.load(std::memory_order_acquire)) unlink(s.path);
  int log = s_log.load();
  // A log the run has closed already is opened again for the line.
  if (log < 0 && s_logWritten.load())
    log = open("debug.txt", O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (log >= 0) {
    // The log may stop mid-line where its buffer was cut: the line stands on its own.
    off_t end = lseek(log, 0, SEEK_END);
    char last = '\n';
    if (end > 0 && pread(log, &last, 1, end - 1) == 1 && last != '\n') writeAll(log, "\n");
    writeAll(log, "Interrupted by ");
    writeAll(log, signalName(sig));
    writeAll(log, ": the run did not finish.\n");
  }
  if (s_lock.used.load(std::memory_order_acquire)) unlink(s_lock.path);
  if (s_madeDir.used.load(std::memory_order_acquire)) rmdir(s_madeDir.path);
  writeAll(STDERR_FILENO, "alphak: interrupted by ");
  writeAll(STDERR_FILENO, signalName(sig));
  writeAll(STDERR_FILENO, s_written.load()
                              ? " after its files were written in full.\n"
                              : "; its temporary files are removed and the earlier files left as "
                                "they were.\n");
  _exit(interrupt_status(sig));
}

void handler(int sig) {
  const int saved = errno;
  int none = 0;
  s_pending.compare_exchange_strong(none, sig);
  if (s_deferred.load()) {
    pid_t child = s_child.load();
    if (child > 0) kill(child, SIGKILL);
    errno = saved;
    return;
  }
  // Noted first, then the holds read: a hold that ends meanwhile finds the note.
  if (s_holds.load() == 0) endNow(s_pending.load());
  errno = saved;
}

void setSlot(Slot& s, const std::string& path) {
  if (path.size() >= kPathMax) return;
  s.used.store(false, std::memory_order_release);
  memcpy(s.path, path.c_str(), path.size() + 1);
  s.used.store(true, std::memory_order_release);
}

}  // namespace

void interrupt_install() {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) sigaddset(&sa.sa_mask, sig);
  sa.sa_flags = SA_RESTART;
  for (int sig : kSignals) sigaction(sig, &sa, nullptr);
}

void interrupt_addTemporary(const std::string& path) {
  for (Slot& s : s_temps)
    if (!s.used.load()) {
      setSlot(s, path);
      return;
    }
}

void interrupt_dropTemporary(const std::string& path) {
  for (Slot& s : s_temps)
    if (s.used.load() && path == s.path) s.used.store(false, std::memory_order_release);
}

void interrupt_setLog(int fd) {
  if (fd < 0 && s_log.load() >= 0) s_logWritten.store(true);
  s_log.store(fd);
}

void interrupt_setLockFile(const std::string& path) {
  if (path.empty())
    s_lock.used.store(false, std::memory_order_release);
  else
    setSlot(s_lock, path);
}

void interrupt_setChild(pid_t pid) { s_child.store(pid); }

void interrupt_setMadeDirectory(const std::string& path) {
  if (path.empty())
    s_madeDir.used.store(false, std::memory_order_release);
  else
    setSlot(s_madeDir, path);
}

InterruptHold::InterruptHold() { s_holds.fetch_add(1); }

InterruptHold::~InterruptHold() {
  if (s_holds.fetch_sub(1) == 1 && !s_deferred.load()) {
    const int sig = s_pending.load();
    if (sig != 0) endNow(sig);
  }
}

void interrupt_setDeferred(bool deferred) { s_deferred.store(deferred); }

const char* interrupt_signalName(int sig) { return signalName(sig); }

int interrupt_pending() { return s_pending.load(); }

void interrupt_noteWritten() { s_written.store(true); }

void interrupt_exit(int sig) { endNow(sig); }

int interrupt_status(int sig) { return 128 + sig; }

void interrupt_testPoint(const char* moment) {
  const char* hook = getenv("ALPHAK_TEST_SIGNAL");
  if (!hook) return;
  // A comma-separated list of MOMENT=ACTION; the action is a signal's name, or "pause" (wait
  // until a signal ends the process).
  const size_t len = strlen(moment);
  for (const char* p = hook; *p;) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
    if (eq && static_cast<size_t>(eq - p) == len && strncmp(p, moment, len) == 0) {
      const std::string action(eq + 1, end);
      if (action == "pause")
        for (;;) pause();
      const int sig = action == "SIGINT"    ? SIGINT
                      : action == "SIGTERM" ? SIGTERM
                      : action == "SIGHUP"  ? SIGHUP
                      : action == "SIGKILL" ? SIGKILL
                                            : 0;
      if (sig != 0) raise(sig);
    }
    p = *end ? end + 1 : end;
  }
}
