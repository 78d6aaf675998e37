// What an interrupted command leaves: SIGINT, SIGTERM and SIGHUP end it with 128 + the signal
// (130, 143, 129) after removing its temporary files and its lock, and after ending its debug log
// with a line that says the run was interrupted. The earlier files are left as they were: a
// command's files are replaced only by renames, and the renames of one publication are made in
// one held section that a signal waits for.
#pragma once

#include <sys/types.h>

#include <string>

// Installs the handlers. Called once, before the command writes anything.
void interrupt_install();

// A temporary file of the command: removed when a signal ends it. Paths are kept as given, so
// give them absolute or relative to a working directory that does not change afterwards.
void interrupt_addTemporary(const std::string& path);
// The file is no longer the command's temporary (renamed into place, or removed).
void interrupt_dropTemporary(const std::string& path);

// The debug log's descriptor (-1: closed): a signal ends it with the interrupted line, also
// after the run closed it ("debug.txt" in the working directory).
void interrupt_setLog(int fd);
// The command's lock file: removed when a signal ends the command (empty: none).
void interrupt_setLockFile(const std::string& path);

// A directory the command made (empty: none): removed when a signal ends the command and it is
// empty by then.
void interrupt_setMadeDirectory(const std::string& path);

// A child process of the command: ended (SIGKILL) when a signal ends the command. 0: none.
void interrupt_setChild(pid_t pid);

// While a hold is alive, a signal is only noted; it takes effect when the last hold ends. The
// renames of one publication stand in one hold, so a signal never splits them.
struct InterruptHold {
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// Deferred mode (compare): a signal ends the child at once and is only noted; the command polls
// interrupt_pending(), unwinds, removing what it made, and exits with interrupt_status().
void interrupt_setDeferred(bool deferred);
// Returns the signal that arrived, or 0.
int interrupt_pending();
// The command's files are all in place: a signal from now on says so instead of "left as they
// were".
void interrupt_noteWritten();
// Ends the command for `sig` as the handler does: temporaries and lock removed, the log's line,
// one line on standard error, exit 128 + sig.
[[noreturn]] void interrupt_exit(int sig);

// Returns "SIGINT", "SIGTERM" or "SIGHUP".
const char* interrupt_signalName(int sig);

// Returns the status a command ended by `sig` exits with: 128 + sig.
int interrupt_status(int sig);

// A named moment of a command at which the tool's tests interrupt it: when the environment
// variable ALPHAK_TEST_SIGNAL holds "MOMENT=SIGNAME" for this moment (a comma-separated list),
// the signal is raised here; "MOMENT=pause" waits here until a signal ends the process. Read
// only by the tests; the tool's users have no reason to set it.
void interrupt_testPoint(const char* moment);
