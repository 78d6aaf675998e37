// --repair: merges the published groups of a driver's result that break (alpha, k) until none
// does, only ever raising cells, so that the repaired table generalizes the driver's.
#pragma once

#include "alpha.h"
#include "config.h"
#include "equivalence.h"
#include "publishedGroups.h"
#include "readGen.h"

struct RepairResult {
  long long groups = 0;            // published groups of the driver's result
  long long breachingGroups = 0;   // of those, the ones that break (alpha, k)
  long long records = 0;
  long long breachingRecords = 0;
  long long merges = 0;            // merges the repair made
  bool repaired = false;           // no group breaks (alpha, k) afterwards
  double distortion = 0;           // of the repaired result
};

// Repairs the final class in place. Tuples whose released rows read the same form one group
// (identical cells; with `labels`, cells whose labels are equal count as one), ordered by their
// earliest record. While a group breaks the bound of `rule` (fewer than k
// records, or more sensitive ones than the bound allows), the breaching group with the fewest
// records (ties: the earlier) is merged with the group whose merge fixes it at the least added
// distortion (ties: the earlier), or, when no merge fixes it, with the group that adds the least.
// Merging lifts both groups' cells to their common values; a merged group whose cells equal a
// third group's (by their labels, with `labels`) joins it; the third group's tuples keep their cells. Stops when no group breaks the bound, or when one group is left.
// Requires: a hierarchy in which every pair of cells has a common ancestor (checked inputs).
RepairResult repair_run(EquivalenceClass& finalEqClass, const Config& config,
                        const GeneralizedAllTable& table, AlphaRule rule,
                        const ReleaseLabels& labels = ReleaseLabels());
