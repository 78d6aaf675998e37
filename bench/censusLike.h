// A census-like table of any size for the clustering benchmarks: records drawn from the census
// table with a fixed seed, each quasi-identifier taken, with probability 0.3, from another drawn
// record. Many more distinct rows than a plain copy would have, which would leave the clustering
// drivers nothing to do.
#pragma once

#include <random>

#include "bench_util.h"

namespace bench {

// Returns `records` census-like records with the census configuration, hierarchy and domains.
inline Inputs censusLike(int records, unsigned seed) {
  Inputs in = loadCensus();
  const int n = in.data.noOfRecord;
  const int attrs = in.data.noOfAttr;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, n - 1);
  std::bernoulli_distribution mix(0.3);
  DataSet out = in.data;
  out.reset(records, attrs, in.data.cellBytes);
  for (int r = 0; r < records; ++r) {
    const int src = pick(rng);
    for (int a = 0; a < attrs; ++a) out.setValue(r, a, in.data.value(src, a));
    for (int a = 0; a + 1 < attrs; ++a)
      if (mix(rng)) out.setValue(r, a, in.data.value(pick(rng), a));
  }
  in.data = std::move(out);
  in.config.noOfRecord = records;
  return in;
}

}  // namespace bench
