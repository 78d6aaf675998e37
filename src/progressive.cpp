/*
 * Holds one driver entry point, which throws AlphakError when called.
 */
#include "progressive.h"

int progressiveMain(DataSet&, const Config&, const GeneralizedAllTable&, EquivalenceClass*) {
  throw AlphakError("progressiveMain: not built yet\n");
}
