// Tuple distances laid out for the loops that measure one tuple against many: every tuple's
// quasi-identifier cells as one row of cell numbers, and per attribute a table of the climb costs
// of any two numbered cells, filled a row at a time before a loop reads it. The sums, the member
// weighting and the single rounding are those of calculateDistanceBetweenEquivalenceTuple.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_reduce.h>

#include <cstdint>
#include <vector>

#include "config.h"
#include "equivalence.h"
#include "readGen.h"
#include "threads.h"

// Returns weightedPairDistance(mA, mB, k, sumA, sumB), inline and mostly without extended
// precision: below 2^29 members a product of a count and a float is exact in double, and when
// the sum of the two products is exact too (no error left by the two-sum), one rounding to float
// gives what rounding the extended sum gives.
inline float kDist_pairDistance(int mA, int mB, int k, float sumA, float sumB) {
  if (static_cast<long long>(mA) + mB >= 2LL * k) {
    if (mA >= k)
      mA = k - mB;
    else
      mB = k - mA;
  }
  constexpr int kExact = 1 << 29;
  if (mA > -kExact && mA < kExact && mB > -kExact && mB < kExact) {
    const double a = static_cast<double>(mA) * sumA;
    const double b = static_cast<double>(mB) * sumB;
    const double s = a + b;
    const double bs = s - a;
    if ((a - (s - bs)) + (b - bs) == 0) return static_cast<float>(s);
  }
  long double d = static_cast<long double>(mA) * sumA + static_cast<long double>(mB) * sumB;
  return static_cast<float>(d);
}

// The climb costs of the two sides of a pair of cells; a < 0 marks a pair that cannot be lifted.
struct CellCost {
  float a = 0, b = 0;
};

class DistanceTable {
 public:
  DistanceTable() = default;
  DistanceTable(const Config& config, const GeneralizedAllTable& table);

  // Returns the number of quasi-identifier attributes.
  int noOfQuasi() const { return q_; }
  // Returns k, which the member weighting reads.
  int k() const { return k_; }
  // Returns the count of numbered cells of attribute j; number slots(j) marks a cell outside the
  // numbering.
  int slots(int j) const { return attrs_[j].slots; }
  // Returns the level count of attribute j's hierarchy.
  int levels(int j) const { return attrs_[j].h ? attrs_[j].h->noOfLevel : 0; }
  // Writes the numbers of the tuple's quasi-identifier cells to out[0 .. noOfQuasi() - 1]. A
  // cell outside the numbering gets the attribute's last number, which every row marks as not
  // known, and is measured directly, more slowly.
  void number(const EquivalenceTuple& t, int32_t* out) const;

  // Measuring from one tuple: its cost rows, filled when the measure is made. Making one is not
  // safe alongside other threads; using made ones is.
  struct From {
    const EquivalenceTuple* tuple = nullptr;
    int members = 0;
    std::vector<const CellCost*> rows;  // per attribute: costs by the other cell's number
  };
  // Returns the measure from tuple t, whose cell numbers are `cells`.
  From from(const EquivalenceTuple& t, const int32_t* cells);

  // Returns the distance from f's tuple to *u (cell numbers `cells`, `members` members), as
  // calculateDistanceBetweenEquivalenceTuple(config, table, f's tuple, u) does. Throws as it does
  // for cells that cannot be lifted.
  float distance(const From& f, const int32_t* cells, int members,
                 const EquivalenceTuple* u) const {
    return distanceBy(f, cells, members, [u]() -> const EquivalenceTuple& { return *u; });
  }
  // The same, with the tuple given by partner(), which is called only for a cell that the rows
  // do not cost: the loops that measure many partners need not fetch the tuples.
  template <class Partner>
  float distanceBy(const From& f, const int32_t* cells, int members, const Partner& partner) const {
    const int q = q_;
    const CellCost* const* rows = f.rows.data();
    float sumA = 0, sumB = 0;
    for (int j = 0; j < q; ++j) {
      const CellCost& c = rows[j][cells[j]];
      const float a = c.a;
      if (a >= 0) [[likely]] {
        sumA += a;
        sumB += c.b;
      } else {
        CellCost slow;
        slowCost(j, *f.tuple, partner(), slow);
        sumA += slow.a;
        sumB += slow.b;
      }
    }
    return kDist_pairDistance(f.members, members, k_, sumA, sumB);
  }

  // Writes the count and the weight of the quasi-identifiers in which two tuples differ.
  void difference(const int32_t* ca, const EquivalenceTuple& a, const int32_t* cb,
                  const EquivalenceTuple& b, int& count, long long& weight) const {
    count = 0;
    weight = 0;
    for (int j = 0; j < q_; ++j) {
      const int32_t none = attrs_[j].slots;
      bool differ = ca[j] != none && cb[j] != none ? ca[j] != cb[j] : !(a.values[j] == b.values[j]);
      if (differ) {
        ++count;
        weight += weights_[j];
      }
    }
  }

 private:
  struct Attr {
    const AttrHierarchy* h = nullptr;
    int slots = 0;                            // numbered cells (number `slots`: not numbered)
    std::vector<AttrValue> cellOf;            // number -> cell
    std::vector<std::vector<CellCost>> rows;  // number -> costs against every number, once filled
    std::vector<CellCost> unknown;            // the row of a cell outside the numbering
  };
  void slowCost(int j, const EquivalenceTuple& a, const EquivalenceTuple& b, CellCost& c) const;
  const CellCost* row(int j, int32_t s);

  int q_ = 0;
  int k_ = 0;
  std::vector<Attr> attrs_;
  std::vector<long long> weights_;  // per attribute, the entry count of its level-0 table
};

// Partners per parallel chunk of the distance loops. Only the speed depends on it; the fuzz
// harness lowers it so that tiny tables are split too.
inline size_t kDist_grain = 2048;

// Partners per thread below which a distance loop takes no further thread: a loop that keeps a
// thread busy for less than a fraction of a millisecond costs more in waking and idling workers
// than it saves.
inline size_t kDist_perThread() { return 4 * kDist_grain; }

// Returns the reduction of body(begin, end, acc) over [0, n), in chunks of at least `grain`
// items run in parallel and combined with join, on one thread per kDist_perThread() partners
// (`weight` partners an item). The result is the same for any split when join is associative
// and commutative, as the minima of a total order are.
template <class Acc, class Body, class Join>
Acc kDist_reduce(size_t n, size_t grain, const Acc& identity, const Body& body, const Join& join,
                 size_t weight = 1) {
  const int threads = threads_for(n * weight, kDist_perThread());
  if (n <= grain || threads < 2) {
    Acc acc = identity;
    body(size_t{0}, n, acc);
    return acc;
  }
  auto chunk = [&](const tbb::blocked_range<size_t>& r, Acc acc) {
    threads_happensAfter(&threads_forkToken);
    threads_mark();
    body(r.begin(), r.end(), acc);
    threads_happensBefore(&threads_doneToken);
    return acc;
  };
  auto combine = [&](const Acc& a, const Acc& b) {
    threads_happensAfter(&threads_doneToken);
    Acc c = join(a, b);
    threads_happensBefore(&threads_doneToken);
    return c;
  };
  threads_happensBefore(&threads_forkToken);
  Acc result = threads_within(threads, [&] {
    return tbb::parallel_reduce(tbb::blocked_range<size_t>(0, n, grain), identity, chunk, combine);
  });
  threads_happensAfter(&threads_doneToken);
  return result;
}

// Runs body(begin, end) over [0, n) in chunks of at least `grain` items, in parallel, on one
// thread per kDist_perThread() partners (`weight` partners an item).
template <class Body>
void kDist_parallelFor(size_t n, size_t grain, const Body& body, size_t weight = 1) {
  const int threads = threads_for(n * weight, kDist_perThread());
  if (n <= grain || threads < 2) {
    body(size_t{0}, n);
    return;
  }
  auto chunk = [&](const tbb::blocked_range<size_t>& r) {
    threads_happensAfter(&threads_forkToken);
    threads_mark();
    body(r.begin(), r.end());
    threads_happensBefore(&threads_doneToken);
  };
  threads_happensBefore(&threads_forkToken);
  threads_within(threads,
                 [&] { tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain), chunk); });
  threads_happensAfter(&threads_doneToken);
}
