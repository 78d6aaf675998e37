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
  std::vector<AttrValue> cells(static_cast<size_t>(records) * attrs);
  for (size_t r = 0; r < static_cast<size_t>(records); ++r) {
    const AttrValue* src = in.data.record(pick(rng));
    AttrValue* row = cells.data() + r * attrs;
    std::copy(src, src + attrs, row);
    for (int a = 0; a + 1 < attrs; ++a)
      if (mix(rng)) row[a] = in.data.record(pick(rng))[a];
  }
  in.data.cells = std::move(cells);
  in.data.noOfRecord = records;
  in.config.noOfRecord = records;
  return in;
}

}  // namespace bench
