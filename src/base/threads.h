// How many worker threads the parallel loops of a run may use (the --threads option).
#pragma once

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>

// Gives the parallel loops of what threads_run runs exactly `n` threads (n >= 1), whatever the
// number of cores. Without a call the loops use every core the process may run on.
void threads_set(int n);

// Returns how many threads the parallel loops may use now.
int threads_count();

// Runs f() with the threads of threads_set (in its task arena), or as it is without a call.
int threads_run(int (*f)(void*), void* context);

// For the tool's tests: with ALPHAK_THREADS_TALLY naming a file, every loop chunk notes the
// thread that runs it, and the file holds the number of distinct threads seen so far.
inline std::atomic<bool> threads_tallyOn{false};
void threads_tallyStart(const char* file);
void threads_noteThread();
inline void threads_mark() {
  if (threads_tallyOn.load(std::memory_order_relaxed)) threads_noteThread();
}

// Returns how many threads a loop of `items` items should use: one per `perThread` items (at
// least 1), at most threads_count(). A loop too small to keep a thread busy for a while costs
// more in waking and idling workers than it saves.
int threads_for(size_t items, size_t perThread);

// Returns an arena in which at most n threads (n >= 1) work, the caller included; made once per
// n and kept (safe to ask for from any thread). In the arena of 1 the loops run on the caller.
tbb::task_arena& threads_arena(int n);

// Returns f() run with at most n threads taking part in its loops: as it is when n is every
// thread the loops may use, else in the arena of n.
template <class F>
auto threads_within(int n, const F& f) {
  if (n >= threads_count()) return f();
  return threads_arena(n).execute(f);
}

// Records per thread for a driver whose loops scale with the records: below it the run stays on
// the calling thread alone, since its loops take less time than waking the workers costs them,
// and a larger table takes one more thread per as many records. The tool's tests set it to 0, so
// that the loops of their small tables are split over every thread too.
inline long long threads_smallRecords = 1 << 18;

// Returns f() run with one thread per threads_smallRecords records (at least one), or with every
// thread when threads_smallRecords is 0.
template <class F>
auto threads_byRecords(long long records, const F& f) {
  if (threads_smallRecords <= 0) return f();
  return threads_within(threads_for(static_cast<size_t>(std::max(0LL, records)),
                                    static_cast<size_t>(threads_smallRecords)),
                        f);
}

// ThreadSanitizer does not see the synchronisation inside the oneTBB library: every parallel loop
// tells it that each of its chunks follows what came before the loop (release the fork token
// before, acquire it in the chunk) and that the loop's end follows every chunk (release the done
// token at a chunk's end, acquire it after the loop), so that what it reports are races between
// chunks. The tokens are globals: a chunk reaches them without reading the loop's own frame.
inline char threads_forkToken = 0;
inline char threads_doneToken = 0;
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
inline void threads_happensBefore(void* token) { __tsan_release(token); }
inline void threads_happensAfter(void* token) { __tsan_acquire(token); }
#else
inline void threads_happensBefore(void*) {}
inline void threads_happensAfter(void*) {}
#endif

// Runs body(i) for every i in [0, n) on the threads, one index at a time, with the fork and join
// marked. The loop hands out only indices: the body stays in the caller's frame, written before
// the fork.
template <class Index, class Body>
void threads_forEach(Index n, const Body& body) {
  if (n <= Index{1}) {
    for (Index i{0}; i < n; ++i) body(i);
    return;
  }
  auto item = [&](Index i) {
    threads_happensAfter(&threads_forkToken);
    threads_mark();
    body(i);
    threads_happensBefore(&threads_doneToken);
  };
  threads_happensBefore(&threads_forkToken);
  tbb::parallel_for(Index{0}, n, item);
  threads_happensAfter(&threads_doneToken);
}
