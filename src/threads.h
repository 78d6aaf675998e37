// How many worker threads the parallel loops of a run may use (the --threads option).
#pragma once

// Limits every later parallel loop of the process to `n` threads (n >= 1). Without a call the
// loops use every core the process may run on.
void threads_set(int n);

// Returns how many threads the parallel loops may use now.
int threads_count();
