#include "threads.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
// The limit lives as long as the process: a global_control applies while it exists.
std::unique_ptr<tbb::global_control> g_limit;
// An arena of exactly the threads asked for: the default one holds as many as the process may
// use cores, which would cap a run on a machine of fewer cores.
std::unique_ptr<tbb::task_arena> g_arena;

std::atomic<unsigned long long> g_seen{0};  // bit i: thread slot i ran a chunk
std::mutex g_tallyMutex;
std::string g_tallyFile;
std::mutex g_arenasLock;
std::vector<std::unique_ptr<tbb::task_arena>> g_arenas;  // by concurrency
}  // namespace

void threads_set(int n) {
  if (n < 1) n = 1;
  g_arena.reset();
  g_limit.reset();
  g_limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<size_t>(n));
  g_arena = std::make_unique<tbb::task_arena>(n);
}

int threads_run(int (*f)(void*), void* context) {
  if (!g_arena) return f(context);
  return g_arena->execute([&] { return f(context); });
}

void threads_tallyStart(const char* file) {
  g_tallyFile = file;
  threads_tallyOn.store(true);
}

void threads_noteThread() {
  const int slot = tbb::this_task_arena::current_thread_index();
  const unsigned long long bit = 1ULL << (slot < 0 ? 0 : slot % 64);
  if (g_seen.load(std::memory_order_relaxed) & bit) return;
  const unsigned long long before = g_seen.fetch_or(bit);
  if (before & bit) return;
  std::lock_guard<std::mutex> lock(g_tallyMutex);
  if (FILE* f = fopen(g_tallyFile.c_str(), "w")) {
    fprintf(f, "%d\n", std::popcount(g_seen.load()));
    fclose(f);
  }
}

int threads_count() {
  return static_cast<int>(
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

int threads_for(size_t items, size_t perThread) {
  const size_t want = perThread == 0 ? items : items / perThread;
  const size_t most = static_cast<size_t>(threads_count());
  return static_cast<int>(want < 1 ? 1 : want > most ? most : want);
}

tbb::task_arena& threads_arena(int n) {
  std::lock_guard<std::mutex> hold(g_arenasLock);
  if (n < 1) n = 1;
  if (static_cast<int>(g_arenas.size()) <= n) g_arenas.resize(static_cast<size_t>(n) + 1);
  if (!g_arenas[n]) g_arenas[n] = std::make_unique<tbb::task_arena>(n);
  return *g_arenas[n];
}
