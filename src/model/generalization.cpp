#include "generalization.h"

#include <algorithm>
#include <climits>
#include <cmath>

void generalizeDimension(AttrValue& cell, const GeneralizedLevelTable& table) {
  int e = table.find(cell.value);
  if (e < 0) return;
  cell.value = table.entries[e].genValue;
  cell.genLevel = table.entries[e].genLevel;
}

void generalizeEquivalenceTuple(EquivalenceTuple& tuple, int attr,
                                const GeneralizedLevelTable& table) {
  generalizeDimension(tuple.values[attr], table);
}

void generalizeEqClass(EquivalenceClass& eqClass, int attr, const Config&,
                       const GeneralizedAllTable& table) {
  if (eqClass.noOfTuple == 0) return;
  const AttrHierarchy& h = table.attrs[attr];
  int level = eqClass[0].values[attr].genLevel;
  if (level < 0 || level >= h.noOfLevel) return;
  // One table for the whole class, chosen from the first tuple.
  const GeneralizedLevelTable& t = h.levels[level];
  for (auto& tuple : eqClass.tuples) generalizeDimension(tuple->values[attr], t);
}

float distanceMeasure(int, int) { return 1.0f; }

float distanceMeasureTotal(int noOfLevel) {
  float total = 0;
  for (int level = 0; level < noOfLevel - 1; ++level) total += distanceMeasure(level, noOfLevel);
  return total;
}

// Raises `cell` one step through the table of its own level; returns false when the step
// changes nothing (no mapping at that level, or a level outside the hierarchy).
static bool liftOneStep(const AttrHierarchy& h, AttrValue& cell) {
  AttrValue before = cell;
  if (cell.genLevel >= 0 && cell.genLevel < h.noOfLevel)
    generalizeDimension(cell, h.levels[cell.genLevel]);
  return !(cell == before);
}

// The lifting cannot progress: without this check it would loop forever.
[[noreturn]] static void cannotLift(const AttrValue& cell) {
  throw AlphakError(formatMessage(
      "The hierarchy has no mapping for value %d at level %d: two values cannot be lifted to "
      "a common value.\n",
      cell.value, cell.genLevel));
}

// Lifts a and b to their common value, adding the step costs to costA and costB. Every lookup
// costs one step, also one that finds nothing because its cell already stands at the top.
static void liftTogether(const AttrHierarchy& h, AttrValue& a, AttrValue& b, float& costA,
                         float& costB) {
  if (a.genLevel > b.genLevel) {
    while (a.genLevel > b.genLevel) {
      costB += distanceMeasure(b.genLevel, h.noOfLevel);
      if (!liftOneStep(h, b)) cannotLift(b);
    }
  } else if (b.genLevel > a.genLevel) {
    while (b.genLevel > a.genLevel) {
      costA += distanceMeasure(a.genLevel, h.noOfLevel);
      if (!liftOneStep(h, a)) cannotLift(a);
    }
  }
  // A mapping may climb several levels, so one side can reach the root while the other still
  // climbs towards it; only a round in which neither side moves is hopeless.
  while (a.value != b.value) {
    AttrValue stuck = a;
    costA += distanceMeasure(a.genLevel, h.noOfLevel);
    bool movedA = liftOneStep(h, a);
    costB += distanceMeasure(b.genLevel, h.noOfLevel);
    bool movedB = liftOneStep(h, b);
    if (!movedA && !movedB) cannotLift(stuck);
  }
}

// Computes one pair's lifting without the table.
static LiftResult computeLift(const AttrHierarchy& h, const AttrValue& a, const AttrValue& b) {
  LiftResult r;
  AttrValue ca = a, cb = b;
  float costA = 0, costB = 0;
  liftTogether(h, ca, cb, costA, costB);
  float total = distanceMeasureTotal(h.noOfLevel);
  // A single-level attribute cannot be generalized and costs nothing.
  if (total == 0) {
    costA = costB = 0;
  } else {
    costA /= total;
    costB /= total;
  }
  r.costA = costA;
  r.costB = costB;
  r.common = ca;
  return r;
}

// Returns the slot of a cell in the pair table, or -1 when the table does not cover it.
static int liftSlot(const AttrHierarchy& h, const AttrValue& c) {
  if (c.genLevel < 0 || c.genLevel >= h.noOfLevel) return -1;
  // A level's slots follow its direct index: codes from its base.
  const unsigned width = h.liftOffset[c.genLevel + 1] - h.liftOffset[c.genLevel];
  const unsigned at =
      static_cast<unsigned>(c.value) - static_cast<unsigned>(h.levels[c.genLevel].indexBase);
  if (at >= width) return -1;
  return h.liftOffset[c.genLevel] + static_cast<int>(at);
}

// Returns the lifting of a pair of cells, from the pair table where it covers them.
static const LiftResult& lift(const AttrHierarchy& h, const AttrValue& a, const AttrValue& b,
                              LiftResult& scratch) {
  if (!h.liftCache.empty()) {
    int sa = liftSlot(h, a), sb = liftSlot(h, b);
    if (sa >= 0 && sb >= 0) {
      int side = h.liftOffset[h.noOfLevel];
      LiftResult& r = h.liftCache[static_cast<size_t>(sa) * side + sb];
      if (r.costA < 0) r = computeLift(h, a, b);
      return r;
    }
  }
  scratch = computeLift(h, a, b);
  return scratch;
}

void calculateDistanceBetweenDimension(const AttrHierarchy& hierarchy, const AttrValue& a,
                                       const AttrValue& b, float& costA, float& costB) {
  LiftResult scratch;
  const LiftResult& r = lift(hierarchy, a, b, scratch);
  costA = r.costA;
  costB = r.costB;
}

AttrValue generalizeTwoDimension(const AttrHierarchy& hierarchy, const AttrValue& a,
                                 const AttrValue& b) {
  LiftResult scratch;
  return lift(hierarchy, a, b, scratch).common;
}

int ceiling(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
  int t = static_cast<int>(x);
  if (x - t == 0) return t;
  return t + 1;
}

int isAlphaKAnonymity_EquivalenceClass(const EquivalenceTuple& tuple, const Config& config) {
  if (tuple.noOfMember < config.k) return 0;
  return tuple.noOfSen <= alphaBound(tuple.noOfMember, config.alpha) ? 1 : 0;
}

int isSatisfyKAnonymity(const EquivalenceClass& eqClass, const Config& config) {
  for (const auto& t : eqClass.tuples)
    if (!isAlphaKAnonymity_EquivalenceClass(*t, config)) return 0;
  return 1;
}

int isAlphaKAnonymity(const DataSet&, const Summary& summary, const Config& config) {
  // Sensitive records are those whose sensitive attribute holds the code 1, as in tuple
  // formation; a table without any is not rejected.
  int sen = config.senAttrList[0];
  long long s = 0, n = 0;
  for (const SummaryGroup& g : summary.groups) {
    n += g.noOfMember;
    if (g.values[sen].value == 1) s += g.noOfMember;
  }
  if (n == 0) return 0;
  return alpha_shareWithin(s, n, config.alpha) ? 1 : 0;
}

void calculateSensitiveCount(const EquivalenceClass& eqClass, const Config&, int& sen, int& mem) {
  sen = 0;
  mem = 0;
  for (const auto& t : eqClass.tuples) {
    sen += t->noOfSen;
    mem += t->noOfMember;
  }
}

int calculateGreatestPossRemovalCount(const EquivalenceClass& eqClass, const Config& config) {
  int S = 0, M = 0;
  calculateSensitiveCount(eqClass, config, S, M);
  // trunc(M - S / alpha) is M - ceiling(S / alpha) whenever it is not negative.
  long long r = static_cast<long long>(M) - alphaDivCeil(S, config.alpha);
  return r < 0 ? 0 : static_cast<int>(r);
}
