#include "threads.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <memory>

namespace {
// The limit lives as long as the process: a global_control applies while it exists.
std::unique_ptr<tbb::global_control> g_limit;
}  // namespace

void threads_set(int n) {
  g_limit.reset();
  g_limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<size_t>(n < 1 ? 1 : n));
}

int threads_count() {
  return static_cast<int>(
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}
