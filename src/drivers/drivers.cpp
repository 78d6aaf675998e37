/*
 * Keeps one table tying each driver's name and help line to its entry function; the lookup scans
 * that same table, so a new row is both listed and found.
 */
#include "drivers.h"

#include "fullSpace.h"
#include "kDist.h"
#include "progressive.h"
#include "topDown.h"

const std::vector<Driver>& drivers_all() {
  static const std::vector<Driver> drivers = {
      {"top-down", "top-down specialization from the top of every hierarchy (default)",
       topDownAlphaMain},
      {"progressive", "bottom-up generalization of the attribute of highest entropy",
       progressiveMain},
      {"hierarchical", "agglomerative clustering of the globally closest pair of tuples",
       hierachicalMain},
      {"random", "clustering of a randomly chosen tuple with its nearest partner", randomMain},
      {"full-space", "least-distorting full-domain generalization over the level lattice",
       fullSpaceMain},
  };
  return drivers;
}

const Driver* drivers_find(const std::string& name) {
  // The match is exact and case-sensitive; the returned pointer stays valid because the table is
  // static and const.
  for (const Driver& d : drivers_all())
    if (name == d.name) return &d;
  return nullptr;
}
