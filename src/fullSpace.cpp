/*
 * Ends every call by throwing AlphakError, leaving all four arguments untouched.
 */
#include "fullSpace.h"

int fullSpaceMain(DataSet&, const Config&, const GeneralizedAllTable&, EquivalenceClass*) {
  throw AlphakError("fullSpaceMain: not built yet\n");
}
