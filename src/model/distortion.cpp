#include "distortion.h"

#include <vector>

#include "generalization.h"

double distortion_cellLoss(const AttrValue& cell, const AttrHierarchy& h) {
  float total = distanceMeasureTotal(h.noOfLevel);
  if (total == 0) return 0;  // a single-level attribute is never generalized
  double climbed = 0;
  for (int level = 0; level < cell.genLevel; ++level) climbed += distanceMeasure(level, h.noOfLevel);
  return climbed / total;
}

// The loss of every level of every quasi-identifier, read instead of recomputed for each cell:
// the loss depends on the cell's level alone. A level outside the hierarchy has no entry and is
// computed as a cell would be.
static std::vector<std::vector<double>> lossByLevel(const Config& config,
                                                    const GeneralizedAllTable& table) {
  std::vector<std::vector<double>> loss(config.noOfAttr > 1 ? config.noOfAttr - 1 : 0);
  for (size_t j = 0; j < loss.size(); ++j) {
    const AttrHierarchy& h = table.attrs[j];
    for (int level = 0; level < h.noOfLevel; ++level)
      loss[j].push_back(distortion_cellLoss({0, level}, h));
  }
  return loss;
}

static double weightedLoss(const EquivalenceClass& eqClass, const Config& config,
                           const GeneralizedAllTable& table, bool bySensitive) {
  const std::vector<std::vector<double>> loss = lossByLevel(config, table);
  const int q = static_cast<int>(loss.size());
  double distortion = 0;
  for (const auto& t : eqClass.tuples) {
    double sum = 0;
    for (int j = 0; j < q; ++j) {
      const AttrValue& cell = t->values[j];
      const std::vector<double>& byLevel = loss[j];
      sum += static_cast<unsigned>(cell.genLevel) < byLevel.size()
                 ? byLevel[cell.genLevel]
                 : distortion_cellLoss(cell, table.attrs[j]);
    }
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
