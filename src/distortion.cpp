/*
 * Adds up the generalization loss of an equivalence class. A cell's loss is its climb as a share
 * of its hierarchy's total; weightedLoss sums these per tuple and weights them by the count its
 * caller picks.
 */
#include "distortion.h"

#include "generalization.h"

double distortion_cellLoss(const AttrValue& cell, const AttrHierarchy& h) {
  float total = distanceMeasureTotal(h.noOfLevel);
  if (total == 0) return 0;  // a single-level attribute is never generalized
  double climbed = 0;
  // A cell at level 2 has climbed steps 0 and 1; one at level 0 loses nothing.
  for (int level = 0; level < cell.genLevel; ++level) climbed += distanceMeasure(level, h.noOfLevel);
  return climbed / total;
}

static double weightedLoss(const EquivalenceClass& eqClass, const Config& config,
                           const GeneralizedAllTable& table, bool bySensitive) {
  double distortion = 0;
  for (const auto& t : eqClass.tuples) {
    // The last attribute is left out. Losses of 0.5 and 0.25 in a tuple counted 3 times add 2.25.
    double sum = 0;
    for (int j = 0; j < config.noOfAttr - 1; ++j) sum += distortion_cellLoss(t->values[j], table.attrs[j]);
    distortion += (bySensitive ? t->noOfSen : t->noOfMember) * sum;
  }
  return distortion;
}

double calculateDistortion(const EquivalenceClass& eqClass, const Config& config,
                           const GeneralizedAllTable& table) {
  return weightedLoss(eqClass, config, table, false);
}

double calculateSenDistortion(const EquivalenceClass& eqClass, const Config& config,
                              const GeneralizedAllTable& table) {
  return weightedLoss(eqClass, config, table, true);
}
