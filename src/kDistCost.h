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
  // Writes the numbers of the tuple's quasi-identifier cells to out[0 .. noOfQuasi() - 1]; -1 for
  // a cell outside the numbering (measured directly, more slowly).
  void number(const EquivalenceTuple& t, int32_t* out) const;

  // Measuring from one tuple: its cost rows, filled when the measure is made. Making one is not
  // safe alongside other threads; using made ones is.
  struct From {
    const EquivalenceTuple* tuple = nullptr;
    int members = 0;
    std::vector<const CellCost*> rows;  // per attribute, null for an unnumbered cell
  };
  // Returns the measure from tuple t, whose cell numbers are `cells`.
  From from(const EquivalenceTuple& t, const int32_t* cells);

  // Returns the distance from f's tuple to *u (cell numbers `cells`, `members` members), as
  // calculateDistanceBetweenEquivalenceTuple(config, table, f's tuple, u) does. Throws as it does
  // for cells that cannot be lifted.
  float distance(const From& f, const int32_t* cells, int members,
                 const EquivalenceTuple* u) const {
    float sumA = 0, sumB = 0;
    for (int j = 0; j < q_; ++j) {
      const CellCost* row = f.rows[j];
      const int32_t s = cells[j];
      CellCost c;
      if (row && s >= 0 && (c = row[s]).a >= 0) {
        sumA += c.a;
        sumB += c.b;
      } else {
        slowCost(j, *f.tuple, *u, c);
        sumA += c.a;
        sumB += c.b;
      }
    }
    return weightedPairDistance(f.members, members, k_, sumA, sumB);
  }

  // Writes the count and the weight of the quasi-identifiers in which two tuples differ.
  void difference(const int32_t* ca, const EquivalenceTuple& a, const int32_t* cb,
                  const EquivalenceTuple& b, int& count, long long& weight) const {
    count = 0;
    weight = 0;
    for (int j = 0; j < q_; ++j) {
      bool differ = ca[j] >= 0 && cb[j] >= 0 ? ca[j] != cb[j] : !(a.values[j] == b.values[j]);
      if (differ) {
        ++count;
        weight += weights_[j];
      }
    }
  }

 private:
  struct Attr {
    const AttrHierarchy* h = nullptr;
    int slots = 0;                           // numbered cells; 0: none
    std::vector<AttrValue> cellOf;           // number -> cell
    std::vector<std::vector<CellCost>> rows;  // number -> costs against every number, once filled
  };
  void slowCost(int j, const EquivalenceTuple& a, const EquivalenceTuple& b, CellCost& c) const;
  const CellCost* row(int j, int32_t s);

  int q_ = 0;
  int k_ = 0;
  std::vector<Attr> attrs_;
  std::vector<long long> weights_;  // per attribute, the entry count of its level-0 table
};

// Returns the reduction of body(begin, end, acc) over [0, n), in chunks of at least `grain`
// items run in parallel and combined with join. The result is the same for any split when join
// is associative and commutative, as the minima of a total order are.
template <class Acc, class Body, class Join>
Acc kDist_reduce(size_t n, size_t grain, const Acc& identity, const Body& body, const Join& join) {
  if (n <= grain) {
    Acc acc = identity;
    body(size_t{0}, n, acc);
    return acc;
  }
  return tbb::parallel_reduce(
      tbb::blocked_range<size_t>(0, n, grain), identity,
      [&](const tbb::blocked_range<size_t>& r, Acc acc) {
        body(r.begin(), r.end(), acc);
        return acc;
      },
      join);
}

// Runs body(begin, end) over [0, n) in chunks of at least `grain` items, in parallel.
template <class Body>
void kDist_parallelFor(size_t n, size_t grain, const Body& body) {
  if (n <= grain) {
    body(size_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                    [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); });
}
